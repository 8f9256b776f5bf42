/*
 * Drives the program's main window through mouse clicks, key presses and drag-and-drop events,
 * then compares the grids, fields, file counters and recorded dialogs with what is expected.
 * Answers for the file and password dialogs are queued in a script before the click that asks for
 * them, and the same script records what was shown. Test PDFs are made on demand in one temporary
 * folder that lasts for the whole run, while window and script are new for each test and each data
 * row, so files carry over between tests but list contents do not. Two tests start the built
 * program as a separate process instead and judge how it exits.
 */
#include "TestPdf.h"
#include "UrlRecorder.h"
#include "WidgetTest.h"
#include "app/window/Dialogs.h"
#include "app/window/ErrorDisplay.h"
#include "app/window/Main.h"
#include "engine/PdfError.h"
#include "i18n/LanguageFile.h"
#include "i18n/window/UnitLanguages.h"
#include "settings/window/UnitSettings.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using Dialogs::Kind;

// Several tests read the window's own counters, selections and lists (such as _merge_files_count)
// beside the visible grid, so that the two cannot drift apart unnoticed. Rows are numbered from 1
// here, as in the window's lists; the helpers subtract 1 where they reach into Qt's tables.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order they are declared. That order matters where tests
    // share a file name: mergeFromDialogKeepsOrderAndOutputName needs b.pdf with 5 pages and must
    // come before mergeSelectionAndRemoval, which asks for b.pdf with the default 2.
    void initTestCase();
    // Runs before each test function and again before each row of a data-driven one, with
    // cleanup() after it.
    void init();
    void cleanup();

    void programEntry_data();
    void programEntry();
    void opensAsDesigned();
    void everyCaptionFitsItsControl();
    void languageFileNamesEveryControl();
    void controlsHaveAccessibleNames();

    void addSplitFileFromDialog();
    void splitAndMixTakeFirstChosenFile();
    void splitRemoveAndAddAgain();
    void mergeFromDialogKeepsOrderAndOutputName();
    void mergeGridGrowsAndNeverShrinks();
    void mergeListHoldsFiftyFiles();
    void protectedFile_data();
    void protectedFile();
    void damagedFileIsRefusedWithEngineMessage();

    void mergeSelectionAndRemoval_data();
    void mergeSelectionAndRemoval();
    void mixRemovalAndBaseName();

    void dropOnMergeChecksEachItem();
    void dropOnSplitReplacesTheFile();
    void dropOnMixTakesTwo();
    void dropOnAboutIsRefusedOnce();
#ifdef Q_OS_UNIX
    // Names holding ":" or "\", names of bytes that are not UTF-8 and the
    // signals that end a program are POSIX's; Windows names are UTF-16 and
    // separate folders at both, and its window program has no console whose
    // events could end it (tst_cli ends folidex-cli by them).
    void namesKeepColonsAndBackslashes();
    void namesThatAreNotUtf8AreRefused();
    void signalEndsTheProgramCleanly_data();
    void signalEndsTheProgramCleanly();
#endif

    void errorDisplayRule_data();
    void errorDisplayRule();
    void guardShowsHandlerFailure();
    void linksOpenOnlyWebAddresses();
    void settingsButton();

private:
    // Looks the control up by its object name at each call. Pointers kept between tests would
    // dangle, because cleanup() deletes the window and init() builds another.
    template<typename T>
    T *widget(const char *name) const
    {
        return requireChild<T>(m_window, QString::fromLatin1(name));
    }
    QString pdf(const QString &name, int pages = 2, const QString &folder = "a");
    QStringList gridRow(const char *grid, int row) const;
    QStringList fileNames(const char *grid) const;
    void click(const char *button);
    void clickCell(const char *grid, int row, int column = 1);
    void chooseInDialog(const char *addButton, const QStringList &files);
    void drop(const QStringList &paths);
    void dropUrls(const QList<QUrl> &urls);
    void showTab(const char *tab);

    // Lives as long as the test object, so a PDF made by one test is still there for the next.
    QTemporaryDir m_dir;
    // Owned by hand: created in init(), deleted in cleanup(), and null between tests.
    TFormTest *m_window = nullptr;
    // Queued answers (files, passwords) go in; the dialogs shown come out in order in its list
    // "shown". Like the window, it is renewed for each test, so neither unused answers nor old
    // messages leak into the next one.
    Dialogs::Script *m_dialogs = nullptr;
};

void TestMainWindow::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not write their PDFs
    // without the folder.
    QVERIFY(m_dir.isValid());
}

void TestMainWindow::init()
{
    // The script is created before the window and deleted after it, so it covers the window's
    // whole life, including dialogs raised while the window starts up.
    m_dialogs = new Dialogs::Script;
    m_window = new TFormTest;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The start-up probe runs once the window is up; testFile.pdf opens silently.
    QCoreApplication::processEvents();
    // An empty record at this point lets tests compare exact dialog counts and positions without
    // allowing for anything shown at start-up.
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestMainWindow::cleanup()
{
    // The window goes first, while the script it may still report to exists.
    delete m_window;
    m_window = nullptr;
    delete m_dialogs;
    m_dialogs = nullptr;
}

// Returns the path of a numbered PDF in the given subfolder, making folder and file if needed. A
// file that exists is reused as it is, so "pages" counts only for the first request of a name in a
// folder: after pdf("b.pdf", 5), a later pdf("b.pdf") still yields 5 pages. A test that checks
// page counts needs a name that no earlier test made with another count.
QString TestMainWindow::pdf(const QString &name, int pages, const QString &folder)
{
    // Does nothing harmful when the folder is already there; mkpath() then simply succeeds.
    QDir(m_dir.path()).mkpath(folder);
    const QString path = m_dir.filePath(folder + "/" + name);
    if (!QFile::exists(path))
        TestPdf::makeNumbered(path, name + "#", pages);
    return path;
}

// Returns the texts of one grid row, counted from 1, with one entry per column. A cell without an
// item gives an empty string, so an unused row reads as five empty strings in these five-column
// grids.
QStringList TestMainWindow::gridRow(const char *grid, int row) const
{
    auto *table = widget<QTableWidget>(grid);
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column)
        cells.append(table->item(row - 1, column) ? table->item(row - 1, column)->text() : QString());
    return cells;
}

// The file names of the used grid rows, top to bottom, each with its number.
QStringList TestMainWindow::fileNames(const char *grid) const
{
    auto *table = widget<QTableWidget>(grid);
    QStringList names;
    for (int row = 1; row <= table->rowCount(); ++row) {
        const QStringList cells = gridRow(grid, row);
        if (!cells.at(1).isEmpty())
            names.append(cells.at(0) + ":" + cells.at(1));
    }
    return names;
}

// Sends a real mouse click instead of calling the button's click handler, so a disabled button
// stays without effect, as it does for the user. The handler has finished by the time this
// returns, including any scripted dialogs.
void TestMainWindow::click(const char *button)
{
    QTest::mouseClick(widget<QAbstractButton>(button), Qt::LeftButton);
}

// Clicks the middle of a cell; the row counts from 1, the column from 0, and the default column 1
// holds the file name. The click goes to the viewport because visualRect() gives viewport
// coordinates, which leave out the header. Row 0 or a row past the grid's end has no valid
// rectangle.
void TestMainWindow::clickCell(const char *grid, int row, int column)
{
    auto *table = widget<QTableWidget>(grid);
    const QRect cell = table->visualRect(table->model()->index(row - 1, column));
    // A failed check in a helper leaves only the helper: the calling test is marked as failed but
    // runs on. The same holds for the checks in dropUrls().
    QVERIFY(cell.isValid());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

// The current tab decides which list takes dropped files. A test that never calls this works on
// TabSplit, the tab a new window opens with.
void TestMainWindow::showTab(const char *tab)
{
    widget<QTabWidget>("PageControl1")->setCurrentWidget(widget<QWidget>(tab));
}

// Queues the choice and then presses the add button. The order matters, because the click runs the
// dialog and its handler to the end before it returns. An empty list stands for a dialog closed
// without a choice.
void TestMainWindow::chooseInDialog(const char *addButton, const QStringList &files)
{
    m_dialogs->files.push_back(files);
    click(addButton);
}

// Takes plain paths; names that a QString path cannot carry byte for byte have to go through
// dropUrls() with a ready-made address.
void TestMainWindow::drop(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    dropUrls(urls);
}

// Plays the two events of a drag from outside, first the enter event and then the drop, straight
// to the window. Both must be accepted: Qt delivers no drop to a widget that turned the drag away
// on entry, so checking the drop alone would miss that case.
void TestMainWindow::dropUrls(const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint where(550, 300);
    QDragEnterEvent enter(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window, &dropped);
    QVERIFY(dropped.isAccepted());
    // Lets work that the drop left in the event queue run before the caller looks at grids and
    // messages.
    QCoreApplication::processEvents();
}

// The rows pin how the argument is recognised: it must be the first one, blanks and tabs around it
// do not count, letter case does, and whatever follows is ignored. So "  /remove\t " ends the
// program at once, while "/REMOVE" goes on to a normal start.
void TestMainWindow::programEntry_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("endsAtOnce");
    QTest::newRow("/remove") << QStringList{"/remove"} << true;
    QTest::newRow("blanks and tab around") << QStringList{"  /remove\t "} << true;
    QTest::newRow("further arguments ignored") << QStringList{"/remove", "x.pdf"} << true;
    QTest::newRow("capital letters") << QStringList{"/REMOVE"} << false;
    QTest::newRow("second argument") << QStringList{"x", "/remove"} << false;
    QTest::newRow("no argument") << QStringList{} << false;
}

// The program is given a platform that does not exist: creating its
// application object would abort it, so a clean exit shows that nothing at
// all was started.
void TestMainWindow::programEntry()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, endsAtOnce);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    // Under AddressSanitizer a leak report would change the exit code of a clean run, and a caught
    // abort would be reported in the sanitizer's own way. With both off, the exit status is the
    // program's own.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0:handle_abort=0");
    program.setProcessEnvironment(environment);
    program.start(FOLIDEX_GUI_PATH, arguments);
    QVERIFY(program.waitForFinished(30000));
    // An abort gives CrashExit, so the rows that go on to a normal start yield false here. Both
    // parts are needed, since a program may also exit normally with an error code.
    const bool cleanExit = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    QCOMPARE(cleanExit, endsAtOnce);
}

// Holds the layout to exact pixels, so moving or resizing one of the listed controls means
// changing the numbers here as well.
void TestMainWindow::opensAsDesigned()
{
    QCOMPARE(m_window->size(), QSize(1100, 575));
    // Equal minimum and maximum sizes are what makes the window fixed.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_window->windowTitle(), QString("Folidex"));
    QCOMPARE(widget<QTabWidget>("PageControl1")->currentWidget(), widget<QWidget>("TabSplit"));
    QCOMPARE(widget<QLabel>("label_app_name")->text(), QString("Folidex " FOLIDEX_VERSION));

    const struct
    {
        const char *name;
        int fileRows;
        // Rows at start: one file to split, two to mix, and seven for merging, where the grid
        // grows later (see mergeGridGrowsAndNeverShrinks).
        int height;
    } grids[] = {{"SplitStringGrid", 1, 80}, {"MergeStringGrid", 7, 205}, {"MixStringGrid", 2, 80}};
    for (const auto &g : grids) {
        auto *grid = widget<QTableWidget>(g.name);
        QCOMPARE(grid->geometry(), QRect(20, 20, 969, g.height));
        QCOMPARE(grid->rowCount(), g.fileRows);
        QCOMPARE(grid->columnCount(), 5);
        // The columns add up to 51 + 399 + 332 + 73 + 78 = 933 pixels and so fit into the grid's
        // 969 without scrolling sideways.
        const int widths[] = {51, 399, 332, 73, 78};
        const QStringList headers = {"#", "File name", "Folder", "Pages", "Password"};
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(grid->columnWidth(column), widths[column]);
            QCOMPARE(grid->horizontalHeaderItem(column)->text(), headers.at(column));
        }
        QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectItems);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!grid->verticalHeader()->isVisible());
    }
    QCOMPARE(widget<QWidget>("mergeBtnMoveDown")->geometry(), QRect(1005, 134, 32, 32));
    QCOMPARE(widget<QWidget>("settingsButton")->geometry(), QRect(1050, 24, 32, 32));
    QCOMPARE(widget<QWidget>("cmd_split_run")->geometry(), QRect(879, 397, 158, 36));
    QCOMPARE(widget<QWidget>("split_method3_input2")->geometry(), QRect(427, 72, 54, 25));
    QVERIFY(widget<QLineEdit>("split_destination_folder")->isReadOnly());
    QVERIFY(!widget<QWidget>("ProgressBarSplit")->isVisible());
    // isVisibleTo() asks whether the control would show with the window, so it tells a control
    // hidden on purpose from one whose window is merely not on screen.
    QVERIFY(!widget<QWidget>("glyphLocked")->isVisibleTo(m_window));
    QCOMPARE(widget<QWidget>("glyphUnlocked")->size(), QSize(32, 32));
    QCOMPARE(widget<QToolButton>("glyphLocked")->iconSize(), QSize(20, 20));
    // Nothing stored yet: the settings button shows the unlocked picture.
    QCOMPARE(widget<QToolButton>("settingsButton")->icon().cacheKey(),
             widget<QToolButton>("glyphUnlocked")->icon().cacheKey());
    m_window->setSettingsButtonLocked(true);
    QCOMPARE(widget<QToolButton>("settingsButton")->icon().cacheKey(),
             widget<QToolButton>("glyphLocked")->icon().cacheKey());
    // Tab order as designed: the grid, its buttons, then the options.
    auto nextControl = [](QWidget *control) {
        do
            control = control->nextInFocusChain();
        while (control->objectName().isEmpty() || control->objectName().startsWith("qt_"));
        return control->objectName();
    };
    QCOMPARE(nextControl(widget<QWidget>("SplitStringGrid")), QString("splitBtnAddFile"));
    QCOMPARE(nextControl(widget<QWidget>("mergeBtnMoveUp")), QString("mergeBtnMoveDown"));
    QCOMPARE(nextControl(widget<QWidget>("split_method3_input1")), QString("split_method3_input2"));

    // Digit fields take only digit keys; other fields take anything.
    auto *count = widget<QLineEdit>("split_method1_input1");
    count->clear();
    // Of the five keys "4", "x", "-", "2" and blank only the digits get through, which leaves
    // "42". The field is cleared first because it may open with a default value.
    QTest::keyClicks(count, "4x-2 ");
    QCOMPARE(count->text(), QString("42"));
    auto *range = widget<QLineEdit>("split_method2_input1");
    // This field is not cleared, so the comparison also shows that it opens empty.
    QTest::keyClicks(range, "1-4;6");
    QCOMPARE(range->text(), QString("1-4;6"));

    // The status bar ends at the window's lower edge: 538 + 37 = 575.
    QCOMPARE(widget<QWidget>("StatusBar1")->geometry(), QRect(0, 538, 1100, 37));
    QCOMPARE(m_window->_statusPanel->text(), "Folidex " + m_window->_getTranslation("Statustext2"));
}

void TestMainWindow::everyCaptionFitsItsControl()
{
    // Names are collected and compared once at the end, so a single run reports all captions that
    // are cut, not just the first.
    QStringList cut;
    for (QWidget *control : m_window->findChildren<QWidget *>()) {
        const QString name = control->objectName();
        // Labels are measured only while visible to the window; the other kinds below are measured
        // whether shown or not.
        if (auto *label = qobject_cast<QLabel *>(control); label && label->isVisibleTo(m_window)) {
            // A label that wraps has to fit by the height its text needs at the given width, a
            // single-line one by its width. The height test that follows applies to both and
            // allows 2 pixels of slack.
            const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                                : label->sizeHint().width() <= label->width();
            if (!fits || label->sizeHint().height() > label->height() + 2)
                cut.append(name);
        } else if (qobject_cast<QRadioButton *>(control) || qobject_cast<QCheckBox *>(control)) {
            // The size hint of these two kinds already includes the round or square mark beside
            // the text, so no margin is added.
            if (control->sizeHint().width() > control->width())
                cut.append(name);
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            // Only the text is measured here, with 12 pixels added for the button's edges. A
            // caption of 150 pixels needs 162 and would be cut in a button 158 wide.
            if (button->fontMetrics().horizontalAdvance(button->text()) + 12 > button->width())
                cut.append(name);
        } else if (auto *group = qobject_cast<QGroupBox *>(control)) {
            if (group->fontMetrics().horizontalAdvance(group->title()) + 16 > group->width())
                cut.append(name);
        }
    }
    auto *tabs = widget<QTabWidget>("PageControl1");
    for (int i = 0; i < tabs->count(); ++i) {
        // The 96 pixels are the room for the text alone, without the padding a tab adds.
        if (tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) > 96)
            cut.append(tabs->widget(i)->objectName());
    }
    QCOMPARE(cut, QStringList());
}

// Every control a language file may name exists under that name, and the
// English file gives every control's caption and every text the code asks for.
void TestMainWindow::languageFileNamesEveryControl()
{
    // The language file is read from beside the test program, so it has to be placed there before
    // the test runs.
    QFile file(QApplication::applicationDirPath() + "/languages/English.ini");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> english;
    for (const LanguageFile::Entry &entry : LanguageFile::parse(file.readAll()))
        english.insert(entry.name, entry.value);

    // Object names double as keys of the language files. Renaming a control therefore breaks
    // existing translations, and a new translatable control is covered by this test only once its
    // name is added here.
    const QStringList components = {
        "TabSplit",
        "TabMerge",
        "TabMix",
        "TabAbout",
        "label_app_name",
        "ab_lb3",
        "ab_lb4a",
        "ab_lb5a",
        "frm_split_method",
        "r_split_method1",
        "r_split_method2",
        "r_split_method3",
        "r_split_method4",
        "lbl_split_pages",
        "Label14",
        "Label15",
        "lbl_split_demo",
        "frm_split_dest",
        "lbl_split_basefilename",
        "lbl_split_dest",
        "split_dest_source",
        "split_dest_other",
        "cmd_split_dest",
        "cmd_split_run",
        "merge_output",
        "lbl_mfile",
        "cmd_merge_dest",
        "chk_merge_ovr",
        "cmd_merge",
        "frm_mix_method",
        "frm_mix_meth_doc1",
        "frm_mix_meth_doc2",
        "r_mix1_method1",
        "r_mix1_method2",
        "r_mix1_method1_lbl2",
        "r_mix1_method2_lbl2",
        "r_mix2_method1",
        "r_mix2_method2",
        "r_mix2_method1_lbl2",
        "r_mix2_method2_lbl2",
        "frm_mix_dest",
        "lbl_mix_basefilename",
        "lbl_mix_dest",
        "mix_dest_source",
        "mix_dest_other",
        "cmd_mix_dest",
        "cmd_mix_run",
    };
    for (const QString &name : components) {
        QObject *control = TAppLanguages::FindComponent(m_window, name);
        QVERIFY2(control, qPrintable(name));
        // Pins the exact spelling of the object name, whatever rule FindComponent() uses to match.
        QCOMPARE(control->objectName(), name);
        QVERIFY2(english.contains(name), qPrintable(name));
    }
    QCOMPARE(widget<QRadioButton>("r_split_method1")->text(), english.value("r_split_method1"));
    QCOMPARE(widget<QGroupBox>("frm_mix_meth_doc1")->title(), english.value("frm_mix_meth_doc1"));
    QVERIFY(widget<QRadioButton>("r_split_method1")->isChecked());
    QVERIFY(widget<QRadioButton>("mix_dest_source")->isChecked());
    // A default that is set by the window and is no caption; it has to survive the loading of the
    // texts.
    QCOMPARE(widget<QLineEdit>("mix_doc2_method2_input1")->text(), QString("3"));

    // The link labels' addresses are the build's own, so the file leaves them alone.
    QVERIFY(!english.contains("link_website") && !english.contains("LinkLabel1"));
    // The addresses come from build-time macros, so a build with other addresses passes unchanged.
    QVERIFY(widget<QLabel>("link_website")->text().contains(FOLIDEX_WEBSITE_URL));
    QVERIFY(widget<QLabel>("LinkLabel1")->text().contains(FOLIDEX_SUPPORT_URL));

    const QStringList textKeys = {
        "GridFilename",
        "GridPath",
        "GridPages",
        "GridPassword",
        "Statustext2",
        "MsgEnterPassw",
        "MsgErrTab",
        "MsgErrExtension",
        "MsgSplitAddFile",
        "MsgSplitDone",
        "MsgErrAdd2files",
        "MsgMergeDone",
        "MsgErrMixAdd2files",
        "MsgMixDone",
        "MsgPasswordsNotMatch",
        "ProtectDocuments",
        "settingsIntro",
        "LabelPass",
        "LabelPassConfirm",
        "groupBoxWatermark",
        "watemarkIntro",
        "cmd_select_watermark",
        "cmd_no_watermark",
        "labelPosition",
        "Command2",
        "Command3",
        "MsgErrMaxFiles",
        "MsgOverwriteQuestion",
        "HintAddFile",
        "HintRemoveFile",
        "HintMoveUp",
        "HintMoveDown",
        "HintSettings",
        "HintLanguage",
        "ButtonOpenFolder",
    };
    for (const QString &key : textKeys) {
        // QMap::value() returns an empty string for a missing key, so this one check covers both a
        // missing entry and a blank one. Without it the next comparison could pass with two empty
        // strings.
        QVERIFY2(!english.value(key).isEmpty(), qPrintable(key));
        // The key is asked for in lower case, while other tests use the mixed spelling
        // ("MsgEnterPassw"); lookups have to work with both.
        QCOMPARE(m_window->_getTranslation(key.toLower()), english.value(key));
    }
    // Without the "%1" there would be no place in the sentence for QString::arg() to fill.
    QVERIFY(english.value("MsgOverwriteQuestion").contains("%1"));
}

void TestMainWindow::controlsHaveAccessibleNames()
{
    // These buttons show a picture and no caption, so the hint has to serve as the name that
    // screen readers announce. The texts here and in the next table are English, so the window
    // must open in English.
    const struct
    {
        const char *button;
        const char *hint;
    } buttons[] = {
        {"splitBtnAddFile", "Add files"},        {"mergeBtnAddFile", "Add files"},
        {"mixBtnAddFile", "Add files"},          {"splitBtnRemoveFile", "Remove file"},
        {"mergeBtnRemoveFile", "Remove file"},   {"mixBtnRemoveFile", "Remove file"},
        {"mergeBtnMoveUp", "Move up"},           {"mergeBtnMoveDown", "Move down"},
        {"settingsButton", "Output protection"},
    };
    for (const auto &b : buttons) {
        auto *button = widget<QToolButton>(b.button);
        QCOMPARE(button->toolTip(), QString(b.hint));
        QCOMPARE(button->accessibleName(), QString(b.hint));
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->size(), QSize(32, 32));
    }
    // Other controls are named by their caption or their label.
    const struct
    {
        const char *control;
        const char *name;
    } named[] = {
        {"cmd_merge", "Merge files!"},
        {"mix_base_filename", "Base Filename"},
        {"split_destination_folder", "Destination folder"},
        {"merge_destination_filename", "Output filename"},
    };
    for (const auto &n : named) {
        // Goes through Qt's accessibility interface instead of accessibleName(), because names
        // taken from a caption or an attached label exist only there; the property itself may be
        // empty.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget<QWidget>(n.control));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QString(n.name));
    }
}

void TestMainWindow::addSplitFileFromDialog()
{
    // A dialog closed without a choice adds nothing. It still counts as shown, which is why two
    // open dialogs are expected further down.
    chooseInDialog("splitBtnAddFile", {});
    QCOMPARE(fileNames("SplitStringGrid"), QStringList());

    const QString path = pdf("Report.PDF", 3);
    chooseInDialog("splitBtnAddFile", {path});
    const QString folder = m_dir.filePath("a") + "/";
    QCOMPARE(gridRow("SplitStringGrid", 1), (QStringList{"1", "Report.PDF", folder, "3", ""}));
    QCOMPARE(m_window->_split_list.fullPath(1), path);
    // The ending is dropped whatever its letter case and "_" is added: "Report.PDF" gives
    // "Report_".
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("Report_"));
    QCOMPARE(widget<QLineEdit>("split_destination_folder")->text(), folder);
    // The split list holds one file, so the add button stays disabled until that file is removed.
    QVERIFY(!widget<QWidget>("splitBtnAddFile")->isEnabled());
    QCOMPARE(m_window->_split_selected_row, 1);
    QCOMPARE(m_window->_split_files_count, 1);
    QCOMPARE(m_dialogs->texts(Kind::OpenFiles).size(), 2);

    // With "Select new folder" checked the folder text is left alone.
    click("splitBtnRemoveFile");
    widget<QRadioButton>("split_dest_other")->setChecked(true);
    // Each ".pdf" in the name is taken out, not just the ending: "scan.pdfx.pdf" becomes "scanx"
    // and then "scanx_". The file lies in folder b, so an unwanted update of the folder field
    // would show.
    chooseInDialog("splitBtnAddFile", {pdf("scan.pdfx.pdf", 1, "b")});
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("scanx_"));
    QCOMPARE(widget<QLineEdit>("split_destination_folder")->text(), folder);
}

// The file dialog may return several files where the list wants one. Both tabs then take the first
// and drop the rest without filling further rows; mixing needs a second dialog for its second
// file, so its add button stays enabled.
void TestMainWindow::splitAndMixTakeFirstChosenFile()
{
    const QStringList chosen = {pdf("one.pdf"), pdf("two.pdf"), pdf("three.pdf")};
    chooseInDialog("splitBtnAddFile", chosen);
    QCOMPARE(fileNames("SplitStringGrid"), QStringList{"1:one.pdf"});
    showTab("TabMix");
    chooseInDialog("mixBtnAddFile", chosen);
    QCOMPARE(fileNames("MixStringGrid"), QStringList{"1:one.pdf"});
    QCOMPARE(m_window->_mix_files_count, 1);
    QVERIFY(widget<QWidget>("mixBtnAddFile")->isEnabled());
}

void TestMainWindow::splitRemoveAndAddAgain()
{
    chooseInDialog("splitBtnAddFile", {pdf("first.pdf")});
    click("splitBtnRemoveFile");
    QCOMPARE(fileNames("SplitStringGrid"), QStringList());
    // The row is blanked but not deleted, and its number goes too.
    QCOMPARE(gridRow("SplitStringGrid", 1), QStringList(5, QString()));
    QCOMPARE(m_window->_split_files_count, 0);
    QCOMPARE(m_window->_split_selected_row, -1);
    QVERIFY(widget<QWidget>("splitBtnAddFile")->isEnabled());
    // Removing the file leaves the proposed name in place; the next file added replaces it.
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("first_"));

    // Clicking the empty row and removing again must leave the count at 0 instead of taking it to
    // -1.
    clickCell("SplitStringGrid", 1, 2);
    click("splitBtnRemoveFile");
    QCOMPARE(m_window->_split_files_count, 0);

    chooseInDialog("splitBtnAddFile", {pdf("second.pdf")});
    QCOMPARE(fileNames("SplitStringGrid"), QStringList{"1:second.pdf"});
}

void TestMainWindow::mergeFromDialogKeepsOrderAndOutputName()
{
    showTab("TabMerge");
    // The names are given out of alphabetical order, so a list that sorted them would fail.
    chooseInDialog("mergeBtnAddFile", {pdf("c.pdf"), pdf("a.pdf"), pdf("b.pdf", 5)});
    QCOMPARE(fileNames("MergeStringGrid"), (QStringList{"1:c.pdf", "2:a.pdf", "3:b.pdf"}));
    QCOMPARE(gridRow("MergeStringGrid", 3).at(3), QString("5"));
    // The output is proposed as output.pdf in the folder of the first file. Adding d.pdf from
    // another folder afterwards must not move it.
    const QString output = m_dir.filePath("a") + "/output.pdf";
    QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), output);

    chooseInDialog("mergeBtnAddFile", {pdf("d.pdf", 1, "elsewhere")});
    QCOMPARE(m_window->_merge_files_count, 4);
    QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), output);
}

void TestMainWindow::mergeGridGrowsAndNeverShrinks()
{
    showTab("TabMerge");
    auto *grid = widget<QTableWidget>("MergeStringGrid");
    const QString path = pdf("same.pdf");
    // The grid starts with seven rows, so files 1 to 7 fit without growth; the eighth adds a row,
    // and so on up to 12 rows for 12 files. The same path is added each time, which shows that
    // duplicates are accepted.
    const int rowsAfter[] = {7, 7, 7, 7, 7, 7, 7, 8, 9, 10, 11, 12};
    for (int rows : rowsAfter) {
        chooseInDialog("mergeBtnAddFile", {path});
        QCOMPARE(grid->rowCount(), rows);
    }
    QCOMPARE(m_window->_merge_files_count, 12);
    QCOMPARE(gridRow("MergeStringGrid", 12).at(0), QString("12"));
    for (int i = 0; i < 12; ++i) {
        // Row 1 can be clicked twelve times because the files below move up after each removal.
        clickCell("MergeStringGrid", 1);
        click("mergeBtnRemoveFile");
    }
    QCOMPARE(m_window->_merge_files_count, 0);
    QCOMPARE(grid->rowCount(), 12);
    QCOMPARE(fileNames("MergeStringGrid"), QStringList());

    // A file that fails to open gives back its count but keeps a grown row.
    for (int i = 0; i < 12; ++i)
        chooseInDialog("mergeBtnAddFile", {path});
    // The row is added before the file is opened: the failed 13th file leaves 13 rows but a count
    // of 12.
    chooseInDialog("mergeBtnAddFile", {m_dir.filePath("a/missing.pdf")});
    QCOMPARE(m_window->_merge_files_count, 12);
    QCOMPARE(grid->rowCount(), 13);
}

void TestMainWindow::mergeListHoldsFiftyFiles()
{
    showTab("TabMerge");
    const QString path = pdf("page.pdf", 1);
    // Of 52 files the first 50 are taken, and the two left over lead to one message, not one each.
    // The drop below behaves alike: two more files add a single further message.
    chooseInDialog("mergeBtnAddFile", QStringList(52, path));
    QCOMPARE(m_window->_merge_files_count, 50);
    QCOMPARE(gridRow("MergeStringGrid", 50).mid(0, 2), (QStringList{"50", "page.pdf"}));
    const QString full = m_window->_getTranslation("MsgErrMaxFiles");
    QVERIFY(!full.isEmpty());
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{full});

    drop({path, path});
    QCOMPARE(m_window->_merge_files_count, 50);
    QCOMPARE(m_dialogs->texts(Kind::Information), (QStringList{full, full}));
}

// The answer is optional in order to tell a cancelled dialog (no value) from one confirmed with an
// empty entry. Both end without a file and without an error message; only a wrong password is
// reported.
void TestMainWindow::protectedFile_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("wrongPasswordMessage");

    QTest::newRow("right password") << std::optional<QString>("s3cret") << true << false;
    QTest::newRow("cancelled") << std::optional<QString>() << false << false;
    QTest::newRow("empty entry") << std::optional<QString>("") << false << false;
    QTest::newRow("wrong password") << std::optional<QString>("guess") << false << true;
}

void TestMainWindow::protectedFile()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, stored);
    QFETCH(bool, wrongPasswordMessage);

    TestPdf::Options options;
    options.encryption = TestPdf::Encryption::Aes256;
    options.userPassword = "s3cret";
    options.ownerPassword = "owner";
    const QString path = m_dir.filePath("locked.pdf");
    // The file is written afresh for each data row and sits in the temporary folder itself, not in
    // subfolder a, which is why the folder expected below is m_dir.path() plus "/".
    TestPdf::make(path, TestPdf::labels("L", 4), options);

    showTab("TabMerge");
    m_dialogs->passwords.push_back(answer);
    chooseInDialog("mergeBtnAddFile", {path});

    // The record holds the file dialog at 0, the notice that a password is needed at 1 and the
    // password dialog at 2. A wrong password adds the refusal at 3, making four.
    QCOMPARE(m_dialogs->shown.size(), wrongPasswordMessage ? 4 : 3);
    QCOMPARE(m_dialogs->shown.at(1).kind, Kind::Information);
    QCOMPARE(m_dialogs->shown.at(1).text, QString("A password is required to open the PDF document"));
    QCOMPARE(m_dialogs->shown.at(2).kind, Kind::Password);
    QCOMPARE(m_dialogs->shown.at(2).title, m_window->_getTranslation("MsgEnterPassw"));
    QCOMPARE(m_dialogs->shown.at(2).text, QString("Password"));
    if (wrongPasswordMessage)
        QVERIFY(
            m_dialogs->shown.at(3).text.endsWith("; Please save the file with a different encoding and then retry."));

    if (stored) {
        QCOMPARE(gridRow("MergeStringGrid", 1), (QStringList{"1", "locked.pdf", m_dir.path() + "/", "4", "******"}));
        // The grid shows asterisks, while the list keeps the password itself for opening the file
        // again later.
        QCOMPARE(m_window->_merge_list.password(1), QString("s3cret"));
        QCOMPARE(m_window->_merge_files_count, 1);
    } else {
        QCOMPARE(fileNames("MergeStringGrid"), QStringList());
        QCOMPARE(m_window->_merge_files_count, 0);
        // The output name stays empty after a refusal: it is proposed only once a file has really
        // been added.
        QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), QString());
    }
}

void TestMainWindow::damagedFileIsRefusedWithEngineMessage()
{
    const QString path = m_dir.filePath("broken.pdf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is no PDF at all");
    file.close();

    chooseInDialog("splitBtnAddFile", {pdf("good.pdf")});
    // The broken file is dropped, not chosen, because the add button is disabled once good.pdf is
    // listed. Since a drop replaces the split file, this also shows that the replacement waits
    // until the new file has been opened.
    drop({path});
    const QStringList messages = m_dialogs->texts(Kind::Information);
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first().endsWith("; Please save the file with a different encoding and then retry."));
    // The engine's internal name must not reach the user.
    QVERIFY(!messages.first().contains("pdfsharp", Qt::CaseInsensitive));
    // The split file already listed stays.
    QCOMPARE(fileNames("SplitStringGrid"), QStringList{"1:good.pdf"});
}

void TestMainWindow::mergeSelectionAndRemoval_data()
{
    // Steps on a merge list of the files a, b and c: "click N" clicks grid row
    // N, "remove", "up" and "down" click the list buttons.
    QTest::addColumn<int>("files");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("selected");

    QTest::newRow("remove middle") << 3 << QStringList{"click 2", "remove"} << QStringList{"1:a.pdf", "2:c.pdf"} << 2;
    // Removing does not lower the selected row. After the first removal two files are left and row
    // 3 is still selected; the second removal then takes the last file, b, and the selection
    // remains 3.
    QTest::newRow("remove last, then again")
        << 3 << QStringList{"click 3", "remove", "remove"} << QStringList{"1:a.pdf"} << 3;
    // A click on an empty row selects the last file: with two files, row 6 becomes 2, so b is
    // removed.
    QTest::newRow("click below the last file") << 2 << QStringList{"click 6", "remove"} << QStringList{"1:a.pdf"} << 2;
    // With no selection (-1) the three buttons do nothing, and they do not select anything either.
    QTest::newRow("nothing selected") << 3 << QStringList{"remove", "up", "down"}
                                      << QStringList{"1:a.pdf", "2:b.pdf", "3:c.pdf"} << -1;
    QTest::newRow("empty list selects nothing") << 0 << QStringList{"click 3", "remove", "down"} << QStringList{} << -1;
    QTest::newRow("down on last, up on first")
        << 3 << QStringList{"click 3", "down", "click 1", "up"} << QStringList{"1:a.pdf", "2:b.pdf", "3:c.pdf"} << 1;
    // The selection moves along with the file: a goes from row 1 to 2 to 3, and 3 is the selected
    // row at the end.
    QTest::newRow("moves follow the file")
        << 3 << QStringList{"click 1", "down", "down"} << QStringList{"1:b.pdf", "2:c.pdf", "3:a.pdf"} << 3;
    // The order goes from a b c to b a c, then b c a, and back to b a c, with a selected in row 2.
    QTest::newRow("down then up") << 3 << QStringList{"click 1", "down", "down", "up"}
                                  << QStringList{"1:b.pdf", "2:a.pdf", "3:c.pdf"} << 2;
    // After the removal row 3 is selected but empty. Moving up then only brings the selection to
    // row 2 and leaves the order of a and b alone.
    QTest::newRow("up after the selected last file went")
        << 3 << QStringList{"click 3", "remove", "up"} << QStringList{"1:a.pdf", "2:b.pdf"} << 2;
}

void TestMainWindow::mergeSelectionAndRemoval()
{
    QFETCH(int, files);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(int, selected);

    showTab("TabMerge");
    QStringList paths;
    // Builds a.pdf, b.pdf and so on from the file count, 'a' + 1 giving "b". With no files the
    // dialog is not opened at all.
    for (int i = 0; i < files; ++i)
        paths.append(pdf(QString(QChar('a' + i)) + ".pdf"));
    if (!paths.isEmpty())
        chooseInDialog("mergeBtnAddFile", paths);

    for (const QString &step : steps) {
        if (step.startsWith("click "))
            clickCell("MergeStringGrid", step.mid(6).toInt());
        else if (step == "remove")
            click("mergeBtnRemoveFile");
        else if (step == "up")
            click("mergeBtnMoveUp");
        else if (step == "down")
            click("mergeBtnMoveDown");
    }
    QCOMPARE(fileNames("MergeStringGrid"), rows);
    QCOMPARE(m_window->_merge_files_count, int(rows.size()));
    QCOMPARE(m_window->_merge_selected_row, selected);
    // After a move the grid's own cursor has to follow, with Qt counting from 0 (selected row 3 is
    // current row 2), and the focus has to return from the button to the grid. Rows that end with
    // no selection (-1) have no cursor to check.
    if (steps.contains("down") && selected > 0) {
        auto *grid = widget<QTableWidget>("MergeStringGrid");
        QCOMPARE(grid->currentRow(), selected - 1);
        QVERIFY(grid->hasFocus());
    }
}

void TestMainWindow::mixRemovalAndBaseName()
{
    showTab("TabMix");
    widget<QRadioButton>("mix_dest_source")->setChecked(true);
    chooseInDialog("mixBtnAddFile", {pdf("base.pdf", 2, "one")});
    chooseInDialog("mixBtnAddFile", {pdf("other.pdf", 2, "two")});
    QVERIFY(!widget<QWidget>("mixBtnAddFile")->isEnabled());
    // The two proposals follow different files: the base name stays with the first file, the
    // destination folder goes with the one added last.
    QCOMPARE(widget<QLineEdit>("mix_base_filename")->text(), QString("base_"));
    QCOMPARE(widget<QLineEdit>("mix_destination_folder")->text(), m_dir.filePath("two") + "/");

    clickCell("MixStringGrid", 1);
    click("mixBtnRemoveFile");
    QVERIFY(widget<QWidget>("mixBtnAddFile")->isEnabled());
    QCOMPARE(fileNames("MixStringGrid"), QStringList{"1:other.pdf"});
    // No click is needed before the second removal: other.pdf has moved up into row 1, which is
    // still selected.
    click("mixBtnRemoveFile");
    QCOMPARE(fileNames("MixStringGrid"), QStringList());
    QCOMPARE(m_window->_mix_files_count, 0);
    QCOMPARE(widget<QLineEdit>("mix_base_filename")->text(), QString("base_"));

    chooseInDialog("mixBtnAddFile", {pdf("fresh.pdf", 2, "three")});
    // The old name outlived the emptied list, but the first file of a new list replaces it.
    QCOMPARE(widget<QLineEdit>("mix_base_filename")->text(), QString("fresh_"));
}

void TestMainWindow::dropOnMergeChecksEachItem()
{
    showTab("TabMerge");
    const QString text = m_dir.filePath("notes.txt");
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QDir(m_dir.path()).mkpath("folder.pdf");
    // The good files are mixed with bad ones to show that a bad item does not stop the rest. The
    // text file gets a message; the folder named like a PDF and the missing file are passed over
    // without one; and the ending counts in capitals too.
    drop({text, pdf("first.pdf"), m_dir.filePath("folder.pdf"), m_dir.filePath("a/gone.pdf"), pdf("LOUD.PDF")});

    // A dropped path is shown as the system writes it.
    QCOMPARE(m_dialogs->texts(Kind::Information),
             QStringList{m_window->_getTranslation("MsgErrExtension") + " " + QDir::toNativeSeparators(text)});
    QCOMPARE(fileNames("MergeStringGrid"), (QStringList{"1:first.pdf", "2:LOUD.PDF"}));
}

void TestMainWindow::dropOnSplitReplacesTheFile()
{
    // Files of one drop replace each other in turn, so the last one stays; a file dialog with
    // several files takes the first instead. The 6 pages confirm that the whole row belongs to
    // new.pdf.
    drop({pdf("old.pdf"), pdf("new.pdf", 6)});
    QCOMPARE(fileNames("SplitStringGrid"), QStringList{"1:new.pdf"});
    QCOMPARE(gridRow("SplitStringGrid", 1).at(3), QString("6"));
    QCOMPARE(m_window->_split_files_count, 1);
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("new_"));
    // A drop ignores the disabled add button.
    QVERIFY(!widget<QWidget>("splitBtnAddFile")->isEnabled());
    drop({pdf("newer.pdf")});
    QCOMPARE(fileNames("SplitStringGrid"), QStringList{"1:newer.pdf"});
}

void TestMainWindow::dropOnMixTakesTwo()
{
    showTab("TabMix");
    // Unlike the dialog, a drop may fill both rows at once. The third file is left out without a
    // message.
    drop({pdf("m1.pdf"), pdf("m2.pdf"), pdf("m3.pdf")});
    QCOMPARE(fileNames("MixStringGrid"), (QStringList{"1:m1.pdf", "2:m2.pdf"}));
    QCOMPARE(m_dialogs->shown.size(), 0);
    QVERIFY(!widget<QWidget>("mixBtnAddFile")->isEnabled());
    QCOMPARE(widget<QLineEdit>("mix_base_filename")->text(), QString("m1_"));
}

void TestMainWindow::dropOnAboutIsRefusedOnce()
{
    showTab("TabAbout");
    // One message covers the whole drop, and z.txt gets none about its ending, because the tab is
    // checked before the items.
    drop({pdf("x.pdf"), pdf("y.pdf"), m_dir.filePath("z.txt")});
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{m_window->_getTranslation("MsgErrTab")});
    QCOMPARE(m_window->_split_files_count + m_window->_merge_files_count + m_window->_mix_files_count, 0);
}

#ifdef Q_OS_UNIX
// Only "/" separates folders: ":" and "\" belong to the file's name.
void TestMainWindow::namesKeepColonsAndBackslashes()
{
    // A colon read as the end of a folder or drive would cut this name to " notes.pdf", and a
    // backslash taken as a separator would cut the next one to "slash.pdf".
    const QString meeting = pdf("Meeting: notes.pdf", 2);
    const QString slash = pdf("back\\slash.pdf", 1);
    const QString folder = m_dir.filePath("a") + "/";

    chooseInDialog("splitBtnAddFile", {meeting});
    QCOMPARE(gridRow("SplitStringGrid", 1), (QStringList{"1", "Meeting: notes.pdf", folder, "2", ""}));
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("Meeting: notes_"));
    QCOMPARE(widget<QLineEdit>("split_destination_folder")->text(), folder);

    showTab("TabMerge");
    chooseInDialog("mergeBtnAddFile", {slash, meeting});
    QCOMPARE(gridRow("MergeStringGrid", 1), (QStringList{"1", "back\\slash.pdf", folder, "1", ""}));
    QCOMPARE(m_window->_merge_list.fullPath(1), slash);
    QCOMPARE(m_window->_merge_list.fullPath(2), meeting);
    QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), folder + "output.pdf");

    showTab("TabMix");
    chooseInDialog("mixBtnAddFile", {slash});
    QCOMPARE(widget<QLineEdit>("mix_base_filename")->text(), QString("back\\slash_"));
    QCOMPARE(widget<QLineEdit>("mix_destination_folder")->text(), folder);
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
}

// A name that is not UTF-8 is refused in the error style, naming it, whether
// dropped (the address carries its bytes) or chosen (the dialog gives it as
// decoded); nothing is added under another name.
void TestMainWindow::namesThatAreNotUtf8AreRefused()
{
    showTab("TabMerge");
    const QByteArray folder = QFile::encodeName(m_dir.filePath("a")) + '/';
    // In UTF-8 the byte 0xE9 must be followed by continuation bytes; here a "." follows, so the
    // name is not valid.
    const QByteArray name = folder + "caf\xe9.pdf";
    // pdf() takes a QString and cannot write such a name, so the file is made under a plain one
    // and then renamed through the POSIX call, which takes raw bytes.
    pdf("latin1.pdf");
    QCOMPARE(::rename((folder + "latin1.pdf").constData(), name.constData()), 0);
    // QTemporaryDir cannot remove what it cannot name.
    const auto removeIt = qScopeGuard([&] { ::unlink(name.constData()); });
    const QString refusal = ": this name is not valid UTF-8 and cannot be used; rename the file.";

    // The slashes stay as they are while the odd byte becomes "%E9", so the address ends in
    // "/a/caf%E9.pdf". The message shows that byte as the four characters "\xE9", because it has
    // no letter to show.
    dropUrls({QUrl::fromEncoded("file://" + name.toPercentEncoding("/")), QUrl::fromLocalFile(pdf("fine.pdf"))});
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList{m_dir.filePath("a") + "/caf\\xE9.pdf" + refusal});
    QCOMPARE(fileNames("MergeStringGrid"), QStringList{"1:fine.pdf"});

    // Forgets the dialogs of the drop, so the checks below see only what the dialog route shows.
    m_dialogs->clearShown();
    const QString decoded = QFile::decodeName(name);
    chooseInDialog("mergeBtnAddFile", {decoded, pdf("also fine.pdf")});
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList{decoded + refusal});
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
    QCOMPARE(fileNames("MergeStringGrid"), (QStringList{"1:fine.pdf", "2:also fine.pdf"}));
}

void TestMainWindow::signalEndsTheProgramCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The real program ends on these signals through its own handler, which
// removes temporary files before it exits with 128 + the signal.
void TestMainWindow::signalEndsTheProgramCleanly()
{
    QFETCH(int, signal);
    // Declared before the process, so it is destroyed after it: the QProcess destructor ends a
    // program still running after a failed check before its folders are removed. All four
    // variables point here, which keeps the user's own settings out of the test.
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(variable, home.path());
    program.setProcessEnvironment(environment);
    program.start(FOLIDEX_GUI_PATH, QStringList{});
    QVERIFY(program.waitForStarted());
    // The kernel lists the signals a process catches: wait for the handler.
    const QString status = QStringLiteral("/proc/%1/status").arg(program.processId());
    // Reads the hexadecimal mask after "SigCgt:" in the process's status file. Signal n is bit n -
    // 1: for SIGTERM (15) the mask is shifted by 14, so 0x4000 alone would give 1. An unreadable
    // file counts as not yet ready.
    const auto catches = [&] {
        QFile file(status);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1) != 0;
        }
        return false;
    };
    // A signal sent before the handler is installed would end the program by the system's default
    // action and fail the test by chance. A program that has stopped also ends the wait, so its
    // failure is reported without using up the 30 seconds. The macro processes events while it
    // waits, which QProcess needs to update its state.
    QTRY_VERIFY_WITH_TIMEOUT(catches() || program.state() == QProcess::NotRunning, 30000);
    QVERIFY2(program.state() == QProcess::Running, "the program ended by itself");
    QVERIFY(catches());
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(30000));
    // NormalExit shows that the program left by exiting and was not killed by the signal. The
    // codes are 129 for SIGHUP (1), 130 for SIGINT (2) and 143 for SIGTERM (15).
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 128 + signal);
}

#endif

// The rule looks at the last character alone: one that sorts after "." gets a full stop, one that
// sorts before it or equals it does not. By character code "." is 46, so "?" (63) and "5" (53)
// gain one, while "!" (33) and ")" (41) stay. An empty message stays empty.
void TestMainWindow::errorDisplayRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Cannot save"
                            << "Cannot save.";
    QTest::newRow("digit") << "Page 5"
                           << "Page 5.";
    QTest::newRow("question mark sorts after") << "Why?"
                                               << "Why?.";
    QTest::newRow("full stop") << "Saved."
                               << "Saved.";
    QTest::newRow("exclamation mark sorts before") << "Stop!"
                                                   << "Stop!";
    QTest::newRow("closing bracket sorts before") << "(total)"
                                                  << "(total)";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMainWindow::errorDisplayRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorDisplayText(message), shown);
}

void TestMainWindow::guardShowsHandlerFailure()
{
    // The exception must not leave runGuarded(): it ends as one error dialog with the program's
    // name as title, and the text passes through the display rule, which adds the full stop.
    runGuarded(m_window, [] { throw PdfSharp::EngineError(PdfSharp::ErrorKind::General, "The file is damaged"); });
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(m_dialogs->shown.first().kind, Kind::Error);
    QCOMPARE(m_dialogs->shown.first().title, QString("Folidex"));
    QCOMPARE(m_dialogs->shown.first().text, QString("The file is damaged."));
}

void TestMainWindow::linksOpenOnlyWebAddresses()
{
    UrlRecorder recorder;
    // The handler is registered for the unwanted schemes too, so an address let through by mistake
    // is recorded instead of being handed to the desktop.
    for (const char *scheme : {"http", "https", "file", "javascript", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");

    emit widget<QLabel>("link_website")->linkActivated(FOLIDEX_WEBSITE_URL);
    // Capital letters in the scheme must not lead to a refusal, since schemes are not
    // case-sensitive.
    emit widget<QLabel>("LinkLabel1")->linkActivated("HTTP://example.org/help");
    // Apart from foreign schemes the list holds a bare path, which has no scheme, and "https:",
    // which has the right scheme but no host.
    for (const char *refused : {"file:///bin/sh", "javascript:alert(1)", "mailto:a@b.c", "/usr/bin/xterm", "https:"})
        emit widget<QLabel>("link_website")->linkActivated(refused);

    // Must come before the comparison: QCOMPARE returns on failure, and the handlers would then
    // still point to the recorder, which is gone once this function ends.
    for (const char *scheme : {"http", "https", "file", "javascript", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(FOLIDEX_WEBSITE_URL), QUrl("HTTP://example.org/help")}));
}

void TestMainWindow::settingsButton()
{
    QString shownDialog;
    // A modal dialog would block the click until it is closed, so the closing is planned
    // beforehand: the timer fires inside the dialog's own event loop, notes the dialog's name and
    // closes it.
    QTimer::singleShot(0, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shownDialog = modal->objectName();
            modal->close();
        }
    });
    // Without a dialog handed over the button does nothing.
    click("settingsButton");
    // With no dialog there is no inner event loop, so the timer has to be run here. Left waiting,
    // it would fire during the second half of the test.
    QCoreApplication::processEvents();
    QCOMPARE(shownDialog, QString());

    auto *form = new TsettingsForm(*m_window, m_window);
    m_window->setSettingsForm(form);
    QTimer::singleShot(0, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shownDialog = modal->objectName();
            modal->close();
        }
    });
    click("settingsButton");
    QCOMPARE(shownDialog, QString("settingsForm"));
    // The form is still used after it was closed, so closing must hide it and not delete it.
    QVERIFY(!form->isVisible());
}

// The class with Q_OBJECT is defined in this .cpp file, so the generated .moc file has to be
// included here, after the class.
FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestMainWindow)

#include "tst_mainwindow.moc"
