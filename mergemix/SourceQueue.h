#pragma once

#include "mergemix/JobCallbacks.h"

#include <QList>

#include <atomic>
#include <future>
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
class SourceQueue
{
public:
    explicit SourceQueue(const QList<SourceFile> &sources);
    // Stops the workers after the sources they are reading.
    ~SourceQueue();
    SourceQueue(const SourceQueue &) = delete;
    SourceQueue &operator=(const SourceQueue &) = delete;

    // Source number row, taken once each, in order.
    PdfSharp::PdfDocumentPtr take(qsizetype row);

private:
    void work();

    const QList<SourceFile> &m_sources;
    std::vector<std::promise<PdfSharp::PdfDocumentPtr>> m_read;
    std::vector<std::future<PdfSharp::PdfDocumentPtr>> m_taken;
    std::atomic<qsizetype> m_next{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_workers;
};

} // namespace Jobs
