#include "split/SplitJob.h"

#include "app/ExitCleanup.h"
#include "mergemix/Finishing.h"
#include "mergemix/OutputNames.h"
#include "split/NumberRule.h"
#include "split/PageRange.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Jobs {

namespace {

using PdfSharp::PdfDocumentPtr;

// One step of a run as the user sees it: the progress shown, then the source
// page copied (-1 when the step copies none).
struct Step
{
    int percent;
    int page;
};

// One output of a split, worked out before any page is copied: what is
// reported while it is built and the pages it takes. A run that fails ends
// with an output carrying the failure, raised once its notices and steps
// have been reported.
struct PlannedOutput
{
    qint64 fileNumber = 0;
    QStringList notices;
    std::vector<Step> steps;
    bool hasPages = false;
    std::exception_ptr failure;
};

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

// Whether a finished output may be renamed to path: nothing is there, or a
// regular file. Links and anything else are left to the engine's save, which
// writes through links and refuses what is not a regular file.
bool renameMayReplace(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    return !info.exists() || info.isFile();
}

// A new output that describes itself as the source does.
PdfDocumentPtr newOutput(const PdfDocumentPtr &source)
{
    const PdfDocumentPtr output = PdfSharp::CoPdfDocument();
    output->info()->takeDescription(source->info());
    return output;
}

PdfDocumentPtr buildOutput(const PlannedOutput &planned, const PdfDocumentPtr &source)
{
    const PdfDocumentPtr output = newOutput(source);
    const PdfSharp::PdfPagesPtr pages = source->pages();
    for (const Step &step : planned.steps) {
        if (step.page >= 0)
            output->addPage(pages->item(step.page));
    }
    return output;
}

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
        // Counting reads the whole page tree, so a tree that cannot be read
        // fails here, before any worker starts.
        const int pageCount = m_source->pageCount();
        m_width = OutputNames::paddingWidth(pageCount);
        m_warnings.report(m_options.source.path, m_source);

        std::vector<PlannedOutput> plan;
        switch (m_options.method) {
        case SplitMethod::Files:
            plan = planChunkWalk(pageCount, NumberRule::strToInt(m_options.filesCount), 1, false);
            break;
        case SplitMethod::Groups: {
            const int count = NumberRule::strToInt(m_options.groupsCount);
            plan = planChunkWalk(pageCount, count, NumberRule::strToInt(m_options.groupsStart), false);
            break;
        }
        case SplitMethod::Each: {
            const int count = NumberRule::strToInt(m_options.eachCount);
            plan = planChunkWalk(pageCount, count, NumberRule::strToInt(m_options.eachStart), true);
            break;
        }
        case SplitMethod::Ranges:
            plan = planRanges(pageCount, m_options.rangeText);
            break;
        }

        qsizetype withPages = 0;
        for (const PlannedOutput &output : plan)
            withPages += output.hasPages ? 1 : 0;
        const int threads = std::min<qsizetype>(std::max(m_options.threads, 1), withPages);
        if (threads > 1)
            runParallel(plan, threads);
        else
            runSequential(plan, 0);
        return std::move(m_result);
    }

private:
    QString outputPath(const PlannedOutput &planned) const
    {
        return OutputNames::outputFileName(m_options.destinationFolder, m_options.baseName, planned.fileNumber, m_width);
    }

    // Tells what the sequential run tells before and while it builds planned.
    void reportSteps(const PlannedOutput &planned)
    {
        for (const QString &message : planned.notices)
            m_callbacks.notice(message);
        for (const Step &step : planned.steps)
            m_callbacks.progress(step.percent);
    }

    void committed(const QString &path)
    {
        m_result.filesWritten.append(path);
        m_callbacks.fileWritten(path);
    }

    void runSequential(const std::vector<PlannedOutput> &plan, size_t from)
    {
        const PdfSharp::PdfPagesPtr pages = m_source->pages();
        for (size_t k = from; k < plan.size(); ++k) {
            const PlannedOutput &planned = plan[k];
            for (const QString &message : planned.notices)
                m_callbacks.notice(message);
            const PdfDocumentPtr output = newOutput(m_source);
            for (const Step &step : planned.steps) {
                m_callbacks.progress(step.percent);
                if (step.page >= 0)
                    output->addPage(pages->item(step.page));
            }
            if (planned.failure)
                std::rethrow_exception(planned.failure);
            m_warnings.report(m_options.source.path, m_source);
            if (output->pageCount() > 0) {
                m_warnings.reportStructure(output, m_options.source.path);
                const QString path = outputPath(planned);
                _finishDocument(output, m_protection);
                output->save(path);
                committed(path);
            }
        }
    }

    // Outputs are built and saved under temporary names on several threads,
    // each with its own copy of the source, and renamed to their own names
    // here, in order. Whatever went wrong is reported as the sequential run
    // would report it: a failed save is repeated here under the output's
    // own name once the workers have stopped.
    void runParallel(const std::vector<PlannedOutput> &plan, int threads)
    {
        struct Built
        {
            bool done = false;
            QString temporary; // saved there when not empty
            ExitCleanup::Held held; // the temporary, while it may exist
            std::exception_ptr failure;
            bool failedAtSave = false;
            QStringList warnings; // met while it was built, beyond the source's own
            QList<QPair<QString, QString>> structureWarnings; // met in its structure
        };
        std::vector<Built> built(plan.size());
        std::mutex mutex;
        std::condition_variable changed;
        size_t next = 0;
        size_t committedUpTo = 0;
        bool stop = false;
        // Workers run at most this many outputs ahead of the commits.
        const size_t window = size_t(threads) * 4;

        const auto worker = [&] {
            PdfDocumentPtr source;
            qsizetype warningsTold = 0;
            std::exception_ptr openFailure;
            try {
                source = openSource(PdfSharp::CoPdfReaderClass(), m_options.source);
                // What opening and reading the tree met, the run has told
                // already from its own copy.
                source->pageCount();
                warningsTold = source->warnings().size();
            } catch (...) {
                openFailure = std::current_exception();
            }
            while (true) {
                size_t k;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || next >= plan.size() || next < committedUpTo + window; });
                    while (next < plan.size() && (!plan[next].hasPages || plan[next].failure))
                        ++next;
                    if (stop || next >= plan.size())
                        return;
                    k = next++;
                }
                Built result;
                result.done = true;
                try {
                    if (openFailure)
                        std::rethrow_exception(openFailure);
                    const PdfDocumentPtr document = buildOutput(plan[k], source);
                    document->prepare();
                    const QStringList all = source->warnings();
                    result.warnings = all.mid(warningsTold);
                    warningsTold = all.size();
                    result.structureWarnings = document->takeSourceWarnings();
                    _finishDocument(document, m_protection);
                    result.failedAtSave = true;
                    const QString temporary = m_options.destinationFolder
                        + QStringLiteral(".folidex-%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
                    result.held = ExitCleanup::Held(temporary);
                    document->saveNew(temporary);
                    result.temporary = temporary;
                    result.failedAtSave = false;
                } catch (...) {
                    result.failure = std::current_exception();
                }
                std::lock_guard lock(mutex);
                const bool failed = bool(result.failure);
                built[k] = std::move(result);
                changed.notify_all();
                // The run ends at this output; what this worker's copy of the
                // source holds after a failure is not to be trusted.
                if (failed)
                    return;
            }
        };

        std::vector<std::thread> pool;
        const auto stopWorkers = [&] {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread &t : pool)
                t.join();
            pool.clear();
        };
        const auto removeTemporaries = [&] {
            for (Built &b : built) {
                if (!b.temporary.isEmpty())
                    QFile::remove(b.temporary);
                b.temporary.clear();
                b.held = {};
            }
        };
        struct Guard
        {
            std::function<void()> cleanup;
            ~Guard() { cleanup(); }
        } guard{[&] {
            stopWorkers();
            removeTemporaries();
        }};

        for (int t = 0; t < threads; ++t)
            pool.emplace_back(worker);

        for (size_t k = 0; k < plan.size(); ++k) {
            {
                std::lock_guard lock(mutex);
                committedUpTo = k;
            }
            changed.notify_all();
            const PlannedOutput &planned = plan[k];
            reportSteps(planned);
            if (planned.failure)
                std::rethrow_exception(planned.failure);
            if (!planned.hasPages)
                continue;
            Built result;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return built[k].done; });
                result = std::move(built[k]);
                built[k] = Built();
            }

            const QString path = outputPath(planned);
            try {
                m_warnings.report(m_options.source.path, result.warnings);
                m_warnings.reportStructure(result.structureWarnings, m_options.source.path);
            } catch (...) {
                // The front end stops the run: the part built is not kept.
                if (!result.temporary.isEmpty())
                    QFile::remove(result.temporary);
                throw;
            }
            std::error_code renameError;
            if (!result.failure) {
                if (renameMayReplace(path)) {
                    std::filesystem::rename(QFile::encodeName(result.temporary).toStdString(),
                                            QFile::encodeName(path).toStdString(), renameError);
                    if (!renameError) {
                        result.temporary.clear();
                        committed(path);
                        continue;
                    }
                }
                QFile::remove(result.temporary);
            } else if (!result.failedAtSave) {
                std::rethrow_exception(result.failure);
            }
            // The save went wrong, or the output cannot simply be renamed into
            // place: with every worker stopped, build and save the output
            // here under its own name, which fails as the sequential run
            // would (or works, and the run goes on here).
            stopWorkers();
            removeTemporaries();
            const PdfDocumentPtr output = buildOutput(planned, m_source);
            _finishDocument(output, m_protection);
            output->save(path);
            committed(path);
            runSequential(plan, k + 1);
            return;
        }
    }

    const SplitOptions &m_options;
    const ProtectionSettings &m_protection;
    JobCallbacks &m_callbacks;
    PdfDocumentPtr m_source;
    WarningReporter m_warnings;
    int m_width = 1;
    SplitResult m_result;
};

} // namespace

SplitResult _runSplit(const SplitOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    return SplitRun(options, protection, callbacks).run();
}

} // namespace Jobs
