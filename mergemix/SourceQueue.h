#pragma once

#include "engine/Threads.h"
#include "mergemix/JobCallbacks.h"

#include <QList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
// from take(), in its turn.
//
// For a job that lets each source go once its pages are in, what is read
// ahead is held meanwhile, so it can be bounded: with ahead set, no more
// than that many sources are read before the job takes them; with budget
// set, a source is begun only while the expected memory of it and of those
// begun since the one the job holds (PdfDocument::expectedMemory) stays
// within budget bytes. The source after the one the job holds is begun
// whatever it costs, so that the job never waits for nothing.
class SourceQueue
{
public:
    // retire, when set, takes each source read and not taken as the queue
    // goes (see JobCallbacks::retire).
    explicit SourceQueue(const QList<SourceFile> &sources, qsizetype ahead = 0, std::int64_t budget = 0,
                         std::function<void(const PdfSharp::PdfDocumentPtr &)> retire = {});
    // Stops the workers after the sources they are reading.
    ~SourceQueue();
    SourceQueue(const SourceQueue &) = delete;
    SourceQueue &operator=(const SourceQueue &) = delete;

    // Source number row, taken once each, in order.
    PdfSharp::PdfDocumentPtr take(qsizetype row);

    // The rule above: whether the source after those begun (costing begun,
    // in list order) may be begun at a cost of cost, the job having asked
    // for taken sources so far.
    static bool mayBegin(const std::vector<std::int64_t> &begun, qsizetype taken, std::int64_t cost, qsizetype ahead,
                         std::int64_t budget);

private:
    void work();
    // Waits until row may be read, which costs cost bytes; false when
    // stopping. Holding m_mutex through lock.
    bool waitForTurn(std::unique_lock<std::mutex> &lock, qsizetype row, std::int64_t cost);

    const QList<SourceFile> &m_sources;
    const qsizetype m_ahead;
    const std::int64_t m_budget;
    const std::function<void(const PdfSharp::PdfDocumentPtr &)> m_retire;
    std::vector<std::promise<PdfSharp::PdfDocumentPtr>> m_read;
    std::vector<std::future<PdfSharp::PdfDocumentPtr>> m_taken;
    std::atomic<qsizetype> m_next{0};
    std::atomic<bool> m_stop{false};
    // Under m_mutex: sources the job has asked for so far (it holds the last
    // of them), and the expected memory of each source begun (always in
    // order).
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qsizetype m_takenCount = 0;
    std::vector<std::int64_t> m_begun;
    PdfSharp::ThreadGroup m_workers;
};

} // namespace Jobs
