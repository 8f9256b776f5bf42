#pragma once

#include "mergemix/JobCallbacks.h"

#include <QList>

#include <future>
#include <vector>

namespace Jobs {

// Hands out a job's sources in order, opened and read ahead (see
// PdfDocument::readAhead) on worker threads, as many sources ahead of the
// one taken as there are spare cores: sources are separate documents, and
// reading them is most of what taking their pages costs. With one core each
// is opened as it is taken. A source that cannot be opened throws from
// take(), in its turn.
class SourceQueue
{
public:
    explicit SourceQueue(const QList<SourceFile> &sources);
    // Waits for any worker still reading.
    ~SourceQueue();
    SourceQueue(const SourceQueue &) = delete;
    SourceQueue &operator=(const SourceQueue &) = delete;

    // Source number row, taken once each, in order.
    PdfSharp::PdfDocumentPtr take(qsizetype row);

private:
    void startUpTo(qsizetype row);

    const QList<SourceFile> &m_sources;
    const qsizetype m_ahead;
    std::vector<std::future<PdfSharp::PdfDocumentPtr>> m_reads;
};

} // namespace Jobs
