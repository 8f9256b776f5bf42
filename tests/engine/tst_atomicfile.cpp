// The engine's atomic saves on their own: what is synced before a file takes
// the place of another, what a failure or a signal leaves, and what a save
// keeps of the file it replaces. Every test runs twice: with files written
// unnamed (O_TMPFILE), and with a file system that refuses them, where the
// saves write named temporaries instead.

#include "engine/PdfError.h"
#include "engine/qpdf/files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using PdfSharp::EngineError;
using PdfSharp::ErrorKind;
using PdfSharp::Engine::AtomicFile;

namespace {

// What the files did, in order: "sync NAME" for a file synced and "name NAME"
// for a file that took the name NAME, by a link or a rename (file names only;
// the hidden names of temporaries are left out). A file is known by the name
// it has at the end, so that an unnamed one synced before it is named reads
// the same as a named temporary. The test program's own fdatasync, rename,
// renameat2 and linkat take the place of the C library's for the code it
// links, note the call and make it; its open refuses unnamed files when
// refusedUnnamed holds an error number.
std::mutex eventsMutex;
struct Event
{
    const char *what;
    ino_t file;
};
std::vector<Event> events;
QMap<ino_t, QString> finalNames;
bool recording = false;
std::atomic<int> refusedUnnamed = 0;
// When set, the process ends at the next rename as a signal would end it:
// the temporaries removed, then gone.
bool endAtRename = false;

ino_t inodeOf(const char *path)
{
    struct stat info
    {
    };
    return ::stat(path, &info) == 0 ? info.st_ino : 0;
}

void record(const char *what, ino_t file)
{
    std::lock_guard lock(eventsMutex);
    if (recording)
        events.push_back({what, file});
}

void named(const char *path, ino_t file)
{
    const QString name = QFileInfo(QFile::decodeName(path)).fileName();
    if (name.startsWith(QLatin1Char('.')))
        return;
    record("name", file);
    std::lock_guard lock(eventsMutex);
    finalNames[file] = name;
}

// The events so far, each file by its final name.
QStringList story()
{
    std::lock_guard lock(eventsMutex);
    QStringList told;
    for (const Event &event : events)
        told.append(QString::fromLatin1(event.what) + QLatin1Char(' ')
                    + finalNames.value(event.file, QStringLiteral("(unnamed)")));
    return told;
}

int openFile(const char *path, int flags, va_list rest)
{
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(rest, int)) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && refusedUnnamed != 0) {
        errno = refusedUnnamed;
        return -1;
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = openFile(path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = openFile(path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int fdatasync(int fd)
{
    struct stat info
    {
    };
    ::fstat(fd, &info);
    record("sync", info.st_ino);
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" int rename(const char *from, const char *to)
{
    if (endAtRename) {
        AtomicFile::removeAllTemporaries();
        ::_exit(0);
    }
    const ino_t file = inodeOf(from);
    const int result = int(::syscall(SYS_rename, from, to));
    if (result == 0)
        named(to, file);
    return result;
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    const ino_t file = inodeOf(from);
    const int result = int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
    if (result == 0)
        named(to, file);
    return result;
}

extern "C" int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    const ino_t file = inodeOf(from);
    const int result = int(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
    if (result == 0)
        named(to, file);
    return result;
}

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Every name in folder, hidden ones included.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A file opened at folder/name with data written to it, not yet committed.
std::unique_ptr<AtomicFile> written(const QString &folder, const QString &name, const QByteArray &data,
                                    AtomicFile::Existing existing = AtomicFile::Existing::Replace)
{
    auto file = std::make_unique<AtomicFile>(folder + QLatin1Char('/') + name, existing);
    FILE *stream = file->open(QStringLiteral("Cannot save ") + name);
    if (std::fwrite(data.constData(), 1, size_t(data.size()), stream) != size_t(data.size()))
        qFatal("cannot write %s", qPrintable(name));
    return file;
}

// Whether this run's saves write unnamed files.
bool unnamed()
{
    return refusedUnnamed == 0;
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void commitSyncsOnlyWhatReplaces();
    void commitAllSyncsBeforeAnyRename();
    void commitAllStopsAtTheFirstFailure_data();
    void commitAllStopsAtTheFirstFailure();
    void uncommittedFilesLeaveNothing();
    void restartWritesTheFileAnew();
    void modeOfTheFile_data();
    void modeOfTheFile();
    void linksLeadToTheFileReplaced_data();
    void linksLeadToTheFileReplaced();
    void keepGivesTheNameToExactlyOne();
    void endedInTheCommitLeavesNothing();
    void refusedUnnamedFiles_data();
    void refusedUnnamedFiles();
};

void TestAtomicFile::initTestCase_data()
{
    QTest::addColumn<int>("refused");
    QTest::newRow("unnamed files") << 0;
    QTest::newRow("named temporaries") << int(EOPNOTSUPP);
}

void TestAtomicFile::init()
{
    QFETCH_GLOBAL(int, refused);
    refusedUnnamed = refused;
    std::lock_guard lock(eventsMutex);
    events.clear();
    finalNames.clear();
    recording = true;
}

void TestAtomicFile::cleanup()
{
    std::lock_guard lock(eventsMutex);
    recording = false;
}

// A file of its own: a new one is named without a sync, one that replaces
// another is synced first.
void TestAtomicFile::commitSyncsOnlyWhatReplaces()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("old.pdf"), "old");
    auto replacing = written(dir.path(), QStringLiteral("old.pdf"), "new");
    auto fresh = written(dir.path(), QStringLiteral("fresh.pdf"), "fresh");
    QVERIFY(replacing->replaces());
    QVERIFY(!fresh->replaces());
    fresh->commit(QStringLiteral("Cannot save fresh.pdf"));
    replacing->commit(QStringLiteral("Cannot save old.pdf"));
    QCOMPARE(story(), (QStringList{"name fresh.pdf", "sync old.pdf", "name old.pdf"}));
    QCOMPARE(contents(dir.filePath("old.pdf")), "new");
    QCOMPARE(contents(dir.filePath("fresh.pdf")), "fresh");
    QCOMPARE(namesIn(dir.path()), (QStringList{"fresh.pdf", "old.pdf"}));
}

// Several files together: every one that replaces a file is synced before
// the first is renamed, and they are renamed in the order given.
void TestAtomicFile::commitAllSyncsBeforeAnyRename()
{
    QTemporaryDir dir;
    const QStringList names{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"};
    writeFile(dir.filePath("a.pdf"), "old a");
    writeFile(dir.filePath("c.pdf"), "old c");
    writeFile(dir.filePath("d.pdf"), "old d");
    std::vector<std::unique_ptr<AtomicFile>> files;
    std::vector<AtomicFile::Pending> pending;
    for (const QString &name : names) {
        files.push_back(written(dir.path(), name, "new " + name.toUtf8()));
        pending.push_back({files.back().get(), QStringLiteral("Cannot save ") + name});
    }
    AtomicFile::commitAll(pending);

    const QStringList told = story();
    QStringList syncs = told.mid(0, 3);
    std::sort(syncs.begin(), syncs.end());
    QCOMPARE(syncs, (QStringList{"sync a.pdf", "sync c.pdf", "sync d.pdf"}));
    QCOMPARE(told.mid(3), (QStringList{"name a.pdf", "name b.pdf", "name c.pdf", "name d.pdf", "name e.pdf"}));
    for (const QString &name : names)
        QCOMPARE(contents(dir.filePath(name)), "new " + name.toUtf8());
    QCOMPARE(namesIn(dir.path()), names);
    for (const auto &file : files)
        QVERIFY(file->committed());
}

void TestAtomicFile::commitAllStopsAtTheFirstFailure_data()
{
    QTest::addColumn<bool>("keep");    // the failing file must not replace anything
    QTest::addColumn<bool>("existed"); // whether its name was taken when it was opened
    QTest::newRow("its name taken by a folder") << false << true;
    QTest::newRow("a new name taken by a folder") << false << false;
    QTest::newRow("its name taken meanwhile, not to be replaced") << true << false;
}

// The files before the failing one are in place, it and the later ones are
// not, what they would have replaced is untouched, and once they are let go
// no temporary is left.
void TestAtomicFile::commitAllStopsAtTheFirstFailure()
{
    QFETCH(bool, keep);
    QFETCH(bool, existed);
    QTemporaryDir dir;
    writeFile(dir.filePath("a.pdf"), "old a");
    writeFile(dir.filePath("c.pdf"), "old c");
    writeFile(dir.filePath("d.pdf"), "old d");
    if (existed)
        writeFile(dir.filePath("b.pdf"), "old b");
    std::vector<std::unique_ptr<AtomicFile>> files;
    files.push_back(written(dir.path(), QStringLiteral("a.pdf"), "new a"));
    files.push_back(written(dir.path(), QStringLiteral("b.pdf"), "new b",
                            keep ? AtomicFile::Existing::Keep : AtomicFile::Existing::Replace));
    files.push_back(written(dir.path(), QStringLiteral("c.pdf"), "new c"));
    files.push_back(written(dir.path(), QStringLiteral("d.pdf"), "new d"));
    // b.pdf is taken after it was opened.
    if (keep) {
        writeFile(dir.filePath("b.pdf"), "other b");
    } else {
        if (existed)
            QVERIFY(QFile::remove(dir.filePath("b.pdf")));
        QVERIFY(QDir(dir.path()).mkpath("b.pdf/inside"));
    }
    std::vector<AtomicFile::Pending> pending;
    for (size_t i = 0; i < files.size(); ++i)
        pending.push_back({files[i].get(), QStringLiteral("Cannot save file %1").arg(i + 1)});

    QString message;
    try {
        AtomicFile::commitAll(pending);
    } catch (const EngineError &e) {
        message = e.message();
    }
    QVERIFY2(message.startsWith("Cannot save file 2: "), qPrintable(message));
    QVERIFY(files[0]->committed());
    for (size_t i = 1; i < files.size(); ++i)
        QVERIFY(!files[i]->committed());
    QCOMPARE(contents(dir.filePath("a.pdf")), "new a");
    QCOMPARE(contents(dir.filePath("c.pdf")), "old c");
    QCOMPARE(contents(dir.filePath("d.pdf")), "old d");
    if (keep)
        QCOMPARE(contents(dir.filePath("b.pdf")), "other b");
    else
        QCOMPARE(namesIn(dir.filePath("b.pdf")), QStringList{"inside"});
    QVERIFY(!story().contains("name c.pdf"));

    files.clear();
    QCOMPARE(namesIn(dir.path()), (QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
}

// Files let go without a commit, written or not, leave only what was there;
// an unnamed file shows nothing in the folder even while it is written.
void TestAtomicFile::uncommittedFilesLeaveNothing()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.pdf"), "old a");
    {
        auto replacing = written(dir.path(), QStringLiteral("a.pdf"), "new a");
        auto fresh = written(dir.path(), QStringLiteral("b.pdf"), "new b");
        replacing->finish(QStringLiteral("Cannot save a.pdf"));
        QCOMPARE(namesIn(dir.path()).size(), unnamed() ? 1 : 3);
    }
    QCOMPARE(namesIn(dir.path()), QStringList{"a.pdf"});
    QCOMPARE(contents(dir.filePath("a.pdf")), "old a");
    QVERIFY(events.empty());
}

// A file written in part, some of it still buffered, then started again:
// only what came after the restart is committed.
void TestAtomicFile::restartWritesTheFileAnew()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("r.pdf"), "old");
    AtomicFile file(dir.filePath("r.pdf"));
    const QString doing = QStringLiteral("Cannot save r.pdf");
    FILE *stream = file.open(doing);
    const QByteArray first(200000, 'x');
    QCOMPARE(std::fwrite(first.constData(), 1, size_t(first.size()), stream), size_t(first.size()));
    QCOMPARE(std::fflush(stream), 0);
    QCOMPARE(std::fputs("still buffered", stream) >= 0, true);
    file.restart(doing);
    QCOMPARE(std::fputs("second", stream) >= 0, true);
    file.commit(doing);
    QCOMPARE(contents(dir.filePath("r.pdf")), "second");
    QCOMPARE(namesIn(dir.path()), QStringList{"r.pdf"});
}

void TestAtomicFile::modeOfTheFile_data()
{
    QTest::addColumn<int>("before"); // the mode of the file replaced; 0 for none
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("after");
    // The umask is 027 in this test.
    QTest::newRow("new file") << 0 << false << 0640;
    QTest::newRow("new file, nothing replaced") << 0 << true << 0640;
    QTest::newRow("replaced file, more open than the umask") << 0606 << false << 0606;
    QTest::newRow("replaced file, closed") << 0600 << false << 0600;
    QTest::newRow("replaced executable file") << 0750 << false << 0750;
}

// A new file gets 0666 less the umask; one that replaces another keeps that
// one's mode, whatever the umask.
void TestAtomicFile::modeOfTheFile()
{
    QFETCH(int, before);
    QFETCH(bool, keep);
    QFETCH(int, after);
    QTemporaryDir dir;
    const QString target = dir.filePath("m.pdf");
    if (before != 0) {
        writeFile(target, "old");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(before)), 0);
    }
    const mode_t umaskBefore = ::umask(027);
    auto file = written(dir.path(), QStringLiteral("m.pdf"), "new",
                        keep ? AtomicFile::Existing::Keep : AtomicFile::Existing::Replace);
    ::umask(umaskBefore);
    file->commit(QStringLiteral("Cannot save m.pdf"));
    QCOMPARE(contents(target), "new");
    QCOMPARE(int(modeOf(target)), after);
    QCOMPARE(namesIn(dir.path()), QStringList{"m.pdf"});
}

void TestAtomicFile::linksLeadToTheFileReplaced_data()
{
    QTest::addColumn<QString>("linkTo"); // where the saved name leads, from the test's folder
    QTest::addColumn<bool>("chain");     // through a second link on the way
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("link to a file") << "real.pdf" << false << false;
    QTest::newRow("chain of links") << "real.pdf" << true << false;
    QTest::newRow("link into a folder below") << "sub/real.pdf" << false << false;
    QTest::newRow("link onto another file system") << QString() << false << true;
}

// A save through symbolic links replaces the file they lead to, written in
// that file's folder (on its file system), and the links stay as they were.
void TestAtomicFile::linksLeadToTheFileReplaced()
{
    QFETCH(QString, linkTo);
    QFETCH(bool, chain);
    QFETCH(bool, otherFileSystem);
    QTemporaryDir dir;
    std::unique_ptr<QTemporaryDir> elsewhere;
    QString real;
    if (otherFileSystem) {
        struct stat here
        {
        };
        struct stat shm
        {
        };
        if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0
            || here.st_dev == shm.st_dev)
            QSKIP("no /dev/shm on a file system of its own");
        elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tst_atomicfile-XXXXXX"));
        QVERIFY(elsewhere->isValid());
        real = elsewhere->filePath("real.pdf");
    } else {
        real = dir.filePath(linkTo);
        QVERIFY(QDir().mkpath(QFileInfo(real).absolutePath()));
    }
    writeFile(real, "old");
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0604), 0);
    const QString first = otherFileSystem ? real : linkTo;
    if (chain) {
        QCOMPARE(::symlink(QFile::encodeName(first).constData(), QFile::encodeName(dir.filePath("middle")).constData()),
                 0);
        QCOMPARE(::symlink("middle", QFile::encodeName(dir.filePath("out.pdf")).constData()), 0);
    } else {
        QCOMPARE(
            ::symlink(QFile::encodeName(first).constData(), QFile::encodeName(dir.filePath("out.pdf")).constData()), 0);
    }
    const QStringList before = namesIn(dir.path());

    auto file = written(dir.path(), QStringLiteral("out.pdf"), "new");
    QVERIFY(file->replaces());
    file->commit(QStringLiteral("Cannot save out.pdf"));
    QCOMPARE(contents(real), "new");
    QCOMPARE(int(modeOf(real)), 0604);
    QVERIFY(QFileInfo(dir.filePath("out.pdf")).isSymLink());
    QCOMPARE(namesIn(dir.path()), before);
    if (QFileInfo(real).absolutePath() != dir.path())
        QCOMPARE(namesIn(QFileInfo(real).absolutePath()), QStringList{"real.pdf"});
}

// Several saves to one free name that must not replace anything, committed
// together: exactly one gets the name, the others are told it exists, and
// nothing else is left.
void TestAtomicFile::keepGivesTheNameToExactlyOne()
{
    QTemporaryDir dir;
    constexpr int count = 8;
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (int i = 0; i < count; ++i)
        files.push_back(written(dir.path(), QStringLiteral("one.pdf"), "writer " + QByteArray::number(i),
                                AtomicFile::Existing::Keep));
    std::barrier start(count);
    std::vector<int> outcome(count, -1); // 1 committed, 0 told it exists, -1 anything else
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                files[size_t(i)]->commit(QStringLiteral("Cannot save one.pdf"));
                outcome[size_t(i)] = 1;
            } catch (const EngineError &e) {
                if (e.kind() == ErrorKind::FileExists && e.message() == "Cannot save one.pdf: it already exists")
                    outcome[size_t(i)] = 0;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(std::count(outcome.begin(), outcome.end(), 1), 1);
    QCOMPARE(std::count(outcome.begin(), outcome.end(), 0), count - 1);
    const int winner = int(std::find(outcome.begin(), outcome.end(), 1) - outcome.begin());
    QCOMPARE(contents(dir.filePath("one.pdf")), "writer " + QByteArray::number(winner));
    files.clear();
    QCOMPARE(namesIn(dir.path()), QStringList{"one.pdf"});
}

// A process ended by a signal in the middle of a commit, when the file has a
// name of its own and is about to take the target's: the signal's cleanup
// removes that name, and the file replaced stays as it was.
void TestAtomicFile::endedInTheCommitLeavesNothing()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("c.pdf"), "old");
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // No test macros here: they would report from the child.
        try {
            auto file = written(dir.path(), QStringLiteral("c.pdf"), "new");
            endAtRename = true;
            file->commit(QStringLiteral("Cannot save c.pdf"));
        } catch (...) {
        }
        ::_exit(1); // the commit did not reach its rename
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(namesIn(dir.path()), QStringList{"c.pdf"});
    QCOMPARE(contents(dir.filePath("c.pdf")), "old");
}

void TestAtomicFile::refusedUnnamedFiles_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message"); // what the save says; empty where it succeeds
    QTest::newRow("not supported by the file system") << int(EOPNOTSUPP) << QString();
    QTest::newRow("taken for a folder by an old kernel") << int(EISDIR) << QString();
    QTest::newRow("an invalid flag to the file system") << int(EINVAL) << QString();
    QTest::newRow("a folder that cannot be written")
        << int(EACCES) << QStringLiteral("Cannot save x.pdf: ") + QString::fromLocal8Bit(std::strerror(EACCES));
    QTest::newRow("a full disk") << int(
        ENOSPC) << QStringLiteral("Cannot save x.pdf: ") + QString::fromLocal8Bit(std::strerror(ENOSPC));
}

// A file system that refuses an unnamed file for want of support gets a
// named temporary, seen in the folder while it is written; any other failure
// is the save's, told, and leaves nothing.
void TestAtomicFile::refusedUnnamedFiles()
{
    if (!unnamed())
        QSKIP("a table of refusals of its own");
    QFETCH(int, error);
    QFETCH(QString, message);
    QTemporaryDir dir;
    writeFile(dir.filePath("x.pdf"), "old");
    refusedUnnamed = error;
    AtomicFile file(dir.filePath("x.pdf"));
    QString told;
    try {
        FILE *stream = file.open(QStringLiteral("Cannot save x.pdf"));
        QCOMPARE(std::fputs("new", stream) >= 0, true);
        QCOMPARE(namesIn(dir.path()).size(), 2);
        file.commit(QStringLiteral("Cannot save x.pdf"));
    } catch (const EngineError &e) {
        told = e.message();
    }
    refusedUnnamed = 0;
    QCOMPARE(told, message);
    QCOMPARE(contents(dir.filePath("x.pdf")), message.isEmpty() ? "new" : "old");
    QCOMPARE(namesIn(dir.path()), QStringList{"x.pdf"});
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
