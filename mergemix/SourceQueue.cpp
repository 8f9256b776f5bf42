#include "mergemix/SourceQueue.h"

#include "engine/Threads.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace Jobs {

SourceQueue::SourceQueue(const QList<SourceFile> &sources, qsizetype ahead, std::int64_t budget,
                         std::function<void(const PdfSharp::PdfDocumentPtr &)> retire)
    : m_sources(sources)
    , m_ahead(ahead)
    , m_budget(budget)
    , m_retire(std::move(retire))
    , m_read(size_t(sources.size()))
{
    m_begun.reserve(size_t(sources.size()));
    for (std::promise<PdfSharp::PdfDocumentPtr> &read : m_read)
        m_taken.push_back(read.get_future());
    const qsizetype workers = std::min<qsizetype>(PdfSharp::availableCores() - 1, sources.size());
    m_workers.start(int(std::max<qsizetype>(workers, 0)), [this] { work(); });
}

SourceQueue::~SourceQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_workers.join();
    if (!m_retire)
        return;
    for (std::future<PdfSharp::PdfDocumentPtr> &taken : m_taken) {
        if (!taken.valid() || taken.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            continue;
        try {
            m_retire(taken.get());
        } catch (...) {
            // A source that failed to open holds nothing; one not retired
            // goes here.
        }
    }
}

bool SourceQueue::mayBegin(const std::vector<std::int64_t> &begun, qsizetype taken, std::int64_t cost, qsizetype ahead,
                           std::int64_t budget)
{
    const auto row = qsizetype(begun.size());
    if (ahead > 0 && row >= taken + ahead)
        return false;
    if (budget <= 0 || row <= taken)
        return true;
    // What is held from the job's source on: those before it were handed on,
    // and what the job keeps of them is no longer this queue's.
    std::int64_t held = 0;
    for (qsizetype k = std::max<qsizetype>(taken - 1, 0); k < row; ++k)
        held += begun[size_t(k)];
    return held + cost <= budget;
}

bool SourceQueue::waitForTurn(std::unique_lock<std::mutex> &lock, qsizetype row, std::int64_t cost)
{
    m_changed.wait(lock, [&] {
        // In list order: the job takes them so.
        return m_stop || (row == qsizetype(m_begun.size()) && mayBegin(m_begun, m_takenCount, cost, m_ahead, m_budget));
    });
    if (m_stop)
        return false;
    m_begun.push_back(cost);
    return true;
}

void SourceQueue::work()
{
    for (qsizetype row = m_next++; row < m_sources.size() && !m_stop; row = m_next++) {
        try {
            // Opening reads little beyond the file's cross-reference table,
            // and tells what reading the rest will cost.
            PdfSharp::PdfDocumentPtr document;
            std::exception_ptr failure;
            try {
                document = openSource(PdfSharp::CoPdfReaderClass(), m_sources[row]);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::int64_t cost = document ? document->expectedMemory() : 0;
            {
                std::unique_lock lock(m_mutex);
                const bool turn = waitForTurn(lock, row, cost);
                lock.unlock();
                // The next worker's source may be begun now.
                m_changed.notify_all();
                if (!turn)
                    return;
            }
            if (failure)
                std::rethrow_exception(failure);
            document->readAhead();
            // What the save's walk of a later source would parse is parsed
            // now, while the job is busy with earlier ones. Not for the
            // first: the job waits for it to begin at all.
            if (row > 0 && !m_stop)
                document->readContentsAhead();
            m_read[size_t(row)].set_value(document);
        } catch (...) {
            m_read[size_t(row)].set_exception(std::current_exception());
        }
    }
}

PdfSharp::PdfDocumentPtr SourceQueue::take(qsizetype row)
{
    // Workers, once there is one, read every source in turn.
    if (m_workers.size() == 0)
        return openSource(PdfSharp::CoPdfReaderClass(), m_sources[row]);
    {
        std::lock_guard lock(m_mutex);
        m_takenCount = std::max(m_takenCount, row + 1);
    }
    m_changed.notify_all();
    return m_taken[size_t(row)].get();
}

} // namespace Jobs
