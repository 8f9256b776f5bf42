#include "engine/qpdf/files/AtomicFile.h"

#include "engine/Threads.h"
#include "engine/qpdf/files/StreamBuffer.h"
#include "engine/qpdf/source/Errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

// The part every platform shares; the file work itself is in the platform's
// own file (AtomicFilePosix.cpp, AtomicFileWindows.cpp).

namespace PdfSharp::Engine {

void AtomicFile::failWithErrno(const QString &doing, int error)
{
    fail(doing + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

AtomicFile::AtomicFile(const QString &path, Existing existing)
    : m_target(path)
    , m_existing(existing)
{
}

void AtomicFile::commit(const QString &doing)
{
    finish(doing);
    syncData(doing);
    rename(doing);
}

void AtomicFile::commitAll(const std::vector<Pending> &files)
{
    // Each replacing file's data has been on its way to the disk since it
    // was finished; syncing them side by side lets the file system make
    // them durable in one commit rather than one each.
    std::vector<const Pending *> replacing;
    for (const Pending &pending : files) {
        try {
            pending.file->finish(pending.doing);
        } catch (const EngineError &) {
            continue; // told by its commit below, in its turn
        }
        if (pending.file->m_replacing && !pending.file->m_synced)
            replacing.push_back(&pending);
    }
    std::atomic<size_t> next{0};
    const auto sync = [&] {
        for (size_t i; (i = next.fetch_add(1)) < replacing.size();) {
            try {
                replacing[i]->file->syncData(replacing[i]->doing);
            } catch (...) {
                // Told by the file's commit below, in its turn.
            }
        }
    };
    runOnThreads(int(std::min<size_t>(replacing.size(), 8)), sync);
    // A file whose sync failed fails its commit, after the files before it
    // are in place.
    for (const Pending &pending : files)
        pending.file->commit(pending.doing);
}

FILE *AtomicFile::buffered()
{
    m_buffer = giveBuffer(m_stream);
    return m_stream;
}

} // namespace PdfSharp::Engine
