/*
 * Drives PagesWindow as a user would and checks what it shows, on PDFs written to a temporary
 * folder. Most tests share one labelled six-page file made once before them; the tests of failures
 * make their own. Each test builds its own window, feeds it a plan, clicks or keys, and reads the
 * result back from the grid's model, from child widgets found by object name, and from the
 * addGroup signal. The renderer supplies labels and pictures some time after the window is built,
 * so a test waits for them before it checks what depends on them.
 */
#include "viewer/window/PagesWindow.h"

#include "TestPdf.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Viewer;

class TestPagesWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsEveryPageWithItsLabel();
    void groupsPagesByThePlan();
    void picksPagesAsRangeText();
    void keyboardAlone();
    void faultsAreMarkedInTheText();
    void cannotOpen();
    void pagesThatCannotBeDrawnSayWhy();

private:
    QTemporaryDir m_dir;
    // Path of the shared file. It is written once by initTestCase() and only read afterwards, so
    // no test may save over it.
    QString m_labelled;
};

namespace {

// Takes the place of the translation lookup: it ignores the key and returns the fallback, so the
// expected texts below are the English ones built into the window.
QString english(const QString &, const QString &fallback)
{
    return fallback;
}

// Every value is turned into a string, so a boolean role such as FadedRole compares as "true" or
// "false".
QStringList column(const QAbstractItemModel *model, int role)
{
    QStringList values;
    for (int row = 0; row < model->rowCount(); ++row)
        values.append(model->index(row, 0).data(role).toString());
    return values;
}

// Waits until the renderer has drawn (or failed) the picture of page at the
// grid's width.
bool waitForPicture(PagesWindow &window, int page)
{
    const int width = window.grid()->itemDelegate()->sizeHint({}, window.grid()->model()->index(0, 0)).width();
    Q_UNUSED(width);
    return QTest::qWaitFor(
        [&] {
            // A key holds the width in pixels as well as the page, and the test does not know
            // which width the window asked for, so each one from 1 to 999 is tried.
            for (int w = 1; w < 1000; ++w) {
                if (window.renderer()->ready({page, w}))
                    return true;
            }
            return false;
        },
        20000);
}

// Waits until the window knows every page's label.
bool waitForShapes(PagesWindow &window)
{
    // The comma expression handles pending events once the shapes are known, so that the model has
    // caught up before the caller reads it. After a timeout it is skipped and the result is false.
    return QTest::qWaitFor([&] { return window.renderer()->shapesKnown(); }, 20000)
        && (QCoreApplication::processEvents(), true);
}

// Whether some picture of page is drawn (not a failure).
bool drawnPicture(PagesWindow &window, int page)
{
    for (int w = 1; w < 1000; ++w) {
        const auto picture = window.renderer()->ready({page, w});
        // A failed drawing is ready too, but with a null image, so both have to be checked.
        if (picture && !picture->image.isNull())
            return true;
    }
    return false;
}

} // namespace

void TestPagesWindow::initTestCase()
{
    m_labelled = m_dir.filePath(QStringLiteral("labelled.pdf"));
    TestPdf::Options options;
    // Lower-case roman numbers from index 0 and decimal ones from index 2, both starting at 1: the
    // six pages are labelled i, ii, 1, 2, 3, 4.
    options.labelRanges = {{0, QStringLiteral("r"), {}, 1}, {2, QStringLiteral("D"), {}, 1}};
    TestPdf::make(m_labelled, TestPdf::labels(QStringLiteral("p"), 6), options);
}

void TestPagesWindow::showsEveryPageWithItsLabel()
{
    PagesWindow window(m_labelled, {}, &english);
    QVERIFY(!window.failed());
    QCOMPARE(window.pageCount(), 6);
    QVERIFY(waitForShapes(window));
    const QAbstractItemModel *model = window.grid()->model();
    // The number in brackets is the position in the file: index 2 is labelled 1 again, yet it is
    // the third page.
    QCOMPARE(column(model, Qt::DisplayRole), QStringList({"i (1)", "ii (2)", "1 (3)", "2 (4)", "3 (5)", "4 (6)"}));
    // Screen readers hear the label and the number, each cell its own.
    const QStringList names = column(model, Qt::AccessibleTextRole);
    QCOMPARE(names.first(), QStringLiteral("Page i, number 1"));
    QCOMPARE(names.at(2), QStringLiteral("Page 1, number 3"));
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 6);
    window.show();
    QVERIFY(waitForPicture(window, 0));
}

void TestPagesWindow::groupsPagesByThePlan()
{
    PagesWindow window(m_labelled, {}, &english);
    QVERIFY(waitForShapes(window));
    PagePlan plan;
    // Page lists hold indices from 0 and keep their order, so {4, 0} shows as "3 (5)" and then "i
    // (1)". The number after the list counts pages from elsewhere: one page here plus 2 makes the
    // heading "3 pages".
    plan.outputs = {
        {QStringLiteral("a_1.pdf"), {}, {4, 0}, 0, {}},
        {QStringLiteral("a_2.pdf"), QStringLiteral("Two"), {1}, 2, QStringLiteral("2 from the second file")}};
    window.setPlan(plan);
    const QAbstractItemModel *model = window.grid()->model();
    // Headings take rows 0, 3 and 5. Indices 2, 3 and 5 are in neither output and follow the last
    // heading in file order.
    QCOMPARE(column(model, Qt::DisplayRole),
             QStringList({"a_1.pdf: 2 pages", "3 (5)", "i (1)", "a_2.pdf: 3 pages (2 from the second file): Two",
                          "ii (2)", "Pages in no output", "1 (3)", "2 (4)", "4 (6)"}));
    // Only the pages in no output are faded; their heading in row 5 is not.
    QCOMPARE(column(model, PageGridModel::FadedRole),
             QStringList({"false", "false", "false", "false", "false", "false", "true", "true", "true"}));
    QCOMPARE(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Page 3, number 5, goes to a_1.pdf"));
    QCOMPARE(model->index(6, 0).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Page 1, number 3, in no output"));
    // Headings cannot be picked.
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsSelectable));
    QVERIFY(model->flags(model->index(1, 0)) & Qt::ItemIsSelectable);
}

void TestPagesWindow::picksPagesAsRangeText()
{
    PagesWindow window(m_labelled, {}, &english);
    window.setPicking(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy added(&window, &PagesWindow::addGroup);
    auto *button = window.findChild<QPushButton *>(QStringLiteral("pages_add_group"));
    QVERIFY(button);
    QVERIFY(!button->isEnabled());

    // Click, Ctrl+click, Shift+click.
    QListView *grid = window.grid();
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport and not
    // to the view.
    auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QRect rect = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, rect.center());
    };
    // Without a plan there are no headings, so row and page index are the same. Shift extends the
    // pick from 1 to 3, and Ctrl adds 5 without dropping the rest.
    click(1, Qt::NoModifier);
    click(3, Qt::ShiftModifier);
    click(5, Qt::ControlModifier);
    QCOMPARE(window.selectedPages(), std::vector<int>({1, 2, 3, 5}));
    QVERIFY(button->isEnabled());
    button->click();
    QCOMPARE(added.count(), 1);
    // The signal carries page numbers from 1, with neighbours joined: indices 1, 2, 3, 5 become
    // "2-4,6".
    QCOMPARE(added.first().first().toString(), QStringLiteral("2-4,6"));

    // The keyboard: Ctrl+A picks every page, a plan keeps what is picked.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(window.selectedPages().size(), size_t(6));
    PagePlan plan;
    plan.outputs = {{QStringLiteral("x.pdf"), {}, {0, 1}, 0, {}}};
    // The plan brings in headings and so moves the rows; the pick has to follow the pages, not the
    // row numbers.
    window.setPlan(plan);
    QCOMPARE(window.selectedPages().size(), size_t(6));
}

// Tab reaches every control and the grid; in the grid the arrows pick pages
// and the button then takes them.
void TestPagesWindow::keyboardAlone()
{
    PagesWindow window(m_labelled, {}, &english);
    window.setPicking(true);
    window.show();
    window.activateWindow();
    // focusWidget() is null while no window of the application is active, so the Tab loop cannot
    // start before this.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy added(&window, &PagesWindow::addGroup);
    QStringList visited;
    // Each name is noted before Tab is pressed, so the widget focused at the start counts too.
    // Only being reached matters, not the order.
    for (int i = 0; i < 12; ++i) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        visited.append(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (const char *name : {"pages_grid", "pages_zoom", "pages_chapters", "pages_chapter_level"})
        QVERIFY2(visited.contains(QString::fromLatin1(name)), qPrintable(visited.join(u' ')));

    QListView *grid = window.grid();
    grid->setFocus(Qt::TabFocusReason);
    // Row 1 is where the pick starts; two Shift+Right steps extend it to row 3, which is "2-4" as
    // page numbers.
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(window.selectedPages(), std::vector<int>({1, 2, 3}));
    auto *button = window.findChild<QPushButton *>(QStringLiteral("pages_add_group"));
    QVERIFY(button->isEnabled());
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toString(), QStringLiteral("2-4"));
}

void TestPagesWindow::faultsAreMarkedInTheText()
{
    PagesWindow window(m_labelled, {}, &english);
    PagePlan plan;
    plan.text = QStringLiteral("1-2;9;<b>");
    // Each fault is an offset from 0, a length and a message: in "1-2;9;<b>" the 9 stands at 4 and
    // "<b>" takes the three characters from 6.
    plan.faults = {{4, 1, QStringLiteral("page 9 is beyond the end")}, {6, 3, QStringLiteral("not a number")}};
    window.setPlan(plan);
    auto *label = window.findChild<QLabel *>(QStringLiteral("pages_plan_text"));
    QVERIFY(label);
    // The window is never shown, so isVisible() would be false in any case; isHidden() tells
    // whether the label itself was hidden.
    QVERIFY(!label->isHidden());
    const QString html = label->text();
    QVERIFY2(html.contains(QStringLiteral("1-2;<span")), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral(">9</span>;<span")));
    // The text is escaped, not read as markup.
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;")));
    QVERIFY(html.contains(QStringLiteral("page 9 is beyond the end")));
    window.setPlan({});
    QVERIFY(label->isHidden());
}

void TestPagesWindow::cannotOpen()
{
    const QString locked = m_dir.filePath(QStringLiteral("locked.pdf"));
    TestPdf::Options options;
    options.encryption = TestPdf::Encryption::Aes256;
    options.userPassword = QStringLiteral("secret");
    options.ownerPassword = QStringLiteral("owner");
    TestPdf::make(locked, TestPdf::labels(QStringLiteral("p"), 2), options);

    PagesWindow wrong(locked, QStringLiteral("guess"), &english);
    QVERIFY(wrong.failed());
    QCOMPARE(wrong.failure(), QStringLiteral("locked.pdf is protected and its password does not open it."));
    // The message must not give away the password that was tried.
    QVERIFY(!wrong.failure().contains(QStringLiteral("guess")));
    PagesWindow right(locked, QStringLiteral("secret"), &english);
    QVERIFY(!right.failed());
    QCOMPARE(right.pageCount(), 2);
    right.show();
    QVERIFY(waitForPicture(right, 0));
    // waitForPicture() is also content with a failure, so this shows that the page was really
    // drawn.
    QVERIFY(drawnPicture(right, 0));

    PagesWindow missing(m_dir.filePath(QStringLiteral("missing.pdf")), {}, &english);
    QVERIFY(missing.failed());
    QCOMPARE(missing.failure(), QStringLiteral("missing.pdf cannot be read."));
}

void TestPagesWindow::pagesThatCannotBeDrawnSayWhy()
{
    const QString flat = m_dir.filePath(QStringLiteral("flat.pdf"));
    TestPdf::Options options;
    options.width = 0;
    TestPdf::make(flat, {QStringLiteral("a")}, options);
    PagesWindow window(flat, {}, &english);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The failure counts as a ready picture, so the wait ends although nothing can be drawn.
    QVERIFY(waitForPicture(window, 0));
    auto *large = window.findChild<QLabel *>(QStringLiteral("pages_large"));
    QVERIFY(large);
    // The label may get its text only after the renderer holds the failure, so the comparison is
    // repeated while events are handled.
    QTRY_COMPARE(large->text(), QStringLiteral("This page has no size."));
}

QTEST_MAIN(TestPagesWindow)
#include "tst_pageswindow.moc"
