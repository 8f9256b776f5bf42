#include "mergemix/SourceQueue.h"

#include "engine/Cores.h"

#include <algorithm>
#include <system_error>

namespace Jobs {

SourceQueue::SourceQueue(const QList<SourceFile> &sources, qsizetype ahead)
    : m_sources(sources)
    , m_ahead(ahead)
    , m_read(size_t(sources.size()))
{
    for (std::promise<PdfSharp::PdfDocumentPtr> &read : m_read)
        m_taken.push_back(read.get_future());
    const qsizetype workers = std::min<qsizetype>(PdfSharp::availableCores() - 1, sources.size());
    m_workers.reserve(size_t(std::max<qsizetype>(workers, 0))); // no thread is moved once started
    for (qsizetype i = 0; i < workers; ++i) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break;
        }
    }
}

SourceQueue::~SourceQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void SourceQueue::work()
{
    for (qsizetype row = m_next++; row < m_sources.size() && !m_stop; row = m_next++) {
        if (m_ahead > 0) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || row < m_takenCount + m_ahead; });
            if (m_stop)
                return;
        }
        try {
            const PdfSharp::PdfDocumentPtr document = openSource(PdfSharp::CoPdfReaderClass(), m_sources[row]);
            document->readAhead();
            // What the save's walk of a later source would parse is parsed
            // now, while the job is busy with earlier ones. Not for the
            // first: the job waits for it to begin at all.
            if (row > 0)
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
    if (m_workers.empty())
        return openSource(PdfSharp::CoPdfReaderClass(), m_sources[row]);
    {
        std::lock_guard lock(m_mutex);
        m_takenCount = std::max(m_takenCount, row + 1);
    }
    m_changed.notify_all();
    return m_taken[size_t(row)].get();
}

} // namespace Jobs
