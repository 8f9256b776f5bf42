#include "split/SplitJob.h"

#include "engine/Threads.h"

#include "mergemix/Finishing.h"
#include "mergemix/OutputNames.h"
#include "mergemix/Warnings.h"
#include "split/BookmarkParts.h"
#include "split/NumberRule.h"
#include "split/PageRange.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace Jobs {

namespace {

using PdfSharp::PdfDocumentPtr;

using Step = SplitStep;
using PlannedOutput = SplitPlanOutput;

// Works out the outputs of the chunk walk: consecutive groups of count pages
// from page start; with lastOnly each group gives only its last page and an
// incomplete last group nothing.
std::vector<PlannedOutput> planChunkWalk(int pageCount, int count, int start, bool lastOnly)
{
    std::vector<PlannedOutput> plan;
    const qint64 n = pageCount;
    qint64 i = qint64(start) - 1;
    if (i > n - 1)
        return plan;

    qint64 fileNumber = 0;
    qint64 walked = 0; // pages walked since the open output was begun
    bool open = false;
    if (i < 0) {
        // Steps before the first page copy nothing, and no output begun
        // there ends before page 1 with a page in it: only the file numbers
        // they use are counted, and the walk starts at page 1.
        if (n == 0)
            return plan;
        const qint64 steps = -i;
        if (count > 0) {
            fileNumber = steps / count;
            walked = steps % count;
        } else {
            walked = steps;
        }
        open = walked > 0;
        if (open) {
            ++fileNumber;
            plan.emplace_back().fileNumber = fileNumber;
        }
        i = 0;
    }

    for (; i <= n - 1; ++i) {
        if (!open) {
            ++fileNumber;
            walked = 0;
            plan.emplace_back().fileNumber = fileNumber;
            open = true;
        }
        ++walked;
        const bool copy = !lastOnly || walked == count;
        PlannedOutput &output = plan.back();
        output.steps.push_back({progressPercent(i, n), copy ? int(i) : -1});
        output.hasPages = output.hasPages || copy;
        if (walked == count || i == n - 1)
            open = false;
    }
    return plan;
}

// Works out the outputs of the range method, one per file group.
std::vector<PlannedOutput> planRanges(int pageCount, const QString &rangeText)
{
    std::vector<PlannedOutput> plan;
    qint64 fileNumber = 0;
    for (const QString &group : PageRange::_readRangeGroups(rangeText)) {
        PlannedOutput &output = plan.emplace_back();
        output.fileNumber = ++fileNumber;
        try {
            const auto notice = [&output](const QString &message) { output.notices.append(message); };
            const QStringList entries = PageRange::_expandRangeGroup(group, pageCount, notice);
            output.steps.push_back({0, -1});
            const qint64 entryCount = entries.size();
            for (qint64 k = 0; k < entryCount; ++k) {
                const int percent = progressPercent(k, entryCount);
                const int index = PageRange::resolvePageEntry(entries[k], pageCount);
                output.steps.push_back({percent, index});
                output.hasPages = output.hasPages || index >= 0;
            }
        } catch (...) {
            // Up to the failing entry the group is reported as usual; its
            // output is dropped.
            output.failure = std::current_exception();
            output.hasPages = false;
            break;
        }
    }
    return plan;
}

// The outputs of the bookmark method: one for each part, numbered in order.
std::vector<PlannedOutput> planBookmarks(int pageCount, const std::vector<BookmarkParts::Part> &parts)
{
    std::vector<PlannedOutput> plan;
    qint64 fileNumber = 0;
    for (const BookmarkParts::Part &part : parts) {
        PlannedOutput &output = plan.emplace_back();
        output.fileNumber = ++fileNumber;
        for (int page = part.first; page <= part.last; ++page)
            output.steps.push_back({progressPercent(page, pageCount), page});
        output.hasPages = !output.steps.empty();
        if (part.titled)
            output.title = part.title;
    }
    return plan;
}

// A new output that describes itself as the source does.
PdfDocumentPtr newOutput(const PdfDocumentPtr &source)
{
    const PdfDocumentPtr output = PdfSharp::CoPdfDocument();
    output->info()->takeDescription(source->info());
    return output;
}

// An output staged from the source, on its way to its file.
struct StagedOutput
{
    QString path;
    int pageCount = 0;
    PdfSharp::PdfStagedSavePtr save;
    // Set by whoever writes it, under the pool's lock.
    bool written = false;
    std::exception_ptr failure;
    bool damageTold = false; // on the job's thread
};
using StagedOutputPtr = std::shared_ptr<StagedOutput>;

// Threads that write staged outputs, in the order given, each output on one
// thread. Without threads, submit() writes on the calling thread, with up to
// aloneThreads threads of its own.
class WritePool
{
public:
    WritePool(int threads, int aloneThreads)
        : m_aloneThreads(aloneThreads)
    {
        m_threads.start(threads, [this] { work(); });
    }
    // Outputs not yet written are dropped unwritten.
    ~WritePool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_queue.clear();
        }
        m_changed.notify_all();
        m_threads.join();
    }
    WritePool(const WritePool &) = delete;
    WritePool &operator=(const WritePool &) = delete;

    size_t threads() const { return m_threads.size(); }

    void submit(const StagedOutputPtr &output)
    {
        if (m_threads.size() == 0) {
            write(*output, m_aloneThreads);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(output);
            ++m_unwritten;
        }
        m_changed.notify_all();
    }

    bool isWritten(const StagedOutput &output)
    {
        std::lock_guard lock(m_mutex);
        return output.written;
    }
    void waitFor(const StagedOutput &output)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return output.written; });
    }
    // Until fewer than count submitted outputs wait to be written.
    void waitUntilFewer(size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_unwritten < count; });
    }

private:
    void work()
    {
        while (true) {
            StagedOutputPtr output;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    return;
                output = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Several outputs are written at once: each compresses on its
            // own thread only.
            write(*output, 1);
            {
                std::lock_guard lock(m_mutex);
                --m_unwritten;
            }
            m_changed.notify_all();
        }
    }

    void write(StagedOutput &output, int threads)
    {
        std::exception_ptr failure;
        try {
            output.save->write(threads);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(m_mutex);
        output.failure = failure;
        output.written = true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<StagedOutputPtr> m_queue;
    size_t m_unwritten = 0;
    bool m_stop = false;
    const int m_aloneThreads;
    PdfSharp::ThreadGroup m_threads;
};

// Outputs that replace files are put in place this many at a time, so that
// their syncs to the disk go together.
constexpr size_t ReplaceBatch = 32;
constexpr qsizetype MaxWriters = 3;

class SplitRun
{
public:
    SplitRun(const SplitOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
        : m_options(options)
        , m_protection(protection)
        , m_callbacks(callbacks)
        , m_warnings(callbacks)
    {
    }

    SplitResult run()
    {
        m_callbacks.progress(0);
        m_source = openSource(PdfSharp::CoPdfReaderClass(), m_options.source);
        RetireOnFailure held(m_callbacks);
        held.hold(m_source);
        // Counting reads the whole page tree, so a tree that cannot be read
        // fails here, before anything is written.
        const int pageCount = m_source->pageCount();
        m_pageCount = pageCount;
        m_warnings.report(m_options.source.path, m_source);

        const std::vector<PlannedOutput> plan = planSplit(m_options, pageCount, [this] { return m_source->outline(); });

        qsizetype withPages = 0;
        for (const PlannedOutput &output : plan)
            withPages += output.hasPages ? 1 : 0;
        const int threads = m_options.threads > 0 ? m_options.threads : PdfSharp::availableCores();
        // This thread reads the source; the others write what it staged.
        // Writing takes less than reading, so a few keep up with it.
        const qsizetype writers = std::min<qsizetype>({threads - 1, withPages - 1, MaxWriters});
        WritePool pool(int(std::max<qsizetype>(writers, 0)), threads);
        m_pool = &pool;
        try {
            runPlan(plan);
        } catch (...) {
            // What was staged before the failure is put in place first, as
            // it would have been saved before it; the first output that
            // failed to be written fails the run in its place.
            std::exception_ptr failure = std::current_exception();
            try {
                commitStaged(true);
            } catch (...) {
                failure = std::current_exception();
            }
            m_staged.clear();
            m_pool = nullptr;
            std::rethrow_exception(failure);
        }
        m_pool = nullptr;
        m_callbacks.retire(m_source);
        return std::move(m_result);
    }

private:
    QString outputPath(const PlannedOutput &planned) const
    {
        return splitOutputPath(m_options, planned.fileNumber, m_pageCount);
    }

    // Builds and stages the outputs in order on this thread, which alone
    // uses the source and tells the callbacks what it does as it goes; the
    // pool writes the staged outputs meanwhile, and they are put in place in
    // order.
    void runPlan(const std::vector<PlannedOutput> &plan)
    {
        const PdfSharp::PdfPagesPtr pages = m_source->pages();
        for (const PlannedOutput &planned : plan) {
            if (!planned.notices.isEmpty()) {
                // A notice is read with the outputs before it in place.
                commitStaged(true);
                for (const QString &message : planned.notices)
                    m_callbacks.notice(message);
            }
            m_callbacks.checkStop();
            PdfDocumentPtr output = newOutput(m_source);
            if (planned.title)
                output->info()->setTitle(*planned.title);
            for (const Step &step : planned.steps) {
                m_callbacks.progress(step.percent);
                m_callbacks.checkStop();
                if (step.page >= 0)
                    output->addPage(pages->item(step.page));
            }
            if (planned.failure)
                std::rethrow_exception(planned.failure);
            m_warnings.report(m_options.source.path, m_source);
            if (output->pageCount() == 0)
                continue;
            m_warnings.reportStructure(output, m_options.source.path);
            _finishDocument(output, m_protection);
            output->setStopCheck(m_callbacks.stopCheck());
            // Each output waiting to be written holds what it took from the
            // source: only one more than the pool writes at a time.
            if (m_pool->threads() > 0)
                m_pool->waitUntilFewer(m_pool->threads() + 1);
            auto staged = std::make_shared<StagedOutput>();
            staged->path = outputPath(planned);
            staged->pageCount = output->pageCount();
            staged->save = output->stage(staged->path);
            output.reset();
            m_staged.push_back(staged);
            m_pool->submit(staged);
            commitStaged(false);
        }
        commitStaged(true);
    }

    // Puts staged outputs in place in order: with all, every one (waiting
    // for them to be written); else those written so far, unless some of
    // them replace files and a batch of them is not yet together.
    void commitStaged(bool all)
    {
        try {
            commitStagedOrThrow(all);
        } catch (...) {
            // Nothing after a failure is put in place.
            m_staged.clear();
            throw;
        }
    }

    void commitStagedOrThrow(bool all)
    {
        std::vector<StagedOutputPtr> batch;
        bool replacing = false;
        StagedOutputPtr failed;
        for (const StagedOutputPtr &staged : m_staged) {
            if (all)
                m_pool->waitFor(*staged);
            else if (!m_pool->isWritten(*staged))
                break;
            if (staged->failure) {
                failed = staged;
                break;
            }
            // Damage met in the source's data while writing it is told
            // before the output is put in place; a front end that stops
            // there keeps the outputs before it.
            try {
                reportDamage(*staged);
            } catch (...) {
                failed = staged;
                staged->failure = std::current_exception();
                break;
            }
            batch.push_back(staged);
            replacing = replacing || staged->save->replaces();
        }
        if (!all && !failed && replacing && batch.size() < ReplaceBatch)
            return;

        std::vector<PdfSharp::PdfStagedSavePtr> saves;
        for (const StagedOutputPtr &staged : batch)
            saves.push_back(staged->save);
        std::exception_ptr failure;
        try {
            PdfSharp::commitSaves(saves);
        } catch (...) {
            failure = std::current_exception();
        }
        m_staged.erase(m_staged.begin(), m_staged.begin() + qsizetype(batch.size()));
        for (const StagedOutputPtr &staged : batch) {
            if (!staged->save->committed())
                break;
            committed(*staged);
        }
        if (failure)
            std::rethrow_exception(failure);
        if (failed)
            std::rethrow_exception(failed->failure);
    }

    void reportDamage(StagedOutput &staged)
    {
        if (staged.damageTold)
            return;
        staged.damageTold = true;
        m_warnings.reportStructure(staged.save->damage(), m_options.source.path);
    }

    void committed(const StagedOutput &staged)
    {
        m_result.filesWritten.append(staged.path);
        m_callbacks.fileWritten(staged.path, staged.pageCount);
    }

    const SplitOptions &m_options;
    const ProtectionSettings &m_protection;
    JobCallbacks &m_callbacks;
    PdfDocumentPtr m_source;
    WarningReporter m_warnings;
    int m_pageCount = 0;
    WritePool *m_pool = nullptr;
    std::deque<StagedOutputPtr> m_staged; // staged and not yet in place, in order
    SplitResult m_result;
};

} // namespace

std::vector<int> SplitPlanOutput::pages() const
{
    std::vector<int> taken;
    if (!hasPages)
        return taken;
    for (const SplitStep &step : steps) {
        if (step.page >= 0)
            taken.push_back(step.page);
    }
    return taken;
}

std::vector<SplitPlanOutput> planSplit(const SplitOptions &options, int pageCount,
                                       const std::function<PdfSharp::PdfOutline()> &outline)
{
    switch (options.method) {
    case SplitMethod::Files:
        return planChunkWalk(pageCount, NumberRule::strToInt(options.filesCount), 1, false);
    case SplitMethod::Groups: {
        const int count = NumberRule::strToInt(options.groupsCount);
        return planChunkWalk(pageCount, count, NumberRule::strToInt(options.groupsStart), false);
    }
    case SplitMethod::Each: {
        const int count = NumberRule::strToInt(options.eachCount);
        return planChunkWalk(pageCount, count, NumberRule::strToInt(options.eachStart), true);
    }
    case SplitMethod::Ranges:
        return planRanges(pageCount, options.rangeText);
    case SplitMethod::Bookmarks: {
        // Damage in the outline is told by the outputs, which take the
        // bookmarks of their pages.
        const std::vector<BookmarkParts::Part> parts =
            BookmarkParts::partsAt(outline().items, pageCount, options.bookmarkLevel);
        if (parts.empty())
            throw BookmarkParts::NoBookmarks(options.source.path, options.bookmarkLevel);
        return planBookmarks(pageCount, parts);
    }
    }
    return {};
}

QString splitOutputPath(const SplitOptions &options, qint64 fileNumber, int pageCount)
{
    return OutputNames::outputFileName(options.destinationFolder, options.baseName, fileNumber,
                                       OutputNames::paddingWidth(pageCount));
}

SplitResult _runSplit(const SplitOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    return SplitRun(options, protection, callbacks).run();
}

} // namespace Jobs
