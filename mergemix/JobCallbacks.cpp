/*
 * Carries a stop request from the flag to the code that ends the run, as an exception that
 * isStopped() recognises by its kind. It also hands held sources to the front end when a job
 * fails, and computes progress percentages in whole numbers.
 */
#include "mergemix/JobCallbacks.h"

#include <algorithm>

namespace Jobs {

void JobCallbacks::progress(int) {}

void JobCallbacks::notice(const QString &) {}

void JobCallbacks::fileWritten(const QString &, int) {}

void JobCallbacks::sourceWarnings(const QString &, const QStringList &) {}

void JobCallbacks::sourceNotes(const QString &, const QStringList &) {}

void JobCallbacks::retire(const PdfSharp::PdfDocumentPtr &) {}

void JobCallbacks::checkStop() const
{
    if (stopRequested())
        throw PdfSharp::EngineError(PdfSharp::ErrorKind::Stopped, QString::fromLatin1(PdfSharp::StoppedMessage));
}

PdfSharp::PdfDocument::StopCheck JobCallbacks::stopCheck() const
{
    // Copies the shared pointer rather than this, so the check may outlive the callbacks object.
    return [stop = m_stop] { return stop->load(std::memory_order_relaxed); };
}

RetireOnFailure::~RetireOnFailure()
{
    // Comparing with the count at construction detects a new exception even if this was built
    // during unwinding.
    if (std::uncaught_exceptions() <= m_exceptions)
        return;
    for (const PdfSharp::PdfDocumentPtr &document : m_held) {
        try {
            m_callbacks.retire(document);
        } catch (...) {
            // Not retired: it goes here after all.
        }
    }
}

bool isStopped(const std::exception &error)
{
    const auto *engine = dynamic_cast<const PdfSharp::EngineError *>(&error);
    return engine && engine->kind() == PdfSharp::ErrorKind::Stopped;
}

int progressPercent(std::int64_t done, std::int64_t total)
{
    if (total <= 0 || done <= 0)
        return 0;
    const std::int64_t scaled = done * 100;
    std::int64_t quotient = scaled / total;
    // Doubling the remainder finds halves without fractions: 1 of 8 (12.5) stays 12, 3 of 8 (37.5)
    // becomes 38.
    const std::int64_t twiceRest = (scaled % total) * 2;
    if (twiceRest > total || (twiceRest == total && quotient % 2 != 0))
        ++quotient;
    return int(std::min<std::int64_t>(quotient, 100));
}

} // namespace Jobs
