// The registry back end of the settings store, on Windows (or wine), against
// the real registry: the program's key lies under a scratch key that stands in
// for HKEY_CURRENT_USER in this process (TestStore).

#include "TestStore.h"

#include "settings/RegistryAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>
#include <dpapi.h>

#include <string>
#include <vector>

using namespace RegistryAccess;

// Declaring the metatypes lets these two types travel through addColumn and QFETCH as columns of a
// data table.
Q_DECLARE_METATYPE(RegistryAccess::TRegDataType)
Q_DECLARE_METATYPE(RegistryAccess::SettingValue)

namespace {

// The wide form of the path given to the store's own functions, so the raw Win32 helpers below
// reach the same key.
const std::wstring ProgramKey = FolidexKey.toStdWString();

SettingValue read(const QString &name)
{
    return RegReadValue(RegRoot::CurrentUser, FolidexKey, name);
}

void write(const QString &name, TRegDataType kind, const SettingValue &value)
{
    RegWriteValue(RegRoot::CurrentUser, FolidexKey, name, kind, value);
}

struct RawValue
{
    bool found = false;
    DWORD type = 0;
    QByteArray data;
};

// Reads the value straight from Windows, past the store, so a test can see the stored type and
// bytes. A missing key or value leaves found false, which keeps it apart from a value that exists
// with no data.
RawValue rawValue(const QString &name)
{
    RawValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProgramKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    const std::wstring valueName = name.toStdWString();
    // The first query passes no buffer and yields only the type and the size in bytes; the second
    // fills a buffer of that size.
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(qsizetype(size));
        value.found = RegQueryValueExW(key, valueName.c_str(), nullptr, &value.type,
                                       reinterpret_cast<BYTE *>(value.data.data()), &size)
            == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return value;
}

// Stores a value of any type by hand, creating the key.
void setRaw(const QString &name, DWORD type, const QByteArray &data)
{
    HKEY key = nullptr;
    // RegCreateKeyExW opens the key if it is already there, so a test can call this repeatedly to
    // replace one value.
    QCOMPARE(
        RegCreateKeyExW(HKEY_CURRENT_USER, ProgramKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The bytes go in exactly as given and the size counts bytes, so a caller storing REG_SZ has
    // to include the terminating NUL itself.
    QCOMPARE(RegSetValueExW(key, name.toStdWString().c_str(), 0, type, reinterpret_cast<const BYTE *>(data.constData()),
                            DWORD(data.size())),
             ERROR_SUCCESS);
    RegCloseKey(key);
}

bool keyExists(const wchar_t *path)
{
    HKEY key = nullptr;
    const bool opened = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (opened)
        RegCloseKey(key);
    return opened;
}

// QString::size() counts UTF-16 code units, hence two bytes for each; a character beyond the BMP
// counts as two units and gives four bytes. With the NUL, "ab" becomes 6 bytes, the form in which
// registry strings are stored.
QByteArray utf16(const QString &text, bool withNul)
{
    QByteArray bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    if (withNul)
        bytes.append(2, '\0');
    return bytes;
}

// Builds the expected error text at run time, because Windows words it in the system's language.
// With ALLOCATE_BUFFER the function writes a pointer into buffer, hence the cast, and LocalFree
// must release it. Trimming drops the line break that ends system messages. An unknown code leaves
// buffer null and gives an empty string.
QString systemMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString message = buffer ? QString::fromWCharArray(buffer).trimmed() : QString();
    LocalFree(buffer);
    return message;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and, for the tests with a _data()
// function, around each row, so no case sees values that another wrote.
class TestRegistryWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachKindRoundTrips_data();
    void eachKindRoundTrips();
    void storedAsTheRegistryTypes();
    void protectedPasswordRoundTrips_data();
    void protectedPasswordRoundTrips();
    void protectedBlockIsForThisUserOnly();
    void plainTextPasswordIsAccepted();
    void otherTypesReadAsEmptyText_data();
    void otherTypesReadAsEmptyText();
    void readingCreatesNothingAndWritingCreatesTheKey();
    void valueNamesIgnoreLetterCase();
    void unknownKindIsRefusedWithTheSystemMessage();
    void failedWriteRaisesTheSystemMessage();
    void appVersionIsTheFileVersion();

private:
    // Holds the config and data directories of the current test; resetting it deletes them from
    // disk.
    std::unique_ptr<QTemporaryDir> m_home;
};

// Checks the parent key, not just the program's key, so a leftover from any level of the path is
// noticed. If the check fails, Qt Test skips the test function.
void TestRegistryWindows::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    TestStore::useFresh(m_home->filePath("config"), m_home->filePath("data"));
    QVERIFY(!keyExists(L"Software\\Vorteka"));
}

void TestRegistryWindows::cleanup()
{
    m_home.reset();
}

// The written and the expected value are separate columns because some rows are converted on the
// way: by kind, or by cutting the text at a NUL.
void TestRegistryWindows::eachKindRoundTrips_data()
{
    QTest::addColumn<TRegDataType>("kind");
    QTest::addColumn<SettingValue>("written");
    QTest::addColumn<SettingValue>("expected");

    // The four escaped bytes are one character beyond the BMP, so the text also covers a surrogate
    // pair in UTF-16.
    const QString world = QString::fromUtf8("Ελληνικά, 日本語, Grüße \xF0\x9F\x94\x92");
    QTest::newRow("string") << rdString << SettingValue("English") << SettingValue("English");
    QTest::newRow("empty string") << rdString << SettingValue("") << SettingValue("");
    QTest::newRow("string outside the code page") << rdString << SettingValue(world) << SettingValue(world);
    // The NUL is joined on as a QChar, since a C string literal would already end there. Only the
    // two characters before it come back.
    QTest::newRow("string ends at NUL") << rdString << SettingValue(QString("ab") + QChar(0) + "cd")
                                        << SettingValue("ab");
    // The kind decides what is stored, not the type of the value given: -7 written as rdString
    // returns as text, while "120" written as rdInteger further down returns as a number.
    QTest::newRow("integer written as string") << rdString << SettingValue(-7) << SettingValue("-7");
    QTest::newRow("expand string, not expanded")
        << rdExpandString << SettingValue("%USERPROFILE%\\mark.png") << SettingValue("%USERPROFILE%\\mark.png");
    QTest::newRow("integer") << rdInteger << SettingValue(50) << SettingValue(50);
    QTest::newRow("negative integer") << rdInteger << SettingValue(-1) << SettingValue(-1);
    // REG_DWORD holds 32 bits without a sign of their own, so the two limits show that the sign
    // survives the trip.
    QTest::newRow("smallest integer") << rdInteger << SettingValue(INT32_MIN) << SettingValue(INT32_MIN);
    QTest::newRow("largest integer") << rdInteger << SettingValue(INT32_MAX) << SettingValue(INT32_MAX);
    QTest::newRow("integer given as text") << rdInteger << SettingValue("120") << SettingValue(120);
    QTest::newRow("binary") << rdBinary << SettingValue("s3cret") << SettingValue("s3cret");
    QTest::newRow("binary outside the code page") << rdBinary << SettingValue(world) << SettingValue(world);
    QTest::newRow("empty binary") << rdBinary << SettingValue("") << SettingValue("");
}

// Reads back by both routes, as a SettingValue and through readSettingText, which must give the
// same text as the expected value's toText().
void TestRegistryWindows::eachKindRoundTrips()
{
    QFETCH(TRegDataType, kind);
    QFETCH(SettingValue, written);
    QFETCH(SettingValue, expected);
    write("watermarkX", kind, written);
    QCOMPARE(read("watermarkX"), expected);
    QCOMPARE(readSettingText("watermarkX"), expected.toText());
}

// What lies in the registry is what another program (regedit, an older copy)
// reads there.
void TestRegistryWindows::storedAsTheRegistryTypes()
{
    write("Language", rdString, SettingValue(QString::fromUtf8("Ελληνικά")));
    RawValue raw = rawValue("Language");
    QVERIFY(raw.found);
    QCOMPARE(raw.type, DWORD(REG_SZ));
    QCOMPARE(raw.data, utf16(QString::fromUtf8("Ελληνικά"), true));

    write("watermarkPath", rdExpandString, SettingValue("%TEMP%\\a.png"));
    raw = rawValue("watermarkPath");
    QCOMPARE(raw.type, DWORD(REG_EXPAND_SZ));
    // The terminating NUL is part of the data: 12 characters and the NUL make 26 bytes. The
    // variable name must lie there unexpanded.
    QCOMPARE(raw.data, utf16("%TEMP%\\a.png", true));

    write("watermarkY", rdInteger, SettingValue(-2));
    raw = rawValue("watermarkY");
    QCOMPARE(raw.type, DWORD(REG_DWORD));
    // -2 in 32-bit two's complement is 0xFFFFFFFE, stored with the lowest byte first.
    QCOMPARE(raw.data, QByteArray("\xfe\xff\xff\xff", 4));

    write("outputPdfPassword", rdBinary, SettingValue("pw"));
    raw = rawValue("outputPdfPassword");
    QCOMPARE(raw.type, DWORD(REG_BINARY));
}

void TestRegistryWindows::protectedPasswordRoundTrips_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("ASCII") << QString("correct horse");
    QTest::newRow("Greek") << QString::fromUtf8("κωδικός πρόσβασης");
    // Two CJK characters, a space and a surrogate pair: five code units, so ten bytes of plain
    // text under the protection.
    QTest::newRow("CJK and beyond the BMP") << QString::fromUtf8("密码 \xF0\x9F\x94\x91");
}

// The block is CryptProtectData's, for this user, over the password's UTF-16
// code units without a NUL; the password is nowhere in the clear.
void TestRegistryWindows::protectedPasswordRoundTrips()
{
    QFETCH(QString, password);
    write("outputPdfPassword", rdBinary, SettingValue(password));
    QCOMPARE(readSettingText("outputPdfPassword"), password);

    const RawValue raw = rawValue("outputPdfPassword");
    QCOMPARE(raw.type, DWORD(REG_BINARY));
    const QByteArray plain = utf16(password, false);
    // Searched for in UTF-16 and in UTF-8, as a copy in either encoding would expose the password;
    // TestStore's bytes are searched as well, beyond this one value.
    QVERIFY(!raw.data.contains(plain));
    QVERIFY(!raw.data.contains(password.toUtf8()));
    QVERIFY(!TestStore::allBytes().contains(plain));

    DATA_BLOB in{DWORD(raw.data.size()), reinterpret_cast<BYTE *>(const_cast<char *>(raw.data.constData()))};
    DATA_BLOB out{};
    // Unprotecting with no extra entropy succeeds only if the store added none, so this pins the
    // block format as well as the text. UI_FORBIDDEN makes the call fail instead of showing a
    // prompt.
    QVERIFY(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    // The comparison covers the exact length, so a NUL stored after the password would fail it.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData)), plain);
    LocalFree(out.pbData);

    // Written again, the block differs (fresh randomness) and reads the same.
    write("outputPdfPassword", rdBinary, SettingValue(password));
    QVERIFY(rawValue("outputPdfPassword").data != raw.data);
    QCOMPARE(readSettingText("outputPdfPassword"), password);
}

// Puts one altered block after another in place by hand and reads each through the store. The
// genuine block goes back last, showing that the empty results came from the contents and that a
// failed read leaves nothing behind.
void TestRegistryWindows::protectedBlockIsForThisUserOnly()
{
    write("outputPdfPassword", rdBinary, SettingValue("mine"));
    QByteArray block = rawValue("outputPdfPassword").data;

    // A damaged block (its signature at the end), one protected with another
    // secret (as another program's would be), a cut one and plain bytes: none
    // unprotects, each reads as empty text.
    QByteArray damaged = block;
    // XOR with a non-zero constant changes the byte whatever it was. Writing to damaged detaches
    // it from block, which stays intact for the later steps.
    damaged[damaged.size() - 1] = char(damaged.back() ^ 0x5a);
    setRaw("outputPdfPassword", REG_BINARY, damaged);
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));

    const QByteArray plain = utf16("mine", false);
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()))};
    char extra[] = "another program";
    DATA_BLOB entropy{sizeof extra, reinterpret_cast<BYTE *>(extra)};
    DATA_BLOB sealed{};
    // Same user and same plain text as the store's own block, so the entropy is what must make the
    // store's read fail.
    QVERIFY(CryptProtectData(&in, L"other", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed));
    setRaw("outputPdfPassword", REG_BINARY,
           QByteArray(reinterpret_cast<const char *>(sealed.pbData), qsizetype(sealed.cbData)));
    LocalFree(sealed.pbData);
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));

    setRaw("outputPdfPassword", REG_BINARY, block.left(block.size() / 2));
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));
    setRaw("outputPdfPassword", REG_BINARY, plain);
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));
    setRaw("outputPdfPassword", REG_BINARY, QByteArray());
    QCOMPARE(read("outputPdfPassword"), SettingValue(""));

    setRaw("outputPdfPassword", REG_BINARY, block);
    QCOMPARE(read("outputPdfPassword"), SettingValue("mine"));
}

// How a password is read follows from the type found in the registry: REG_SZ is taken as it
// stands. Writing it again as rdBinary replaces that value with a REG_BINARY one, and the text
// read stays the same.
void TestRegistryWindows::plainTextPasswordIsAccepted()
{
    setRaw("outputPdfPassword", REG_SZ, utf16("plain start", true));
    QCOMPARE(readSettingText("outputPdfPassword"), QString("plain start"));
    write("outputPdfPassword", rdBinary, SettingValue("plain start"));
    QCOMPARE(rawValue("outputPdfPassword").type, DWORD(REG_BINARY));
    QCOMPARE(readSettingText("outputPdfPassword"), QString("plain start"));
}

void TestRegistryWindows::otherTypesReadAsEmptyText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    // A multi-string is a run of NUL-terminated strings closed by one more NUL, here 10 bytes in
    // all.
    QTest::newRow("multi string") << int(REG_MULTI_SZ) << utf16("a", true) + utf16("b", true) + QByteArray(2, '\0');
    QTest::newRow("64-bit integer") << int(REG_QWORD) << QByteArray(8, '\1');
    QTest::newRow("big-endian integer") << int(REG_DWORD_BIG_ENDIAN) << QByteArray(4, '\1');
    QTest::newRow("no type") << int(REG_NONE) << QByteArray("x");
    // The type is one the store reads, but a REG_DWORD needs four bytes; a shorter one must count
    // as no value rather than as a number made of two bytes.
    QTest::newRow("integer of two bytes") << int(REG_DWORD) << QByteArray(2, '\1');
}

void TestRegistryWindows::otherTypesReadAsEmptyText()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    setRaw("watermarkX", DWORD(type), data);
    QCOMPARE(read("watermarkX"), SettingValue(""));
    QCOMPARE(readSettingText("watermarkX"), QString());
}

void TestRegistryWindows::readingCreatesNothingAndWritingCreatesTheKey()
{
    // The password is among the names, so its separate handling is also held to creating nothing.
    for (const char *name : {"Language", "outputPdfPassword", "watermarkPath", "watermarkX", "watermarkY"})
        QCOMPARE(readSettingText(name), QString());
    QVERIFY(!keyExists(L"Software\\Vorteka"));
    QVERIFY(!TestStore::exists());

    write("Language", rdString, SettingValue("English"));
    QVERIFY(keyExists(L"Software\\Vorteka\\Folidex"));
    QCOMPARE(readSettingText("Language"), QString("English"));
    // Another key is read as the registry holds it.
    QCOMPARE(RegReadValue(RegRoot::CurrentUser, "Software\\Vorteka", "Language"), SettingValue(""));
}

void TestRegistryWindows::valueNamesIgnoreLetterCase()
{
    write("Language", rdString, SettingValue("German"));
    QCOMPARE(readSettingText("LANGUAGE"), QString("German"));
    write("language", rdString, SettingValue("French"));
    QCOMPARE(readSettingText("Language"), QString("French"));
    // One "=" in TestStore's bytes stands for one stored value: the second spelling must have
    // overwritten the first, not added a value beside it.
    QCOMPARE(TestStore::allBytes().count("="), 1);
}

void TestRegistryWindows::unknownKindIsRefusedWithTheSystemMessage()
{
    try {
        write("watermarkX", rdUnknown, SettingValue("1"));
        // Reached only if nothing was thrown; QFAIL then records the failure and leaves the test.
        QFAIL("rdUnknown was written");
    } catch (const RegistryError &e) {
        QCOMPARE(e.message(), systemMessage(1013));
    }
    QVERIFY(!rawValue("watermarkX").found);
    // The trailing space makes the text no valid integer. It is refused before anything is stored,
    // unlike "120" in the round-trip table.
    QVERIFY_THROWS_EXCEPTION(RegistryError, write("watermarkX", rdInteger, SettingValue("12 ")));
    QVERIFY(!rawValue("watermarkX").found);
}

void TestRegistryWindows::failedWriteRaisesTheSystemMessage()
{
    const QString cause = TestStore::blockWrites(m_home->path());
    try {
        write("Language", rdString, SettingValue("English"));
        QFAIL("the write went through");
    } catch (const RegistryError &e) {
        // Windows reports this code when a lasting subkey is created under a volatile key, so the
        // write fails at creating the key, and the message has to reach the caller unchanged.
        QCOMPARE(e.message(), systemMessage(ERROR_CHILD_MUST_BE_VOLATILE));
        QVERIFY2(e.message().contains(cause), qPrintable(e.message()));
    }
    QVERIFY(!TestStore::exists());
}

// This test program carries file version 3.0.1.29 and product version
// 9.8.7.6 (see CMakeLists.txt): the file version is the one read.
void TestRegistryWindows::appVersionIsTheFileVersion()
{
    QCOMPARE(GetAppVersion(), QString("3.0.1.29"));
    std::uint16_t numbers[4] = {0, 0, 0, 0};
    // The four numbers come back through reference parameters, in the order of the dotted text: 3,
    // 0, 1, 29.
    GetExeVersionInfo(numbers[0], numbers[1], numbers[2], numbers[3]);
    QCOMPARE(numbers[0], std::uint16_t(3));
    QCOMPARE(numbers[1], std::uint16_t(0));
    QCOMPARE(numbers[2], std::uint16_t(1));
    QCOMPARE(numbers[3], std::uint16_t(29));
}

// Written out instead of using QTEST_MAIN because the order matters. isolate() runs before the
// application and the test exist, so neither can touch the user's own registry. The inner block
// destroys both before release(), and home, declared first, is deleted last.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    TestStore::isolate(home.path());
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        TestRegistryWindows test;
        result = QTest::qExec(&test, argc, argv);
    }
    TestStore::release();
    return result;
}

#include "tst_registrywindows.moc"
