// The engine's atomic saves on their own: what is synced before a file takes
// the place of another, and what a failure leaves.

#include "engine/PdfError.h"
#include "engine/qpdf/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using PdfSharp::EngineError;
using PdfSharp::Engine::AtomicFile;

namespace {

// What the files did, in order: "sync NAME" for a file synced, "rename NAME"
// for a file renamed to NAME (file names only). The test program's own
// fdatasync and rename take the place of the C library's for the code it
// links, note the call and make it.
std::mutex eventsMutex;
QStringList events;
bool recording = false;

void record(const char *what, const QString &path)
{
    std::lock_guard lock(eventsMutex);
    if (recording)
        events.append(QString::fromLatin1(what) + QLatin1Char(' ') + QFileInfo(path).fileName());
}

QString pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QStringLiteral("(unknown)");
}

} // namespace

extern "C" int fdatasync(int fd)
{
    record("sync", pathOf(fd));
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" int rename(const char *from, const char *to)
{
    record("rename", QFile::decodeName(to));
    return int(::syscall(SYS_rename, from, to));
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    record("rename", QFile::decodeName(to));
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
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
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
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

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commitSyncsOnlyWhatReplaces();
    void commitAllSyncsBeforeAnyRename();
    void commitAllStopsAtTheFirstFailure_data();
    void commitAllStopsAtTheFirstFailure();
    void uncommittedFilesLeaveNothing();
    void restartWritesTheFileAnew();
};

void TestAtomicFile::init()
{
    std::lock_guard lock(eventsMutex);
    events.clear();
    recording = true;
}

void TestAtomicFile::cleanup()
{
    std::lock_guard lock(eventsMutex);
    recording = false;
}

// A file of its own: a new one is renamed without a sync, one that replaces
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
    QCOMPARE(events.size(), 3);
    QCOMPARE(events[0], "rename fresh.pdf");
    QVERIFY2(events[1].startsWith("sync .old.pdf."), qPrintable(events[1]));
    QCOMPARE(events[2], "rename old.pdf");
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

    QStringList syncs = events.mid(0, 3);
    std::sort(syncs.begin(), syncs.end());
    QCOMPARE(syncs.size(), 3);
    QVERIFY2(syncs[0].startsWith("sync .a.pdf.") && syncs[1].startsWith("sync .c.pdf.") && syncs[2].startsWith("sync .d.pdf."),
             qPrintable(events.join(", ")));
    QCOMPARE(events.mid(3), (QStringList{"rename a.pdf", "rename b.pdf", "rename c.pdf", "rename d.pdf", "rename e.pdf"}));
    for (const QString &name : names)
        QCOMPARE(contents(dir.filePath(name)), "new " + name.toUtf8());
    QCOMPARE(namesIn(dir.path()), names);
    for (const auto &file : files)
        QVERIFY(file->committed());
}

void TestAtomicFile::commitAllStopsAtTheFirstFailure_data()
{
    QTest::addColumn<bool>("keep"); // the failing file must not replace anything
    QTest::newRow("its name taken by a folder") << false;
    QTest::newRow("its name taken meanwhile, not to be replaced") << true;
}

// The files before the failing one are in place, it and the later ones are
// not, what they would have replaced is untouched, and once they are let go
// no temporary is left.
void TestAtomicFile::commitAllStopsAtTheFirstFailure()
{
    QFETCH(bool, keep);
    QTemporaryDir dir;
    writeFile(dir.filePath("a.pdf"), "old a");
    writeFile(dir.filePath("c.pdf"), "old c");
    writeFile(dir.filePath("d.pdf"), "old d");
    if (!keep)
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
    QVERIFY(!events.contains("rename c.pdf"));

    files.clear();
    QCOMPARE(namesIn(dir.path()), (QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
}

// Files let go without a commit, written or not, leave only what was there.
void TestAtomicFile::uncommittedFilesLeaveNothing()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.pdf"), "old a");
    {
        auto replacing = written(dir.path(), QStringLiteral("a.pdf"), "new a");
        auto fresh = written(dir.path(), QStringLiteral("b.pdf"), "new b");
        replacing->finish(QStringLiteral("Cannot save a.pdf"));
        QCOMPARE(namesIn(dir.path()).size(), 3);
    }
    QCOMPARE(namesIn(dir.path()), QStringList{"a.pdf"});
    QCOMPARE(contents(dir.filePath("a.pdf")), "old a");
    QVERIFY(events.isEmpty());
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

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
