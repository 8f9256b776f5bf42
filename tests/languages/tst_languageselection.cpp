// Choosing the interface language on the real main window, with a languages
// folder and a settings store of the test's own.

#include "WidgetTest.h"
#include "app/window/Dialogs.h"
#include "app/window/Main.h"
#include "i18n/LanguageFile.h"
#include "settings/RegistryAccess.h"
#include "settings/window/UnitSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Dialogs::Kind;
using namespace RegistryAccess;

namespace {

// The copies the tests ship and the texts they expect both come from this folder. The macro has to
// expand to a string literal, as QStringLiteral takes nothing else.
const QString Shipped = QStringLiteral(FOLIDEX_LANGUAGES_SOURCE_DIR);

// Reads a language file into a map from entry name to text. If a name occurs twice the later text
// stays, since QMap::insert() replaces. An unreadable file ends the whole run through qFatal(), so
// that it can't pass for a file without texts.
QMap<QString, QString> readLanguage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QMap<QString, QString> texts;
    for (const LanguageFile::Entry &entry : LanguageFile::parse(file.readAll()))
        texts.insert(entry.name, entry.value);
    return texts;
}

} // namespace

// A test first fills the languages folder with ship() and, where it needs one, writes a Language
// setting; then restart() builds the window, which lists the files and loads a language while it
// is constructed. Files or settings changed later are not seen until the next restart() or
// choose(). The outcome is read from the window's controls, the settings store and the messages
// that m_dialogs recorded.
class TestLanguageSelection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartStoresEnglishAndListsByName();
    void switchingChangesEveryTextAndPersists();
    void storedLanguageWithoutFileFallsBackToEnglish();
    void nameWithSecondDotFallsBack();
    void noLanguageFilesAtAll();
    void storedNameInOtherLetterCase_data();
    void storedNameInOtherLetterCase();
    void storedPathIsNoLanguage_data();
    void storedPathIsNoLanguage();
    void fileOverTheBoundsIsReportedAndSkipped_data();
    void fileOverTheBoundsIsReportedAndSkipped();
    void failedWrites();
    void everyCaptionFits_data();
    void everyCaptionFits();

private:
    // The pointer belongs to the current window and dangles after the next restart().
    template<typename T>
    T *control(const char *name) const
    {
        return requireChild<T>(m_window.get(), QString::fromLatin1(name));
    }
    void ship(const QString &language, const QString &fileName = QString());
    void restart();
    void choose(const QString &language);
    QStringList items() const;
    QString tabText(const char *tab) const;
    QString statusText() const;
    QStringList headers(const char *grid) const;
    // Checks that every text the window and its messages take from a
    // language file is the one of the given file.
    void verifyTextsOf(const QString &fileName);

    // Declared before the script and the window and therefore destroyed after them, the same order
    // cleanup() follows.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The path has no slash at its end; callers add "/" and the file name.
    QString m_languages;
    std::unique_ptr<Dialogs::Script> m_dialogs;
    // Null until a test calls restart(), so control() and the helpers built on it need a restart()
    // first.
    std::unique_ptr<TFormTest> m_window;
};

void TestLanguageSelection::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The store and the data folder have to be in place before the first window, which reads both
    // as it starts.
    TestStore::useFresh(m_dir->filePath("config"), m_dir->filePath("share"));
    qputenv("FOLIDEX_DATA_DIR", m_dir->filePath("data").toLocal8Bit());
    m_languages = m_dir->filePath("data/languages");
    QVERIFY(QDir().mkpath(m_languages));
    // Made before any window: noLanguageFilesAtAll() expects a message from the start itself, and
    // the script has to be there to record it.
    m_dialogs = std::make_unique<Dialogs::Script>();
}

void TestLanguageSelection::cleanup()
{
    // The window goes first, while the script and the folder it was started with still exist.
    m_window.reset();
    m_dialogs.reset();
    m_dir.reset();
}

// Copies a shipped language file into the test's folder, by default under its own name:
// ship("French", "french.ini") puts the French texts into french.ini. QFile::copy() doesn't
// overwrite, so shipping to the same name twice in one test fails. A failed QVERIFY leaves only
// this helper by default; the test function goes on, marked as failed.
void TestLanguageSelection::ship(const QString &language, const QString &fileName)
{
    const QString target = m_languages + "/" + (fileName.isEmpty() ? language + ".ini" : fileName);
    QVERIFY(QFile::copy(Shipped + "/" + language + ".ini", target));
}

void TestLanguageSelection::restart()
{
    // Without this reset the new window would be built while the old one still lives, because
    // make_unique runs before the assignment destroys the old object.
    m_window.reset();
    m_window = std::make_unique<TFormTest>();
}

void TestLanguageSelection::choose(const QString &language)
{
    auto *selector = control<QComboBox>("language_selector");
    // The letter case has to match: "German" does not find an entry "german". A missing entry
    // gives -1, which the next check reports by name.
    const int index = selector->findText(language, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(index >= 0, qPrintable(language));
    // What choosing an item with the mouse or the keyboard does.
    selector->setCurrentIndex(index);
    // Qt sends activated() for a user's choice but not for setCurrentIndex(), so it is emitted
    // here. The index is set first, so that a slot asking for the current item gets the new one.
    emit selector->activated(index);
}

// Keeps the selector's own order, so comparing the result checks the sorting as well.
QStringList TestLanguageSelection::items() const
{
    auto *selector = control<QComboBox>("language_selector");
    QStringList names;
    for (int i = 0; i < selector->count(); ++i)
        names.append(selector->itemText(i));
    return names;
}

QString TestLanguageSelection::tabText(const char *tab) const
{
    auto *tabs = control<QTabWidget>("PageControl1");
    // For a page that is not in the tab widget indexOf() gives -1, and tabText(-1) is an empty
    // string.
    return tabs->tabText(tabs->indexOf(control<QWidget>(tab)));
}

QString TestLanguageSelection::statusText() const
{
    // The status text is read from the first label inside the bar, not from QStatusBar's own
    // message.
    return control<QStatusBar>("StatusBar1")->findChild<QLabel *>()->text();
}

QStringList TestLanguageSelection::headers(const char *grid) const
{
    auto *table = control<QTableWidget>(grid);
    QStringList texts;
    // A column has to have a header item even if its text is empty, since horizontalHeaderItem()
    // returns null for a column without one.
    for (int column = 0; column < table->columnCount(); ++column)
        texts.append(table->horizontalHeaderItem(column)->text());
    return texts;
}

// Goes through the entries of the file rather than the controls of the window. An entry that names
// no control, such as GridFilename, is skipped in the loop and compared further down where it is
// used.
void TestLanguageSelection::verifyTextsOf(const QString &fileName)
{
    // Expected texts come from the shipped file, not from the copy in m_languages, which a test
    // may have renamed, removed or lengthened.
    const QMap<QString, QString> texts = readLanguage(Shipped + "/" + fileName);
    // Every control the file names shows the file's caption.
    int named = 0;
    auto *tabs = control<QTabWidget>("PageControl1");
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        auto *widget = m_window->findChild<QWidget *>(it.key());
        // A control inside another window, such as a dialog owned by the main window, doesn't
        // count. label_app_name shows the name and version instead of the file's text and is
        // compared separately below.
        if (!widget || widget->window() != m_window.get() || it.key() == "label_app_name")
            continue;
        ++named;
        QString caption;
        // A tab page carries no caption itself; its text is kept by the tab widget. A control of a
        // kind not handled here leaves the caption empty and fails unless the file's text is empty
        // too.
        if (tabs->indexOf(widget) >= 0)
            caption = tabs->tabText(tabs->indexOf(widget));
        else if (auto *label = qobject_cast<QLabel *>(widget))
            caption = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            caption = button->text();
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            caption = group->title();
        QVERIFY2(caption == it.value(), qPrintable(it.key() + ": " + caption));
    }
    // Guards the loop above: if names stopped matching, each entry would be skipped and the loop
    // would pass without comparing anything.
    QVERIFY(named > 40);
    for (const char *grid : {"SplitStringGrid", "MergeStringGrid", "MixStringGrid"}) {
        QCOMPARE(headers(grid),
                 (QStringList{"#", texts.value("GridFilename"), texts.value("GridPath"), texts.value("GridPages"),
                              texts.value("GridPassword")}));
    }
    QCOMPARE(statusText(), "Folidex " + texts.value("Statustext2"));
    QCOMPARE(control<QLabel>("label_app_name")->text(), "Folidex " + GetAppVersion());
    // The title and the display name are expected to stay the same whichever language is loaded.
    QCOMPARE(m_window->windowTitle(), QString("Folidex"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QString("Folidex"));
    for (const char *key : {"MsgMergeDone", "MsgPasswordsNotMatch", "MsgEnterPassw"})
        QCOMPARE(m_window->_getTranslation(key), texts.value(key));

    // The protection dialog takes its texts when it opens.
    auto *form = new TsettingsForm(*m_window, m_window.get());
    form->show();
    QCOMPARE(form->windowTitle(), texts.value("ProtectDocuments"));
    QCOMPARE(form->findChild<QPushButton *>("Command3")->text(), texts.value("Command3"));
    // Deleted here because a test may call this function several times on one window. If a
    // comparison above fails first, the form is still a child of the window and goes with it.
    form->hide();
    delete form;
}

void TestLanguageSelection::firstStartStoresEnglishAndListsByName()
{
    ship("English");
    ship("German");
    // French is stored in lower case to check the sorting: "french" has to come between "English"
    // and "German", whereas an order by character code would put the small f after the capital G.
    ship("French", "french.ini");
    // Neither a file whose name starts with a dot nor the folder made below with an .ini name may
    // appear in the list.
    ship("Italian", ".Hidden.ini");
    ship("Spanish", "Upper.INI");
    QVERIFY(QDir().mkpath(m_languages + "/Folder.ini"));

    restart();
    // Nothing was stored before, so this value was written by the start itself.
    QCOMPARE(readSettingText("Language"), QString("English"));
#ifdef Q_OS_WIN
    // Windows finds Upper.ini as Upper.INI: letter case does not matter there.
    QCOMPARE(items(), (QStringList{"English", "french", "German", "Upper"}));
#else
    QCOMPARE(items(), (QStringList{"English", "french", "German"}));
#endif
    QCOMPARE(control<QComboBox>("language_selector")->currentText(), QString("English"));
    // isHidden() looks at the selector's own flag. isVisible() would be false here in any case, as
    // the window has not been shown.
    QVERIFY(!control<QComboBox>("language_selector")->isHidden());
    verifyTextsOf("English.ini");
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::switchingChangesEveryTextAndPersists()
{
    ship("English");
    ship("German");
    restart();

    choose("German");
    QCOMPARE(readSettingText("Language"), QString("German"));
    verifyTextsOf("German.ini");
    // Qt's own buttons and dialogs follow.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));

    // The new window has nothing but the store to take the language from.
    restart();
    QCOMPARE(control<QComboBox>("language_selector")->currentText(), QString("German"));
    QVERIFY(!control<QComboBox>("language_selector")->isHidden());
    verifyTextsOf("German.ini");
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));

    choose("English");
    QCOMPARE(readSettingText("Language"), QString("English"));
    verifyTextsOf("English.ini");
    // Going back has to undo Qt's own translation as well, or "Abbrechen" would stay.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::storedLanguageWithoutFileFallsBackToEnglish()
{
    ship("English");
    ship("German");
    restart();
    choose("German");
    // The file disappears between two starts, while the store still says German.
    m_window.reset();
    QVERIFY(QFile::remove(m_languages + "/German.ini"));

    restart();
    // Falling back also replaces the stored name, so the next start doesn't look for German again.
    QCOMPARE(readSettingText("Language"), QString("English"));
    verifyTextsOf("English.ini");
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    QVERIFY(control<QComboBox>("language_selector")->isHidden());
    QCOMPARE(items(), QStringList{"English"});
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::nameWithSecondDotFallsBack()
{
    ship("English");
    ship("German", "Deutsch.Neu.ini");
    restart();
    // The list shows the name up to its first dot, so "Deutsch.Neu.ini" becomes "Deutsch". There
    // is no Deutsch.ini, and choosing the entry therefore ends in English at once, without a
    // restart.
    QCOMPARE(items(), (QStringList{"Deutsch", "English"}));

    choose("Deutsch");
    QCOMPARE(readSettingText("Language"), QString("English"));
    verifyTextsOf("English.ini");
    QVERIFY(control<QComboBox>("language_selector")->isHidden());
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::noLanguageFilesAtAll()
{
    restart();
    // Comparing the complete list also proves that the message appears just once.
    QCOMPARE(m_dialogs->texts(Kind::Information),
             QStringList{"Unable to load language file " + m_languages + "/English.ini"});
    QCOMPARE(items(), QStringList());
    QVERIFY(control<QComboBox>("language_selector")->isHidden());
    QCOMPARE(readSettingText("Language"), QString("English"));
    // The captions keep their built-in texts; what needs the file is empty.
    QCOMPARE(tabText("TabSplit"), QString("Split"));
    QCOMPARE(headers("MergeStringGrid"), (QStringList{"#", "", "", "", ""}));
    QCOMPARE(statusText(), QString("Folidex "));
    QCOMPARE(control<QLabel>("label_app_name")->text(), "Folidex " + GetAppVersion());
}

void TestLanguageSelection::storedNameInOtherLetterCase_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("lower case") << "german";
    QTest::newRow("upper case") << "GERMAN";
    QTest::newRow("mixed") << "gErMaN";
}

// The stored name is matched against the listed files ignoring letter case
// before English is fallen back to.
void TestLanguageSelection::storedNameInOtherLetterCase()
{
    QFETCH(QString, stored);
    ship("English");
    ship("German");
    // Written straight to the store, since choosing in the selector works with the spelling of the
    // file.
    writeSetting("Language", rdString, stored);
    restart();
    verifyTextsOf("German.ini");
    QCOMPARE(control<QComboBox>("language_selector")->currentText(), QString("German"));
    QVERIFY(!control<QComboBox>("language_selector")->isHidden());
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::storedPathIsNoLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("file"); // where a loader following the path finds a file
    QTest::newRow("parent folder") << "../outside"
                                   << "data/outside.ini";
    // This path leads to a German.ini that exists and is listed, yet the value is still refused
    // because it is a path and not a name.
    QTest::newRow("back into the folder") << "../languages/German"
                                          << "data/languages/German.ini";
    QTest::newRow("sub-folder") << "sub/German"
                                << "data/languages/sub/German.ini";
    // On Windows the backslash separates folders and this is data/outside.ini; elsewhere it is an
    // ordinary character, and the file lies in the languages folder under the name
    // "..\outside.ini".
    QTest::newRow("backslash") << "..\\outside"
                               << "data/languages/..\\outside.ini";
}

// A Language value holding a path is no language name: English is loaded and
// stored, as for a language without a file.
void TestLanguageSelection::storedPathIsNoLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, file);
    ship("English");
    ship("German");
    QVERIFY(QDir().mkpath(QFileInfo(m_dir->filePath(file)).path()));
    // In the row that leads back into the folder ship() has already put the file there, and
    // QFile::copy() would refuse to replace it. The planted file is German, so a loader that
    // followed the path would fail the comparison with English below.
    if (!QFileInfo::exists(m_dir->filePath(file)))
        QVERIFY(QFile::copy(Shipped + "/German.ini", m_dir->filePath(file)));
    writeSetting("Language", rdString, stored);

    restart();
    verifyTextsOf("English.ini");
    QCOMPARE(readSettingText("Language"), QString("English"));
    QVERIFY(control<QComboBox>("language_selector")->isHidden());
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::fileOverTheBoundsIsReportedAndSkipped_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("problem");
    // The tail alone is 1024 * 1024 = 1048576 bytes, exactly the bound, so any content before it
    // takes the file over.
    QTest::newRow("larger than 1 MiB") << QByteArray(1024 * 1024, '#') << "the file is larger than 1048576 bytes";
    QTest::newRow("one line of 50 MB") << "\nTabSplit=" + QByteArray(50 * 1024 * 1024, 'x')
                                       << "the file is larger than 1048576 bytes";
    // One character over the bound of 16384. The leading line break starts a new entry however the
    // shipped file ends, and the tail is just 16395 bytes, so the length of the text is reported
    // and not the size of the file.
    QTest::newRow("a caption of 16385 characters")
        << "\nTabSplit=" + QByteArray(16385, 'x') << "it holds a text longer than 16384 characters";
}

// A language file over the bounds is reported and loads nothing, as an
// unreadable one does.
void TestLanguageSelection::fileOverTheBoundsIsReportedAndSkipped()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, problem);
    ship("English");
    ship("German");
    {
        // The block closes the file, and so flushes it, before the window reads it. Appending
        // keeps the proper German entries in front of the tail.
        QFile german(m_languages + "/German.ini");
        QVERIFY(german.open(QIODevice::Append));
        QCOMPARE(german.write(tail), tail.size());
    }
    writeSetting("Language", rdString, QString("German"));

    restart();
    QCOMPARE(m_dialogs->texts(Kind::Information),
             QStringList{"Unable to load language file " + m_languages + "/German.ini: " + problem});
    // The built-in caption shows that nothing of the file was used, not even the entries before
    // the tail.
    QCOMPARE(tabText("TabSplit"), QString("Split"));
    QCOMPARE(headers("MergeStringGrid"), (QStringList{"#", "", "", "", ""}));
    // Unlike a missing file, a file over the bounds leaves the stored choice alone.
    QCOMPARE(readSettingText("Language"), QString("German"));

    // The other languages still load.
    m_dialogs->clearShown();
    choose("English");
    verifyTextsOf("English.ini");
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestLanguageSelection::failedWrites()
{
    ship("English");
    ship("German");
    // Blocked before the start, which tries to store English. The returned text is the reason the
    // error message has to contain.
    const QString cause = TestStore::blockWrites(m_dir->path());

    // At start the failure is shown and the window still gets its texts.
    restart();
    QCOMPARE(m_dialogs->texts(Kind::Error).size(), 1);
    QVERIFY(m_dialogs->texts(Kind::Error).constFirst().contains(cause));
    verifyTextsOf("English.ini");

    // A choice that cannot be stored is shown, and not loaded.
    m_dialogs->clearShown();
    choose("German");
    QCOMPARE(m_dialogs->texts(Kind::Error).size(), 1);
    QCOMPARE(tabText("TabSplit"), readLanguage(Shipped + "/English.ini").value("TabSplit"));
}

namespace {

// The controls below top whose caption is cut off, or that have grown over
// a neighbour to show it.
QStringList cutCaptions(QWidget *top)
{
    QStringList cut;
    const QList<QWidget *> controls = top->findChildren<QWidget *>();
    for (QWidget *control : controls) {
        // Passes over controls of other windows, hidden ones and those without an object name,
        // which could not be named in the result.
        if (control->window() != top || !control->isVisibleTo(top) || control->objectName().isEmpty())
            continue;
        const QString name = control->objectName();
        bool fits = true;
        bool grows = false;
        if (auto *label = qobject_cast<QLabel *>(control)) {
            if (label->text().contains(u'<'))
                continue;
            // A wrapping label is cut when its text needs more height than it has at its present
            // width, a single-line label when the text needs more width.
            fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                     : label->sizeHint().width() <= label->width();
            grows = !label->wordWrap();
        } else if (qobject_cast<QRadioButton *>(control) || qobject_cast<QCheckBox *>(control)) {
            fits = control->sizeHint().width() <= control->width();
            grows = true;
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            // Asks for 12 pixels beyond the width of the text: a caption of 78 pixels fits a
            // button 90 wide but not one 89 wide.
            fits = button->fontMetrics().horizontalAdvance(button->text()) + 12 <= button->width();
        } else if (auto *group = qobject_cast<QGroupBox *>(control)) {
            fits = group->fontMetrics().horizontalAdvance(group->title()) + 16 <= group->width();
        }
        if (!fits)
            cut.append(name);
        if (!grows || !control->parentWidget())
            continue;
        // Only the part that holds the text counts.
        QRect used = control->geometry();
        // A label 300 wide whose text needs 120 is compared by its left 120 pixels. Geometry is
        // relative to the parent, which is why only siblings are compared.
        used.setWidth(std::min(used.width(), control->sizeHint().width()));
        for (QObject *object : control->parentWidget()->children()) {
            auto *sibling = qobject_cast<QWidget *>(object);
            if (sibling && sibling != control && sibling->isVisibleTo(top) && !sibling->isWindow()
                && sibling->geometry().intersects(used)) {
                cut.append(name + " over " + sibling->objectName());
            }
        }
    }
    // Only the main window has this tab widget; for the protection dialog the block is skipped. A
    // caption of 96 pixels fits a tab 100 wide, one of 97 does not.
    if (auto *tabs = top->findChild<QTabWidget *>("PageControl1")) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)) > tabs->tabBar()->tabRect(i).width() - 4)
                cut.append(tabs->widget(i)->objectName());
        }
    }
    return cut;
}

} // namespace

void TestLanguageSelection::everyCaptionFits_data()
{
    QTest::addColumn<QString>("language");
    // The rows come from the folder at run time, so a newly shipped language is tested without a
    // change here. "German.ini" gives the language "German".
    for (const QString &file : QDir(Shipped).entryList({"*.ini"}, QDir::Files))
        QTest::newRow(qPrintable(file)) << file.section(u'.', 0, 0);
}

// Every shipped language shows its captions whole, on the window and in
// the protection dialog.
void TestLanguageSelection::everyCaptionFits()
{
    QFETCH(QString, language);
    ship("English");
    // English was copied above, and a second copy to the same name would fail.
    if (language != "English")
        ship(language);
    writeSetting("Language", rdString, language);
    restart();
    // Had the start fallen back to English, the store would say so, and the widths measured below
    // would be those of the wrong language.
    QCOMPARE(readSettingText("Language"), language);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *form = new TsettingsForm(*m_window, m_window.get());
    form->show();

    // The dialog's controls are descendants of the main window too, but cutCaptions() leaves out
    // other windows, so the dialog needs a call of its own.
    QStringList cut = cutCaptions(m_window.get());
    cut.append(cutCaptions(form));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));
}

FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestLanguageSelection)

#include "tst_languageselection.moc"
