// The output-protection dialog on the real main window, with the real
// settings store in a folder of the test's own.

#include "TestStore.h"
#include "WidgetTest.h"
#include "app/window/Dialogs.h"
#include "app/window/Main.h"
#include "mergemix/MergeJob.h"
#include "settings/RegistryAccess.h"
#include "settings/window/PictureDialog.h"
#include "settings/window/UnitSettings.h"

#include "TestPdf.h"
#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using Dialogs::Kind;
using namespace RegistryAccess;

namespace {

// A setting that was never stored and one stored as empty text both read as an empty string here;
// storedKind() tells them apart.
QString stored(const char *name)
{
    return readSettingText(QString::fromLatin1(name));
}

QString storedKind(const char *name)
{
    return TestStore::kind(QString::fromLatin1(name));
}

#ifdef Q_OS_UNIX
// Lets a reader that waits on a FIFO go on, over and over, from a few seconds
// after it is made until it goes: the bound on a start that would otherwise
// never end.
class FifoRelease
{
public:
    // The path is encoded into the lambda's own copy, so the thread does not depend on the
    // caller's string.
    explicit FifoRelease(const QString &path)
        : m_thread([this, name = QFile::encodeName(path)] {
            const auto start = std::chrono::steady_clock::now();
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // For the first five seconds the thread only waits, so a start that turns the FIFO
                // down by itself is finished before anything is released.
                if (std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                    continue;
                // Opening for writing with O_NONBLOCK fails at once when no reader waits, instead
                // of blocking this thread as well. When a reader does wait, its open goes through,
                // and closing again gives it the end of the file.
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        })
    {
    }
    ~FifoRelease()
    {
        // Set before the join, as the loop ends on nothing else. The thread may be in its sleep,
        // so the join can take about 100 milliseconds.
        m_done = true;
        m_thread.join();
    }

private:
    // Declared before the thread, and so initialised before it starts; in the other order the loop
    // could read the flag too early.
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};
#endif

} // namespace

// init() gives each test an empty store and a window with its dialog. A test that needs stored
// values writes them and calls restart(), since the window reads them at start. It then calls
// open(), fills the entries and clicks Command2 for OK or Command3 for Cancel. What counts
// afterwards is kept in three places that are compared separately: the store, the window's fields
// and the messages in m_dialogs.
class TestProtectionDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensAsDesigned();
    void ok_data();
    void ok();
    void passwordIsProtectedAndSurvivesARestart();
    void passwordOutputsCannotTakeIsRefused_data();
    void passwordOutputsCannotTakeIsRefused();
    void storedPasswordOutputsCannotTakeFailsTheRun();
    void storedSettingsProtectTheOutputs();
    void showRefillsFromTheWindow();
    void firstOpeningOffersFiftyAndEmptiedPositionStaysEmpty();
    void resetThenOkOrCancel();
    void browseTakesTheChosenPicture();
    void positionsTakeDigitsOnly();
    void failedWriteIsShownAndTheDialogCloses();
    void unreadableSettingsAreKeptAsideAtStart_data();
    void unreadableSettingsAreKeptAsideAtStart();
    void pictureDialogOffersReadableFormatsWithPreview();

private:
    // Searches the dialog, not the main window. The pointer dangles after restart(), which
    // replaces the dialog.
    template<typename T>
    T *control(const char *name) const
    {
        return requireChild<T>(m_form, QString::fromLatin1(name));
    }
    void restart();
    void open();
    void click(const char *button);
    bool buttonShowsLocked() const;

    // Holds the settings, the protection data and the documents a test makes, and is destroyed
    // after the window and the script.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<Dialogs::Script> m_dialogs;
    std::unique_ptr<TFormTest> m_window;
    // Owned by m_window as its Qt parent, so it must not be deleted here. It dangles from the
    // moment the window goes until restart() sets it again.
    TsettingsForm *m_form = nullptr;
};

void TestProtectionDialog::init()
{
    // Each test starts as a first start of the program.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    TestStore::useFresh(m_home->filePath("config"), m_home->filePath("data"));
    m_dialogs = std::make_unique<Dialogs::Script>();
    // The window has already read the empty store when the test begins, so a test that writes
    // settings for the start has to restart() again.
    restart();
}

void TestProtectionDialog::cleanup()
{
    // The window takes the dialog with it and goes while the script and the folder still exist.
    m_window.reset();
    m_dialogs.reset();
    m_home.reset();
}

void TestProtectionDialog::restart()
{
    // Resetting first keeps two windows from living at once, because make_unique would build the
    // new one before the old one is destroyed.
    m_window.reset();
    m_window = std::make_unique<TFormTest>();
    m_form = new TsettingsForm(*m_window, m_window.get());
    // The window is given the same form the tests work on through m_form.
    m_window->setSettingsForm(m_form);
}

void TestProtectionDialog::open()
{
    // show() returns at once, whereas exec() would keep the test waiting until the dialog is
    // closed.
    m_form->show();
    QVERIFY(m_form->isVisible());
}

void TestProtectionDialog::click(const char *button)
{
    // Sends a real press and release, so a disabled button would not react, as it would not for a
    // user.
    QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
}

bool TestProtectionDialog::buttonShowsLocked() const
{
    const auto *settingsButton = m_window->findChild<QToolButton *>("settingsButton");
    const auto *locked = m_window->findChild<QToolButton *>("glyphLocked");
    const auto *unlocked = m_window->findChild<QToolButton *>("glyphUnlocked");
    // Copies of a QIcon share their cache key, so the key tells which of the two pictures the
    // button was given, without comparing pixels.
    const qint64 shown = settingsButton->icon().cacheKey();
    // Without this check any third picture would count as unlocked.
    if (shown != locked->icon().cacheKey() && shown != unlocked->icon().cacheKey())
        qFatal("the settings button shows neither picture");
    return shown == locked->icon().cacheKey();
}

void TestProtectionDialog::opensAsDesigned()
{
    open();
    QCOMPARE(m_form->objectName(), QString("settingsForm"));
    QCOMPARE(m_form->size(), QSize(891, 294));
    // Equal minimum and maximum sizes mean that the dialog can't be resized.
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    QVERIFY(!(m_form->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QVERIFY(m_form->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(m_form->font().pixelSize(), 13);
    QCOMPARE(m_form->windowTitle(), QString("Protect Documents"));

    // Places are relative to the parent named in the row. Browse belongs to the form at x 662
    // while its neighbours belong to the group, which starts at 447. In the group's terms it
    // covers 215 to 305, between the path entry ending at 208 and Reset starting at 312. The group
    // covers the same area, so childAt() below finds Browse only if it lies on top.
    const struct
    {
        const char *name;
        QRect place;
        const char *parent;
        QString text;
    } controls[] = {
        {"Command3", {684, 239, 89, 37}, "settingsForm", "Cancel"},
        {"Command2", {779, 239, 89, 37}, "settingsForm", "Ok"},
        {"groupBoxPassword", {20, 20, 421, 197}, "settingsForm", "Password"},
        {"SettingsIntro",
         {17, 37, 365, 36},
         "groupBoxPassword",
         "If you want to protect all the files generated by this application, please set a password."},
        {"LabelPass", {17, 104, 161, 16}, "groupBoxPassword", "Password"},
        {"passwordEdit1", {184, 101, 209, 25}, "groupBoxPassword", ""},
        {"LabelPassConfirm", {17, 144, 161, 16}, "groupBoxPassword", "Confirm Password"},
        {"passwordEdit2", {184, 141, 209, 25}, "groupBoxPassword", ""},
        {"groupBoxWatermark", {447, 20, 421, 197}, "settingsForm", "Watermark"},
        {"watemarkIntro",
         {17, 37, 392, 58},
         "groupBoxWatermark",
         "If you want to add a watermark on all generated pages, please select an image (we highly recommend you "
         "to use a transparent PNG file)."},
        {"editWatermarkPath", {17, 101, 192, 25}, "groupBoxWatermark", ""},
        {"cmd_no_watermark", {312, 101, 81, 25}, "groupBoxWatermark", "Reset"},
        {"cmd_select_watermark", {662, 121, 91, 25}, "settingsForm", "Browse"},
        {"labelPosition", {17, 144, 232, 34}, "groupBoxWatermark", "Position - distance from top-left corner (X,Y)"},
        {"editWatermarkX", {290, 141, 49, 25}, "groupBoxWatermark", "50"},
        {"editWatermarkY", {345, 141, 49, 25}, "groupBoxWatermark", "50"},
    };
    for (const auto &c : controls) {
        auto *widget = control<QWidget>(c.name);
        QCOMPARE(widget->geometry(), c.place);
        QCOMPARE(widget->parentWidget()->objectName(), QString(c.parent));
        QString text;
        // The text is read according to the kind of control; one of another kind would count as
        // having no text.
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *button = qobject_cast<QPushButton *>(widget))
            text = button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            text = edit->text();
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            text = group->title();
        QVERIFY2(text == c.text, c.name);
    }

    // Browse lies over the watermark group, between the path and Reset.
    QCOMPARE(m_form->childAt(700, 130), control<QWidget>("cmd_select_watermark"));
    QVERIFY(control<QPushButton>("Command2")->font().bold());
    QVERIFY(!control<QPushButton>("Command3")->font().bold());
    // With both properties off, Enter typed in an entry presses neither OK nor Cancel.
    for (const char *button : {"Command2", "Command3"}) {
        QVERIFY(!control<QPushButton>(button)->isDefault());
        QVERIFY(!control<QPushButton>(button)->autoDefault());
    }
    QCOMPARE(control<QLineEdit>("passwordEdit1")->echoMode(), QLineEdit::Password);
    QCOMPARE(control<QLineEdit>("passwordEdit2")->echoMode(), QLineEdit::Password);
    // The path can't be typed; it changes through Browse and Reset.
    QVERIFY(control<QLineEdit>("editWatermarkPath")->isReadOnly());
    QVERIFY(control<QLabel>("SettingsIntro")->wordWrap());

    const QStringList tabOrder = {"Command3",       "Command2",          "passwordEdit1",
                                  "passwordEdit2",  "editWatermarkPath", "editWatermarkX",
                                  "editWatermarkY", "cmd_no_watermark",  "cmd_select_watermark"};
    QWidget *widget = control<QWidget>("Command3");
    for (const QString &name : tabOrder) {
        QCOMPARE(widget->objectName(), name);
        // Takes at least one step, then passes over widgets that Tab doesn't stop at, such as
        // labels. The focus chain is a ring, so reaching the form itself ends the search instead
        // of letting it go round forever.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus) && widget != m_form);
    }
}

void TestProtectionDialog::ok_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("agree");

    QTest::newRow("entries agree") << "Geheim 42"
                                   << "Geheim 42" << true;
    // The comparison of the two entries respects letter case.
    QTest::newRow("differ in letter case") << "Secret"
                                           << "secret" << false;
    QTest::newRow("differ") << "one"
                            << "" << false;
    // Two empty entries agree, and OK then removes the stored password.
    QTest::newRow("both empty") << ""
                                << "" << true;
}

// Whether or not the entries agree, the watermark is stored and OK closes
// the dialog; only agreeing entries replace the password.
void TestProtectionDialog::ok()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, agree);

    // Stored before the restart so that the window begins with a password; an unchanged and a
    // replaced one can then be told apart.
    writeSetting("outputPdfPassword", rdBinary, QString("old password"));
    writeSetting("watermarkPath", rdString, QString("/old/mark.png"));
    restart();
    QVERIFY(buttonShowsLocked());

    open();
    control<QLineEdit>("passwordEdit1")->setText(first);
    control<QLineEdit>("passwordEdit2")->setText(second);
    // Queues the answer for the next picture dialog, so it has to come before the click that opens
    // it.
    m_dialogs->paths.push_back("/pictures/new mark.png");
    click("cmd_select_watermark");
    control<QLineEdit>("editWatermarkX")->setText("120");
    control<QLineEdit>("editWatermarkY")->setText("7");
    click("Command2");

    QVERIFY(!m_form->isVisible());
    QCOMPARE(m_form->result(), int(QDialog::Accepted));
    // "Secret" and "secret" differ, so "old password" stays and the button still shows the lock.
    // With both entries empty the expected password is empty and the button shows the open lock.
    const QString expected = agree ? first : QString("old password");
    QCOMPARE(stored("outputPdfPassword"), expected);
    QCOMPARE(m_window->_outputPdfPassword, expected);
    QCOMPARE(buttonShowsLocked(), !expected.isEmpty());
    QCOMPARE(m_dialogs->texts(Kind::Information),
             agree ? QStringList() : QStringList{m_window->_getTranslation("MsgPasswordsNotMatch")});
    // If the language had no such text, the comparison above would accept an empty message as the
    // right one.
    QVERIFY(!m_window->_getTranslation("MsgPasswordsNotMatch").isEmpty());
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());

    QCOMPARE(stored("watermarkPath"), QString("/pictures/new mark.png"));
    QCOMPARE(stored("watermarkX"), QString("120"));
    QCOMPARE(stored("watermarkY"), QString("7"));
    // The position is stored as text, not as a number, so it can also be stored empty.
    QCOMPARE(storedKind("watermarkX"), QString("string"));
    QCOMPARE(m_window->_watermarkPath, QString("/pictures/new mark.png"));
    QCOMPARE(m_window->_watermarkX, QString("120"));
    QCOMPARE(m_window->_watermarkY, QString("7"));
}

void TestProtectionDialog::passwordIsProtectedAndSurvivesARestart()
{
    // A plain-text password, as an older copy may have left it, is taken as
    // it stands and protected at the next OK.
    writeSetting("outputPdfPassword", rdString, QString("plain start"));
    restart();
    QCOMPARE(m_window->_outputPdfPassword, QString("plain start"));
    QVERIFY(buttonShowsLocked());

    // The umlaut is encoded differently in UTF-8 and Latin-1, so the searches below look for
    // different bytes.
    const QString password = QString::fromUtf8("Pässwort-Kennung");
    open();
    control<QLineEdit>("passwordEdit1")->setText(password);
    control<QLineEdit>("passwordEdit2")->setText(password);
    click("Command2");

    const QByteArray file = TestStore::allBytes();
    // Empty content would pass the searches below without proving anything.
    QVERIFY(!file.isEmpty());
    QCOMPARE(storedKind("outputPdfPassword"), QString("binary"));
    // Besides the new password, its plain ASCII end and the earlier unprotected password are
    // searched for, so neither a readable part nor a leftover goes unnoticed.
    for (const QString &trace : {password, QString("Kennung"), QString("plain start")}) {
        QVERIFY(!file.contains(trace.toUtf8()));
        QVERIFY(!file.contains(trace.toLatin1()));
        // The UTF-16 form is searched as raw memory, two bytes for each code unit.
        QVERIFY(!file.contains(QByteArray(reinterpret_cast<const char *>(trace.utf16()), trace.size() * 2)));
    }

    // Only the stored block carries the password over to the new window, so this checks
    // unprotecting too.
    restart();
    QCOMPARE(m_window->_outputPdfPassword, password);
    QVERIFY(buttonShowsLocked());
    open();
    QCOMPARE(control<QLineEdit>("passwordEdit1")->text(), password);
    QCOMPARE(control<QLineEdit>("passwordEdit2")->text(), password);
    m_form->hide();

#ifdef Q_OS_WIN
    // A block that does not unprotect for this user (another user's, or
    // damaged) gives no password.
    QByteArray block = TestStore::allBytes();
    QVERIFY(!block.isEmpty());
    {
        HKEY key = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, FolidexKey.toStdWString().c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                               &key),
                 ERROR_SUCCESS);
        BYTE data[4096];
        // Goes in as the room in the buffer and comes back as the length of the value, which the
        // next lines use to find its last byte.
        DWORD size = sizeof data;
        QCOMPARE(RegQueryValueExW(key, L"outputPdfPassword", nullptr, nullptr, data, &size), ERROR_SUCCESS);
        data[size - 1] ^= 0x5a; // the block ends in its signature
        QCOMPARE(RegSetValueExW(key, L"outputPdfPassword", 0, REG_BINARY, data, size), ERROR_SUCCESS);
        // The changed value is in place and the key closed before the next window reads it.
        RegCloseKey(key);
    }
    restart();
#else
    // Another user's key, or none at all, cannot unprotect it: no password.
    qputenv("XDG_DATA_HOME", m_home->filePath("other user").toLocal8Bit());
    restart();
    QCOMPARE(m_window->_outputPdfPassword, QString());
    QVERIFY(!buttonShowsLocked());
    // The variable is set back first, so that protectionKeyPath() names the key the password was
    // protected with and not one in the other user's folder.
    qputenv("XDG_DATA_HOME", m_home->filePath("data").toLocal8Bit());
    QVERIFY(QFile::remove(protectionKeyPath()));
    restart();
#endif
    // Both platforms meet here: a block that can't be unprotected gives an empty password and an
    // open lock rather than unreadable text.
    QCOMPARE(m_window->_outputPdfPassword, QString());
    QVERIFY(!buttonShowsLocked());
}

void TestProtectionDialog::passwordOutputsCannotTakeIsRefused_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message"); // empty: accepted
    // One character that takes three bytes in UTF-8, so that counting characters and counting
    // bytes give different results.
    const QString cjk = QString::fromUtf8("\xE6\xBC\xA2");
    // 42 * 3 + 1 = 127 bytes, the longest password still accepted.
    QTest::newRow("42 CJK characters and one ASCII, 127 bytes") << cjk.repeated(42) + "x" << QString();
    // 43 * 3 = 129 bytes in only 43 characters; a limit counted in characters would let it
    // through.
    QTest::newRow("43 CJK characters, 129 bytes")
        << cjk.repeated(43)
        << "The output password is too long: it takes 129 bytes in UTF-8, and PDF readers use at most 127. "
           "Choose a shorter password.";
    QTest::newRow("128 ASCII bytes")
        << QString(128, 'q')
        << "The output password is too long: it takes 128 bytes in UTF-8, and PDF readers use at most 127. "
           "Choose a shorter password.";
    // Built piece by piece, because a C string would end at the NUL. The QString holds three
    // characters.
    QTest::newRow("NUL inside") << QString("a") + QChar(0) + "b"
                                << "The output password holds a NUL character, which a PDF password cannot carry.";
}

// A password outputs cannot be opened with is refused on OK: the dialog stays
// open with what was typed, and nothing is stored.
void TestProtectionDialog::passwordOutputsCannotTakeIsRefused()
{
    QFETCH(QString, password);
    QFETCH(QString, message);
    writeSetting("outputPdfPassword", rdBinary, QString("old password"));
    writeSetting("watermarkPath", rdString, QString("/old/mark.png"));
    restart();

    open();
    control<QLineEdit>("passwordEdit1")->setText(password);
    control<QLineEdit>("passwordEdit2")->setText(password);
    // The watermark is changed as well, to show that refusing the password also keeps the other
    // entries from being stored.
    m_dialogs->paths.push_back("/pictures/new mark.png");
    click("cmd_select_watermark");
    control<QLineEdit>("editWatermarkX")->setText("120");
    click("Command2");

    // The row with an empty message is the accepted one and ends here.
    if (message.isEmpty()) {
        QVERIFY(!m_form->isVisible());
        QCOMPARE(stored("outputPdfPassword"), password);
        QCOMPARE(m_dialogs->texts(Kind::Information), QStringList());
        return;
    }
    QCOMPARE(m_dialogs->texts(Kind::Information), QStringList{message});
    QVERIFY(m_form->isVisible());
    QCOMPARE(control<QLineEdit>("passwordEdit1")->text(), password);
    QCOMPARE(stored("outputPdfPassword"), QString("old password"));
    QCOMPARE(m_window->_outputPdfPassword, QString("old password"));
    // Entries that merely differ still let the watermark be stored, as ok() shows; a refused
    // password stops everything.
    QCOMPARE(stored("watermarkPath"), QString("/old/mark.png"));
    QCOMPARE(m_window->_watermarkPath, QString("/old/mark.png"));
    // No position was ever stored in this test, so a value here could only come from the refused
    // OK.
    QCOMPARE(stored("watermarkX"), QString());
    // The refusal doesn't trap the user: Cancel still closes the dialog.
    click("Command3");
    QVERIFY(!m_form->isVisible());
}

// A password an older store kept that outputs cannot take fails the run
// before anything is written, with the reason.
void TestProtectionDialog::storedPasswordOutputsCannotTakeFailsTheRun()
{
    // Goes straight to the store, past the check the dialog makes on OK. The password takes 43 * 3
    // = 129 bytes.
    writeSetting("outputPdfPassword", rdBinary, QString::fromUtf8("\xE6\xBC\xA2").repeated(43));
    restart();
    // The start takes the password as it is; it is refused only when a job is to use it.
    QVERIFY(buttonShowsLocked());

    Jobs::MergeOptions options;
    options.sources = {{TestPdf::makeNumbered(m_home->filePath("a.pdf"), "A", 2), {}},
                       {TestPdf::makeNumbered(m_home->filePath("b.pdf"), "B", 1), {}}};
    options.destination = m_home->filePath("out.pdf");
    Jobs::JobCallbacks callbacks;
    // QFAIL is reached only if the merge returns normally. An exception of another type is not
    // caught here and fails the test as well.
    try {
        Jobs::_runMerge(options, m_window->protectionSettings(), callbacks);
        QFAIL("the merge ran");
    } catch (const ProtectionError &error) {
        // The same reason the dialog gives, but without the full stop at the end.
        QCOMPARE(QString::fromUtf8(error.what()),
                 QString("The output password is too long: it takes 129 bytes in UTF-8, and PDF readers use at most "
                         "127. Choose a shorter password"));
    }
    QVERIFY(!QFileInfo::exists(options.destination));
    // Hidden files are listed too, so a temporary file left beside the destination would show up.
    // The settings and data folders do not match the filter.
    QCOMPARE(QDir(m_home->path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.pdf", "b.pdf"}));
}

// What the window reads at start is what the jobs finish their outputs with.
void TestProtectionDialog::storedSettingsProtectTheOutputs()
{
    const QString picture = m_home->filePath("mark.png");
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));

    open();
    control<QLineEdit>("passwordEdit1")->setText("out-pw");
    control<QLineEdit>("passwordEdit2")->setText("out-pw");
    m_dialogs->paths.push_back(picture);
    click("cmd_select_watermark");
    click("Command2");
    // Starting again makes sure that the options below come from the store and not from the fields
    // the dialog has just set.
    restart();
    QVERIFY(buttonShowsLocked());

    Jobs::MergeOptions options;
    options.sources = {{TestPdf::makeNumbered(m_home->filePath("a.pdf"), "A", 2), {}},
                       {TestPdf::makeNumbered(m_home->filePath("b.pdf"), "B", 1), {}}};
    options.destination = m_home->filePath("out.pdf");
    Jobs::JobCallbacks callbacks;
    // Two pages of A and one of B make three.
    QCOMPARE(Jobs::_runMerge(options, m_window->protectionSettings(), callbacks).totalPages, 3);
    QVERIFY(TestPdf::needsPassword(options.destination));
    // Reading the labels with the password shows that it opens the output and that the pages keep
    // the order of the sources.
    QCOMPARE(TestPdf::pageLabels(options.destination, "out-pw"), (QStringList{"A1", "A2", "B1"}));
    const QList<TestPdf::ImageInfo> images = TestPdf::images(options.destination, "out-pw");
    QVERIFY(!images.isEmpty());
    // The picture was made 40 pixels wide, so this width shows that the watermark in the output is
    // that file.
    QCOMPARE(images.constFirst().width, 40);
}

void TestProtectionDialog::showRefillsFromTheWindow()
{
    // The fields are set directly and the store stays as it is, so the dialog can have these
    // values only from the window.
    m_window->_outputPdfPassword = "from window";
    m_window->_watermarkPath = "/w/mark.png";
    m_window->_watermarkX = "11";
    m_window->_watermarkY = "22";
    open();
    QCOMPARE(control<QLineEdit>("passwordEdit1")->text(), QString("from window"));
    QCOMPARE(control<QLineEdit>("passwordEdit2")->text(), QString("from window"));
    QCOMPARE(control<QLineEdit>("editWatermarkPath")->text(), QString("/w/mark.png"));
    QCOMPARE(control<QLineEdit>("editWatermarkX")->text(), QString("11"));
    QCOMPARE(control<QLineEdit>("editWatermarkY")->text(), QString("22"));

    // Cancel takes nothing over; the next opening shows the window's values.
    control<QLineEdit>("passwordEdit1")->setText("typed");
    control<QLineEdit>("editWatermarkX")->setText("99");
    click("Command3");
    QVERIFY(!m_form->isVisible());
    QCOMPARE(m_form->result(), int(QDialog::Rejected));
    QCOMPARE(m_window->_outputPdfPassword, QString("from window"));
    QCOMPARE(stored("outputPdfPassword"), QString());
    // Passes both when there is no store yet and when there is one without a position, for
    // instance because the start has stored something else.
    QVERIFY(!TestStore::exists() || stored("watermarkX").isEmpty());

    // Changed between two openings, so that an entry still holding its earlier text would be
    // noticed.
    m_window->_watermarkPath = "/w/other.png";
    open();
    QCOMPARE(control<QLineEdit>("passwordEdit1")->text(), QString("from window"));
    QCOMPARE(control<QLineEdit>("editWatermarkPath")->text(), QString("/w/other.png"));
    // The "99" typed before Cancel is gone.
    QCOMPARE(control<QLineEdit>("editWatermarkX")->text(), QString("11"));

    // Every opening takes the texts from the window's language afresh.
    QCOMPARE(m_form->windowTitle(), m_window->_getTranslation("ProtectDocuments"));
    // The key begins with a small s, while the label's object name begins with a capital one.
    QCOMPARE(control<QLabel>("SettingsIntro")->text(), m_window->_getTranslation("settingsIntro"));
    QCOMPARE(control<QPushButton>("Command2")->text(), m_window->_getTranslation("Command2"));
    QCOMPARE(control<QGroupBox>("groupBoxPassword")->title(), QString("Password"));
}

void TestProtectionDialog::firstOpeningOffersFiftyAndEmptiedPositionStaysEmpty()
{
    open();
    QCOMPARE(control<QLineEdit>("editWatermarkX")->text(), QString("50"));
    QCOMPARE(control<QLineEdit>("editWatermarkY")->text(), QString("50"));
    click("Command2");
    // The "50" that was merely offered becomes a stored value with OK, even though nobody typed it
    // and there is no watermark.
    QCOMPARE(stored("watermarkX"), QString("50"));
    QCOMPARE(stored("watermarkY"), QString("50"));
    QCOMPARE(stored("watermarkPath"), QString());
    QCOMPARE(buttonShowsLocked(), false);

    open();
    control<QLineEdit>("editWatermarkX")->clear();
    click("Command2");
    QCOMPARE(stored("watermarkX"), QString());
    // The kind shows that an empty text was written; the value was not removed.
    QCOMPARE(storedKind("watermarkX"), QString("string"));
    QCOMPARE(m_window->_watermarkX, QString());

    // The entry keeps what it shows while the program runs...
    open();
    // An emptied X and an untouched Y side by side show that the two are kept independently.
    QCOMPARE(control<QLineEdit>("editWatermarkX")->text(), QString());
    QCOMPARE(control<QLineEdit>("editWatermarkY")->text(), QString("50"));
    m_form->hide();
    // ...and a new start offers "50" again.
    restart();
    open();
    // At start a position stored as empty is treated like one that was never stored.
    QCOMPARE(control<QLineEdit>("editWatermarkX")->text(), QString("50"));
}

void TestProtectionDialog::resetThenOkOrCancel()
{
    writeSetting("watermarkPath", rdString, QString("/w/mark.png"));
    // A position other than the offered 50, so that a Reset that touched it would be noticed.
    writeSetting("watermarkX", rdString, QString("30"));
    restart();

    open();
    click("cmd_no_watermark");
    QCOMPARE(control<QLineEdit>("editWatermarkPath")->text(), QString());
    // Reset empties the path and leaves the position alone.
    QCOMPARE(control<QLineEdit>("editWatermarkX")->text(), QString("30"));
    click("Command3");
    QCOMPARE(stored("watermarkPath"), QString("/w/mark.png"));
    QCOMPARE(m_window->_watermarkPath, QString("/w/mark.png"));

    open();
    // Cancel stored nothing, so the path that Reset had emptied is back at the next opening.
    QCOMPARE(control<QLineEdit>("editWatermarkPath")->text(), QString("/w/mark.png"));
    click("cmd_no_watermark");
    click("Command2");
    QCOMPARE(stored("watermarkPath"), QString());
    QCOMPARE(m_window->_watermarkPath, QString());
    QCOMPARE(stored("watermarkX"), QString("30"));
}

void TestProtectionDialog::browseTakesTheChosenPicture()
{
    m_window->_watermarkPath = "/w/kept.png";
    open();
    // No path is queued, which the script answers as a cancelled dialog; the entry has to keep its
    // path.
    click("cmd_select_watermark"); // cancelled
    QCOMPARE(control<QLineEdit>("editWatermarkPath")->text(), QString("/w/kept.png"));
    m_dialogs->paths.push_back("/w/chosen.jpg");
    click("cmd_select_watermark");
    QCOMPARE(control<QLineEdit>("editWatermarkPath")->text(), QString("/w/chosen.jpg"));
    // The cancelled dialog counts as well, so there are two.
    QCOMPARE(m_dialogs->texts(Kind::Picture).size(), 2);
    // Nothing is stored before OK.
    QCOMPARE(stored("watermarkPath"), QString());
}

void TestProtectionDialog::positionsTakeDigitsOnly()
{
    open();
    auto *x = control<QLineEdit>("editWatermarkX");
    x->clear();
    // Typed key by key, because setText() would not be held back by a validator. Of the seven
    // characters the letter, the minus, the blank and the point are dropped.
    QTest::keyClicks(x, "1a-2 3.");
    QCOMPARE(x->text(), QString("123"));
}

void TestProtectionDialog::failedWriteIsShownAndTheDialogCloses()
{
    m_window->_outputPdfPassword = "before";
    m_window->_watermarkPath = "/w/before.png";
    // The settings folder cannot be made: its parent is a regular file (on
    // Windows the key cannot: its parent is volatile).
    const QString cause = TestStore::blockWrites(m_home->path());

    // Writing was blocked after init() had started the window, so the start's own writes add no
    // error to the one expected here.
    open();
    control<QLineEdit>("passwordEdit1")->setText("after");
    control<QLineEdit>("passwordEdit2")->setText("after");
    click("cmd_no_watermark");
    click("Command2");

    const QStringList errors = m_dialogs->texts(Kind::Error);
    // Exactly one error: after the first write fails, the remaining ones don't each bring up a
    // message.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().contains(cause), qPrintable(errors.constFirst()));
    QVERIFY(!m_form->isVisible());
    // A failed write still closes the dialog as accepted, unlike a refused password, which keeps
    // it open.
    QCOMPARE(m_form->result(), int(QDialog::Accepted));
    // The first write failed: nothing after it was done.
    QCOMPARE(m_window->_outputPdfPassword, QString("before"));
    QCOMPARE(m_window->_watermarkPath, QString("/w/before.png"));
    QVERIFY(!TestStore::exists());
}

void TestProtectionDialog::unreadableSettingsAreKeptAsideAtStart_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("stray byte after the JSON") << false;
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO in the file's place") << true;
#endif
}

// The window starts with defaults, says once what was wrong and where the
// old file went, and writes its defaults to a new file.
void TestProtectionDialog::unreadableSettingsAreKeptAsideAtStart()
{
    QFETCH(bool, fifo);
    writeSetting("outputPdfPassword", rdBinary, QString("stored secret"));
    writeSetting("watermarkPath", rdString, QString("/w/mark.png"));
    // A language other than the default, so that the return to English can be seen below.
    writeSetting("Language", rdString, QString("German"));
#ifdef Q_OS_WIN
    // The registry has no file to be unreadable: the start reads the values
    // and tells of nothing.
    restart();
    // A message that is shown only after the start would need the event loop, so it gets 50
    // milliseconds to appear.
    QTest::qWait(50);
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList());
    QCOMPARE(m_window->_outputPdfPassword, QString("stored secret"));
    QCOMPARE(m_window->_watermarkPath, QString("/w/mark.png"));
    QCOMPARE(stored("Language"), QString("German"));
    QSKIP("the registry holds no settings file to keep aside");
#endif
    QByteArray content = TestStore::allBytes();
    // No window is alive while the file is exchanged, so the next start is the first to meet the
    // new one.
    m_window.reset();
    if (fifo) {
#ifdef Q_OS_UNIX
        // mkfifo() doesn't replace anything, so the name has to be free.
        QVERIFY(QFile::remove(settingsFilePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(settingsFilePath()).constData(), 0600), 0);
#endif
    } else {
        // One brace too many after a complete object: the JSON itself is sound, and the parser
        // reports garbage at the end. The changed bytes are kept for the comparison with the file
        // that was set aside.
        content += '}';
        QFile file(settingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    {
#ifdef Q_OS_UNIX
        // The inner block makes the helper live exactly as long as the start, so its thread is
        // stopped before anything is checked. Without a FIFO the pointer stays null and no thread
        // is made.
        std::unique_ptr<FifoRelease> release;
        if (fifo)
            release = std::make_unique<FifoRelease>(settingsFilePath());
#endif
        restart();
    }
    QCOMPARE(m_dialogs->texts(Kind::Error), QStringList()); // shown once the window is up
    // Lets the event loop run until the message arrives, because the constructor of the window has
    // not shown it yet.
    QTRY_COMPARE(m_dialogs->texts(Kind::Error).size(), 1);
    const QString message = m_dialogs->texts(Kind::Error).constFirst();
    const QString folder = QFileInfo(settingsFilePath()).path();
    // A FIFO is neither a regular file nor a folder, and QDir lists it only with the System
    // filter. The folder may hold just one such entry, so nothing was set aside twice.
    const QStringList aside = QDir(folder).entryList({"Folidex.conf.unreadable-*"}, QDir::AllEntries | QDir::System);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(message.startsWith("The settings file " + settingsFilePath() + " could not be read: "
                                + (fifo ? "Not a regular file" : "garbage at the end of the document")),
             qPrintable(message));
    // The message has to name the very file that was found in the folder, so the user can locate
    // it.
    QVERIFY2(message.endsWith(" It was kept as " + folder + "/" + aside.first()
                              + ", and the program starts with default settings."),
             qPrintable(message));

    QCOMPARE(m_window->_outputPdfPassword, QString());
    QVERIFY(!buttonShowsLocked());
    QCOMPARE(m_window->_watermarkPath, QString());
    QCOMPARE(stored("Language"), QString("English"));
    // The new file holds the language and nothing else: no empty password or watermark is written
    // along with it.
    QCOMPARE(QJsonDocument::fromJson(TestStore::allBytes()).object().keys(), QStringList{"Language"});
    // A FIFO holds no content to compare, and opening it for reading would wait for a writer.
    if (!fifo) {
        QFile kept(folder + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }

    m_dialogs->clearShown();
    // The second start finds the new file readable and has to be silent; the wait gives a late
    // message time to appear.
    restart();
    QTest::qWait(50);
    QCOMPARE(m_dialogs->shown.size(), 0);
}

void TestProtectionDialog::pictureDialogOffersReadableFormatsWithPreview()
{
    const QStringList filters = PictureDialog::nameFilters();
    // The first filter joins the suffixes of the readable formats; single formats such as PNG have
    // entries of their own as well.
    QVERIFY(filters.constFirst().startsWith("Pictures ("));
    for (const char *suffix : {"*.png", "*.jpg", "*.jpeg", "*.bmp"})
        QVERIFY2(filters.constFirst().contains(suffix), suffix);
    QVERIFY(filters.contains("PNG (*.png)"));

    const QString picture = m_home->filePath("pictures/mark.png");
    QVERIFY(QDir().mkpath(m_home->filePath("pictures")));
    // Twice as wide as high: scaled down to fit a square of 200, 800 by 400 becomes 200 by 100, so
    // a preview that was stretched or cropped would be noticed.
    QImage image(800, 400, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(picture));

    // Stays an invalid size unless the preview has really been shown, and then fails the
    // comparison at the end.
    QSize previewSize;
    // Queued before choose() is called, because choose() returns only when its dialog is closed;
    // the function runs inside the dialog's event loop. The locals it captures by reference
    // outlive it for the same reason.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *preview = dialog->findChild<QLabel *>("picturePreview");
        if (preview) {
            // The list fills in the background; clicking the file there
            // shows its preview.
            dialog->setDirectory(m_home->filePath("pictures"));
            auto *list = dialog->findChild<QListView *>("listView");
            // The folder holds one picture, so one row means that the list is filled. The wait
            // ends after five seconds at the latest.
            if (list && QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }, 5000)) {
                const QModelIndex item = list->model()->index(0, 0, list->rootIndex());
                // Item views take mouse events on their viewport, and visualRect() is given in its
                // coordinates.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
                previewSize = preview->pixmap().size();
            }
        }
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's own version, which takes over the
        // selected file.
        static_cast<QDialog *>(dialog)->accept();
    });
    const QString chosen = PictureDialog::choose(nullptr);
    QCOMPARE(chosen, picture);
    // The preview keeps the picture's shape within its square.
    QCOMPARE(previewSize, QSize(200, 100));
}

FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestProtectionDialog)

#include "tst_protectiondialog.moc"
