/*
 * Drives the Split, Merge and Mix tabs of a real TFormTest window from button click to finished
 * PDF, and checks both what lands on disk and which boxes the user was shown. Each test queues its
 * dialog answers in a Dialogs::Script, presses buttons through the small helpers, and then reads
 * the output pages back by label. A run goes on inside the click that starts it, so anything meant
 * to happen during the run must be connected or queued before that click. Window, script and
 * folders are renewed for every test row, so no test depends on another.
 */
#include "TestPdf.h"
#include "WidgetTest.h"
#include "app/window/Dialogs.h"
#include "app/window/ErrorDisplay.h"
#include "app/window/Main.h"
#include "mergemix/JobCallbacks.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using Dialogs::Kind;

// Counts the paint events a widget receives while a run goes on.
class PaintCounter : public QObject
{
public:
    // Holds a reference to the flag, not a copy, so the window that owns it must outlive the
    // counter. Installing the filter does not make the counter own the watched widget.
    PaintCounter(QWidget *watched, const bool &runActive)
        : m_runActive(runActive)
    {
        watched->installEventFilter(this);
    }
    // Public so that a test can read it directly after the run. Paints before the run starts or
    // after it ends do not count.
    int paintsDuringRun = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override;

private:
    // Read afresh at each event: the window flips the flag while the counter is already in place.
    const bool &m_runActive;
};

// The Split, Merge and Mix tabs driven as a user drives them: fields typed
// into, dialogs answered, runs started with their buttons; outputs are read
// back by their page labels.
class TestTabs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test calls a slot named X_data before X and runs X once per row, with init() and
    // cleanup() around each row. The fetched names and types in X must match the columns declared
    // in X_data.
    void splitByEachMethod_data();
    void splitByEachMethod();
    void mergeInArrangedOrder();
    void mixTwoFiles();
    void startChecks_data();
    void startChecks();
    void failurePartWay_data();
    void failurePartWay();
    void reversedRangeIsToldAndRunGoesOn();
    void damagedSourcesAreToldAndRunGoesOn_data();
    void damagedSourcesAreToldAndRunGoesOn();
    void damageToldWhenRunEndsEarly_data();
    void damageToldWhenRunEndsEarly();
    void fieldNotesBringNoBox();
    void soundManualBringsNoBox();
    void specialFileIsRefusedWhenAdded();
    void badFieldStopsTheRun_data();
    void badFieldStopsTheRun();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void fileAppearingDuringMerge_data();
    void fileAppearingDuringMerge();
#ifdef Q_OS_UNIX
    // A named pipe in a folder, with a name of its own there, is POSIX's.
    void mergeOntoNamedPipe_data();
    void mergeOntoNamedPipe();
#endif
    void typingSelectsSplitMethod_data();
    void typingSelectsSplitMethod();
    void mixFieldsSelectNothing();
    void folderChooser_data();
    void folderChooser();
    void mergeSaveDialog();
    void runKeepsWindowPaintingButDeaf();
    void stopPartWay_data();
    void stopPartWay();
    void stopMergeKeepsOldOutput_data();
    void stopMergeKeepsOldOutput();
    void closingDuringRunAsks_data();
    void closingDuringRunAsks();
    void outputsTakeTheWindowsProtection();

private:
    // Looks the widget up by object name at each call, so a renamed widget shows up when the test
    // runs and not when it is compiled. The type must fit as well, for example QAbstractButton for
    // any kind of button.
    template<typename T>
    T *widget(const QString &name) const
    {
        return requireChild<T>(m_window, name);
    }
    // Makes a source PDF in the "src" folder and returns its path. Pages are labelled with the
    // prefix and their number, so prefix "p" with 3 pages gives p1, p2, p3, and a test can name
    // the pages it expects in an output.
    QString pdf(const QString &name, const QString &prefix, int pages);
    // Makes the folder below the temporary one if it is not there yet and returns its path, so
    // calling it twice for the same name does no harm.
    QString folder(const QString &name) const;
    void click(const QString &button);
    void add(const QString &tab, const QStringList &paths);
    void chooseFolder(const QString &tab, const QString &path);
    QStringList outputs(const QString &folderName) const;
    // Fetches a message from the window under test, so the comparisons follow its current language
    // and wording instead of repeating the text here.
    QString text(const char *key) const
    {
        return m_window->_getTranslation(QString::fromLatin1(key));
    }
    void setTexts(const QStringList &assignments);
    QStringList radioStates() const;
    // Presses Escape (as the window system delivers it: to the window), or
    // clicks the shown stop control the same way.
    void stopBy(const QString &how, const QString &stopButton);
    // Calls act once, on the first value of at least percent the bar shows.
    void onProgress(QProgressBar *bar, int percent, const std::function<void()> &act);
    // Every file of the folder, hidden ones too.
    QStringList allFiles(const QString &folderName) const;

    // Lives as long as the test object; cleanup() empties it between tests, and its destructor
    // removes it at the end.
    QTemporaryDir m_dir;
    // Owned here, created in init() and deleted in cleanup(). Signal connections made on its
    // widgets end with it, so they cannot leak into the next test.
    TFormTest *m_window = nullptr;
    // Answers the window's dialogs from queues (files, paths, questions) and records each box in
    // shown. With nothing queued, the tests count on a chooser being cancelled and a question
    // being answered No.
    Dialogs::Script *m_dialogs = nullptr;
};

void TestTabs::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not write their files
    // without the folder.
    QVERIFY(m_dir.isValid());
    // A test closes the window; that must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestTabs::init()
{
    // The script comes before the window so that a dialog raised during construction or first
    // showing is recorded as well; the check at the end of init() demands that there was none.
    m_dialogs = new Dialogs::Script;
    m_window = new TFormTest;
    m_window->show();
    // Tests that look at painting, visibility or clicks sent to the window need it really on
    // screen, not merely asked to show.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QCoreApplication::processEvents();
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestTabs::cleanup()
{
    // The window goes first, so the script is still there for any dialog raised while the window
    // is torn down.
    delete m_window;
    m_window = nullptr;
    delete m_dialogs;
    m_dialogs = nullptr;
    // Every test starts from empty folders.
    for (const QString &entry : QDir(m_dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(m_dir.filePath(entry)).removeRecursively();
}

QString TestTabs::pdf(const QString &name, const QString &prefix, int pages)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("src"));
    return TestPdf::makeNumbered(m_dir.filePath("src/" + name), prefix, pages);
}

QString TestTabs::folder(const QString &name) const
{
    QDir(m_dir.path()).mkpath(name);
    return m_dir.filePath(name);
}

void TestTabs::click(const QString &button)
{
    // Hands the event straight to the button. For a run button the call returns only after the run
    // has ended and its boxes have been answered, which is why tests can check outputs on the next
    // line.
    QTest::mouseClick(widget<QAbstractButton>(button), Qt::LeftButton);
}

void TestTabs::add(const QString &tab, const QStringList &paths)
{
    // The tab must be the current one for its widgets to count as visible; stopBy() relies on that
    // when it checks the stop control.
    widget<QTabWidget>("PageControl1")->setCurrentWidget(widget<QWidget>("Tab" + tab));
    const QString button = tab == "Split" ? "splitBtnAddFile" : tab == "Merge" ? "mergeBtnAddFile" : "mixBtnAddFile";
    for (const QString &path : paths) {
        // One answer is queued for each click, so every file comes from its own dialog and the
        // list order is the order of paths.
        m_dialogs->files.push_back({path});
        click(button);
    }
}

void TestTabs::chooseFolder(const QString &tab, const QString &path)
{
    m_dialogs->paths.push_back(path);
    // Only Split and Mix have a destination folder. Merge takes a file name instead, so its tests
    // queue a path and click cmd_merge_dest themselves.
    click(tab == "Split" ? "cmd_split_dest" : "cmd_mix_dest");
}

// "name:label,label..." for every PDF in the folder, by name.
QStringList TestTabs::outputs(const QString &folderName) const
{
    QStringList found;
    const QDir dir(m_dir.filePath(folderName));
    // QDir::Files leaves out a folder that carries a PDF name, as failurePartWay() puts in the
    // way. Sorting by name equals sorting by number because the outputs of one run are numbered
    // with equal width.
    for (const QString &name : dir.entryList({"*.pdf"}, QDir::Files, QDir::Name))
        found.append(name + ":" + TestPdf::pageLabels(dir.filePath(name)).join(","));
    return found;
}

// Sets fields from "name=text" items, as text pasted into them would.
void TestTabs::setTexts(const QStringList &assignments)
{
    for (const QString &assignment : assignments) {
        // Cuts at the first equals sign only, so the text may be empty ("split_method1_input1="
        // clears the field) or contain further equals signs.
        const qsizetype equals = assignment.indexOf('=');
        widget<QLineEdit>(assignment.left(equals))->setText(assignment.mid(equals + 1));
    }
}

// The names of every checked radio button of the three tabs.
QStringList TestTabs::radioStates() const
{
    QStringList checked;
    for (QRadioButton *radio : m_window->findChildren<QRadioButton *>()) {
        if (radio->isChecked())
            checked.append(radio->objectName());
    }
    // Sorted so that two calls can be compared without depending on the order in which the
    // children are found.
    checked.sort();
    return checked;
}

// All rows split the same ten pages. The numbers have two digits even where only three or four
// files come out, so the expected names follow the ten pages of the source and not the count of
// outputs.
void TestTabs::splitByEachMethod_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("defaults: a file per page")
        << "r_split_method1" << QStringList{}
        << QStringList{"doc_01.pdf:p1", "doc_02.pdf:p2", "doc_03.pdf:p3", "doc_04.pdf:p4", "doc_05.pdf:p5",
                       "doc_06.pdf:p6", "doc_07.pdf:p7", "doc_08.pdf:p8", "doc_09.pdf:p9", "doc_10.pdf:p10"};
    // Ten pages in files of 3 give 3 + 3 + 3 + 1, so the last file is short and is still written.
    QTest::newRow("files of 3") << "r_split_method1" << QStringList{"split_method1_input1=3"}
                                << QStringList{"doc_01.pdf:p1,p2,p3", "doc_02.pdf:p4,p5,p6", "doc_03.pdf:p7,p8,p9",
                                               "doc_04.pdf:p10"};
    // Counting starts at page 2: pages 2-4, 5-7 and 8-10. Page 1 appears in no output.
    QTest::newRow("groups of 3 from 2") << "r_split_method3"
                                        << QStringList{"split_method3_input1=3", "split_method3_input2=2"}
                                        << QStringList{"doc_01.pdf:p2,p3,p4", "doc_02.pdf:p5,p6,p7",
                                                       "doc_03.pdf:p8,p9,p10"};
    // The start is where counting begins, not the first page taken: from page 1, the third page is
    // p3, then p6 and p9. Page 10 would need two more pages and is left out.
    QTest::newRow("each 3rd from 1") << "r_split_method4"
                                     << QStringList{"split_method4_input1=3", "split_method4_input2=1"}
                                     << QStringList{"doc_01.pdf:p3", "doc_02.pdf:p6", "doc_03.pdf:p9"};
    // A semicolon starts a new file and a comma joins pages within one, in the order written:
    // "10,5" gives a file with p10 before p5.
    QTest::newRow("ranges") << "r_split_method2" << QStringList{"split_method2_input1=1-2;10,5;4"}
                            << QStringList{"doc_01.pdf:p1,p2", "doc_02.pdf:p10,p5", "doc_03.pdf:p4"};
}

void TestTabs::splitByEachMethod()
{
    QFETCH(QString, method);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, expected);

    add("Split", {pdf("doc.pdf", "p", 10)});
    chooseFolder("Split", folder("out"));
    setTexts(fields);
    // Set after the fields, so the method of the row is the one in force whatever filling in the
    // fields may have selected.
    widget<QRadioButton>(method)->setChecked(true);
    // Taken after all settings are made and compared again after the run, to show that running
    // changes no choice on any of the three tabs.
    const QStringList before = radioStates();

    click("cmd_split_run");
    QCOMPARE(outputs("out"), expected);
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgSplitDone")});
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    QVERIFY(!widget<QProgressBar>("ProgressBarSplit")->isVisibleTo(m_window));
    QCOMPARE(widget<QProgressBar>("ProgressBarSplit")->value(), 0);
    // The list and the fields are left for the next run.
    QCOMPARE(m_window->_split_files_count, 1);
    QCOMPARE(radioStates(), before);
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("doc_"));
    for (const QString &assignment : fields)
        QCOMPARE(widget<QLineEdit>(assignment.section('=', 0, 0))->text(), assignment.section('=', 1));
}

void TestTabs::mergeInArrangedOrder()
{
    add("Merge", {pdf("c.pdf", "c", 2), pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 3)});
    // b moves up above a.
    auto *grid = widget<QTableWidget>("MergeStringGrid");
    // Row 2 is the third row, since the model counts from 0; at this point that is b.pdf, the last
    // file added. The click goes to the viewport because that is the widget holding the cells.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, 1)).center());
    click("mergeBtnMoveUp");
    m_dialogs->paths.push_back(folder("out") + "/merged.pdf");
    click("cmd_merge_dest");

    click("cmd_merge");
    // The order c, a, b became c, b, a, hence c1,c2 then b1,b2,b3 then a1, and 2 + 3 + 1 = 6 pages
    // in the closing message.
    QCOMPARE(outputs("out"), QStringList{"merged.pdf:c1,c2,b1,b2,b3,a1"});
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgMergeDone") + " (total pages: 6)"});
    QCOMPARE(m_dialogs->texts(Kind::Question), QStringList());
    QCOMPARE(m_window->_merge_files_count, 3);
    // The file list counts its rows from 1, unlike the grid's model: row 2 here is the second
    // file, b.pdf after the move.
    QCOMPARE(m_window->_merge_list.cell(TFileList::ColFileName, 2), QString("b.pdf"));
    QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), folder("out") + "/merged.pdf");
}

void TestTabs::mixTwoFiles()
{
    add("Mix", {pdf("first.pdf", "A", 7), pdf("second.pdf", "B", 4)});
    // The base name is proposed from the first file added, with an underscore after it.
    QCOMPARE(widget<QLineEdit>("mix_base_filename")->text(), QString("first_"));
    widget<QLineEdit>("mix_base_filename")->setText("r_");
    chooseFolder("Mix", folder("out"));

    click("cmd_mix_run");
    // Each output takes the next three pages of both documents. The second has only four, so
    // output 2 gets B4 alone and output 3 starts it over at B1; the first document's seven pages
    // set the number of outputs. The extra parentheses keep QCOMPARE from splitting its arguments
    // at the commas in the braces.
    QCOMPARE(outputs("out"), (QStringList{"r_1.pdf:A1,A2,A3,B1,B2,B3", "r_2.pdf:A4,A5,A6,B4", "r_3.pdf:A7,B1,B2,B3"}));
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgMixDone")});
    QVERIFY(!widget<QProgressBar>("ProgressBarMix")->isVisibleTo(m_window));

    // Each mode on both documents, chosen with the radio buttons.
    QDir(m_dir.filePath("out")).removeRecursively();
    // folder() creates the folder again, so outputs() afterwards shows only what the second run
    // wrote.
    chooseFolder("Mix", folder("out"));
    widget<QRadioButton>("r_mix1_method2")->setChecked(true);
    widget<QRadioButton>("r_mix2_method2")->setChecked(true);
    setTexts({"mix_doc1_method2_input1=2", "mix_doc1_method2_input2=2", "mix_doc2_method2_input1=1"});
    m_dialogs->clearShown();
    click("cmd_mix_run");
    // Every 2nd page counted from page 2 gives A3, A5 and A7 (2 + 2 - 1 = 3, then steps of 2). The
    // second document goes along page by page, and its B4 is not used because the first one has
    // run out.
    QCOMPARE(outputs("out"), (QStringList{"r_1.pdf:A3,B1", "r_2.pdf:A5,B2", "r_3.pdf:A7,B3"}));
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgMixDone")});
}

// The rows with two things wrong fix the order of the checks: missing files are told before a
// missing folder, and only one message comes.
void TestTabs::startChecks_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("otherFolder"); // "Select new folder" checked before adding
    QTest::addColumn<QString>("message");  // a text key, or a fixed text
    const QString noFolder = "You did not enter a valid destination folder!";
    QTest::newRow("split, no file, no folder") << "Split" << 0 << true << "MsgSplitAddFile";
    QTest::newRow("split, no folder") << "Split" << 1 << true << noFolder;
    QTest::newRow("merge, no file") << "Merge" << 0 << false << "MsgErrAdd2files";
    QTest::newRow("merge, one file") << "Merge" << 1 << false << "MsgErrAdd2files";
    QTest::newRow("mix, one file") << "Mix" << 1 << false << "MsgErrMixAdd2files";
    QTest::newRow("mix, one file, no folder") << "Mix" << 1 << true << "MsgErrMixAdd2files";
    QTest::newRow("mix, no folder") << "Mix" << 2 << true << noFolder;
}

void TestTabs::startChecks()
{
    QFETCH(QString, tab);
    QFETCH(int, files);
    QFETCH(bool, otherFolder);
    QFETCH(QString, message);

    const QString lower = tab.toLower();
    // Chooses the other folder while its field is still empty, which is the state that must be
    // refused when the run starts.
    if (otherFolder)
        widget<QRadioButton>(lower + "_dest_other")->setChecked(true);
    QStringList paths;
    for (int i = 1; i <= files; ++i)
        paths.append(pdf(QString("f%1.pdf").arg(i), "f", 2));
    add(tab, paths);
    m_dialogs->clearShown();

    click(tab == "Split" ? "cmd_split_run" : tab == "Merge" ? "cmd_merge" : "cmd_mix_run");
    // A message beginning with "Msg" is a key to look up in the window; anything else is compared
    // as it stands.
    const QString expected = message.startsWith("Msg") ? text(qPrintable(message)) : message;
    // Without this, a key that has no text would be compared as an empty string and could match an
    // empty box.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{expected});
    QCOMPARE(m_dialogs->shown.size(), 1);
    // Only the sources are in their folder, so the refused run wrote nothing there. With no files
    // the folder does not exist, and its listing has size 0 too.
    QCOMPARE(QDir(m_dir.filePath("src")).entryList(QDir::Files).size(), files);
    QVERIFY(!widget<QProgressBar>("ProgressBarSplit")->isVisibleTo(m_window));
    QVERIFY(!widget<QProgressBar>("ProgressBarMix")->isVisibleTo(m_window));
}

// Both rows would give three outputs: three single pages for Split, and 9 + 9 pages taken in
// threes for Mix. The second name is blocked, so exactly one output is finished before the
// failure.
void TestTabs::failurePartWay_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("blocked"); // a folder where this output goes
    QTest::addColumn<QStringList>("written");
    QTest::newRow("split") << "Split"
                           << "doc_2.pdf" << QStringList{"doc_1.pdf:p1"};
    QTest::newRow("mix") << "Mix"
                         << "doc_2.pdf" << QStringList{"doc_1.pdf:p1,p2,p3,q1,q2,q3"};
}

// An output that cannot be saved ends the run: what was saved before stays,
// and the error display tells why.
void TestTabs::failurePartWay()
{
    QFETCH(QString, tab);
    QFETCH(QString, blocked);
    QFETCH(QStringList, written);

    const QString out = folder("out");
    // A folder at the output's name cannot be replaced by a file, so saving fails there on every
    // platform without any change of permissions.
    QVERIFY(QDir(out).mkdir(blocked));
    if (tab == "Split")
        add(tab, {pdf("doc.pdf", "p", 3)});
    else
        add(tab, {pdf("doc.pdf", "p", 9), pdf("other.pdf", "q", 9)});
    chooseFolder(tab, out);
    m_dialogs->clearShown();

    click(tab == "Split" ? "cmd_split_run" : "cmd_mix_run");
    QCOMPARE(outputs("out"), written);
    const QStringList errors = m_dialogs->texts(Kind::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith("Cannot save " + QDir::toNativeSeparators(out + "/" + blocked)),
             qPrintable(errors.first()));
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
    QVERIFY(!widget<QProgressBar>(tab == "Split" ? "ProgressBarSplit" : "ProgressBarMix")->isVisibleTo(m_window));

    // The window stays usable: with the way cleared the same run succeeds.
    QVERIFY(QDir(out).rmdir(blocked));
    m_dialogs->clearShown();
    click(tab == "Split" ? "cmd_split_run" : "cmd_mix_run");
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    // The first output was there already from the failed run; with the folder gone all three names
    // can be written.
    QCOMPARE(outputs("out").size(), 3);
}

// Merge and Mix rows contain two damaged files, to show that they share one box and are named in
// list order. In the Merge row a sound file stands between them and another follows.
void TestTabs::damagedSourcesAreToldAndRunGoesOn_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("damaged"); // the sources the box names, in order
    QTest::newRow("split") << "Split" << QStringList{"broken_1.pdf:d1", "broken_2.pdf:d2", "broken_3.pdf:d3"}
                           << QStringList{"broken.pdf"};
    QTest::newRow("merge") << "Merge" << QStringList{"merged.pdf:d1,d2,d3,g1,g2,c1,other1"}
                           << QStringList{"broken.pdf", "cracked.pdf"};
    QTest::newRow("mix") << "Mix" << QStringList{"broken_1.pdf:d1,d2,d3,c1"}
                         << QStringList{"broken.pdf", "cracked.pdf"};
}

// What the damaged sources of a run met is told once, in one warning box
// before the run's closing message, each source by its name with its first
// lines in plain words; the run goes on with the repaired pages.
void TestTabs::damagedSourcesAreToldAndRunGoesOn()
{
    QFETCH(QString, tab);
    QFETCH(QStringList, written);
    QFETCH(QStringList, damaged);
    // The file is built whole and damaged afterwards, so its pages keep their labels and the test
    // can tell that the repaired pages are the right ones.
    const QString broken = pdf("broken.pdf", "d", 3);
    TestPdf::breakXref(broken);
    const QString good = pdf("good.pdf", "g", 2);
    const QString cracked = pdf("cracked.pdf", "c", 1);
    TestPdf::breakXref(cracked);
    const QString other = pdf("other.pdf", "other", 1);
    if (tab == "Split") {
        add(tab, {broken});
        chooseFolder(tab, folder("out"));
    } else if (tab == "Merge") {
        add(tab, {broken, good, cracked, other});
        m_dialogs->paths.push_back(folder("out") + "/merged.pdf");
        click("cmd_merge_dest");
    } else {
        add(tab, {broken, cracked});
        chooseFolder(tab, folder("out"));
    }
    m_dialogs->clearShown();

    click(tab == "Split" ? "cmd_split_run" : tab == "Merge" ? "cmd_merge" : "cmd_mix_run");
    QCOMPARE(outputs("out"), written);
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    // The box comes first, the closing message after it.
    QCOMPARE(m_dialogs->shown.size(), 2);
    QCOMPARE(m_dialogs->shown.first().kind, Kind::Warning);
    QCOMPARE(m_dialogs->shown.last().kind, Kind::Information);
    const QString box = m_dialogs->shown.first().text;
    QVERIFY2(box.startsWith(text("MsgRunWarnings") + "\n\n"), qPrintable(box));
    // The word stands for technical detail about positions in the file, which has no place in a
    // message in plain words.
    QVERIFY2(!box.contains("offset"), qPrintable(box));
    QVERIFY2(!box.contains("good.pdf") && !box.contains("other.pdf"), qPrintable(box));
    // Each damaged source once, by its file name, with one to five lines
    // and perhaps a count of the rest.
    const QStringList parts = box.split("\n\n").mid(1);
    QCOMPARE(parts.size(), damaged.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringList lines = parts.at(i).split('\n');
        QCOMPARE(lines.first(), damaged.at(i) + ":");
        // The upper bound is the name line, at most MaxWarningsShown warnings, and one line for
        // the count of the remaining ones.
        QVERIFY2(lines.size() >= 2 && lines.size() <= 1 + Jobs::MaxWarningsShown + 1, qPrintable(parts.at(i)));
        // Each line is a bullet, a space and then some text: a length above 2 rules out an empty
        // item.
        for (const QString &line : lines.mid(1))
            QVERIFY2(line.startsWith(u"\u2022 ") && line.size() > 2, qPrintable(line));
    }
}

// The expected lists are compared whole, so they fix the order of the boxes and also that a
// stopped run shows no error and no closing message.
void TestTabs::damageToldWhenRunEndsEarly_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QList<Kind>>("boxes");
    QTest::newRow("failed") << "failed" << QList<Kind>{Kind::Warning, Kind::Error};
    QTest::newRow("stopped") << "stopped" << QList<Kind>{Kind::Warning};
}

// A run that fails or is stopped still tells the damage it met, once,
// before its failure.
void TestTabs::damageToldWhenRunEndsEarly()
{
    QFETCH(QString, end);
    QFETCH(QList<Kind>, boxes);
    // With 200 pages the numbers have three digits, which makes broken_002.pdf the second output,
    // and the run is long enough to be stopped on its way.
    const QString broken = pdf("broken.pdf", "d", 200);
    TestPdf::breakXref(broken);
    add("Split", {broken});
    const QString out = folder("out");
    chooseFolder("Split", out);
    if (end == "failed")
        QVERIFY(QDir(out).mkdir("broken_002.pdf"));
    else
        onProgress(widget<QProgressBar>("ProgressBarSplit"), 20, [&] { stopBy("escape", "cmd_split_stop"); });
    m_dialogs->clearShown();

    click("cmd_split_run");
    QList<Kind> shown;
    for (const Dialogs::Shown &box : m_dialogs->shown)
        shown.append(box.kind);
    QCOMPARE(shown, boxes);
    // The file name must follow a blank line and open a list of its own, as in the box of a run
    // that went through.
    QVERIFY(m_dialogs->shown.first().text.contains("\n\nbroken.pdf:\n"));
}

// Remarks on a sound file's form fields are no damage: no box of any kind.
void TestTabs::fieldNotesBringNoBox()
{
    TestPdf::Options options;
    options.fields = true;
    // Listing the fields twice gives the reader something to remark on while the pages themselves
    // stay sound.
    options.fieldListing = TestPdf::FieldListing::Twice;
    QDir(m_dir.path()).mkpath(QStringLiteral("src"));
    const QString form = m_dir.filePath("src/form.pdf");
    TestPdf::make(form, {"F1", "F2"}, options);
    add("Merge", {pdf("a.pdf", "a", 1), form});
    m_dialogs->clearShown();
    click("cmd_merge");
    // One page of a.pdf and two of the form make 3. The single box checked next is this closing
    // message, so no warning came with it.
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgMergeDone") + " (total pages: 3)"});
    QCOMPARE(m_dialogs->shown.size(), 1);
}

// The pgfplots manual, which is sound but for remarks on its form fields,
// merges without any box but the closing message.
void TestTabs::soundManualBringsNoBox()
{
    const QString manual = QStringLiteral("/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf");
    // The manual belongs to a package that may be absent; the test is then reported as skipped,
    // not as passed or failed.
    if (!QFileInfo(manual).isFile())
        QSKIP("the pgfplots manual is not installed (texlive-pictures-doc)");
    add("Merge", {manual, pdf("a.pdf", "a", 1)});
    // An output is named here because a merge without one writes beside its sources, as
    // outputsTakeTheWindowsProtection() shows, and the first source lies in a system folder.
    m_dialogs->paths.push_back(folder("out") + "/merged.pdf");
    click("cmd_merge_dest");
    m_dialogs->clearShown();
    click("cmd_merge");
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(m_dialogs->shown.first().kind, Kind::Information);
    // Only the beginning is compared, since the page total depends on the installed manual.
    QVERIFY2(m_dialogs->shown.first().text.startsWith(text("MsgMergeDone")), qPrintable(m_dialogs->shown.first().text));
}

// A FIFO (on Windows a named pipe) added to a list is refused with a
// message rather than waited on.
void TestTabs::specialFileIsRefusedWhenAdded()
{
#ifdef Q_OS_WIN
    // Pipe names are shared by the whole system, so the process id keeps two test programs running
    // at once from meeting on one name.
    const QString pipe = QStringLiteral("\\\\.\\pipe\\folidex-tabs-test-%1.pdf").arg(GetCurrentProcessId());
    const HANDLE server =
        CreateNamedPipeW(reinterpret_cast<const wchar_t *>(pipe.utf16()), PIPE_ACCESS_DUPLEX,
                         PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    // Closes the handle on every way out, including the early return that a failed check makes.
    const auto closeServer = qScopeGuard([&] { CloseHandle(server); });
#else
    QDir(m_dir.path()).mkpath(QStringLiteral("src"));
    const QString pipe = m_dir.filePath("src/pipe.pdf");
    // Nothing ever opens the other end. Opening a FIFO for reading normally blocks until a writer
    // comes, so a window that tried to read it would hang here instead of failing a check.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
#endif
    add("Merge", {pipe});
    QCOMPARE(m_window->_merge_files_count, 0);
    const QStringList messages = m_dialogs->texts(Kind::Information);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(pipe + ": it is not a regular file"), qPrintable(messages.first()));
}

void TestTabs::reversedRangeIsToldAndRunGoesOn()
{
    add("Split", {pdf("doc.pdf", "p", 3)});
    // Three groups make three files. In the second, "3-2" runs backwards and is dropped while the
    // 2 after the comma stays, so doc_2.pdf holds p2 alone. Typing also selects the method, as the
    // next line checks.
    QTest::keyClicks(widget<QLineEdit>("split_method2_input1"), "1;3-2,2;3");
    QVERIFY(widget<QRadioButton>("r_split_method2")->isChecked());
    m_dialogs->clearShown();

    click("cmd_split_run");
    QCOMPARE(m_dialogs->texts(Kind::Information),
             (QStringList{"The following page range is invalid and was skipped: 3-2", text("MsgSplitDone")}));
    // No folder was chosen, so the outputs land beside doc.pdf, which is therefore in the list
    // with its own three pages.
    QCOMPARE(outputs("src"), (QStringList{"doc.pdf:p1,p2,p3", "doc_1.pdf:p1", "doc_2.pdf:p2", "doc_3.pdf:p3"}));
}

void TestTabs::badFieldStopsTheRun_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("message");
    QTest::newRow("split count emptied") << "Split"
                                         << "r_split_method1" << QStringList{"split_method1_input1="}
                                         << "'' is not a valid integer value";
    QTest::newRow("split start pasted") << "Split"
                                        << "r_split_method4" << QStringList{"split_method4_input2=2 x"}
                                        << "'2 x' is not a valid integer value";
    // The message quotes only the part that failed: of "1-z" the 1 is a number, so just the z is
    // named.
    QTest::newRow("split range bound") << "Split"
                                       << "r_split_method2" << QStringList{"split_method2_input1=1-z"}
                                       << "'z' is not a valid integer value";
    QTest::newRow("mix second start") << "Mix"
                                      << "r_mix2_method1" << QStringList{"mix_doc2_method1_input2=-"}
                                      << "'-' is not a valid integer value";
}

void TestTabs::badFieldStopsTheRun()
{
    QFETCH(QString, tab);
    QFETCH(QString, method);
    QFETCH(QStringList, fields);
    QFETCH(QString, message);

    if (tab == "Split")
        add(tab, {pdf("doc.pdf", "p", 4)});
    else
        add(tab, {pdf("doc.pdf", "p", 4), pdf("other.pdf", "q", 4)});
    setTexts(fields);
    widget<QRadioButton>(method)->setChecked(true);
    m_dialogs->clearShown();

    click(tab == "Split" ? "cmd_split_run" : "cmd_mix_run");
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList{errorDisplayText(message)});
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
    // Counts the sources only: the field is rejected before any output is written beside them.
    QCOMPARE(QDir(m_dir.filePath("src")).entryList(QDir::Files).size(), tab == "Split" ? 1 : 2);
}

// The result column holds the labels expected in the output. "old1" is the page of the file that
// was there before, so it stands for no merge having happened.
void TestTabs::overwriteQuestion_data()
{
    QTest::addColumn<bool>("overwriteChecked");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("result");
    QTest::newRow("asked, no") << false << QList<bool>{false} << true << "old1";
    QTest::newRow("asked, yes") << false << QList<bool>{true} << true << "a1,a2,b1";
    QTest::newRow("checked: not asked") << true << QList<bool>{} << false << "a1,a2,b1";
}

void TestTabs::overwriteQuestion()
{
    QFETCH(bool, overwriteChecked);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, asked);
    QFETCH(QString, result);

    const QString target = TestPdf::makeNumbered(folder("out") + "/merged.pdf", "old", 1);
    const QString gone = pdf("gone.pdf", "g", 1);
    // The third file is added only to be removed again; its page must not turn up in the output,
    // and 2 + 1 pages give the total of 3.
    add("Merge", {pdf("a.pdf", "a", 2), pdf("b.pdf", "b", 1), gone});
    // The third row is removed from the list again.
    auto *grid = widget<QTableWidget>("MergeStringGrid");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(2, 1)).center());
    click("mergeBtnRemoveFile");
    QCOMPARE(m_window->_merge_files_count, 2);
    m_dialogs->paths.push_back(target);
    click("cmd_merge_dest");
    widget<QCheckBox>("chk_merge_ovr")->setChecked(overwriteChecked);
    m_dialogs->questions.assign(answers.begin(), answers.end());
    m_dialogs->clearShown();

    click("cmd_merge");
    const QString question = text("MsgOverwriteQuestion").replace("%1", target);
    // Without a question the list must be empty, so the row with the box checked also shows that
    // nothing was asked needlessly.
    QCOMPARE(m_dialogs->texts(Kind::Question), asked ? QStringList{question} : QStringList());
    QCOMPARE(outputs("out"), QStringList{"merged.pdf:" + result});
    const bool merged = result != "old1";
    QCOMPARE(m_dialogs->texts(Kind::Information),
             merged ? QStringList{text("MsgMergeDone") + " (total pages: 3)"} : QStringList());
    // Answering No is no failure: it brings neither an error nor a closing message.
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
}

void TestTabs::fileAppearingDuringMerge_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("then asked, no") << false;
    QTest::newRow("then asked, yes") << true;
}

// A file that appears at the output's name while the merge runs, when nobody
// was asked about replacing: it is kept, the question is asked then, and Yes
// merges again over it.
void TestTabs::fileAppearingDuringMerge()
{
    QFETCH(bool, answer);
    // With 600 pages in all, the merge lasts long enough for the timer to fire while it is under
    // way.
    add("Merge", {pdf("a.pdf", "a", 300), pdf("b.pdf", "b", 300)});
    const QString target = folder("out") + "/merged.pdf";
    m_dialogs->paths.push_back(target);
    click("cmd_merge_dest");
    // Only one answer is queued, for the question that comes after the first merge has met the new
    // file.
    m_dialogs->questions.push_back(answer);
    m_dialogs->clearShown();

    // Made once the run has begun, after the window looked for the file.
    QTimer appear;
    // A timer of 0 ms fires whenever events are processed, so it polls the flag from within the
    // run. It stops itself after making the file, or it would overwrite the result of the merge.
    connect(&appear, &QTimer::timeout, this, [&] {
        if (!m_window->_runActive)
            return;
        TestPdf::makeNumbered(target, "late", 1);
        appear.stop();
    });
    appear.start(0);
    click("cmd_merge");
    // A timer still active would mean that the file was never made during the run, and the checks
    // below would then prove nothing.
    QVERIFY(!appear.isActive());

    QCOMPARE(m_dialogs->texts(Kind::Question), QStringList{text("MsgOverwriteQuestion").replace("%1", target)});
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    if (answer) {
        QCOMPARE(outputs("out"),
                 QStringList{"merged.pdf:" + (TestPdf::labels("a", 300) + TestPdf::labels("b", 300)).join(",")});
        QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgMergeDone") + " (total pages: 600)"});
    } else {
        QCOMPARE(outputs("out"), QStringList{"merged.pdf:late1"});
        QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
    }
    // Hidden files are listed too, so a temporary file left by the first, unused merge would be
    // noticed.
    QCOMPARE(QDir(m_dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"merged.pdf"});
}

#ifdef Q_OS_UNIX
void TestTabs::mergeOntoNamedPipe_data()
{
    QTest::addColumn<bool>("overwriteChecked");
    QTest::newRow("overwrite checked") << true;
    QTest::newRow("overwrite not checked") << false;
}

// The output's name is a named pipe: nothing is asked, the run fails in the
// error display, and the pipe stays.
void TestTabs::mergeOntoNamedPipe()
{
    QFETCH(bool, overwriteChecked);
    add("Merge", {pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 1)});
    // The pipe has an ordinary PDF name, so only its type tells the window that it must not be
    // replaced.
    const QString pipe = folder("out") + "/pipe.pdf";
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_dialogs->paths.push_back(pipe);
    click("cmd_merge_dest");
    widget<QCheckBox>("chk_merge_ovr")->setChecked(overwriteChecked);
    m_dialogs->clearShown();

    click("cmd_merge");
    QCOMPARE(m_dialogs->texts(Kind::Error),
             QStringList{"Cannot save " + pipe + ": it is a named pipe, not a regular file."});
    QCOMPARE(m_dialogs->texts(Kind::Question), QStringList());
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
    struct stat info
    {
    };
    // Looks at the name itself without opening it, since opening a pipe could block, and lstat
    // would not follow a link put in its place. The check after it shows that the pipe was not
    // swapped for a file.
    QCOMPARE(lstat(QFile::encodeName(pipe).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    // QDir::System is needed for a pipe to be listed at all; with Hidden, the list also shows that
    // no temporary file stayed behind.
    QCOMPARE(QDir(m_dir.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"pipe.pdf"});
}

#endif

void TestTabs::typingSelectsSplitMethod_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("method");
    QTest::newRow("files count") << "split_method1_input1"
                                 << "r_split_method1";
    QTest::newRow("groups count") << "split_method3_input1"
                                  << "r_split_method3";
    QTest::newRow("groups start") << "split_method3_input2"
                                  << "r_split_method3";
    QTest::newRow("each count") << "split_method4_input1"
                                << "r_split_method4";
    QTest::newRow("each start") << "split_method4_input2"
                                << "r_split_method4";
    QTest::newRow("ranges") << "split_method2_input1"
                            << "r_split_method2";
}

void TestTabs::typingSelectsSplitMethod()
{
    QFETCH(QString, field);
    QFETCH(QString, method);

    // Start from another method than the field's.
    const QString other = method == "r_split_method2" ? "r_split_method1" : "r_split_method2";
    // Method 2 is the starting point except for its own field, which starts from method 1, so a
    // check that finds the right method can only be due to the typing.
    widget<QRadioButton>(other)->setChecked(true);
    auto *edit = widget<QLineEdit>(field);
    QTest::keyClick(edit, Qt::Key_End);
    // The digit is added to whatever the field holds, and is valid both as a count and as a page
    // range.
    QTest::keyClicks(edit, "5");
    QVERIFY(widget<QRadioButton>(method)->isChecked());

    // Emptying a field selects nothing.
    widget<QRadioButton>(other)->setChecked(true);
    QTest::keyClick(edit, Qt::Key_End);
    // End followed by Shift+Home selects the whole text, so a single Delete empties the field in
    // one change, as a user would do it.
    QTest::keyClick(edit, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->text(), QString());
    QVERIFY(widget<QRadioButton>(other)->isChecked());
}

void TestTabs::mixFieldsSelectNothing()
{
    widget<QRadioButton>("r_split_method3")->setChecked(true);
    // Covers the buttons of all three tabs, so a Mix field that changed a Split choice would be
    // noticed as well.
    const QStringList before = radioStates();
    for (QLineEdit *edit : m_window->findChildren<QLineEdit *>(QRegularExpression("^mix_doc"))) {
        QTest::keyClicks(edit, "7");
        QCOMPARE(radioStates(), before);
        // Shows that the key really arrived; otherwise unchanged buttons would say nothing.
        QVERIFY(edit->text().endsWith('7'));
    }
    // Guards the loop above, which would pass without checking anything if the pattern matched no
    // field.
    QCOMPARE(m_window->findChildren<QLineEdit *>(QRegularExpression("^mix_doc")).size(), 8);
}

void TestTabs::folderChooser_data()
{
    QTest::addColumn<QString>("tab");
    QTest::newRow("split") << "Split";
    QTest::newRow("mix") << "Mix";
}

void TestTabs::folderChooser()
{
    QFETCH(QString, tab);
    const QString lower = tab.toLower();
    auto *folderEdit = widget<QLineEdit>(lower + "_destination_folder");
    auto *sourceFolder = widget<QRadioButton>(lower + "_dest_source");
    auto *otherFolder = widget<QRadioButton>(lower + "_dest_other");
    const QString button = tab == "Split" ? "cmd_split_dest" : "cmd_mix_dest";
    widget<QTabWidget>("PageControl1")->setCurrentWidget(widget<QWidget>("Tab" + tab));

    // Empty: the chooser starts at the current folder; cancelling changes nothing.
    click(button);
    QCOMPARE(m_dialogs->texts(Kind::Folder), QStringList{QDir::currentPath()});
    QCOMPARE(folderEdit->text(), QString());
    QVERIFY(sourceFolder->isChecked());

    const QString chosen = folder("chosen");
    chooseFolder(tab, chosen);
    // The window adds a separator to the chosen path. It does so without looking whether one is
    // there, which is why the root chosen at the end reads "//".
    QCOMPARE(folderEdit->text(), chosen + "/");
    QVERIFY(otherFolder->isChecked());

    // It starts at the folder shown; checking "Use source folder" keeps it.
    sourceFolder->setChecked(true);
    m_dialogs->clearShown();
    click(button);
    QCOMPARE(m_dialogs->texts(Kind::Folder), QStringList{chosen + "/"});
    QCOMPARE(folderEdit->text(), chosen + "/");
    QVERIFY(sourceFolder->isChecked());

    // A folder gone since is not offered; the root gets its separator too.
    QVERIFY(QDir(chosen).removeRecursively());
    m_dialogs->clearShown();
    chooseFolder(tab, "/");
    QCOMPARE(m_dialogs->texts(Kind::Folder), QStringList{QDir::currentPath()});
    QCOMPARE(folderEdit->text(), QString("//"));
    QVERIFY(otherFolder->isChecked());
}

void TestTabs::mergeSaveDialog()
{
    auto *destination = widget<QLineEdit>("merge_destination_filename");
    click("cmd_merge_dest");
    // Without a chosen output the dialog proposes a bare file name; for this kind of dialog the
    // script records the proposed name.
    QCOMPARE(m_dialogs->texts(Kind::SaveFile), QStringList{"output.pdf"});
    QCOMPARE(destination->text(), QString());

    const QString chosen = folder("out") + "/joined.pdf";
    m_dialogs->paths.push_back(chosen);
    click("cmd_merge_dest");
    QCOMPARE(destination->text(), chosen);
    // Adding a file no longer changes a chosen output.
    add("Merge", {pdf("a.pdf", "a", 1)});
    QCOMPARE(destination->text(), chosen);

    // The dialog keeps its last name; cancelling leaves the output alone.
    m_dialogs->clearShown();
    click("cmd_merge_dest");
    QCOMPARE(m_dialogs->texts(Kind::SaveFile), QStringList{chosen});
    QCOMPARE(destination->text(), chosen);
}

// During a run the window paints and its progress bar moves, while clicks,
// keys and closing wait for the run's end.
void TestTabs::runKeepsWindowPaintingButDeaf()
{
    // Sixty pages give sixty outputs, enough steps for the bar to move many times and for paints
    // to be seen in between.
    add("Split", {pdf("doc.pdf", "p", 60)});
    chooseFolder("Split", folder("out"));
    auto *bar = widget<QProgressBar>("ProgressBarSplit");
    // Declared before the run starts and destroyed on return, while the window and its flag still
    // exist.
    const PaintCounter paints(bar, m_window->_runActive);
    QList<int> values;
    bool tried = false;
    // This flag and focusMoved start at the value that fails the test, so the checks pass only if
    // the code inside the run really set them.
    bool closedAtOnce = true;
    bool visibleDuringRun = false;
    bool focusMoved = true;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        values.append(value);
        // Acts only once, at the first value above 0. The flag is set before anything else because
        // closing brings up a question, and the bar may move again while this function is still
        // busy.
        if (tried || value == 0)
            return;
        tried = true;
        visibleDuringRun = bar->isVisible();
        // If the click got through, the list would lose its only file; the count of 1 after the
        // run shows that it did not.
        click("splitBtnRemoveFile");
        auto *range = widget<QLineEdit>("split_method2_input1");
        // As the window system delivers a click: to the window first.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, range->mapTo(m_window, range->rect().center()));
        focusMoved = range->hasFocus();
        QTest::keyClicks(widget<QLineEdit>("split_base_filename"), "zz");
        // close() returns false when the window refuses to close at that moment.
        closedAtOnce = m_window->close();
    });
    m_dialogs->clearShown();

    click("cmd_split_run");
    QVERIFY(tried);
    QVERIFY(visibleDuringRun);
    QVERIFY2(paints.paintsDuringRun > 1, qPrintable(QString::number(paints.paintsDuringRun)));
    QVERIFY(!closedAtOnce);
    QVERIFY(!focusMoved);
    QVERIFY2(values.size() > 10, qPrintable(QString::number(values.size())));
    // The last value is left out because the bar is set back to 0 after the run; up to there it
    // may never go backwards. The size check above makes sure there is a last element to leave
    // out.
    QVERIFY(std::is_sorted(values.begin(), values.end() - 1));
    QCOMPARE(values.back(), 0); // set back when the run has ended
    QCOMPARE(m_window->_split_files_count, 1);
    QCOMPARE(widget<QLineEdit>("split_base_filename")->text(), QString("doc_"));
    QCOMPARE(outputs("out").size(), 60);
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgSplitDone")});
    // The close asked for during the run asked whether to stop it; answered
    // No, the run went on and the window stays.
    QCOMPARE(m_dialogs->texts(Kind::Question), QStringList{text("MsgStopQuestion")});
    QVERIFY(m_window->isVisible());
}

void TestTabs::stopBy(const QString &how, const QString &stopButton)
{
    auto *stop = widget<QAbstractButton>(stopButton);
    // In a helper, a failed QVERIFY records the failure and leaves only the helper, not the test
    // that called it.
    QVERIFY(stop->isVisible());
    if (how == "escape") {
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Escape);
    } else {
        // The position is converted to window coordinates, since the event is given to the window,
        // which finds the widget below it as for a real click.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, stop->mapTo(m_window, stop->rect().center()));
    }
}

void TestTabs::onProgress(QProgressBar *bar, int percent, const std::function<void()> &act)
{
    // Shared by the copies of the connected function and kept as long as the connection. It stays
    // true in a second run of the same test, which is what lets stopPartWay() run through to the
    // end the second time.
    auto done = std::make_shared<bool>(false);
    connect(bar, &QProgressBar::valueChanged, this, [done, percent, act](int value) {
        // Compares with "at least", since the bar may jump over the exact value. The flag is set
        // before act runs, because act may process events and bring a further value in here.
        if (*done || value < percent)
            return;
        *done = true;
        act();
    });
}

QStringList TestTabs::allFiles(const QString &folderName) const
{
    // Unlike outputs(), lists every name whatever its ending, so that half-written or temporary
    // files show up after a stopped run.
    return QDir(m_dir.filePath(folderName)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void TestTabs::stopPartWay_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("how");
    for (const char *tab : {"Split", "Mix"}) {
        for (const char *how : {"escape", "button"})
            QTest::addRow("%s, %s", tab, how) << tab << how;
    }
}

// A run stopped half way ends as a failed run does, without saying so: the
// outputs written before stay, complete and in order, the one being written
// leaves nothing, and no completion message comes. The same run then goes
// through to its end.
void TestTabs::stopPartWay()
{
    QFETCH(QString, tab);
    QFETCH(QString, how);
    const int pages = 200;
    const QString lower = tab.toLower();
    if (tab == "Split") {
        add(tab, {pdf("doc.pdf", "p", pages)});
    } else {
        add(tab, {pdf("doc.pdf", "p", pages), pdf("other.pdf", "q", 3)});
        // One page of each document per output makes 200 outputs from the first one, while the
        // three pages of the other are used over and over. Both tabs thus share the same count and
        // the same first page in each output.
        setTexts({"mix_doc1_method1_input1=1", "mix_doc2_method1_input1=1"});
    }
    chooseFolder(tab, folder("out"));
    m_dialogs->clearShown();
    auto *bar = widget<QProgressBar>("ProgressBar" + tab);
    onProgress(bar, 20, [&] { stopBy(how, "cmd_" + lower + "_stop"); });

    click(tab == "Split" ? "cmd_split_run" : "cmd_mix_run");
    QCOMPARE(m_dialogs->shown.size(), 0);
    const QStringList written = allFiles("out");
    // Something must be there and something missing, or the stop did not come in the middle. The
    // exact number depends on timing and is not checked.
    QVERIFY2(!written.isEmpty() && written.size() < pages, qPrintable(QString::number(written.size())));
    for (int i = 0; i < written.size(); ++i) {
        // Three digits with leading zeros: index 0 is doc_001.pdf. Comparing position by position
        // shows that there is no gap and no stray file.
        const QString name = QStringLiteral("doc_%1.pdf").arg(i + 1, 3, 10, QLatin1Char('0'));
        QCOMPARE(written.at(i), name);
        const QStringList labels = TestPdf::pageLabels(m_dir.filePath("out/" + name));
        // value(0) gives an empty string when there are no labels, so an unreadable output fails
        // the comparison instead of ending the program.
        QCOMPARE(labels.value(0), QStringLiteral("p%1").arg(i + 1));
    }
    QVERIFY(!bar->isVisible());
    QVERIFY(!widget<QWidget>("cmd_" + lower + "_stop")->isVisible());
    // The run button must be back, as the same run is started once more below.
    QVERIFY(widget<QWidget>(tab == "Split" ? "cmd_split_run" : "cmd_mix_run")->isVisible());

    click(tab == "Split" ? "cmd_split_run" : "cmd_mix_run");
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text(tab == "Split" ? "MsgSplitDone" : "MsgMixDone")});
    QCOMPARE(allFiles("out").size(), pages);
}

void TestTabs::stopMergeKeepsOldOutput_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("escape") << "escape";
    QTest::newRow("button") << "button";
}

// A stopped merge leaves the file it would have replaced as it was.
void TestTabs::stopMergeKeepsOldOutput()
{
    QFETCH(QString, how);
    const QString target = TestPdf::makeNumbered(folder("out") + "/merged.pdf", "old", 1);
    add("Merge", {pdf("a.pdf", "a", 100), pdf("b.pdf", "b", 100), pdf("c.pdf", "c", 100)});
    m_dialogs->paths.push_back(target);
    click("cmd_merge_dest");
    widget<QCheckBox>("chk_merge_ovr")->setChecked(true);
    m_dialogs->clearShown();
    // As soon as the run shows its stop control.
    auto *stop = widget<QAbstractButton>("cmd_merge_stop");
    QVERIFY(!stop->isVisible());
    bool stopped = false;
    // Watches for the stop control itself, because no progress bar is followed for a merge here.
    // The flag is set before stopBy(), so further timer ticks during the stop do nothing.
    const auto stopOnShow = [&] {
        if (stopped || !stop->isVisible())
            return;
        stopped = true;
        stopBy(how, "cmd_merge_stop");
    };
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, stopOnShow);
    poll.start(0);

    click("cmd_merge");
    poll.stop();
    // Fails if the merge was over before the timer came round, in which case the old file would
    // not have been put to the test.
    QVERIFY(stopped);
    QCOMPARE(m_dialogs->shown.size(), 0);
    QCOMPARE(allFiles("out"), QStringList{"merged.pdf"});
    // The old page shows that the target was neither replaced nor cut short, although overwriting
    // was allowed; the list before it shows that no temporary file is left.
    QCOMPARE(TestPdf::pageLabels(target), QStringList{"old1"});

    // The timer is stopped, so this merge is left alone and replaces the old page with 100 + 100 +
    // 100 pages.
    click("cmd_merge");
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgMergeDone") + " (total pages: 300)"});
    QCOMPARE(TestPdf::pageLabels(target).size(), 300);
}

void TestTabs::closingDuringRunAsks_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("no: the run goes on") << false;
    QTest::newRow("yes: stopped, then closed") << true;
}

// Closing the window during a run asks whether to stop it: Yes stops it and
// closes the window once it has ended, No lets it run on with the window
// open. A second close while the question is up asks nothing more.
void TestTabs::closingDuringRunAsks()
{
    QFETCH(bool, answer);
    const int pages = 200;
    add("Split", {pdf("doc.pdf", "p", pages)});
    chooseFolder("Split", folder("out"));
    m_dialogs->clearShown();
    m_dialogs->questions.push_back(answer);
    bool closedAtOnce = true;
    onProgress(widget<QProgressBar>("ProgressBarSplit"), 20, [&] { closedAtOnce = m_window->close(); });

    click("cmd_split_run");
    // False for both answers: even after Yes the window does not close inside this call, but only
    // when the run has wound down.
    QVERIFY(!closedAtOnce);
    QCOMPARE(m_dialogs->texts(Kind::Question), QStringList{text("MsgStopQuestion")});
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    const qsizetype written = allFiles("out").size();
    if (answer) {
        QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
        QVERIFY2(written > 0 && written < pages, qPrintable(QString::number(written)));
        // Closing hides the window without deleting it, so it can still be asked here and is
        // deleted by cleanup().
        QVERIFY(!m_window->isVisible());
    } else {
        QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{text("MsgSplitDone")});
        QCOMPARE(written, pages);
        QVERIFY(m_window->isVisible());
    }
}

// The output-protection settings of the window, as they are when the run
// starts, finish every output.
void TestTabs::outputsTakeTheWindowsProtection()
{
    // Set directly on the window before either run; Split and Merge must both pick it up from
    // there.
    m_window->_outputPdfPassword = "s3cret";
    add("Split", {pdf("doc.pdf", "p", 2)});
    click("cmd_split_run");
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    const QString first = m_dir.filePath("src/doc_1.pdf");
    // Checked apart from reading the labels: reading with the password alone would not show that
    // the file cannot be opened without it.
    QVERIFY(TestPdf::needsPassword(first));
    QCOMPARE(TestPdf::pageLabels(first, "s3cret"), QStringList{"p1"});

    add("Merge", {pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 1)});
    click("cmd_merge");
    // With no output chosen, the merge writes output.pdf in the folder of the sources.
    const QString merged = m_dir.filePath("src/output.pdf");
    QVERIFY(TestPdf::needsPassword(merged));
    QCOMPARE(TestPdf::pageLabels(merged, "s3cret"), (QStringList{"a1", "b1"}));
}

bool PaintCounter::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_runActive)
        ++paintsDuringRun;
    // Returning false passes the event on. Returning true would swallow it, and the progress bar
    // would no longer be painted.
    return false;
}

// The moc file included after this line is needed because TestTabs has its Q_OBJECT in a source
// file and not in a header; without it the class would not link.
FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestTabs)

#include "tst_tabs.moc"
