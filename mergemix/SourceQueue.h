#pragma once

#include "mergemix/JobCallbacks.h"

#include <QList>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace Jobs {

// Hands out a job's sources in order, opened and read ahead (see
// PdfDocument::readAhead, and readContentsAhead for all but the first source)
// by worker threads, one per spare core, which take the sources in list order
// as fast as they can read them: sources are separate documents, and reading
// them is most of what taking their pages and saving them costs. With one
// core each is opened as it is taken. A source that cannot be opened throws
// from take(), in its turn. With ahead set, no more than that many sources
// are read before the job takes them, for a job that lets each source go
// once its pages are in: what is read ahead is held meanwhile.
class SourceQueue
{
public:
    explicit SourceQueue(const QList<SourceFile> &sources, qsizetype ahead = 0);
    // Stops the workers after the sources they are reading.
    ~SourceQueue();
    SourceQueue(const SourceQueue &) = delete;
    SourceQueue &operator=(const SourceQueue &) = delete;

    // Source number row, taken once each, in order.
    PdfSharp::PdfDocumentPtr take(qsizetype row);

private:
    void work();

    const QList<SourceFile> &m_sources;
    const qsizetype m_ahead;
    std::vector<std::promise<PdfSharp::PdfDocumentPtr>> m_read;
    std::vector<std::future<PdfSharp::PdfDocumentPtr>> m_taken;
    std::atomic<qsizetype> m_next{0};
    std::atomic<bool> m_stop{false};
    // Sources taken so far, which workers wait on when reading far enough
    // ahead.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qsizetype m_takenCount = 0;
    std::vector<std::thread> m_workers;
};

} // namespace Jobs
