// The main window driven from the keyboard alone, and as a screen reader
// reads it: the tab order of each tab, the shortcuts, the accessible names.

#include "MainWindowFixture.h"
#include "UrlRecorder.h"
#include "settings/window/UnitSettings.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using Dialogs::Kind;

// Drives a real main window through key presses sent to whichever widget holds the focus, then
// compares the focus, the file lists, the recorded dialogs and the accessible names with what is
// expected. Qt Test calls init() and cleanup() around each test function and each data row, so a
// row starts with a window, settings store and dialog script of its own. Tests that need files
// queue the answer in m_dialogs->files first and then press Ctrl+O, which takes the answer into
// the list of the tab shown. The helpers count file rows from 1, as the window does, while the
// table widgets count from 0.
class TestKeyboard : public QObject, private MainWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a data function with its test by the name plus _data, so both must be renamed
    // together.
    void tabOrder_data();
    void tabOrder();
    void arrowKeysStayInTheGrid();
    void enterFollowsTheLinkTabReached();
    void addFilesShortcut_data();
    void addFilesShortcut();
    void deleteRemovesTheSelectedRow();
    void altArrowsMoveMergeRows();
    void ctrlReturnStartsTheActiveTab_data();
    void ctrlReturnStartsTheActiveTab();
    void ctrlReturnRunsTheJob();
    void ctrlTabChangesTabs();
    void accessibleNamesAreDistinctAndFollowTheLanguage();
    void protectionDialogEntriesHaveNamesOfTheirOwn();

private:
    QString pdf(const QString &name, const QString &prefix, int pages);
    void showTab(const QString &tab);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QString focusName() const;
    // The row counts from 1, the first file being row 1.
    void selectRow(const char *grid, int row);
    QStringList fileNames() const;
    // The names a screen reader hears for the tab's controls, by control.
    QMap<QString, QString> spokenNames(const QString &tab) const;
};

// A check that fails here makes Qt Test skip the test function, so no test runs against a window
// that was not set up.
void TestKeyboard::init()
{
    QVERIFY(startWindow());
    // Being visible is not enough: without an active window QApplication::focusWidget() is null,
    // and both press() and focusName() depend on it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

// Runs after a failed test as well, so the next one does not inherit its window or its queued
// dialog answers.
void TestKeyboard::cleanup()
{
    stopWindow();
}

// The result is what the tests queue as the file dialog's answer. The files lie in src/ of the
// temporary folder, which is where ctrlReturnRunsTheJob() expects the merged file.
QString TestKeyboard::pdf(const QString &name, const QString &prefix, int pages)
{
    return numberedPdf(name, prefix, pages);
}

// Switches without any key, so that tests of other keys do not depend on Ctrl+Tab. The page is
// found by its object name: "Merge" gives TabMerge.
void TestKeyboard::showTab(const QString &tab)
{
    widget<QTabWidget>("PageControl1")->setCurrentWidget(widget<QWidget>("Tab" + tab));
}

void TestKeyboard::press(int key, Qt::KeyboardModifiers modifiers)
{
    // Asked anew at each press, because the press before may have moved the focus. With no focus
    // widget the key goes to the window itself.
    QWidget *target = QApplication::focusWidget();
    QTest::keyClick(target ? target : m_window.get(), Qt::Key(key), modifiers);
}

// The tab control's header row stands for the tab control.
QString TestKeyboard::focusName() const
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("(none)");
    // A QTabWidget hands its focus to its inner tab bar, which has an object name of Qt's own. The
    // test of the parent keeps any other tab bar from being taken for this one.
    if (qobject_cast<const QTabBar *>(focus) && focus->parent() == widget<QTabWidget>("PageControl1"))
        return QStringLiteral("PageControl1");
    return focus->objectName();
}

// Gives the grid the focus as well as a current row, because the keys pressed next go to the
// focused widget.
void TestKeyboard::selectRow(const char *grid, int row)
{
    auto *table = widget<QTableWidget>(grid);
    table->setFocus(Qt::OtherFocusReason);
    // The table counts from 0, so row 3 of the list is table row 2.
    table->setCurrentCell(row - 1, 1);
}

QStringList TestKeyboard::fileNames() const
{
    QStringList names;
    // File rows run from 1 up to and including the count, and cell() takes the column before the
    // row.
    for (int row = 1; row <= m_window->_merge_files_count; ++row)
        names.append(m_window->_merge_list.cell(TFileList::ColFileName, row));
    return names;
}

// Each order is one full round of Tab, beginning at the control that the test focuses first.
// Adding, removing or moving a control in the window means changing its list here.
void TestKeyboard::tabOrder_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QStringList>("order");
    // The controls outside the tab pages, which come after the page's own controls before the
    // round closes.
    const QStringList window = {"language_selector", "settingsButton", "PageControl1"};
    // Of the radio buttons only r_split_method1 is listed, being the one checked in a fresh
    // window; the fields of the other methods are still stops.
    QTest::newRow("split") << "Split"
                           << QStringList{"SplitStringGrid",          "splitBtnAddFile",      "splitBtnRemoveFile",
                                          "r_split_method1",          "split_method1_input1", "split_method3_input1",
                                          "split_method3_input2",     "split_method4_input1", "split_method4_input2",
                                          "split_method2_input1",     "split_base_filename",  "split_dest_source",
                                          "split_destination_folder", "cmd_split_dest",       "cmd_split_run"}
            + window;
    QTest::newRow("merge") << "Merge"
                           << QStringList{"MergeStringGrid", "mergeBtnAddFile",  "mergeBtnRemoveFile",
                                          "mergeBtnMoveUp",  "mergeBtnMoveDown", "merge_destination_filename",
                                          "cmd_merge_dest",  "chk_merge_ovr",    "cmd_merge"}
            + window;
    QTest::newRow("mix") << "Mix"
                         << QStringList{"MixStringGrid",
                                        "mixBtnAddFile",
                                        "mixBtnRemoveFile",
                                        "r_mix1_method1",
                                        "mix_doc1_method1_input1",
                                        "mix_doc1_method1_input2",
                                        "mix_doc1_method2_input1",
                                        "mix_doc1_method2_input2",
                                        "r_mix2_method1",
                                        "mix_doc2_method1_input1",
                                        "mix_doc2_method1_input2",
                                        "mix_doc2_method2_input1",
                                        "mix_doc2_method2_input2",
                                        "mix_base_filename",
                                        "mix_dest_source",
                                        "mix_destination_folder",
                                        "cmd_mix_dest",
                                        "cmd_mix_run"}
            + window;
    // The round starts at the tab header here, so the shared controls are written out in turned
    // order instead of being appended.
    QTest::newRow("about") << "About"
                           << QStringList{"PageControl1", "link_website", "LinkLabel1", "language_selector",
                                          "settingsButton"};
}

// From the first control of the tab, Tab visits every control once and comes
// back round; Shift+Tab visits them in the opposite order. A grid holding
// files is left like any other control; of a group of radio buttons only the
// checked one is a stop (the arrow keys choose among them).
void TestKeyboard::tabOrder()
{
    QFETCH(QString, tab);
    QFETCH(QStringList, order);
    if (tab != "About") {
        // A file is loaded so that the round passes through a grid with a row in it, where Tab
        // could otherwise move between cells unnoticed.
        m_dialogs->files.push_back({pdf("one.pdf", "a", 2)});
        showTab(tab);
        // Ctrl+O, so that the dialog's answer lands in this tab's list.
        press(Qt::Key_O, Qt::ControlModifier);
        // Makes sure the dialog did come up; otherwise the round would be tested with an empty
        // grid.
        QCOMPARE(m_dialogs->texts(Kind::OpenFiles).size(), 1);
    }
    // About has not been shown yet at this point; for the other tabs this changes nothing.
    showTab(tab);
    // A split file disables its add button, which Tab then passes by.
    if (tab == "Split")
        order.removeOne("splitBtnAddFile");
    widget<QWidget>(order.first())->setFocus(Qt::TabFocusReason);
    QCOMPARE(focusName(), order.first());

    QStringList forward;
    for (int i = 0; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        forward.append(focusName());
    }
    // The starting control is not recorded until the round closes: from A in the order A, B, C
    // three presses give B, C, A, which is the list without its head, then the head.
    QCOMPARE(forward, order.mid(1) + order.mid(0, 1));

    QStringList back;
    for (int i = 0; i < order.size(); ++i) {
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        back.append(focusName());
    }
    // Going back from A in A, B, C gives C, B, A, so the expected list is simply the order
    // reversed.
    QCOMPARE(back, QStringList(order.rbegin(), order.rend()));
    // Round again, the controls having been entered once already.
    forward.clear();
    for (int i = 0; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        forward.append(focusName());
    }
    QCOMPARE(forward, order.mid(1) + order.mid(0, 1));
}

void TestKeyboard::arrowKeysStayInTheGrid()
{
    // Two files are needed, so that Down has a second row to go to.
    m_dialogs->files.push_back({pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 1)});
    showTab("Merge");
    press(Qt::Key_O, Qt::ControlModifier);
    auto *grid = widget<QTableWidget>("MergeStringGrid");
    selectRow("MergeStringGrid", 1);
    press(Qt::Key_Down);
    QCOMPARE(focusName(), QString("MergeStringGrid"));
    QCOMPARE(grid->currentRow(), 1);
    // The same row in both countings: table row 1 is the window's row 2. The window's own number
    // must follow the arrow keys, since it is kept apart from the table's.
    QCOMPARE(m_window->_merge_selected_row, 2);
    press(Qt::Key_Right);
    QCOMPARE(grid->currentColumn(), 2);
    QCOMPARE(focusName(), QString("MergeStringGrid"));
}

void TestKeyboard::enterFollowsTheLinkTabReached()
{
    UrlRecorder recorder;
    // The handler is set for one scheme and calls the slot by its name as text, so renaming
    // UrlRecorder::open would go unnoticed by the compiler.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    // The handler is global to the program, so it has to go even when a check below returns early.
    // Declared after the recorder, the guard runs before the recorder is destroyed.
    const auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler("https"); });
    showTab("About");
    widget<QWidget>("PageControl1")->setFocus(Qt::TabFocusReason);
    // Two presses lead from the tab header over link_website to LinkLabel1, the order given in
    // tabOrder_data().
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QString("LinkLabel1"));
    press(Qt::Key_Return);
    // Comparing the whole list also shows that the link was opened once and not twice.
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(FOLIDEX_SUPPORT_URL)});
}

void TestKeyboard::addFilesShortcut_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("focus");
    // What the tab takes from an answer of two files: the merge list takes both, split and mix
    // one, About none. Zero also means that no dialog may appear.
    QTest::addColumn<int>("added");
    QTest::newRow("split, from the grid") << "Split"
                                          << "SplitStringGrid" << 1;
    QTest::newRow("split, from a field") << "Split"
                                         << "split_base_filename" << 1;
    QTest::newRow("merge") << "Merge"
                           << "cmd_merge" << 2;
    QTest::newRow("mix") << "Mix"
                         << "mix_doc2_method1_input1" << 1;
    QTest::newRow("about: nothing") << "About"
                                    << "LinkLabel1" << 0;
}

// Ctrl+O shows the add button's dialog and adds what it gives to the active
// tab's list, and to no other.
void TestKeyboard::addFilesShortcut()
{
    QFETCH(QString, tab);
    QFETCH(QString, focus);
    QFETCH(int, added);
    showTab(tab);
    widget<QWidget>(focus)->setFocus(Qt::TabFocusReason);
    m_dialogs->files.push_back({pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 1)});
    press(Qt::Key_O, Qt::ControlModifier);

    // This counts the open dialogs alone; the check of shown.size() further down rules out a
    // message of another kind beside them.
    QCOMPARE(m_dialogs->texts(Kind::OpenFiles).size(), added > 0 ? 1 : 0);
    QCOMPARE(m_window->_split_files_count, tab == "Split" ? 1 : 0);
    QCOMPARE(m_window->_merge_files_count, tab == "Merge" ? 2 : 0);
    QCOMPARE(m_window->_mix_files_count, tab == "Mix" ? 1 : 0);
    QCOMPARE(m_dialogs->shown.size(), added > 0 ? 1 : 0);

    // The split list holds its file: its add button and Ctrl+O do nothing.
    if (tab == "Split") {
        // Forgets the first dialog, so that the count of 0 below speaks of the second press only.
        m_dialogs->clearShown();
        press(Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(m_dialogs->shown.size(), 0);
    }
}

// Delete in a grid removes its selected file; in a field it deletes a
// character, as ever.
void TestKeyboard::deleteRemovesTheSelectedRow()
{
    showTab("Merge");
    m_dialogs->files.push_back({pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 1), pdf("c.pdf", "c", 1)});
    press(Qt::Key_O, Qt::ControlModifier);
    // Row 2 is b.pdf, the middle one, so removing a wrong neighbour would show in the names left.
    selectRow("MergeStringGrid", 2);
    press(Qt::Key_Delete);
    QCOMPARE(fileNames(), (QStringList{"a.pdf", "c.pdf"}));

    showTab("Split");
    m_dialogs->files.push_back({pdf("s.pdf", "s", 1)});
    press(Qt::Key_O, Qt::ControlModifier);
    auto *base = widget<QLineEdit>("split_base_filename");
    base->setFocus(Qt::TabFocusReason);
    // Delete takes the character after the cursor, so the cursor must stand at the start for it to
    // have one.
    base->setCursorPosition(0);
    press(Qt::Key_Delete);
    // The field is expected to hold s_ after s.pdf was added; losing its first character leaves
    // the underscore.
    QCOMPARE(base->text(), QString("_"));
    // The same key must not have reached the file list while the field had the focus.
    QCOMPARE(m_window->_split_files_count, 1);
    selectRow("SplitStringGrid", 1);
    press(Qt::Key_Delete);
    QCOMPARE(m_window->_split_files_count, 0);
    // With its one file gone the split list accepts a file again, so the button that adding had
    // disabled must be back.
    QVERIFY(widget<QWidget>("splitBtnAddFile")->isEnabled());

    showTab("Mix");
    m_dialogs->files.push_back({pdf("m.pdf", "m", 1)});
    press(Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(m_window->_mix_files_count, 1);
    selectRow("MixStringGrid", 1);
    press(Qt::Key_Delete);
    QCOMPARE(m_window->_mix_files_count, 0);
}

void TestKeyboard::altArrowsMoveMergeRows()
{
    showTab("Merge");
    m_dialogs->files.push_back({pdf("a.pdf", "a", 1), pdf("b.pdf", "b", 1), pdf("c.pdf", "c", 1)});
    press(Qt::Key_O, Qt::ControlModifier);
    // Starts with c.pdf in the last place, so that two presses bring it to the top.
    selectRow("MergeStringGrid", 3);
    press(Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(fileNames(), (QStringList{"a.pdf", "c.pdf", "b.pdf"}));
    // The selection follows the file, so the next press moves it on.
    press(Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(fileNames(), (QStringList{"c.pdf", "a.pdf", "b.pdf"}));
    // Already at the top, the file stays there: the move neither wraps round to the end nor
    // disturbs the others.
    press(Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(fileNames(), (QStringList{"c.pdf", "a.pdf", "b.pdf"}));
    press(Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(fileNames(), (QStringList{"a.pdf", "c.pdf", "b.pdf"}));
    // c.pdf went from row 1 to row 2, and the window's selected row went with it.
    QCOMPARE(m_window->_merge_selected_row, 2);

    // Also from the tab's other controls; not from another tab.
    widget<QWidget>("chk_merge_ovr")->setFocus(Qt::TabFocusReason);
    // The focus is on a check box, yet the file selected earlier still moves: c.pdf goes from row
    // 2 to row 3.
    press(Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(fileNames(), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
    showTab("Split");
    widget<QWidget>("SplitStringGrid")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(fileNames(), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
}

void TestKeyboard::ctrlReturnStartsTheActiveTab_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("key");
    // The key of the expected message, not its text; an empty key means that nothing may be shown.
    QTest::addColumn<QString>("message");
    QTest::newRow("split") << "Split" << int(Qt::Key_Return) << "MsgSplitAddFile";
    QTest::newRow("merge") << "Merge" << int(Qt::Key_Return) << "MsgErrAdd2files";
    QTest::newRow("mix") << "Mix" << int(Qt::Key_Return) << "MsgErrMixAdd2files";
    // Qt has separate codes for the main Return key and the keypad's Enter, so each needs a row of
    // its own.
    QTest::newRow("mix, keypad Enter") << "Mix" << int(Qt::Key_Enter) << "MsgErrMixAdd2files";
    QTest::newRow("about: nothing") << "About" << int(Qt::Key_Return) << "";
}

// The start button's checks and messages, whichever control has the focus.
void TestKeyboard::ctrlReturnStartsTheActiveTab()
{
    QFETCH(QString, tab);
    QFETCH(int, key);
    QFETCH(QString, message);
    showTab(tab);
    // A control outside the tab pages, so the shortcut has to work for the whole window and not
    // just within the tab.
    widget<QWidget>("language_selector")->setFocus(Qt::TabFocusReason);
    // Keypad keys carry KeypadModifier beside Ctrl, and a shortcut compared with Ctrl alone could
    // miss them.
    press(key, key == Qt::Key_Enter ? Qt::ControlModifier | Qt::KeypadModifier : Qt::ControlModifier);
    const QStringList expected = message.isEmpty() ? QStringList() : QStringList{m_window->_getTranslation(message)};
    QCOMPARE(m_dialogs->texts(Kind::Information), expected);
    // Nothing but the expected message came up, for instance no file dialog.
    QCOMPARE(m_dialogs->shown.size(), expected.size());
}

void TestKeyboard::ctrlReturnRunsTheJob()
{
    showTab("Merge");
    m_dialogs->files.push_back({pdf("a.pdf", "a", 2), pdf("b.pdf", "b", 1)});
    press(Qt::Key_O, Qt::ControlModifier);
    const QString output = m_dir->filePath("src/output.pdf");
    // The name is proposed by the window when files are added; the test types none and relies on
    // it for the output.
    QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), output);
    widget<QWidget>("MergeStringGrid")->setFocus(Qt::TabFocusReason);
    m_dialogs->clearShown();
    press(Qt::Key_Return, Qt::ControlModifier);
    // There is no wait after the key press, so the job must have ended by the time press()
    // returns. The labels prove the order: both pages of a.pdf, then the one of b.pdf.
    QCOMPARE(TestPdf::pageLabels(output), (QStringList{"a1", "a2", "b1"}));
    QCOMPARE(m_dialogs->texts(Kind::Information),
             QStringList{m_window->_getTranslation("MsgMergeDone") + " (total pages: 3)"});
}

// Ctrl+Tab and Ctrl+Shift+Tab go round the tabs, also from within a grid,
// and take the focus along into the new tab.
void TestKeyboard::ctrlTabChangesTabs()
{
    auto *tabs = widget<QTabWidget>("PageControl1");
    showTab("Split");
    widget<QWidget>("SplitStringGrid")->setFocus(Qt::TabFocusReason);
    QList<int> seen;
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Tab, Qt::ControlModifier);
        seen.append(tabs->currentIndex());
        // A null focus widget fails here too: isAncestorOf() is false for it and focusName() gives
        // "(none)".
        QVERIFY(tabs->currentWidget()->isAncestorOf(QApplication::focusWidget()) || focusName() == "PageControl1");
    }
    // Starting from Split at index 0, the fourth press wraps from the last tab to the first.
    QCOMPARE(seen, (QList<int>{1, 2, 3, 0}));
    widget<QWidget>("MergeStringGrid")->setFocus(Qt::TabFocusReason);
    showTab("Merge");
    // Set again now that the page is visible, because a widget on a hidden page cannot hold the
    // focus.
    widget<QWidget>("MergeStringGrid")->setFocus(Qt::TabFocusReason);
    seen.clear();
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        seen.append(tabs->currentIndex());
    }
    // The round ends on Merge, index 1, where it began; the check after it expects the grid to
    // have its focus back.
    QCOMPARE(seen, (QList<int>{0, 3, 2, 1}));
    // Tab alone stays on the tab, moving to the next control.
    QCOMPARE(focusName(), QString("MergeStringGrid"));
    press(Qt::Key_Tab);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(focusName(), QString("mergeBtnAddFile"));
}

QMap<QString, QString> TestKeyboard::spokenNames(const QString &tab) const
{
    QMap<QString, QString> names;
    // The search goes down through all levels, so controls inside group boxes are found as well.
    const QList<QWidget *> controls = widget<QWidget>("Tab" + tab)->findChildren<QWidget *>();
    QList<QWidget *> all = controls;
    all << widget<QWidget>("language_selector") << widget<QWidget>("settingsButton");
    for (QWidget *control : all) {
        // What a user can reach or is told about; the hidden picture holders
        // and the labels that name others are not controls of their own.
        const bool control_ = control->focusPolicy() != Qt::NoFocus || qobject_cast<QProgressBar *>(control);
        // Controls without an object name, such as the inner parts of Qt's compound widgets, could
        // not be told apart in the map, whose key is that name.
        if (!control_ || control->objectName().isEmpty() || control->objectName().startsWith("glyph"))
            continue;
        // The interface belongs to Qt's accessibility cache and must not be deleted here.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        if (!accessible)
            continue;
        // The role goes in front of the name, as role number, bar, name. Two controls of different
        // kinds may then share a name, while two of one kind give equal values.
        names.insert(control->objectName(),
                     QString::number(int(accessible->role())) + "|" + accessible->text(QAccessible::Name));
    }
    return names;
}

// Each control of a tab has a name of its own (two of one kind never share
// one), made of its label's text in the language in use.
void TestKeyboard::accessibleNamesAreDistinctAndFollowTheLanguage()
{
    // A check failing in this lambda leaves only the lambda: the test is marked as failed, but the
    // lines after the call still run.
    const auto check = [this] {
        for (const char *tab : {"Split", "Merge", "Mix", "About"}) {
            const QMap<QString, QString> names = spokenNames(QString::fromLatin1(tab));
            // Keeps the loop below from passing because it found nothing. About reaches four with
            // its two links and the two window controls.
            QVERIFY2(names.size() >= 4, tab);
            QSet<QString> distinct;
            for (auto it = names.cbegin(); it != names.cend(); ++it) {
                // Takes all that follows the first bar, so a name with a bar in it stays whole.
                QVERIFY2(!it.value().section('|', 1).isEmpty(), qPrintable(it.key()));
                QVERIFY2(!distinct.contains(it.value()), qPrintable(it.key() + " shares " + it.value()));
                distinct.insert(it.value());
            }
        }
    };
    const auto name = [this](const char *control) {
        return QAccessible::queryAccessibleInterface(widget<QWidget>(control))->text(QAccessible::Name);
    };
    check();
    // All five fields sit under this title, so hearing it would not tell one from another.
    const QString group = widget<QGroupBox>("frm_split_method")->title();
    for (const char *field : {"split_method1_input1", "split_method3_input1", "split_method3_input2",
                              "split_method4_input1", "split_method4_input2"})
        QVERIFY2(name(field) != group, field);
    QCOMPARE(name("split_method3_input2"), QString("Every group of pages, starting with page"));
    QCOMPARE(name("split_method4_input1"), QString("Each"));
    QCOMPARE(name("mix_doc2_method2_input2"), QString("Use from second document: Each page, starting with page"));
    QCOMPARE(name("mix_base_filename"), QString("Base Filename"));
    // On Unix a screen reader hears a drop-down list by its current item and
    // finds its name through its relations.
    QCOMPARE(widget<QWidget>("language_selector")->accessibleName(), QString("Language"));
    QCOMPARE(name("MergeStringGrid"), QString("Merge"));

    auto *selector = widget<QComboBox>("language_selector");
    const int german = selector->findText("German");
    QVERIFY(german >= 0);
    selector->setCurrentIndex(german);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it itself.
    emit selector->activated(german);
    check();
    // The names are compared with the live label texts, while the fixed word below proves that
    // those texts did change to German.
    const QString each = widget<QRadioButton>("r_split_method4")->text();
    QCOMPARE(each, QString("Jede"));
    QCOMPARE(name("split_method4_input1"), each);
    // This field's name is joined from two texts, the radio button's and the label's, with a space
    // between.
    QCOMPARE(name("split_method4_input2"), each + " " + widget<QLabel>("Label15")->text());
    QCOMPARE(name("mix_doc1_method1_input1"),
             widget<QGroupBox>("frm_mix_meth_doc1")->title() + ": " + widget<QRadioButton>("r_mix1_method1")->text());
    QCOMPARE(widget<QWidget>("language_selector")->accessibleName(), QString("Sprache"));
    QCOMPARE(name("MergeStringGrid"), QString("Verbinden"));
    QCOMPARE(name("mergeBtnMoveUp"), QString("Nach oben"));
}

// The dialog's entries sit in groups too; each is named by its own label,
// in the language of each opening.
void TestKeyboard::protectionDialogEntriesHaveNamesOfTheirOwn()
{
    // The window is the parent and deletes the form, also when a check returns early.
    auto *form = new TsettingsForm(*m_window, m_window.get());
    // Reads the entries afresh at each call, always in the same order, so the two lists can be
    // compared by index.
    const auto names = [form] {
        QStringList spoken;
        for (const char *entry :
             {"passwordEdit1", "passwordEdit2", "editWatermarkPath", "editWatermarkX", "editWatermarkY"}) {
            auto *edit = requireChild<QLineEdit>(form, QString::fromLatin1(entry));
            spoken.append(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name));
        }
        return spoken;
    };
    form->show();
    const QStringList english = names();
    QCOMPARE(english.at(0), m_window->_getTranslation("LabelPass"));
    QCOMPARE(english.at(1), m_window->_getTranslation("LabelPassConfirm"));
    // A set drops duplicates, so equal sizes mean that no two entries share a name.
    QCOMPARE(QSet<QString>(english.begin(), english.end()).size(), english.size());
    // QString() compares equal to any empty string, so this finds an entry without a name.
    QVERIFY(!english.contains(QString()));
    // The language changes while the form is hidden; the same form is then shown again, so its
    // names must be renewed on showing and not just when it is built.
    form->hide();

    auto *selector = widget<QComboBox>("language_selector");
    const int german = selector->findText("German");
    selector->setCurrentIndex(german);
    emit selector->activated(german);
    form->show();
    const QStringList translated = names();
    QCOMPARE(translated.at(1), m_window->_getTranslation("LabelPassConfirm"));
    QCOMPARE(QSet<QString>(translated.begin(), translated.end()).size(), translated.size());
    // Each entry must differ from its English name, which catches a single one left untranslated.
    for (int i = 0; i < english.size(); ++i)
        QVERIFY2(translated.at(i) != english.at(i), qPrintable(english.at(i)));
    form->hide();
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below,
// after the class.
FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestKeyboard)

#include "tst_keyboard.moc"
