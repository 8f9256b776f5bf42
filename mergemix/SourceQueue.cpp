#include "mergemix/SourceQueue.h"

#include "engine/Cores.h"

#include <algorithm>

namespace Jobs {

SourceQueue::SourceQueue(const QList<SourceFile> &sources)
    : m_sources(sources)
    , m_ahead(std::min<qsizetype>(PdfSharp::availableCores() - 1, sources.size()))
{
    m_reads.reserve(size_t(sources.size()));
}

SourceQueue::~SourceQueue()
{
    for (std::future<PdfSharp::PdfDocumentPtr> &read : m_reads) {
        if (read.valid())
            read.wait();
    }
}

void SourceQueue::startUpTo(qsizetype row)
{
    const qsizetype last = std::min(row, m_sources.size() - 1);
    while (qsizetype(m_reads.size()) <= last) {
        const SourceFile &source = m_sources[qsizetype(m_reads.size())];
        // async | deferred: where no thread can be started, the source is
        // read when it is taken.
        m_reads.push_back(std::async(std::launch::async | std::launch::deferred, [&source] {
            const PdfSharp::PdfDocumentPtr document = openSource(PdfSharp::CoPdfReaderClass(), source);
            document->readAhead();
            return document;
        }));
    }
}

PdfSharp::PdfDocumentPtr SourceQueue::take(qsizetype row)
{
    if (m_ahead <= 0)
        return openSource(PdfSharp::CoPdfReaderClass(), m_sources[row]);
    startUpTo(row + m_ahead);
    return m_reads[size_t(row)].get();
}

} // namespace Jobs
