#pragma once

#include "engine/PdfSharp.h"
#include "mergemix/SourceFile.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace Jobs {

// What a running job tells its front end. Every call is synchronous and comes
// from the thread that called the job (also when a split builds its outputs on
// several threads): the job waits until it returns, so a window running the
// job on a worker thread may block it on a modal box shown for notice().
// The default implementations do nothing.
class JobCallbacks
{
public:
    virtual ~JobCallbacks() = default;
    // Progress of the current walk, 0 to 100.
    virtual void progress(int percent);
    // A message the user must see before the run goes on (a skipped range).
    virtual void notice(const QString &message);
    // An output of pageCount pages has been saved at path.
    virtual void fileWritten(const QString &path, int pageCount);
    // The source at path is damaged: qpdf repaired it as it was read, or parts
    // of its pages could not be copied as they are. Called after the source's
    // pages are copied (with the lines not told before, should more come up
    // later in the run). The run goes on; an exception thrown here ends it as
    // a failure, before the output being built is saved.
    virtual void sourceWarnings(const QString &path, const QStringList &warnings);
    // Remarks on the form fields of the source at path that are not damage
    // (see PdfDocument::notes), told as warnings are; the run goes on.
    virtual void sourceNotes(const QString &path, const QStringList &notes);
    // The run is done with document (a source, or an output already saved)
    // and is about to let it go. A front end that ends the process right
    // after the run may keep it instead: taking a large document apart
    // object by object costs a good part of a second, for memory the system
    // takes back at once when the process ends.
    virtual void retire(const PdfSharp::PdfDocumentPtr &document);

    // Asks the running job to stop; any thread may call it, at any time. The
    // job looks between pages, between outputs and now and then while it
    // saves, and ends as a failure does with EngineError of kind Stopped:
    // outputs put in place before stay, the one being written leaves nothing.
    void requestStop() noexcept { m_stop->store(true, std::memory_order_relaxed); }
    bool stopRequested() const noexcept { return m_stop->load(std::memory_order_relaxed); }
    // Throws the stop's EngineError once a stop was asked for.
    void checkStop() const;
    // The same check for the engine to call while it saves an output, from
    // whichever thread writes it; it keeps the flag alive itself.
    PdfSharp::PdfDocument::StopCheck stopCheck() const;

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};

// Whether error is a run ended by JobCallbacks::requestStop().
bool isStopped(const std::exception &error);

// The sources a job holds, handed to callbacks.retire() should the job end in
// a failure (a stop too) while this is in scope: letting go of large
// documents takes seconds, which a front end may spend elsewhere rather than
// before the run is over. On a normal end the job retires them itself. Not
// for an output that was not saved: the threads it started end only when it
// is let go.
class RetireOnFailure
{
public:
    explicit RetireOnFailure(JobCallbacks &callbacks)
        : m_callbacks(callbacks)
        , m_exceptions(std::uncaught_exceptions())
    {
    }
    ~RetireOnFailure();
    RetireOnFailure(const RetireOnFailure &) = delete;
    RetireOnFailure &operator=(const RetireOnFailure &) = delete;

    void hold(const PdfSharp::PdfDocumentPtr &document) { m_held.push_back(document); }

private:
    JobCallbacks &m_callbacks;
    const int m_exceptions;
    std::vector<PdfSharp::PdfDocumentPtr> m_held;
};

// done * 100 / total rounded to the nearest whole number, halves to the even
// one, kept within 0 to 100; 0 when total is not positive.
int progressPercent(std::int64_t done, std::int64_t total);

} // namespace Jobs
