// Finding the results and the files to work on: the completion message's
// "Open folder" button, and the folders the dialogs remember across restarts.

#include "MainWindowFixture.h"
#include "UrlRecorder.h"
#include "app/window/ResultOpener.h"
#include "i18n/window/UnitLanguages.h"
#include "settings/RegistryAccess.h"
#include "settings/RememberedFolders.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using Dialogs::Kind;
using RememberedFolders::Folder;
using ResultOpener::Target;

// The tests click the main window's buttons while a script, m_dialogs, answers the dialogs and
// keeps a record of what they showed. Answers are queued before the click that needs them, and the
// record is read afterwards. m_opener likewise records the folders that would be opened. restart()
// puts a new window over the same settings, which shows what was remembered and what was not. Two
// tests drop the script or the recorder for a while, to reach the real message box and the call to
// the desktop, and set it up again through a scope guard.
class TestResults : public QObject, private MainWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void completionOffersTheOutputsFolder_data();
    void completionOffersTheOutputsFolder();
    void openFolderCaptionFollowsTheLanguage();
    void realCompletionBox_data();
    void realCompletionBox();
    void folderWithoutRecorderGoesToTheDesktop();
    void explorerArguments_data();
    void explorerArguments();
    void foldersAreRememberedAcrossRestarts();
    void sourceFolderGivesWayToTheRememberedOne();
    void unusableRememberedValueFallsBack_data();
    void unusableRememberedValueFallsBack();

private:
    // Writes a numbered test file through the fixture; the files end up in the folder "src" of the
    // test's directory, which the tests on remembered folders rely on.
    QString pdf(const QString &name, const QString &prefix, int pages);
    // Creates the folder as well as naming it. Asking again for the same name does no harm and
    // gives the same path.
    QString folder(const QString &name) const;
    void click(const QString &button);
    // The tab is "Split" or "Merge"; any other name takes the Mix tab's add button.
    void add(const QString &tab, const QStringList &paths);
    void restart();
    // What each dialog starts at, as a new window's first use shows it.
    QStringList dialogStarts();

    // Its lifetime is the switch: while it exists, ResultOpener::show() is recorded, and once it
    // is reset the call goes to the desktop.
    std::unique_ptr<ResultOpener::Recorder> m_opener;
};

// The recorder comes before the window and goes after it, so no folder is really opened during the
// window's life.
void TestResults::init()
{
    m_opener = std::make_unique<ResultOpener::Recorder>();
    QVERIFY(startWindow());
}

void TestResults::cleanup()
{
    stopWindow();
    m_opener.reset();
}

// A failed QVERIFY leaves only this helper. The failure is recorded, but the calling test carries
// on with its next line.
void TestResults::restart()
{
    QVERIFY(restartWindow());
}

QString TestResults::pdf(const QString &name, const QString &prefix, int pages)
{
    return numberedPdf(name, prefix, pages);
}

// The path has native separators, so it has to be converted before it is compared with a path in
// Qt's own form.
QString TestResults::folder(const QString &name) const
{
    QDir(m_dir->path()).mkpath(name);
    return QDir::toNativeSeparators(m_dir->filePath(name));
}

void TestResults::click(const QString &button)
{
    QTest::mouseClick(widget<QAbstractButton>(button), Qt::LeftButton);
}

void TestResults::add(const QString &tab, const QStringList &paths)
{
    widget<QTabWidget>("PageControl1")->setCurrentWidget(widget<QWidget>("Tab" + tab));
    const QString button = tab == "Split" ? "splitBtnAddFile" : tab == "Merge" ? "mergeBtnAddFile" : "mixBtnAddFile";
    // One entry answers one dialog and may hold several files. It has to be queued before the
    // click, which opens the dialog at once.
    m_dialogs->files.push_back(paths);
    click(button);
}

// Queues no answers, so the four dialogs are opened but nothing is chosen in them. The result
// keeps the order of the clicks: adding files, then the destinations of Split, Mix and Merge; the
// expected lists depend on it.
QStringList TestResults::dialogStarts()
{
    // Drops the dialogs of earlier steps, which would otherwise come first in the result.
    m_dialogs->clearShown();
    click("mergeBtnAddFile");
    click("cmd_split_dest");
    click("cmd_mix_dest");
    click("cmd_merge_dest");
    QStringList starts;
    for (const Dialogs::Shown &shown : m_dialogs->shown)
        starts.append(shown.text);
    return starts;
}

// Each of the three jobs runs once with the open button and once with OK, six rows in all.
void TestResults::completionOffersTheOutputsFolder_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<bool>("open");
    for (const char *tab : {"Split", "Mix", "Merge"}) {
        QTest::addRow("%s, Open folder", tab) << QString::fromLatin1(tab) << true;
        QTest::addRow("%s, OK", tab) << QString::fromLatin1(tab) << false;
    }
}

// The message keeps its text; its second button shows the folder the outputs
// went to, and for a merge the output in it.
void TestResults::completionOffersTheOutputsFolder()
{
    QFETCH(QString, tab);
    QFETCH(bool, open);
    const QString out = folder("out dir");
    QString message;
    // The recorded target is compared as it stands, so the expected folder is brought into clean
    // form with forward slashes. The file stays empty for Split and Mix, whose target is the
    // folder alone.
    Target expected{QDir::cleanPath(QDir::fromNativeSeparators(out)), QString()};
    if (tab == "Merge") {
        add("Merge", {pdf("a.pdf", "a", 2), pdf("b.pdf", "b", 1)});
        m_dialogs->paths.push_back(out + QDir::separator() + "joined.pdf");
        click("cmd_merge_dest");
        // Two pages and one page are merged, hence the total of 3 after the translated text.
        message = m_window->_getTranslation("MsgMergeDone") + " (total pages: 3)";
        expected.file = expected.folder + "/joined.pdf";
        // The answer to the completion box, true for its open button, has to be in place before
        // the run that shows the box.
        m_dialogs->openFolder.push_back(open);
        click("cmd_merge");
    } else {
        add(tab, {pdf("a.pdf", "a", 2)});
        // A mix takes two files, here added through two dialogs of one file each.
        if (tab == "Mix")
            add(tab, {pdf("b.pdf", "b", 2)});
        // The names of the destination and run buttons contain the job in lower case, as in
        // cmd_split_run.
        const QString lower = tab.toLower();
        m_dialogs->paths.push_back(out);
        click("cmd_" + lower + "_dest");
        message = m_window->_getTranslation(tab == "Split" ? "MsgSplitDone" : "MsgMixDone");
        m_dialogs->openFolder.push_back(open);
        click("cmd_" + lower + "_run");
    }
    // Errors are compared first, so that a run that failed prints its own message instead of a
    // puzzling mismatch further down.
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    QVERIFY(!QDir(out).entryList({"*.pdf"}, QDir::Files).isEmpty());
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{message});
    QCOMPARE(m_dialogs->shown.last().button, QString("Open folder"));
    // After OK the list has to be empty: the folder is shown on request only.
    QCOMPARE(m_opener->shown, open ? QList<Target>{expected} : QList<Target>());
}

void TestResults::openFolderCaptionFollowsTheLanguage()
{
    const QString out = folder("out");
    add("Split", {pdf("a.pdf", "a", 1)});
    m_dialogs->paths.push_back(out);
    click("cmd_split_dest");
    // Runs the split again and returns the button text of the last dialog. The record is cleared
    // first, so a run that shows nothing cannot pass with the caption of an earlier one.
    const auto captionOfARun = [this] {
        m_dialogs->clearShown();
        click("cmd_split_run");
        return m_dialogs->shown.isEmpty() ? QString("(nothing shown)") : m_dialogs->shown.last().button;
    };

    auto *selector = widget<QComboBox>("language_selector");
    const int german = selector->findText("German");
    QVERIFY(german >= 0);
    selector->setCurrentIndex(german);
    // Selecting the index from code does not emit activated(), so the test emits it as a user's
    // choice would.
    emit selector->activated(german);
    QCOMPARE(captionOfARun(), QString("Ordner öffnen"));

    // A language file without the text: the English one.
    QFile without(m_dir->filePath("Without.ini"));
    QVERIFY(without.open(QIODevice::WriteOnly));
    without.write("ButtonOpenFolder=\n");
    without.close();
    // Loaded over the German texts: the caption must now be the English one and not the German one
    // left from before.
    m_window->_app_languages->LoadTranslations(without.fileName());
    QCOMPARE(m_window->_getTranslation("ButtonOpenFolder"), QString());
    QCOMPARE(captionOfARun(), QString("Open folder"));
}

// The empty entry matches no button, which makes the test press Escape instead.
void TestResults::realCompletionBox_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Open folder") << "Open folder" << true;
    QTest::newRow("OK") << "OK" << false;
    QTest::newRow("Escape") << "" << false;
}

// The box itself, without the script: the message as given, OK and the open
// button, and which of them was pressed.
void TestResults::realCompletionBox()
{
    QFETCH(QString, press);
    QFETCH(bool, opens);
    // Without the script Dialogs::completion() shows a real message box.
    m_dialogs.reset();
    // A failed check returns early; the guard puts a script back on that way out too.
    const auto rescript = qScopeGuard([this] { m_dialogs = std::make_unique<Dialogs::Script>(); });
    QString text;
    QStringList buttons;
    // The box is modal and completion() returns only once it is answered. The timer is therefore
    // started beforehand and fires inside the box's event loop; without it the test would hang.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            // Button texts may hold an ampersand that marks the shortcut key; it is removed so
            // that the caption compares as it reads.
            buttons.append(button->text().remove('&'));
            if (button->text().remove('&') == press)
                chosen = button;
        }
        // The order of buttons in a message box depends on the platform, so the captions are
        // sorted before they are compared.
        buttons.sort();
        if (chosen)
            chosen->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    const bool opened = Dialogs::completion(m_window.get(), "The PDF file has been split.", "Open folder");
    QCOMPARE(text, QString("The PDF file has been split."));
    QCOMPARE(buttons, (QStringList{"OK", "Open folder"}));
    QCOMPARE(opened, opens);
}

// Without a recorder a folder goes to the desktop's handler of file
// addresses (here the test's own, so that no file manager starts); a folder
// that is gone goes nowhere.
void TestResults::folderWithoutRecorderGoesToTheDesktop()
{
    // Declared ahead of the guard that unsets the handler. Locals are destroyed in reverse order,
    // so the handler is taken away before its object dies; QDesktopServices does not own it.
    UrlRecorder desktop;
    QDesktopServices::setUrlHandler("file", &desktop, "open");
    const auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
    // With the recorder gone, show() takes the real way; the guard below brings the recorder back.
    m_opener.reset();
    const auto rerecord = qScopeGuard([this] { m_opener = std::make_unique<ResultOpener::Recorder>(); });
    const QString out = folder("out");
    ResultOpener::show({out, QString()});
    ResultOpener::show({m_dir->filePath("gone"), QString()});
    // An output that is not there (any more) leaves its folder to be shown.
    ResultOpener::show({out, QDir(out).filePath("missing.pdf")});
    // Three calls, two addresses: the first and the third open the folder, the second names a
    // folder that does not exist and adds nothing.
    QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(out), QUrl::fromLocalFile(out)}));
}

// An empty string as the expected result means that no arguments are made for such a path.
void TestResults::explorerArguments_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("arguments");
    const QString root = QDir::rootPath();
    const QString native = QDir::toNativeSeparators(root);
    // Explorer separates its arguments by commas and blanks, so a path with both shows that the
    // quotes hold it together.
    QTest::newRow("comma and blank") << root + "a,b/c d.pdf"
                                     << "/select,\"" + native + "a,b" + QDir::separator() + "c d.pdf\"";
    // A quote inside the path would end the quoted argument early, so the path is turned down
    // instead of being escaped.
    QTest::newRow("a quote") << root + "a\"b.pdf" << QString();
    QTest::newRow("relative") << "a/b.pdf" << QString();
    // Whether a path with a leading slash counts as absolute depends on the platform, so the
    // expected result asks QDir. Where it does, the text is quoted like any other path.
    QTest::newRow("option-like") << "/select,x"
                                 << (QDir::isAbsolutePath("/select,x")
                                         ? "/select,\"" + QDir::toNativeSeparators("/select,x") + "\""
                                         : QString());
}

// The path is one quoted argument, so nothing in it becomes another option.
void TestResults::explorerArguments()
{
    QFETCH(QString, file);
    QFETCH(QString, arguments);
    QCOMPARE(ResultOpener::explorerArguments(file), arguments);
}

// A new window over the same settings starts each dialog where the last one
// went: the add dialog in the folder files came from, the choosers in the
// destinations chosen last.
void TestResults::foldersAreRememberedAcrossRestarts()
{
    // The starts with nothing remembered: no folder for adding files, the current folder for the
    // two folder choosers, and a bare file name for the merge.
    QCOMPARE(dialogStarts(), (QStringList{"", QDir::currentPath(), QDir::currentPath(), "output.pdf"}));

    const QString source = pdf("a.pdf", "a", 1);
    add("Merge", {source, pdf("b.pdf", "b", 1)});
    m_dialogs->paths.push_back(folder("split out"));
    click("cmd_split_dest");
    m_dialogs->paths.push_back(folder("mix out"));
    click("cmd_mix_dest");
    m_dialogs->paths.push_back(folder("merged") + QDir::separator() + "all.pdf");
    click("cmd_merge_dest");
    // Checks that all four values were really written, so that a wrong start after the restart
    // points to the reading side.
    for (Folder which : {Folder::AddedFiles, Folder::SplitDestination, Folder::MixDestination, Folder::MergeOutput})
        QVERIFY(!TestStore::kind(RememberedFolders::valueName(which)).isEmpty());

    restart();
    const QString separator = QDir::separator();
    // The folder choosers get the remembered folder with a slash added. The merge keeps only the
    // folder: it was given all.pdf but offers output.pdf again.
    QCOMPARE(dialogStarts(),
             (QStringList{folder("src"), folder("split out") + "/", folder("mix out") + "/",
                          folder("merged") + separator + "output.pdf"}));
    // Nothing else of the window changed: the fields are as ever at a start.
    QCOMPARE(widget<QLineEdit>("split_destination_folder")->text(), QString());
    QVERIFY(widget<QRadioButton>("split_dest_source")->isChecked());
    QCOMPARE(widget<QLineEdit>("merge_destination_filename")->text(), QString());
}

// With "Use source folder" the chooser starts in the destination chosen last
// time; a folder chosen in this window stays where it starts.
void TestResults::sourceFolderGivesWayToTheRememberedOne()
{
    const QString last = folder("last");
    m_dialogs->paths.push_back(last);
    click("cmd_split_dest");
    restart();

    add("Split", {pdf("a.pdf", "a", 1)});
    // The field and folder() may differ in separators or a trailing slash, so both sides are
    // cleaned before the comparison.
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(widget<QLineEdit>("split_destination_folder")->text())),
             QDir::cleanPath(QDir::fromNativeSeparators(folder("src"))));
    m_dialogs->clearShown();
    click("cmd_split_dest");
    // The field holds the source folder at this point, yet the chooser starts in the folder
    // remembered from the window before.
    QCOMPARE(m_dialogs->texts(Kind::Folder), QStringList{last + "/"});

    const QString other = folder("other");
    // With the other option chosen, the folder in the field comes before the remembered one and is
    // passed on as it is, without an added slash.
    widget<QLineEdit>("split_destination_folder")->setText(other);
    widget<QRadioButton>("split_dest_other")->setChecked(true);
    m_dialogs->clearShown();
    click("cmd_split_dest");
    QCOMPARE(m_dialogs->texts(Kind::Folder), QStringList{other});
}

// The words "gone" and "file" are keys which the test replaces by real paths. Qt calls this
// function before init(), so paths in the test's folder cannot be given here.
void TestResults::unusableRememberedValueFallsBack_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");
    QTest::newRow("gone") << int(RegistryAccess::rdString) << "gone";
    QTest::newRow("a file") << int(RegistryAccess::rdString) << "file";
    QTest::newRow("relative") << int(RegistryAccess::rdString) << "src";
    QTest::newRow("empty") << int(RegistryAccess::rdString) << "";
    // The value is stored as an integer, which tests the kind of the entry and not its text.
    QTest::newRow("an integer") << int(RegistryAccess::rdInteger) << "50";
}

// A value that names no folder, or is no text at all, starts the dialogs
// where they start without one.
void TestResults::unusableRememberedValueFallsBack()
{
    QFETCH(int, kind);
    QFETCH(QString, value);
    QString stored = value;
    if (value == "gone")
        stored = m_dir->filePath("gone");
    else if (value == "file")
        stored = pdf("a.pdf", "a", 1);
    // All four values get the same unusable content, so each dialog has to fall back by itself.
    for (Folder which : {Folder::AddedFiles, Folder::SplitDestination, Folder::MixDestination, Folder::MergeOutput}) {
        RegistryAccess::writeSetting(RememberedFolders::valueName(which), RegistryAccess::TRegDataType(kind), stored);
        // An unusable value reads as an empty string, just like one that was never written.
        QCOMPARE(RememberedFolders::folder(which), QString());
    }
    restart();
    // The same four starts as in foldersAreRememberedAcrossRestarts() before anything was chosen.
    QCOMPARE(dialogStarts(), (QStringList{"", QDir::currentPath(), QDir::currentPath(), "output.pdf"}));
}

FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestResults)

#include "tst_results.moc"
