/*
 * Tests the settings store on real files by writing and reading values, damaging or replacing the
 * files in between, and comparing bytes, messages and folders afterwards. Before each test the two
 * XDG variables are pointed into a new temporary folder, and the store's paths follow them, so
 * tests share nothing and must not run before init has done this. The program also starts copies
 * of itself: main turns special arguments into a single operation or a run of writes, and the
 * parent judges the copy by its exit code and output. Those copies inherit the environment and so
 * work on the same temporary files.
 */
#include "settings/RegistryAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace RegistryAccess;

// Qt Test keeps table cells as variants, so both types must be known to the meta-type system
// before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(RegistryAccess::TRegDataType)
Q_DECLARE_METATYPE(RegistryAccess::SettingValue)

namespace {

// All reads of the current program's settings go through one root and key. The file behind them is
// found through the environment, so changing XDG_CONFIG_HOME redirects the very next call.
SettingValue read(const QString &name)
{
    return RegReadValue(RegRoot::CurrentUser, FolidexKey, name);
}

void write(const QString &name, TRegDataType kind, const SettingValue &value)
{
    RegWriteValue(RegRoot::CurrentUser, FolidexKey, name, kind, value);
}

// A file that cannot be opened and an empty file both give an empty array. Where the difference
// matters, a test must also check that the file exists or that the content is not empty.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, creating its folder first, so a test can plant content before the store
// has ever written. By default a failed check in here records the failure and leaves only this
// helper, not the calling test.
void setFileContent(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

const QStringList ValueNames = {"Language", "outputPdfPassword", "watermarkPath", "watermarkX", "watermarkY"};

// The names of the settings files kept aside as unreadable.
QStringList keptAside()
{
    // QDir::System is needed to list FIFOs, which count neither as files nor as folders; without
    // it a FIFO that was moved aside would not be found.
    return QDir(QFileInfo(settingsFilePath()).path())
        .entryList({"Folidex.conf.unreadable-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// Settings as the program leaves them after a few changes.
QByteArray goodSettings()
{
    // The protected value also brings the key file into being, so after this call both the
    // settings file and the key file exist. The FIFO test relies on that when it removes one of
    // them.
    write("Language", rdString, SettingValue("German"));
    write("watermarkPath", rdString, SettingValue("/w/mark.png"));
    write("outputPdfPassword", rdBinary, SettingValue("kept secret"));
    return fileContent(settingsFilePath());
}

// mkfifo fails when the path already exists, so a caller must remove the ordinary file first.
void makeFifo(const QString &path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

// Run as a separate copy of the program by specialFilesAreRefusedWithoutWaiting,
// so that a call that waits for ever cannot hold the test run up.
int runOperation(const QString &operation)
{
    // The bar keeps the two values apart: a readable language with an unreadable password prints
    // "German|", and two empty values print "|".
    if (operation == "read")
        std::printf("%s|%s", qPrintable(read("Language").toText()), qPrintable(read("outputPdfPassword").toText()));
    else if (operation == "write")
        write("Language", rdString, SettingValue("French"));
    else if (operation == "write-password")
        write("outputPdfPassword", rdBinary, SettingValue("pw"));
    else if (operation == "set-aside")
        std::printf("%s", qPrintable(setAsideUnreadableSettings()));
    else
        return 2;
    // Zero means the operation ran through. An unknown operation gives 2, and main gives 3 for an
    // exception, so the parent can tell the cases apart.
    return 0;
}

// Run as a separate copy of the program by concurrentWritersKeepEachOthersValues.
int runWriter(const QString &prefix, int count)
{
    // The protected value comes first so that writers started together all need the key at a
    // moment when none exists yet. If they ended up with different keys, the parent could not read
    // every password back.
    write(prefix + "Password", rdBinary, SettingValue(prefix + " secret"));
    for (int i = 0; i < count; ++i)
        write(prefix + QString::number(i), rdString, SettingValue(prefix + " value " + QString::number(i)));
    return 0;
}

} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after every row of its
// table. A slot whose name ends in _data only fills the table for the slot of the same name.
class TestRegistryAccess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writtenValuesReadBack_data();
    void writtenValuesReadBack();
    void valueNamesIgnoreLetterCaseAndOtherValuesStay();
    void missingFileReadsEmptyAndCreatesNothing();
    void malformedFileReadsEmptyUntilNextWrite_data();
    void malformedFileReadsEmptyUntilNextWrite();
    void unreadableFileIsKeptAsideAtStart_data();
    void unreadableFileIsKeptAsideAtStart();
    void trailingBlanksStillRead();
    void specialFilesAreRefusedWithoutWaiting_data();
    void specialFilesAreRefusedWithoutWaiting();
    void unreadableFileReadsEmpty();
    void otherKindsReadAsEmptyText_data();
    void otherKindsReadAsEmptyText();
    void protectedValueNeedsTheSameKey();
    void protectedValueIsNotInTheClear();
    void keyFileIsPrivate();
    void failedWriteRaisesTheSystemMessage();
    void unwritableValuesRaiseAndStoreNothing_data();
    void unwritableValuesRaiseAndStoreNothing();
    void concurrentWritersKeepEachOthersValues();
    void appVersionIsTheBuildVersion();

private:
    // Owns the temporary tree; resetting it deletes everything the test left there.
    std::unique_ptr<QTemporaryDir> m_home;
    // Only the paths are set in init, the folders are not made. Tests check that neither folder
    // exists to prove that a call stored nothing.
    QString m_configHome;
    QString m_dataHome;
};

void TestRegistryAccess::init()
{
    // A new folder for every row, so that files kept aside or keys made by one row cannot be
    // counted in the next.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_configHome = m_home->filePath("config");
    m_dataHome = m_home->filePath("data");
    // Set for the whole process and passed on to child processes, which is how the copies started
    // by the tests reach the same files.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    // Besides pinning the file layout, these checks stop the test before it starts if the store
    // does not follow the variables, so a run cannot touch the user's real settings.
    QCOMPARE(settingsFilePath(), m_configHome + "/Vorteka/Folidex.conf");
    QCOMPARE(protectionKeyPath(), m_dataHome + "/Vorteka/Folidex/protection.key");
}

void TestRegistryAccess::cleanup()
{
    // Let the folders go even when a test left one read-only.
    if (m_home)
        QProcess::execute("chmod", {"-R", "u+rwx", m_home->path()});
    m_home.reset();
}

void TestRegistryAccess::writtenValuesReadBack_data()
{
    // The expected value has its own column because the kind decides what comes back: 50 written
    // as rdString returns as the text "50", while "-123" written as rdInteger returns as the
    // number -123.
    QTest::addColumn<TRegDataType>("kind");
    QTest::addColumn<SettingValue>("written");
    QTest::addColumn<SettingValue>("expected");

    // The last character takes four bytes in UTF-8 and a surrogate pair in QString, so text
    // outside the basic plane is covered too.
    const QString umlauts = QString::fromUtf8("Grüße, ça va? 日本語 \xF0\x9F\x94\x92");
    QTest::newRow("text") << rdString << SettingValue("English") << SettingValue("English");
    QTest::newRow("empty text") << rdString << SettingValue("") << SettingValue("");
    QTest::newRow("non-ASCII text") << rdString << SettingValue(umlauts) << SettingValue(umlauts);
    // The text is built from parts because a plain literal would already end at the NUL. Five
    // characters go in and the two before the NUL come back.
    QTest::newRow("text ends at NUL") << rdString << SettingValue(QString("ab") + QChar(0) + "cd")
                                      << SettingValue("ab");
    QTest::newRow("integer as text") << rdString << SettingValue(50) << SettingValue("50");
    QTest::newRow("expandable text unexpanded")
        << rdExpandString << SettingValue("%HOME%\\pic.png") << SettingValue("%HOME%\\pic.png");
    QTest::newRow("integer") << rdInteger << SettingValue(50) << SettingValue(50);
    QTest::newRow("negative integer") << rdInteger << SettingValue(-7) << SettingValue(-7);
    // The two ends of the 32-bit range must survive. One step beyond, 2147483648, is among the
    // values that must be refused.
    QTest::newRow("smallest integer") << rdInteger << SettingValue(INT32_MIN) << SettingValue(INT32_MIN);
    QTest::newRow("largest integer") << rdInteger << SettingValue(INT32_MAX) << SettingValue(INT32_MAX);
    QTest::newRow("integer from decimal text") << rdInteger << SettingValue("-123") << SettingValue(-123);
    QTest::newRow("protected text") << rdBinary << SettingValue("s3cret pass") << SettingValue("s3cret pass");
    QTest::newRow("protected empty text") << rdBinary << SettingValue("") << SettingValue("");
    QTest::newRow("protected non-ASCII") << rdBinary << SettingValue(umlauts) << SettingValue(umlauts);
    QTest::newRow("protected integer text") << rdBinary << SettingValue(42) << SettingValue("42");
}

void TestRegistryAccess::writtenValuesReadBack()
{
    QFETCH(TRegDataType, kind);
    QFETCH(SettingValue, written);
    QFETCH(SettingValue, expected);

    write("watermarkPath", kind, written);
    const SettingValue got = read("watermarkPath");
    // The kind is compared on its own because the number 50 and the text "50" have the same
    // toText, so comparing texts alone would let a changed kind pass.
    QCOMPARE(got.isInteger(), expected.isInteger());
    QCOMPARE(got.toText(), expected.toText());
    QVERIFY(got == expected);
}

void TestRegistryAccess::valueNamesIgnoreLetterCaseAndOtherValuesStay()
{
    write("Language", rdString, SettingValue("German"));
    write("watermarkX", rdInteger, SettingValue(10));
    write("outputPdfPassword", rdBinary, SettingValue("pw"));

    // The lookup ignores letter case, and so must the write that follows: "language" has to
    // replace the entry made as "Language", not add a second one.
    QCOMPARE(read("LANGUAGE").toText(), QString("German"));
    write("language", rdString, SettingValue("French"));
    QCOMPARE(read("Language").toText(), QString("French"));

    // One entry per name, kept under its first spelling.
    const QJsonObject values = QJsonDocument::fromJson(fileContent(settingsFilePath())).object();
    // QJsonObject returns its keys sorted, with capitals before small letters, so this order does
    // not depend on the order of the writes.
    QCOMPARE(values.keys(), QStringList({"Language", "outputPdfPassword", "watermarkX"}));

    // A value changes kind when written with another one.
    write("watermarkX", rdString, SettingValue("12"));
    QCOMPARE(read("watermarkX"), SettingValue("12"));
    QCOMPARE(read("outputPdfPassword").toText(), QString("pw"));
    // Here the file exists and only the name is missing; that too reads as an empty value and not
    // as an error.
    QCOMPARE(read("watermarkY"), SettingValue());
}

void TestRegistryAccess::missingFileReadsEmptyAndCreatesNothing()
{
    // Reading must be free of side effects: after asking for every name, neither the settings
    // folder nor the data folder may have appeared.
    for (const QString &name : ValueNames)
        QCOMPARE(read(name), SettingValue(""));
    QVERIFY(!QFileInfo::exists(m_configHome));
    QVERIFY(!QFileInfo::exists(m_dataHome));

    // The first write creates the missing folders.
    write("Language", rdString, SettingValue("English"));
    QVERIFY(QFileInfo::exists(settingsFilePath()));
    QCOMPARE(read("Language").toText(), QString("English"));
    QVERIFY(!QFileInfo::exists(m_dataHome)); // no key is made for plain values
}

void TestRegistryAccess::malformedFileReadsEmptyUntilNextWrite_data()
{
    // The second column tells whether the next write must keep the old file. Only content that is
    // empty or all blanks may be dropped.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("keepsAside");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("blanks only") << QByteArray(" \n\t\r\n") << false;
    QTest::newRow("not JSON") << QByteArray("Language=English\n") << true;
    QTest::newRow("cut short") << QByteArray(R"({"Language": {"kind": "string", "data": "Eng)") << true;
    // This is valid JSON, but the top level is an array where the store needs an object, so it
    // counts as malformed.
    QTest::newRow("array") << QByteArray(R"([{"kind": "string", "data": "English"}])") << true;
    // The length must be given because the first byte is NUL; without it the array would be empty
    // and the row would repeat the first one.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe{\x01", 5) << true;
    // The object itself is complete and would parse alone. One byte after it is enough to make the
    // whole file unreadable.
    QTest::newRow("stray byte after the object")
        << QByteArray(R"({"Language": {"kind": "string", "data": "German"}}x)") << true;
}

// A file that cannot be understood reads as empty, and the next write keeps
// it aside rather than writing over it; an empty one holds nothing to keep.
void TestRegistryAccess::malformedFileReadsEmptyUntilNextWrite()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keepsAside);
    setFileContent(settingsFilePath(), content);

    for (const QString &name : ValueNames)
        QCOMPARE(read(name), SettingValue(""));
    // Reading leaves a malformed file as it is; only a write may move it.
    QCOMPARE(fileContent(settingsFilePath()), content);

    write("watermarkY", rdString, SettingValue("7"));
    QCOMPARE(read("watermarkY").toText(), QString("7"));
    // Nothing is salvaged from the old content: even the rows whose text mentions Language start
    // over with only the value just written.
    QCOMPARE(read("Language"), SettingValue(""));

    const QStringList aside = keptAside();
    QCOMPARE(aside.size(), keepsAside ? 1 : 0);
    if (keepsAside) {
        // The name carries eight digits, a hyphen and six digits after the fixed part. The bytes
        // under that name must equal the old content exactly, so the user can still recover it.
        QVERIFY2(QRegularExpression("^Folidex\\.conf\\.unreadable-\\d{8}-\\d{6}$").match(aside.first()).hasMatch(),
                 qPrintable(aside.first()));
        QCOMPARE(fileContent(QFileInfo(settingsFilePath()).path() + "/" + aside.first()), content);
    }
}

void TestRegistryAccess::unreadableFileIsKeptAsideAtStart_data()
{
    // The tail is appended to good settings. The reason is only the start of the expected text, as
    // the byte number depends on the length of the file; an empty reason accepts any wording.
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stray byte") << QByteArray("x") << "garbage at the end of the document at byte ";
    QTest::newRow("second closing brace") << QByteArray("\n}\n") << "garbage at the end of the document at byte ";
    // The explicit length keeps the NUL as a byte of content; without it the tail would be empty
    // and the file would be good.
    QTest::newRow("NUL byte") << QByteArray("\0", 1) << "garbage at the end of the document at byte ";
    QTest::newRow("cut short") << QByteArray("-") << "";
}

void TestRegistryAccess::unreadableFileIsKeptAsideAtStart()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, reason);
    QByteArray content = goodSettings();
    // The row is recognised by its name, so renaming it in the table would leave the file whole.
    // Dropping half the bytes, 150 of 301 for instance, takes the closing brace away.
    if (QTest::currentDataTag() == QByteArray("cut short"))
        content.chop(content.size() / 2);
    content += tail;
    setFileContent(settingsFilePath(), content);

    // The check at start moves the file itself, without waiting for a write, and returns the
    // message for the user. An empty string means there was nothing to report.
    const QString message = setAsideUnreadableSettings();
    const QStringList aside = keptAside();
    QCOMPARE(aside.size(), 1);
    const QString asidePath = QFileInfo(settingsFilePath()).path() + "/" + aside.first();
    QVERIFY2(message.startsWith("The settings file " + settingsFilePath() + " could not be read: " + reason),
             qPrintable(message));
    QVERIFY2(message.endsWith(". It was kept as " + asidePath + ", and the program starts with default settings"),
             qPrintable(message));
    QCOMPARE(fileContent(asidePath), content);
    // The unreadable file was moved, not copied, so the program starts as if it had no settings
    // file at all.
    QVERIFY(!QFileInfo::exists(settingsFilePath()));

    // The start goes on with defaults; the next start finds nothing wrong.
    for (const QString &name : ValueNames)
        QCOMPARE(read(name), SettingValue(""));
    write("Language", rdString, SettingValue("English"));
    // A second start after a good write must stay silent and leave the first kept file alone, so
    // files do not pile up with each start.
    QCOMPARE(setAsideUnreadableSettings(), QString());
    QCOMPARE(keptAside(), aside);
    QCOMPARE(fileContent(asidePath), content);
}

void TestRegistryAccess::trailingBlanksStillRead()
{
    // White space after the object is legal JSON. This is the counterpart of the stray byte: the
    // file must load, keep its bytes through the start check and not be moved aside by the next
    // write.
    const QByteArray content = goodSettings() + " \n\t\r\n\n";
    setFileContent(settingsFilePath(), content);
    QCOMPARE(setAsideUnreadableSettings(), QString());
    QCOMPARE(read("Language").toText(), QString("German"));
    QCOMPARE(read("outputPdfPassword").toText(), QString("kept secret"));
    QCOMPARE(fileContent(settingsFilePath()), content);
    write("watermarkX", rdString, SettingValue("5"));
    QCOMPARE(read("watermarkPath").toText(), QString("/w/mark.png"));
    QCOMPARE(keptAside(), QStringList());
}

void TestRegistryAccess::specialFilesAreRefusedWithoutWaiting_data()
{
    // Expected texts hold %1 for the settings file and %2 for the key file. The real paths cannot
    // stand here because the table is filled once, before init has made the folder of the row.
    QTest::addColumn<QString>("fifo"); // settings, lock or key
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // on standard output, or the start of the error

    QTest::newRow("settings file: read") << "settings"
                                         << "read" << 0 << "|";
    QTest::newRow("settings file: write") << "settings"
                                          << "write" << 3 << "Cannot write the settings file %1: Not a regular file";
    // The text stops before the time stamp, which differs from run to run; the test compares only
    // the beginning.
    QTest::newRow("settings file: start")
        << "settings"
        << "set-aside" << 0
        << "The settings file %1 could not be read: Not a regular file. It was kept as %1.unreadable-";
    QTest::newRow("lock file: write") << "lock"
                                      << "write" << 3
                                      << "Cannot write the settings file %1: its lock file %1.lock: Not a regular file";
    // The start check is expected to succeed without a word here: the settings are good, and a
    // FIFO in place of the lock file only stops writes.
    QTest::newRow("lock file: start") << "lock"
                                      << "set-aside" << 0 << "";
    // Only the protected value depends on the key file, so the plain one must still be read.
    QTest::newRow("key file: read") << "key"
                                    << "read" << 0 << "German|";
    QTest::newRow("key file: write") << "key"
                                     << "write-password" << 3
                                     << "Cannot use the protection key file %2: Not a regular file";
    QTest::newRow("key file: start")
        << "key"
        << "set-aside" << 0
        << "The protection key file %2 is not a regular file: the stored output password cannot be read";
}

// A FIFO (here for every kind of special file) in place of one of the
// store's files is refused at once: a reader would wait for a writer for ever.
void TestRegistryAccess::specialFilesAreRefusedWithoutWaiting()
{
    QFETCH(QString, fifo);
    QFETCH(QString, operation);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    // Done before the FIFO is placed, so that the other files of the store are in order and only
    // the replaced one can cause the result.
    goodSettings();
    if (fifo == "settings") {
        QVERIFY(QFile::remove(settingsFilePath()));
        makeFifo(settingsFilePath());
    } else if (fifo == "lock") {
        makeFifo(settingsFilePath() + ".lock");
    } else {
        QVERIFY(QFile::remove(protectionKeyPath()));
        makeFifo(protectionKeyPath());
    }

    QProcess child;
    // The operation runs in another process because a blocked open in this one could not be
    // interrupted. After 60 seconds the child is killed and the row fails, while the other rows
    // still run.
    child.start(QCoreApplication::applicationFilePath(), {"--operation", operation});
    const bool finished = child.waitForFinished(60000);
    if (!finished) {
        // The killed child is waited for before the failing check below leaves the function, so
        // that no QProcess is destroyed while its process still runs.
        child.kill();
        child.waitForFinished();
    }
    QVERIFY2(finished, "the store waited on the FIFO");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    QVERIFY2(child.exitCode() == exitCode, qPrintable(err));
    const QString expected = QString(output).replace("%1", settingsFilePath()).replace("%2", protectionKeyPath());
    // A successful operation reports on standard output, a failed one through main on standard
    // error.
    const QString got = exitCode == 0 ? out : err;
    // Every text starts with the empty string, so an empty expectation needs its own test that
    // nothing at all was printed.
    QVERIFY2(expected.isEmpty() ? got.isEmpty() : got.startsWith(expected), qPrintable(got));

    if (operation == "set-aside" && fifo == "settings") {
        // Moved aside, the FIFO leaves room for a new file.
        QCOMPARE(keptAside().size(), 1);
        QVERIFY(!QFileInfo::exists(settingsFilePath()));
        write("Language", rdString, SettingValue("English"));
        QCOMPARE(read("Language").toText(), QString("English"));
    }
}
void TestRegistryAccess::unreadableFileReadsEmpty()
{
    // A folder where the file should be cannot be read, nor replaced.
    QVERIFY(QDir().mkpath(settingsFilePath()));
    // The folder must be treated like any unreadable file when reading, but a write has to raise
    // and leave the folder where it is.
    QCOMPARE(read("Language"), SettingValue(""));
    QVERIFY_THROWS_EXCEPTION(RegistryError, write("Language", rdString, SettingValue("English")));
    QVERIFY(QFileInfo(settingsFilePath()).isDir());

    // The superuser can read a file with no permission bits, so the last part would prove nothing
    // there.
    if (::geteuid() == 0)
        QSKIP("File modes do not keep the superuser out");
    QVERIFY(QDir().rmdir(settingsFilePath()));
    write("Language", rdString, SettingValue("English"));
    // With every permission bit gone the stored "English" can no longer be read, and the answer is
    // an empty value, not an exception.
    QVERIFY(QFile::setPermissions(settingsFilePath(), QFileDevice::Permissions()));
    QCOMPARE(read("Language"), SettingValue(""));
}

void TestRegistryAccess::otherKindsReadAsEmptyText_data()
{
    QTest::addColumn<QByteArray>("entry");
    // Each row is one damaged or foreign entry in an otherwise good file. All of them must read as
    // empty text, whatever their stated kind.
    QTest::newRow("multi-string") << QByteArray(R"({"kind": "multiString", "data": ["a", "b"]})");
    QTest::newRow("no kind") << QByteArray(R"({"data": "English"})");
    QTest::newRow("not an object") << QByteArray(R"("English")");
    QTest::newRow("text without data") << QByteArray(R"({"kind": "string"})");
    QTest::newRow("integer as text") << QByteArray(R"({"kind": "integer", "data": "50"})");
    QTest::newRow("fraction") << QByteArray(R"({"kind": "integer", "data": 1.5})");
    // The number is 2 to the power of 32; cut down to 32 bits it would become 0, so a read that
    // did not check the range would return a wrong number instead of nothing.
    QTest::newRow("beyond 32 bits") << QByteArray(R"({"kind": "integer", "data": 4294967296})");
    QTest::newRow("binary not base64") << QByteArray(R"({"kind": "binary", "data": "#not base64#"})");
    // Four base64 characters give only three bytes, so the text decodes well but is no complete
    // protected block.
    QTest::newRow("binary too short") << QByteArray(R"({"kind": "binary", "data": "AQID"})");
    QTest::newRow("binary in the clear") << QByteArray(R"({"kind": "binary", "data": "c2VjcmV0"})");
}

void TestRegistryAccess::otherKindsReadAsEmptyText()
{
    QFETCH(QByteArray, entry);
    // Give the binary rows a key, so that only the block itself is at fault.
    write("watermarkY", rdBinary, SettingValue("y"));
    QJsonObject values = QJsonDocument::fromJson(fileContent(settingsFilePath())).object();
    // The brackets are needed because a JSON document has an object or an array at the top; the
    // bare string of one row could not be parsed by itself.
    values.insert("watermarkX", QJsonDocument::fromJson("[" + entry + "]").array().first());
    values.insert("Language", QJsonObject{{"kind", "string"}, {"data", "Italian"}});
    setFileContent(settingsFilePath(), QJsonDocument(values).toJson());

    QCOMPARE(read("watermarkX"), SettingValue(""));
    // One bad entry must not spoil its neighbours: a plain and a protected value in the same file
    // still read.
    QCOMPARE(read("Language").toText(), QString("Italian"));
    QCOMPARE(read("watermarkY").toText(), QString("y"));
}

void TestRegistryAccess::protectedValueNeedsTheSameKey()
{
    write("outputPdfPassword", rdBinary, SettingValue("top secret"));
    QCOMPARE(read("outputPdfPassword").toText(), QString("top secret"));
    const QString keyPath = protectionKeyPath();
    const QByteArray key = fileContent(keyPath);
    QCOMPARE(key.size(), 32);

    // Another user: the same settings file, another data folder and key.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("other")));
    // Both values now sit in one settings file, each protected with a different key. Under either
    // data folder only the value written with its key may be read, the other reads empty.
    write("watermarkPath", rdBinary, SettingValue("other user's"));
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));
    QCOMPARE(read("watermarkPath").toText(), QString("other user's"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    QCOMPARE(read("watermarkPath"), SettingValue(""));
    QCOMPARE(read("outputPdfPassword").toText(), QString("top secret"));

    // A damaged block.
    const QByteArray good = fileContent(settingsFilePath());
    QJsonObject values = QJsonDocument::fromJson(good).object();
    QJsonObject entry = values.value("outputPdfPassword").toObject();
    QByteArray block = QByteArray::fromBase64(entry.value("data").toString().toLatin1());
    // Turning a single bit of the last byte must make the whole value unreadable instead of giving
    // back slightly wrong text.
    block[block.size() - 1] = char(block.at(block.size() - 1) ^ 1);
    entry.insert("data", QString::fromLatin1(block.toBase64()));
    values.insert("outputPdfPassword", entry);
    setFileContent(settingsFilePath(), QJsonDocument(values).toJson());
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));
    // Puts back the exact bytes, so that the next steps fail because of the key alone and not
    // because of the damaged block.
    setFileContent(settingsFilePath(), good);

    // The key gone: reading reads empty and makes no new key.
    QVERIFY(QFile::remove(keyPath));
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));
    // A key made while reading would be of no use for the old block, so only a write may create
    // one.
    QVERIFY(!QFileInfo::exists(keyPath));

    // Another key in its place.
    QByteArray otherKey = key;
    // The change keeps the length of 32 bytes and surely differs in the first byte, so the key
    // looks proper but is the wrong one.
    otherKey[0] = char(otherKey.at(0) ^ 0x55);
    setFileContent(keyPath, otherKey);
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));
    setFileContent(keyPath, key);
    // Failed reads must have changed nothing: with the old key back, the old block opens again.
    QCOMPARE(read("outputPdfPassword").toText(), QString("top secret"));
}

void TestRegistryAccess::protectedValueIsNotInTheClear()
{
    const QString password = "Pa55wordInTheClear";
    write("outputPdfPassword", rdBinary, SettingValue(password));
    write("outputPdfPassword", rdBinary, SettingValue(password)); // a fresh block each time

    const QByteArray content = fileContent(settingsFilePath());
    QVERIFY(!content.isEmpty());
    QVERIFY(!content.contains(password.toUtf8()));
    // The password is also searched for in the form QString holds it, two bytes per character: 18
    // characters make 36 bytes.
    const QByteArray utf16(reinterpret_cast<const char *>(password.utf16()), password.size() * 2);
    QVERIFY(!content.contains(utf16));
    const QByteArray block = QByteArray::fromBase64(QJsonDocument::fromJson(content)
                                                        .object()
                                                        .value("outputPdfPassword")
                                                        .toObject()
                                                        .value("data")
                                                        .toString()
                                                        .toLatin1());
    // The block must be longer than the 36 bytes of the UTF-16 text it protects.
    QVERIFY(block.size() > utf16.size());
    QVERIFY(!block.contains(utf16));
    // The key must not lie beside the data it protects. A missing key file would fail here as
    // well, since every array contains the empty one.
    QVERIFY(!content.contains(fileContent(protectionKeyPath()).toBase64()));
}

void TestRegistryAccess::keyFileIsPrivate()
{
    // With no mask, the private mode must come from the store itself; a strict mask of the user
    // could otherwise hide a key file created too openly. The mask belongs to the whole process,
    // so it is restored right after the write.
    const mode_t oldMask = ::umask(0);
    write("outputPdfPassword", rdBinary, SettingValue("pw"));
    ::umask(oldMask);

    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(protectionKeyPath()).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    // The mask 07777 takes in the set-user, set-group and sticky bits besides the permissions, so
    // none of those may be set either.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_size, off_t(32));
    // No temporary copy is left beside it.
    QCOMPARE(QDir(QFileInfo(protectionKeyPath()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"protection.key"}));

    // Writing again keeps the key.
    const QByteArray key = fileContent(protectionKeyPath());
    // A new key on each write would make every value protected earlier unreadable.
    write("outputPdfPassword", rdBinary, SettingValue("pw2"));
    QCOMPARE(fileContent(protectionKeyPath()), key);
}

void TestRegistryAccess::failedWriteRaisesTheSystemMessage()
{
    write("Language", rdString, SettingValue("English"));
    // Kept to show at the end that none of the failed writes changed the stored settings.
    const QByteArray before = fileContent(settingsFilePath());

    // A file where the settings folder should be.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath("blocked")));
    // The store needs Vorteka to be a folder. With a regular file of that name, any path through
    // it fails with ENOTDIR, whose system text must reach the user together with the path.
    setFileContent(m_home->filePath("blocked/Vorteka"), "a file");
    try {
        write("Language", rdString, SettingValue("German"));
        QFAIL("no error raised");
    } catch (const RegistryError &error) {
        QVERIFY2(error.message().contains(qt_error_string(ENOTDIR)), qPrintable(error.message()));
        QVERIFY2(error.message().contains(m_home->filePath("blocked")), qPrintable(error.message()));
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome));

    // The protection key cannot be made.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("blocked")));
    // The same blocked folder now stands for the data home, so the key file cannot be made. The
    // write must raise before the settings file is changed.
    QVERIFY_THROWS_EXCEPTION(RegistryError, write("outputPdfPassword", rdBinary, SettingValue("pw")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    QCOMPARE(fileContent(settingsFilePath()), before);

    if (::geteuid() == 0)
        QSKIP("File modes do not keep the superuser out");
    const QString folder = QFileInfo(settingsFilePath()).path();
    // The folder can be entered and listed but nothing can be created or renamed in it. The
    // settings file itself stays writable, yet the write is still expected to fail with EACCES.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    try {
        write("Language", rdString, SettingValue("German"));
        QFAIL("no error raised");
    } catch (const RegistryError &error) {
        QVERIFY2(error.message().contains(qt_error_string(EACCES)), qPrintable(error.message()));
    }
    // Restored before the last reads, so that they run against an ordinary folder again.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(fileContent(settingsFilePath()), before);
    QCOMPARE(read("Language").toText(), QString("English"));
}

void TestRegistryAccess::unwritableValuesRaiseAndStoreNothing_data()
{
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<TRegDataType>("kind");
    QTest::addColumn<SettingValue>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown kind") << FolidexKey << rdUnknown << SettingValue("x")
                                  << "The configuration registry key could not be written.";
    QTest::newRow("integer from letters")
        << FolidexKey << rdInteger << SettingValue("abc") << "'abc' is not a valid integer value";
    // Blanks around a number are not trimmed: " 5" is refused although "5" would be a valid
    // integer.
    QTest::newRow("integer from blank text")
        << FolidexKey << rdInteger << SettingValue(" 5") << "' 5' is not a valid integer value";
    // One more than the largest 32-bit integer, so it must be refused and not wrapped to a
    // negative number.
    QTest::newRow("integer too large") << FolidexKey << rdInteger << SettingValue("2147483648")
                                       << "'2147483648' is not a valid integer value";
    QTest::newRow("another key") << "Software\\Other\\Program" << rdString << SettingValue("x")
                                 << "Cannot write the settings key Software\\Other\\Program";
}

void TestRegistryAccess::unwritableValuesRaiseAndStoreNothing()
{
    QFETCH(QString, subKey);
    QFETCH(TRegDataType, kind);
    QFETCH(SettingValue, value);
    QFETCH(QString, message);

    try {
        // Called directly and not through the write helper because the key varies by row.
        RegWriteValue(RegRoot::CurrentUser, subKey, "watermarkX", kind, value);
        QFAIL("no error raised");
    } catch (const RegistryError &error) {
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
    // The refusal must come before any folder is created. Reading is milder than writing: for the
    // foreign key it gives an empty value and does not raise.
    QVERIFY(!QFileInfo::exists(m_configHome));
    QCOMPARE(RegReadValue(RegRoot::CurrentUser, subKey, "watermarkX"), SettingValue(""));
}

void TestRegistryAccess::concurrentWritersKeepEachOthersValues()
{
    // Three writers with one password and 40 texts each leave 123 values in one file.
    constexpr int Count = 40;
    QProcess writers[3];
    const QStringList prefixes = {"a", "b", "c"};
    // All three are started before the first is waited for, so that their writes overlap. Each
    // write must keep the values the others have just stored, and a lost one would show as an
    // empty read below.
    for (int i = 0; i < 3; ++i)
        writers[i].start(QCoreApplication::applicationFilePath(), {"--writer", prefixes.at(i), QString::number(Count)});
    for (QProcess &writer : writers) {
        QVERIFY(writer.waitForFinished(120000));
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }

    for (const QString &prefix : prefixes) {
        QCOMPARE(read(prefix + "Password").toText(), prefix + " secret");
        for (int i = 0; i < Count; ++i)
            QCOMPARE(read(prefix + QString::number(i)).toText(), prefix + " value " + QString::number(i));
    }
    // The lock file must be gone once the last writer has ended.
    QVERIFY(!QFileInfo::exists(settingsFilePath() + ".lock"));
}

void TestRegistryAccess::appVersionIsTheBuildVersion()
{
    const QString version = GetAppVersion();
    QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(version).hasMatch());
    QCOMPARE(version, QString(FOLIDEX_VERSION));

    // Filled with nines beforehand so that a number the call leaves unset would show up as a wrong
    // version.
    std::uint16_t numbers[4] = {9, 9, 9, 9};
    GetExeVersionInfo(numbers[0], numbers[1], numbers[2], numbers[3]);
    QCOMPARE(QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]), version);
}

// Without the special arguments this is an ordinary Qt Test program, and its arguments go on to
// qExec. The argument counts must match exactly, so the calls in the tests and these conditions
// have to change together.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--operation") == 0) {
        // An exception that left main would end the child abnormally, while the tests expect a
        // normal exit. Here it becomes exit code 3 with the message on standard error, which the
        // parent compares.
        try {
            return runOperation(QString::fromLocal8Bit(argv[2]));
        } catch (const std::exception &error) {
            fprintf(stderr, "%s\n", error.what());
            return 3;
        }
    }
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0) {
        try {
            // Text that is not a number gives 0, so such a writer would store only its password.
            return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
        } catch (const std::exception &error) {
            fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    TestRegistryAccess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registryaccess.moc"
