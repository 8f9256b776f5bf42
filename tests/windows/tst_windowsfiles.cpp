// Files on Windows (or wine): the engine's atomic save with what Windows
// keeps of a replaced file, paths with backslashes and drive letters, and
// names outside the ANSI code page through the engine, a job, the CLI and the
// window; and the resources the program files carry.

#include "TestPdf.h"
#include "WidgetTest.h"

#include "app/window/Dialogs.h"
#include "app/window/Main.h"
#include "engine/PdfSharp.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using namespace PdfSharp;

namespace {

// Import mode, because the tests take pages out of this document and put them into new ones.
PdfDocumentPtr openPdf(const QString &path)
{
    return CoPdfReaderClass()->open(path, OpenModeImport);
}

// A new document of the given pages of source.
PdfDocumentPtr pagesOf(const PdfDocumentPtr &source, const QList<int> &pages)
{
    // Page indices count from 0, are added in the order given and may repeat: {0, 0} makes two
    // copies of the first page.
    PdfDocumentPtr out = CoPdfDocument();
    for (int page : pages)
        out->addPage(source->pages()->item(page));
    return out;
}

// Gives the engine's message when the save fails and nothing when it succeeds. Exceptions of other
// types pass through and fail the test.
std::optional<QString> saveError(const PdfDocumentPtr &document, const QString &path)
{
    try {
        document->save(path);
    } catch (const EngineError &e) {
        return e.message();
    }
    return std::nullopt;
}

// True only when the file could be opened and every byte was accepted. The file is closed on
// return, so no handle is left to disturb a later save.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// An empty result can also mean that the file could not be read, so it proves something only when
// compared with content known not to be empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of a folder, hidden and system files too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// For a missing file this is INVALID_FILE_ATTRIBUTES, which has every bit set. A check that only
// masks out expected bits would then pass, so the caller should also establish that the file
// exists.
DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
}

void setAttributes(const QString &path, DWORD attributes)
{
    // Sets the whole set of attributes, so those not named are cleared. A failing QVERIFY leaves
    // only this helper: the test is marked as failed but goes on.
    QVERIFY(SetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str(), attributes));
}

// A process made suspended, which never runs: its id and start are those of
// a process that goes on until end() or the end of the test.
class Suspended
{
public:
    Suspended()
    {
        STARTUPINFOW startup{};
        // Windows reads the size of the structure from this field, so it has to be filled in
        // before the call.
        startup.cb = sizeof startup;
        std::wstring program = QDir::toNativeSeparators(FOLIDEX_CLI_PATH).toStdWString();
        // The first thread is created suspended and nothing resumes it, so the program does no
        // work, opens no files and cannot end by itself.
        if (!CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                            &startup, &m_process))
            qFatal("cannot start %s: error %lu", FOLIDEX_CLI_PATH, GetLastError());
        // GetProcessTimes() wants all four places, though only the creation time is used.
        FILETIME created{};
        FILETIME exited{};
        FILETIME kernel{};
        FILETIME user{};
        if (!GetProcessTimes(m_process.hProcess, &created, &exited, &kernel, &user))
            qFatal("no start time: error %lu", GetLastError());
        // Only the low half is kept, as this is the part that goes into the name of a temporary.
        m_started = created.dwLowDateTime;
        // The process handle is enough to end the process later. Closing the thread's handle
        // neither resumes nor ends it.
        CloseHandle(m_process.hThread);
    }
    ~Suspended() { end(); }
    // The object owns the process and its handle; a copy would end and close them a second time.
    Suspended(const Suspended &) = delete;
    Suspended &operator=(const Suspended &) = delete;

    DWORD id() const { return m_process.dwProcessId; }
    DWORD started() const { return m_started; }
    void end()
    {
        // Makes further calls harmless: after an explicit end() the destructor finds no handle and
        // returns.
        if (!m_process.hProcess)
            return;
        TerminateProcess(m_process.hProcess, 1);
        // TerminateProcess() returns before the process is gone, so without this wait a caller
        // could still find it running. id() and started() go on answering from stored values.
        WaitForSingleObject(m_process.hProcess, INFINITE);
        CloseHandle(m_process.hProcess);
        m_process.hProcess = nullptr;
    }

private:
    PROCESS_INFORMATION m_process{};
    DWORD m_started = 0;
};

// The middle of the name of a save's temporary: the writing process's id and
// the low half of its creation time, then a random number, in hex.
QString tagOf(DWORD id, DWORD started)
{
    // Both numbers are padded to eight lower-case hex digits: the id 4660 becomes 00001234. The
    // last part is fixed here, and its letters guarantee that an upper-case copy differs.
    return QStringLiteral("%1-%2-1234abcd").arg(id, 8, 16, QLatin1Char('0')).arg(started, 8, 16, QLatin1Char('0'));
}

// Together with the process id this identifies the running process, since Windows gives the ids of
// ended processes to new ones.
DWORD startOfThisProcess()
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return created.dwLowDateTime;
}

// What a program file says about itself. Whatever cannot be read stays empty or false, so the test
// fails in its comparison and not while reading.
struct Resources
{
    QString fileVersion;
    QString productName;
    QByteArray manifest;
    bool icon = false;
};

Resources resourcesOf(const QString &path)
{
    Resources found;
    // Held in a variable because the pointer from c_str() is passed to several calls and must stay
    // valid for all of them.
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    DWORD handle = 0;
    // Zero means that the file has no version information; both version fields then stay empty.
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size != 0) {
        std::vector<BYTE> info(size);
        if (GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
            VS_FIXEDFILEINFO *fixed = nullptr;
            UINT length = 0;
            // The pointers returned by VerQueryValueW() lead into info, so the values are copied
            // to strings before the buffer goes. Each of the two numbers holds two parts of the
            // version: 0x00010002 and 0x00030000 read as 1.2.3.0.
            if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed)
                found.fileVersion = QStringLiteral("%1.%2.%3.%4")
                                        .arg(HIWORD(fixed->dwFileVersionMS))
                                        .arg(LOWORD(fixed->dwFileVersionMS))
                                        .arg(HIWORD(fixed->dwFileVersionLS))
                                        .arg(LOWORD(fixed->dwFileVersionLS));
            wchar_t *name = nullptr;
            // The name is looked up under this one language and code page only; if the file stores
            // it under another, productName stays empty.
            if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                               reinterpret_cast<void **>(&name), &length)
                && name)
                found.productName = QString::fromWCharArray(name);
        }
    }
    // Mapped as data only: none of the file's code runs and the libraries it needs are not loaded,
    // so programs and the DLL can be read alike.
    const HMODULE module =
        LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module) {
        // The manifest is the resource of type 24 with the id 1. Its memory belongs to the module,
        // so the bytes are copied before FreeLibrary() takes it away.
        if (HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
            if (HGLOBAL loaded = LoadResource(module, manifest))
                found.manifest = QByteArray(static_cast<const char *>(LockResource(loaded)),
                                            qsizetype(SizeofResource(module, manifest)));
        }
        found.icon = FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14)) != nullptr; // RT_GROUP_ICON
        FreeLibrary(module);
    }
    return found;
}

} // namespace

// Each test function, and each row of a data-driven one, runs between init() and cleanup() in a
// fresh folder. That is why the tests can compare the complete list of entries and so notice any
// temporary file left behind.
class TestWindowsFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replacedFileKeepsItsAttributes();
    void newFileGetsPlainAttributes();
    void readOnlyTargetIsRefused();
    void targetHeldOpenByAnotherProgram();
    void saveOverOwnSourceLeavesNothingBehind();
    void leftoversOfEndedRuns_data();
    void leftoversOfEndedRuns();
    void pathsWithBackslashesAndRelativePaths();
    void namesOutsideTheCodePage_data();
    void namesOutsideTheCodePage();
    void cliWithNamesOutsideTheCodePage();
    void windowWithNamesOutsideTheCodePage();
    void programFilesCarryTheirResources();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Held by pointer so that each test can have a new folder. path() may be used only between
    // init() and cleanup(), as there is no folder outside them.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWindowsFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Only entries directly in the folder are reset; a test that makes a file read-only further down
// has to undo it itself.
void TestWindowsFiles::cleanup()
{
    // Let the folder go even when a test left a file read-only.
    for (const QString &name : entries(m_dir->path()))
        SetFileAttributesW(QDir::toNativeSeparators(path(name)).toStdWString().c_str(), FILE_ATTRIBUTE_NORMAL);
    m_dir.reset();
}

void TestWindowsFiles::replacedFileKeepsItsAttributes()
{
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("src.pdf"), "S", 3));
    const QString target = TestPdf::makeNumbered(path("kept.pdf"), "OLD", 1);
    // Read-only is left out because a target with it is refused, as readOnlyTargetIsRefused()
    // checks.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    setAttributes(target, kept);
    // Makes sure that the attributes were really set; otherwise the comparison after the save
    // would prove nothing.
    QCOMPARE(attributesOf(target) & kept, kept);

    pagesOf(source, {2, 0})->save(target);
    // Labels count from 1, so indices 2 and 0 are S3 and S1. They show that the content was
    // replaced and the attributes were not merely left on an untouched file.
    QCOMPARE(TestPdf::pageLabels(target), QStringList({"S3", "S1"}));
    QCOMPARE(attributesOf(target) & kept, kept);
    // The list includes hidden files, so a temporary left by the save would show up here.
    QCOMPARE(entries(m_dir->path()), QStringList({"kept.pdf", "src.pdf"}));
}

void TestWindowsFiles::newFileGetsPlainAttributes()
{
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("src.pdf"), "S", 1));
    pagesOf(source, {0})->save(path("new.pdf"));
    const DWORD attributes = attributesOf(path("new.pdf"));
    // Gives a file that was not written at all a failure of its own, before its attributes are
    // judged.
    QVERIFY(attributes != INVALID_FILE_ATTRIBUTES);
    QCOMPARE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM), DWORD(0));
}

void TestWindowsFiles::readOnlyTargetIsRefused()
{
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("src.pdf"), "S", 1));
    const QString target = TestPdf::makeNumbered(path("locked.pdf"), "OLD", 1);
    const QByteArray before = contentOf(target);
    setAttributes(target, FILE_ATTRIBUTE_READONLY);

    const std::optional<QString> error = saveError(pagesOf(source, {0, 0}), target);
    QVERIFY(error);
    // The message shows the path with backslashes, whichever separators the caller used.
    QVERIFY2(error->startsWith("Cannot save " + QDir::toNativeSeparators(target)), qPrintable(*error));
    QCOMPARE(contentOf(target), before);
    QCOMPARE(entries(m_dir->path()), QStringList({"locked.pdf", "src.pdf"}));
}

// A viewer that holds the file open without sharing its deletion: the save
// fails, names the file, and the file stays as it was.
void TestWindowsFiles::targetHeldOpenByAnotherProgram()
{
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("src.pdf"), "S", 2));
    const QString target = TestPdf::makeNumbered(path("open.pdf"), "OLD", 1);
    const QByteArray before = contentOf(target);
    // Sharing only reading means that nobody else can write, rename or delete the file until this
    // handle is closed.
    const HANDLE viewer = CreateFileW(QDir::toNativeSeparators(target).toStdWString().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(viewer != INVALID_HANDLE_VALUE);

    const std::optional<QString> error = saveError(pagesOf(source, {1, 0}), target);
    // Closed before the checks, because a failing check leaves the test at once and the open
    // handle would then keep cleanup() from deleting the folder.
    CloseHandle(viewer);
    QVERIFY(error);
    QVERIFY2(error->startsWith("Cannot save " + QDir::toNativeSeparators(target) + ": "), qPrintable(*error));
    QCOMPARE(contentOf(target), before);
    QCOMPARE(entries(m_dir->path()), QStringList({"open.pdf", "src.pdf"}));

    // Closed, it is replaced.
    pagesOf(source, {1, 0})->save(target);
    QCOMPARE(TestPdf::pageLabels(target), QStringList({"S2", "S1"}));
}

// Windows replaces no open file; the engine's own sources are moved aside
// and go once they are closed.
void TestWindowsFiles::saveOverOwnSourceLeavesNothingBehind()
{
    const QString file = TestPdf::makeNumbered(path("own.pdf"), "W", 3);
    {
        // The block bounds the life of source, which still holds the old file. The final listing
        // comes after it, when nothing keeps the file that was moved aside.
        PdfDocumentPtr source = openPdf(file);
        pagesOf(source, {2, 1, 0})->save(file);
        QCOMPARE(TestPdf::pageLabels(file), QStringList({"W3", "W2", "W1"}));
        // Still read from the file as it was.
        pagesOf(source, {0})->save(path("later.pdf"));
        // Index 0 of the new file is W3, so W1 shows that source still reads its pages from the
        // old content.
        QCOMPARE(TestPdf::pageLabels(path("later.pdf")), QStringList({"W1"}));
    }
    QCOMPARE(entries(m_dir->path()), QStringList({"later.pdf", "own.pdf"}));
}

void TestWindowsFiles::leftoversOfEndedRuns_data()
{
    QTest::addColumn<QString>("name"); // DEAD, REUSED, LIVE and SELF stand for the tags of such processes
    QTest::addColumn<bool>("inSubfolder");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<bool>("removed");
    QTest::newRow("temporary of a run that ended") << ".x.pdf.DEAD.tmp" << false << false << true;
    // The id belongs to a running process, but the start time does not match, so the one that
    // wrote the file must have ended.
    QTest::newRow("temporary of a run whose id is another process's now")
        << ".x.pdf.REUSED.tmp" << false << false << true;
    QTest::newRow("temporary of a run going on") << ".x.pdf.LIVE.tmp" << false << false << false;
    QTest::newRow("temporary of this process") << ".x.pdf.SELF.tmp" << false << false << false;
    // The test creates src.pdf, so the file that was moved aside has a replacement and is no
    // longer needed.
    QTest::newRow("file moved aside by a run that ended, its replacement in place")
        << ".src.pdf.DEAD.old" << false << false << true;
    // There is no gone.pdf, so the file moved aside may be the only copy of its content and has to
    // stay.
    QTest::newRow("file moved aside by a run that ended, nothing in its place")
        << ".gone.pdf.DEAD.old" << false << false << false;
    // Only the folder that is saved into is cleared, not those below it.
    QTest::newRow("in a folder below") << ".x.pdf.DEAD.tmp" << true << false << false;
    QTest::newRow("a folder of that name") << ".x.pdf.DEAD.tmp" << false << true << false;
    // From here on the names miss the pattern in one point each: the process tag, the leading dot,
    // the name before the tag, lower-case digits, their full number, or the exact ending. Such
    // files could belong to anyone and stay.
    QTest::newRow("no process in the name") << ".x.pdf.1234abcd.tmp" << false << false << false;
    QTest::newRow("not hidden") << "x.pdf.DEAD.tmp" << false << false << false;
    QTest::newRow("no name before the tag") << "..DEAD.tmp" << false << false << false;
    QTest::newRow("upper-case digits") << ".x.pdf.DEADCAPS.tmp" << false << false << false;
    QTest::newRow("a digit short") << ".x.pdf.DEADSHORT.tmp" << false << false << false;
    QTest::newRow("something after it") << ".x.pdf.DEAD.tmp.pdf" << false << false << false;
    QTest::newRow("upper-case ending") << ".x.pdf.DEAD.TMP" << false << false << false;
}

// A run killed outright leaves its temporaries; the first save of a process
// into their folder removes those of processes that have ended, and nothing
// else: not those of a run going on, not files merely named alike.
void TestWindowsFiles::leftoversOfEndedRuns()
{
    QFETCH(QString, name);
    QFETCH(bool, inSubfolder);
    QFETCH(bool, isFolder);
    QFETCH(bool, removed);

    // A real process that has ended gives an id and start time that were once valid, so the engine
    // has to find out that nobody owns them any more.
    Suspended ended;
    ended.end();
    // Stays suspended until the test function returns, so it still exists while the save below
    // looks for it.
    const Suspended live;
    const QString dead = tagOf(ended.id(), ended.started());
    // The longer words come first: DEAD is the beginning of DEADCAPS and DEADSHORT and would
    // otherwise be replaced inside them. The ^ 1 flips one bit of this process's start time, which
    // gives the right id with a start that is certain to be wrong.
    name.replace("DEADCAPS", dead.toUpper())
        .replace("DEADSHORT", dead.chopped(1))
        .replace("DEAD", dead)
        .replace("REUSED", tagOf(GetCurrentProcessId(), startOfThisProcess() ^ 1))
        .replace("LIVE", tagOf(live.id(), live.started()))
        .replace("SELF", tagOf(GetCurrentProcessId(), startOfThisProcess()));
    PdfDocumentPtr source = openPdf(TestPdf::makeNumbered(path("src.pdf"), "S", 2));
    QVERIFY(QDir().mkpath(path("sub")));
    const QString leftover = path(inSubfolder ? "sub/" + name : name);
    if (isFolder)
        QVERIFY(QDir().mkpath(leftover));
    else
        QVERIFY(writeFile(leftover, "leftover"));

    // The folder is new for every row, so this is the process's first save into it, the one that
    // clears leftovers.
    pagesOf(source, {1})->save(path("out.pdf"));
    QCOMPARE(TestPdf::pageLabels(path("out.pdf")), QStringList({"S2"}));
    QCOMPARE(QFileInfo::exists(leftover), !removed);
    QStringList expected{"out.pdf", "src.pdf", "sub"};
    // A leftover in the subfolder does not appear in this listing; the check of its existence
    // above covers it.
    if (!removed && !inSubfolder)
        expected.append(name);
    expected.sort();
    QStringList found = entries(m_dir->path());
    // Both lists are sorted in the same way, as the order used by QDir need not be that of
    // QStringList::sort().
    found.sort();
    QCOMPARE(found, expected);
}

void TestWindowsFiles::pathsWithBackslashesAndRelativePaths()
{
    const QString native = QDir::toNativeSeparators(path("sub"));
    QVERIFY(QDir().mkpath(path("sub")));
    // Confirms that the path really has a drive letter and backslashes; otherwise the test would
    // pass without testing them.
    QVERIFY(native.contains('\\') && native.at(1) == ':');
    const QString source = TestPdf::makeNumbered(native + "\\a.pdf", "A", 2);
    PdfDocumentPtr document = openPdf(native + "\\a.pdf");
    QCOMPARE(document->pageCount(), 2);
    // Mixed separators.
    pagesOf(document, {1})->save(path("sub") + "\\b.pdf");
    QCOMPARE(TestPdf::pageLabels(path("sub/b.pdf")), QStringList({"A2"}));

    // Relative to the working folder, new and then replaced.
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process. It is put back before the comparisons, as a
    // failing one would leave the test with the folder still changed.
    QVERIFY(QDir::setCurrent(native));
    pagesOf(document, {0})->save("rel.pdf");
    pagesOf(document, {0, 1})->save("rel.pdf");
    // Goes up and back down into the same folder, so rel2.pdf must appear beside the others.
    pagesOf(document, {1, 0})->save("..\\sub\\rel2.pdf");
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(TestPdf::pageLabels(path("sub/rel.pdf")), QStringList({"A1", "A2"}));
    QCOMPARE(TestPdf::pageLabels(path("sub/rel2.pdf")), QStringList({"A2", "A1"}));
    // Exactly the four files written, so replacing a file by a relative name leaves no temporary
    // behind either.
    QCOMPARE(entries(path("sub")), QStringList({"a.pdf", "b.pdf", "rel.pdf", "rel2.pdf"}));
}

void TestWindowsFiles::namesOutsideTheCodePage_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::newRow("Greek") << QString::fromUtf8("Έγγραφα") << QString::fromUtf8("Αρχείο.pdf")
                           << QString::fromUtf8("Συγχώνευση.pdf");
    QTest::newRow("CJK") << QString::fromUtf8("文件夹") << QString::fromUtf8("资料.pdf")
                         << QString::fromUtf8("結果 합본.pdf");
    // These characters lie above U+FFFF and take two units each in UTF-16, so code that handles
    // single units would break the names.
    QTest::newRow("beyond the BMP") << QString::fromUtf8("\xF0\x9F\x93\x81 x")
                                    << QString::fromUtf8("a\xF0\x9F\x94\x92.pdf")
                                    << QString::fromUtf8("out\xF0\x9F\x93\x84.pdf");
}

// As source, destination folder and output of the engine.
void TestWindowsFiles::namesOutsideTheCodePage()
{
    QFETCH(QString, folder);
    QFETCH(QString, source);
    QFETCH(QString, output);
    QVERIFY(QDir().mkpath(path(folder)));
    const QString in = QDir::toNativeSeparators(path(folder + "/" + source));
    TestPdf::makeNumbered(in, "N", 3);
    PdfDocumentPtr document = openPdf(in);
    QCOMPARE(document->pageCount(), 3);
    const QString out = QDir::toNativeSeparators(path(folder + "/" + output));
    pagesOf(document, {2, 0})->save(out);
    QCOMPARE(TestPdf::pageLabels(out), QStringList({"N3", "N1"}));
    // Replaced, and saved over its own source.
    pagesOf(openPdf(out), {0, 1, 0})->save(out);
    // Indices 0, 1, 0 of a file with N3 and N1 give N3, N1, N3. The opened document lives until
    // the end of that statement, so the file was still in use as a source while it was replaced.
    QCOMPARE(TestPdf::pageLabels(out), QStringList({"N3", "N1", "N3"}));

    // A message names the file as it is.
    try {
        openPdf(QDir::toNativeSeparators(path(folder + "/gone " + source)));
        // Reached only if opening does not throw; it records the failure and leaves the test.
        QFAIL("a missing file opened");
    } catch (const EngineError &e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(path(folder + "/gone " + source))),
                 qPrintable(e.message()));
    }
    QStringList found = entries(path(folder));
    QStringList expected{output, source};
    found.sort();
    expected.sort();
    // Neither the replaced output nor the failed opening may leave another file in the folder.
    QCOMPARE(found, expected);
}

void TestWindowsFiles::cliWithNamesOutsideTheCodePage()
{
    const QString greek = QString::fromUtf8("Φάκελος");
    const QString cjk = QString::fromUtf8("输出");
    QVERIFY(QDir().mkpath(path(greek)));
    QVERIFY(QDir().mkpath(path(cjk)));
    TestPdf::makeNumbered(path(greek + QString::fromUtf8("/Πρώτο.pdf")), "A", 2);
    TestPdf::makeNumbered(path(greek + QString::fromUtf8("/第二.pdf")), "B", 1);

    QProcess cli;
    // The sources are given relative to this folder, while the output is an absolute path in
    // another one, so both kinds of name pass through the command line.
    cli.setWorkingDirectory(path(greek));
    cli.start(FOLIDEX_CLI_PATH,
              {"merge", QString::fromUtf8("Πρώτο.pdf"), QString::fromUtf8("第二.pdf"), "-o",
               path(cjk + QString::fromUtf8("/合并 Σύνολο.pdf"))});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    // The output was given with forward slashes, but the program prints the path with the system's
    // separators.
    const QString expected = QDir::toNativeSeparators(path(cjk + QString::fromUtf8("/合并 Σύνολο.pdf")));
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).trimmed(), expected);
    QCOMPARE(TestPdf::pageLabels(expected), QStringList({"A1", "A2", "B1"}));

    cli.start(FOLIDEX_CLI_PATH,
              {"split", QString::fromUtf8("Πρώτο.pdf"), "--dest", path(cjk), "--base", QString::fromUtf8("σελίδα_")});
    // One process object serves all three runs, so each has to finish before the next is started.
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    // Without other options every page becomes a file of its own, named with the base and a number
    // from 1; the two pages of the source give two files.
    const QString first = QDir::toNativeSeparators(path(cjk + QString::fromUtf8("/σελίδα_1.pdf")));
    const QString second = QDir::toNativeSeparators(path(cjk + QString::fromUtf8("/σελίδα_2.pdf")));
    // One path to a line, ended in the Windows way. The empty piece after the last line end is
    // skipped.
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).split("\r\n", Qt::SkipEmptyParts),
             QStringList({first, second}));
    QCOMPARE(TestPdf::pageLabels(second), QStringList({"A2"}));

    // An error names the file as it is.
    cli.start(FOLIDEX_CLI_PATH, {"info", QString::fromUtf8("Λείπει.pdf")});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 1);
    const QString error = QString::fromUtf8(cli.readAllStandardError());
    // The relative name appears as it was typed, not expanded to a full path, and the cause
    // follows the colon.
    QVERIFY2(error.startsWith(QString::fromUtf8("Cannot open Λείπει.pdf: ")), error.toUtf8().constData());
}

// Dropped on the window, listed with the system's separators, merged into an
// output of such a name.
void TestWindowsFiles::windowWithNamesOutsideTheCodePage()
{
    const QString folder = path(QString::fromUtf8("Ξένα 外国"));
    QVERIFY(QDir().mkpath(folder));
    const QString first = TestPdf::makeNumbered(folder + QString::fromUtf8("/Ένα.pdf"), "A", 1);
    const QString second = TestPdf::makeNumbered(folder + QString::fromUtf8("/二.pdf"), "B", 2);
    // Answers the window's dialogs in place of a user: an entry in paths is what the next file
    // dialog returns, and texts() gives the messages shown.
    Dialogs::Script dialogs;
    TFormTest window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    requireChild<QTabWidget>(&window, "PageControl1")->setCurrentWidget(requireChild<QWidget>(&window, "TabMerge"));

    // The events hold only a pointer to this object, so it has to live until both have been
    // handled.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    const QPoint where(550, 300);
    // A real drag enters the window before it drops, so both events are sent in that order.
    // sendEvent() delivers each before it returns.
    QDragEnterEvent enter(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QCoreApplication::processEvents();

    auto *grid = requireChild<QTableWidget>(&window, "MergeStringGrid");
    // Checked first because an empty cell has no item, and reading its text would crash the test
    // instead of failing it.
    QVERIFY(grid->item(0, 1) && grid->item(1, 1));
    QCOMPARE(grid->item(0, 1)->text(), QString::fromUtf8("Ένα.pdf"));
    // Column 1 holds the bare file name and column 2 its folder, with a backslash at the end.
    QCOMPARE(grid->item(0, 2)->text(), QDir::toNativeSeparators(folder) + "\\");
    QCOMPARE(grid->item(1, 1)->text(), QString::fromUtf8("二.pdf"));
    auto *destination = requireChild<QLineEdit>(&window, "merge_destination_filename");
    // Until the user chooses otherwise, the output is proposed in the folder of the dropped files.
    QCOMPARE(destination->text(), QDir::toNativeSeparators(folder) + "\\output.pdf");

    const QString output = QDir::toNativeSeparators(folder + QString::fromUtf8("/Σύνολο 合計.pdf"));
    // Queued before the click, because the dialog opened by the button needs its answer while the
    // click is being handled.
    dialogs.paths.push_back(output);
    QTest::mouseClick(requireChild<QAbstractButton>(&window, "cmd_merge_dest"), Qt::LeftButton);
    QCOMPARE(destination->text(), output);
    QTest::mouseClick(requireChild<QAbstractButton>(&window, "cmd_merge"), Qt::LeftButton);
    // Checked before the output is read, so a failed merge is reported with its own message.
    QCOMPARE(dialogs.texts(Dialogs::Kind::Error), QStringList());
    QCOMPARE(TestPdf::pageLabels(output), QStringList({"A1", "B1", "B2"}));
}

void TestWindowsFiles::programFilesCarryTheirResources()
{
    const QString programs[] = {FOLIDEX_GUI_PATH, FOLIDEX_CLI_PATH, FOLIDEX_BIN_DIR "/PdfSharp.dll"};
    for (const QString &program : programs) {
        const Resources found = resourcesOf(program);
        QCOMPARE(found.fileVersion, QString(FOLIDEX_VERSION));
        QCOMPARE(found.productName, QString("Folidex"));
        // The DLL is checked for its version and product name only; the icon and the manifest
        // settings checked below are for the two programs.
        if (program.endsWith(".dll"))
            continue;
        QVERIFY2(found.icon, qPrintable(program));
        // With PerMonitorV2 the program scales itself on each monitor, and Windows does not
        // stretch its picture.
        QVERIFY2(
            found.manifest.contains("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                                    "PerMonitorV2"),
            qPrintable(program));
        // This setting makes UTF-8 the code page of the process, so the narrow Windows functions
        // can also take names in any script.
        QVERIFY2(found.manifest.contains(">UTF-8</activeCodePage>"), qPrintable(program));
    }
}

FOLIDEX_ISOLATED_GUI_TEST_MAIN(TestWindowsFiles)

#include "tst_windowsfiles.moc"
