// The Pages window as the main window opens it: from a source row on every
// tab, showing the plan of the tab's job as its fields change, and handing
// picked pages and chapters back to the Split tab.

#include "MainWindowFixture.h"
#include "viewer/window/PagesWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Every test runs against a main window of its own, which init() starts and cleanup() stops. A
// test writes small PDF files with pdf(), adds them to a tab, opens the Pages window, then changes
// fields or clicks buttons in the main window and checks what the grid and the plan text say.
// cells() and headings() flatten the grid's model into lists of strings, so that a whole plan is
// compared at once. cells() first waits for the renderer, while headings() reads at once and needs
// an open window. Pages windows come and go during a test, so pages() is asked again for each
// check.
class TestPages : public QObject, private MainWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensFromARow_data();
    void opensFromARow();
    void splitPlanFollowsTheFields();
    void rangeFaultsAtTheirPlace();
    void pickedPagesBecomeAGroup();
    void chaptersFillTheRangeText();
    void mixAndMergePlans();
    void closesWhenItsSourceGoes();
    void followsTheLanguageAndKeepsItsSize();

private:
    // Writes a file of that many pages into the test's own folder and returns its path; the
    // options add things such as bookmarks.
    QString pdf(const QString &name, int pages, const TestPdf::Options &options = {});
    // A borrowed pointer, null while no Pages window is open. The main window owns the object, so
    // a kept copy may dangle once that window closes or is restarted.
    Viewer::PagesWindow *pages() const { return m_window->_pagesWindow.get(); }
    // The texts of the Pages window's cells, once its labels are known.
    QStringList cells() const;
    // Only the rows that head a group of pages, in grid order.
    QStringList headings() const;
};

// A failure here makes Qt Test skip the test function, so the tests can use m_window without
// checking it.
void TestPages::init()
{
    QVERIFY(startWindow());
}

void TestPages::cleanup()
{
    stopWindow();
}

QString TestPages::pdf(const QString &name, int pages, const TestPdf::Options &options)
{
    const QString path = m_dir->filePath(name);
    TestPdf::make(path, TestPdf::labels(QStringLiteral("P"), pages), options);
    return path;
}

// Gives an empty list without a window and a telling text when the wait runs out. QVERIFY cannot
// be used here, as it returns without a value; the caller's QCOMPARE fails and prints the text
// instead.
QStringList TestPages::cells() const
{
    if (!pages())
        return {};
    // qWaitFor keeps the event loop running, so the renderer's results can arrive while this
    // waits, for at most 20 seconds.
    if (!QTest::qWaitFor([this] { return pages()->renderer()->shapesKnown(); }, 20000))
        return {QStringLiteral("(labels never came)")};
    // Delivers what is still queued once the shapes are known, so that the model is read after
    // those events and not before.
    QCoreApplication::processEvents();
    const QAbstractItemModel *model = pages()->grid()->model();
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, 0).data().toString());
    return texts;
}

// Does not wait and does not check for a window: pages() must not be null here.
QStringList TestPages::headings() const
{
    QStringList texts;
    const QAbstractItemModel *model = pages()->grid()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // A negative number under this role marks a heading; rows of pages carry zero or more and
        // are passed over.
        if (model->index(row, 0).data(Qt::UserRole + 1).toInt() < 0)
            texts.append(model->index(row, 0).data().toString());
    }
    return texts;
}

// Three gestures on each of three tabs make nine rows, named like "merge, F3".
void TestPages::opensFromARow_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("how");
    for (const char *how : {"double-click", "F3", "menu"}) {
        QTest::addRow("split, %s", how) << "Split"
                                        << "SplitStringGrid" << how;
        QTest::addRow("merge, %s", how) << "Merge"
                                        << "MergeStringGrid" << how;
        QTest::addRow("mix, %s", how) << "Mix"
                                      << "MixStringGrid" << how;
    }
}

void TestPages::opensFromARow()
{
    QFETCH(QString, tab);
    QFETCH(QString, grid);
    QFETCH(QString, how);
    // The page counts differ, 3 and 5, so a count alone tells which of the two files was opened.
    const QString first = pdf(QStringLiteral("one.pdf"), 3);
    const QString second = pdf(QStringLiteral("two.pdf"), 5);
    widget<QTabWidget>("PageControl1")->setCurrentWidget(widget<QWidget>("Tab" + tab));
    if (tab == QStringLiteral("Split")) {
        // The Split tab gets two.pdf alone, the lists of the other tabs get it second, which is
        // why its row differs below.
        m_window->_addSplitFile(second);
    } else if (tab == QStringLiteral("Merge")) {
        m_window->_addMergeFile(first);
        m_window->_addMergeFile(second);
    } else {
        m_window->_addMixFile(first);
        m_window->_addMixFile(second);
    }
    const int row = tab == QStringLiteral("Split") ? 0 : 1; // the grid's row of two.pdf
    auto *table = widget<QTableWidget>(grid);
    table->setFocus();
    table->setCurrentCell(row, 1);
    // The centre of this cell is where the mouse and menu events land, so the gesture meets the
    // row of two.pdf.
    const QRect cell = table->visualRect(table->model()->index(row, 1));
    if (how == QStringLiteral("double-click")) {
        // As the system delivers a double click: press, release, then the
        // second press as a double click.
        const QPoint at = cell.center();
        const QPoint global = table->viewport()->mapToGlobal(at);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // The last but one argument is the state of the buttons after the event: a release
            // leaves none held, a press leaves the left one held.
            QMouseEvent event(type, at, global, Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            // An item view receives its mouse events through the viewport, so the event goes there
            // and its position is in viewport coordinates.
            QApplication::sendEvent(table->viewport(), &event);
        }
    } else if (how == QStringLiteral("F3")) {
        QTest::keyClick(table, Qt::Key_F3);
    } else {
        // The row's context menu offers it.
        QTimer::singleShot(0, this, [] {
            // The timer is set before the event is sent. Should the menu run an event loop of its
            // own, sendEvent() returns only after the menu has closed, and this code must already
            // be waiting to run inside that loop.
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().first()->text(), QStringLiteral("Show pages"));
            // trigger() runs the action but does not take the popup down, so the menu is closed
            // separately.
            menu->actions().first()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), table->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(table->viewport(), &event);
    }
    // Retried while events are processed, because the window need not exist yet when the gesture's
    // event has been handled.
    QTRY_VERIFY(pages());
    QVERIFY(pages()->isVisible());
    if (tab == QStringLiteral("Merge")) {
        // Every source of the merge list, in its order.
        QCOMPARE(pages()->path(), first);
        // Sources count from zero, so 1 is two.pdf. path() names the first source here, although
        // the gesture was on the second row.
        QVERIFY(pages()->rendererOf(1));
        QCOMPARE(pages()->rendererOf(1)->pageCount(), 5);
    } else {
        QCOMPARE(pages()->path(), second);
        QCOMPARE(pages()->pageCount(), 5);
    }
    // Picking pages is offered on the Split tab only.
    QCOMPARE(requireChild<QPushButton>(pages(), "pages_add_group")->isVisibleTo(pages()), tab == "Split");
}

// The Pages window is opened before the fields are filled, so each check below shows that an open
// window takes up the change.
void TestPages::splitPlanFollowsTheFields()
{
    m_window->_addSplitFile(pdf(QStringLiteral("doc.pdf"), 12));
    // The first number is the tab (1 Split, 2 Merge, 3 Mix), the second the row in its list,
    // counted from one.
    m_window->_showPages(1, 1);
    QVERIFY(pages());
    widget<QLineEdit>("split_base_filename")->setText(QStringLiteral("doc_"));
    widget<QLineEdit>("split_method1_input1")->setText(QStringLiteral("5"));
    QVERIFY(widget<QRadioButton>("r_split_method1")->isChecked());
    // Twelve pages in files of five give 5, 5 and 2. Each heading stands before its own pages.
    QCOMPARE(cells(),
             QStringList({"doc_01.pdf: 5 pages", "1", "2", "3", "4", "5", "doc_02.pdf: 5 pages", "6", "7", "8", "9",
                          "10", "doc_03.pdf: 2 pages", "11", "12"}));
    // Each 4th page from page 2: the pages in no file are listed apart.
    widget<QLineEdit>("split_method4_input1")->setText(QStringLiteral("4"));
    widget<QLineEdit>("split_method4_input2")->setText(QStringLiteral("2"));
    // Counting starts at page 2, so the 4th page counted is 5 and the next one 9; 13 would be past
    // the end of 12. That makes two files, and the other ten pages go under the last heading.
    QCOMPARE(headings(), QStringList({"doc_01.pdf: 1 page", "doc_02.pdf: 1 page", "Pages in no output"}));
    QCOMPARE(cells().mid(0, 4), QStringList({"doc_01.pdf: 1 page", "5", "doc_02.pdf: 1 page", "9"}));
    // A field that fails the number rule says so, as the run would.
    widget<QLineEdit>("split_method4_input1")->setText(QStringLiteral("x"));
    // A field that is no number leaves no plan at all: the label states the fault and the grid
    // loses its headings. A faulty part of a range text, in contrast, is only skipped.
    auto *text = requireChild<QLabel>(pages(), "pages_plan_text");
    QVERIFY(text->isVisibleTo(pages()));
    QVERIFY2(text->text().contains(QStringLiteral("is not a valid integer value")), qPrintable(text->text()));
    QCOMPARE(headings(), QStringList());
}

void TestPages::rangeFaultsAtTheirPlace()
{
    m_window->_addSplitFile(pdf(QStringLiteral("doc.pdf"), 196));
    m_window->_showPages(1, 1);
    widget<QLineEdit>("split_base_filename")->setText(QStringLiteral("d_"));
    widget<QLineEdit>("split_method2_input1")->setText(QStringLiteral("1-4;300;9-7"));
    // Only 1-4 yields a file. Its number has three digits although it is the only one: the width
    // follows the 196 pages of the document, as 12 pages gave doc_01 above.
    QCOMPARE(headings(), QStringList({"d_001.pdf: 4 pages", "Pages in no output"}));
    const QString html = requireChild<QLabel>(pages(), "pages_plan_text")->text();
    // The label quotes the range text as HTML and wraps just the faulty parts in spans. The good
    // part and the semicolons stay outside, which these fragments check piece by piece.
    QVERIFY2(html.contains(QStringLiteral("1-4;<span")), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral(">300</span>;<span")));
    QVERIFY(html.contains(QStringLiteral("300: the document has 196 pages")));
    QVERIFY(html.contains(QStringLiteral("9-7 is reversed or lacks a bound: it is skipped")));
}

void TestPages::pickedPagesBecomeAGroup()
{
    m_window->_addSplitFile(pdf(QStringLiteral("doc.pdf"), 20));
    m_window->_showPages(1, 1);
    // Filling this field also chooses method 2, so method 1 has to be checked after it, not
    // before.
    widget<QLineEdit>("split_method2_input1")->setText(QStringLiteral("1-2"));
    widget<QRadioButton>("r_split_method1")->setChecked(true);
    QCOMPARE(cells().size(), 20 + 20); // each file of one page has its heading
    QListView *grid = pages()->grid();
    QItemSelection picked;
    for (int page : {3, 4, 5, 6, 14}) {
        // Headings and pages alternate, so the page with zero-based index p is in row 2p + 1:
        // index 3 is row 7, which shows page 4. The indexes picked are thus pages 4 to 7 and 15.
        const int row = 2 * page + 1;
        picked.select(grid->model()->index(row, 0), grid->model()->index(row, 0));
    }
    grid->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
    requireChild<QPushButton>(pages(), "pages_add_group")->click();
    // The picked pages go behind the text already there as one group: neighbours are joined to
    // 4-7, the lone 15 follows after a comma, and a semicolon closes the group.
    QCOMPARE(widget<QLineEdit>("split_method2_input1")->text(), QStringLiteral("1-2;4-7,15;"));
    // Adding a group switches the job to the range method, though method 1 was chosen before the
    // click.
    QVERIFY(widget<QRadioButton>("r_split_method2")->isChecked());
    QCOMPARE(headings().mid(0, 2), QStringList({"doc_01.pdf: 2 pages", "doc_02.pdf: 5 pages"}));
}

void TestPages::chaptersFillTheRangeText()
{
    TestPdf::Options options;
    // Bookmark pages count from zero: "One" points at page 2, "Two" at 5, "Two A" at 6 and "Two B"
    // at 9.
    options.bookmarks = {TestPdf::bookmark("One", 1),
                         TestPdf::bookmark("Two", 4, {TestPdf::bookmark("Two A", 5), TestPdf::bookmark("Two B", 8)})};
    m_window->_addSplitFile(pdf(QStringLiteral("book.pdf"), 10, options));
    m_window->_showPages(1, 1);
    widget<QLineEdit>("split_base_filename")->setText(QStringLiteral("b_"));
    auto *level = requireChild<QSpinBox>(pages(), "pages_chapter_level");
    level->setValue(2);
    requireChild<QPushButton>(pages(), "pages_chapters")->click();
    // Level 2 cuts at the bookmarks of levels 1 and 2, so files start at pages 2, 5, 6 and 9, each
    // ending just before the next start. Page 1 lies ahead of the first bookmark and becomes a
    // file without a title.
    QCOMPARE(widget<QLineEdit>("split_method2_input1")->text(), QStringLiteral("1;2-4;5;6-8;9-10"));
    QVERIFY(widget<QRadioButton>("r_split_method2")->isChecked());
    QCOMPARE(headings(),
             QStringList({"b_01.pdf: 1 page", "b_02.pdf: 3 pages: One", "b_03.pdf: 1 page: Two",
                          "b_04.pdf: 3 pages: Two A", "b_05.pdf: 2 pages: Two B"}));
    // A level without bookmarks says so and leaves the text alone.
    level->setValue(3);
    requireChild<QPushButton>(pages(), "pages_chapters")->click();
    QCOMPARE(widget<QLineEdit>("split_method2_input1")->text(), QStringLiteral("1;2-4;5;6-8;9-10"));
    QCOMPARE(requireChild<QLabel>(pages(), "pages_plan_text")->text(),
             QStringLiteral("<p>This document has no bookmarks at level 3.</p>"));
}

void TestPages::mixAndMergePlans()
{
    const QString first = pdf(QStringLiteral("front.pdf"), 4);
    const QString second = pdf(QStringLiteral("back.pdf"), 4);
    m_window->_addMixFile(first);
    m_window->_addMixFile(second);
    widget<QLineEdit>("mix_base_filename")->setText(QStringLiteral("m_"));
    widget<QLineEdit>("mix_doc1_method1_input1")->setText(QStringLiteral("2"));
    widget<QLineEdit>("mix_doc2_method1_input1")->setText(QStringLiteral("1"));
    m_window->_showPages(3, 1);
    // Each output takes two pages of the first file and one of the second, three in all. The first
    // file's four pages are used up after two outputs, so there is no third.
    QCOMPARE(headings(),
             QStringList({"m_1.pdf: 3 pages (1 of them from the second file)",
                          "m_2.pdf: 3 pages (1 of them from the second file)"}));
    // With a Pages window already open, this turns to the other source. Its pages 3 and 4 are left
    // over, as the mix ends with the first file.
    m_window->_showPages(3, 2);
    QCOMPARE(pages()->path(), second);
    QCOMPARE(cells(),
             QStringList({"m_1.pdf: 3 pages (2 of them from the first file)", "1",
                          "m_2.pdf: 3 pages (2 of them from the first file)", "2", "Pages in no output", "3", "4"}));

    m_window->_addMergeFile(first);
    m_window->_addMergeFile(pdf(QStringLiteral("middle.pdf"), 3));
    m_window->_showPages(2, 2);
    // Page numbers in the output run on from source to source: four pages first, so the second
    // source starts at 5.
    QCOMPARE(cells(),
             QStringList({"1. front.pdf: 4 pages (pages 1 to 4 of output.pdf)", "1", "2", "3", "4",
                          "2. middle.pdf: 3 pages (pages 5 to 7 of output.pdf)", "1", "2", "3"}));
    // Row 6 is the first page of the second source: a heading and four pages fill rows 0 to 4, the
    // second heading is row 5.
    QCOMPARE(pages()->grid()->model()->index(6, 0).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Page 1, middle.pdf, goes to 2. middle.pdf"));
    // A source of more than eight pages shows its first eight.
    m_window->_addMergeFile(pdf(QStringLiteral("long.pdf"), 20));
    // Seven pages come before this source, so its 20 run from 8 to 27. The file was added while
    // the window was open.
    QCOMPARE(headings().last(), QStringLiteral("3. long.pdf: 20 pages (pages 8 to 27 of output.pdf)"));
    // Two headings and seven pages make 9, then one heading and the eight pages shown: 18 rows,
    // although the heading still counts 20 pages.
    QCOMPARE(cells().size(), 9 + 1 + 8);
}

void TestPages::closesWhenItsSourceGoes()
{
    m_window->_addMergeFile(pdf(QStringLiteral("a.pdf"), 2));
    m_window->_addMergeFile(pdf(QStringLiteral("b.pdf"), 3));
    m_window->_showPages(2, 2);
    QVERIFY(pages());
    // The merge's sources follow the list: moved, removed, and all gone.
    m_window->_selectedRow(2) = 2;
    // Rows count from one, so the selected row 2 is b.pdf, which changes places with a.pdf; the
    // page ranges are worked out anew.
    m_window->mergeBtnMoveUpClick();
    QVERIFY(pages());
    QCOMPARE(headings(),
             QStringList(
                 {"1. b.pdf: 3 pages (pages 1 to 3 of output.pdf)", "2. a.pdf: 2 pages (pages 4 to 5 of output.pdf)"}));
    // Row 1 is b.pdf since the move. Taking it off leaves a.pdf to start at page 1 of the output.
    m_window->_selectedRow(2) = 1;
    m_window->mergeBtnRemoveFileClick();
    QVERIFY(pages());
    QCOMPARE(headings(), QStringList({"1. a.pdf: 2 pages (pages 1 to 2 of output.pdf)"}));
    m_window->_selectedRow(2) = 1;
    m_window->mergeBtnRemoveFileClick();
    // Retried, as the window may go only once the event loop runs again.
    QTRY_VERIFY(!pages());

    // The split's source taken off closes its window.
    m_window->_addSplitFile(pdf(QStringLiteral("s.pdf"), 2));
    m_window->_showPages(1, 1);
    QVERIFY(pages());
    // No row is set here, unlike for the merge list.
    m_window->splitBtnRemoveFileClick();
    QTRY_VERIFY(!pages());
}

void TestPages::followsTheLanguageAndKeepsItsSize()
{
    const QString path = pdf(QStringLiteral("doc.pdf"), 4);
    m_window->_addSplitFile(path);
    m_window->_showPages(1, 1);
    QCOMPARE(pages()->windowTitle(), QStringLiteral("Pages of doc.pdf"));
    // The language chosen while the window is open is the window's too.
    auto *selector = widget<QComboBox>("language_selector");
    const int german = selector->findText("German");
    // findText() gives -1 when the entry is absent, and the test stops here instead of selecting
    // nothing.
    QVERIFY(german >= 0);
    selector->setCurrentIndex(german);
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by the
    // user, so the signal is sent by hand.
    emit selector->activated(german);
    QVERIFY(pages());
    QVERIFY(pages()->isVisible());
    QCOMPARE(pages()->windowTitle(), QStringLiteral("Seiten von doc.pdf"));
    QCOMPARE(requireChild<QPushButton>(pages(), "pages_add_group")->text(),
             QStringLiteral("Als eine Datei hinzufügen"));
    // Four pages need one digit, hence doc_1 and not doc_01.
    QCOMPARE(cells().first(), QStringLiteral("doc_1.pdf: 1 Seite"));
    QCOMPARE(pages()->grid()->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
             QStringLiteral("Seite 1, kommt in doc_1.pdf"));

    // The size chosen is the next window's, also after a restart.
    pages()->resize(777, 555);
    // Lets the event loop run for 600 ms before the restart, so that work set off by the resize,
    // also by a timer, can finish first.
    QTest::qWait(600);
    // From here m_window is another object. Widgets fetched before, such as the selector, belong
    // to the old window and must not be used again.
    QVERIFY(restartWindow());
    m_window->_addSplitFile(path);
    m_window->_showPages(1, 1);
    QCOMPARE(pages()->size(), QSize(777, 555));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so its moc output
// has to be included below.
QTEST_MAIN(TestPages)
#include "tst_pages.moc"
