#include "mergemix/MergeSchedule.h"

#include "engine/MachineMemory.h"
#include "engine/Threads.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>

namespace Jobs {

namespace {

// Every source but one whose file comes again later in the list, and none
// when a watermark is to be drawn (see MergeSchedule.h).
std::vector<bool> sourcesToSettle(const MergeOptions &options, const ProtectionSettings &protection)
{
    std::vector<bool> settle(size_t(options.sources.size()), protection.watermarkPath.isEmpty());
    std::vector<QString> files;
    for (const SourceFile &source : options.sources) {
        const QFileInfo info(source.path);
        files.push_back(info.exists() ? info.canonicalFilePath() : source.path);
    }
    for (size_t row = 0; row < files.size(); ++row) {
        if (std::find(files.begin() + qsizetype(row) + 1, files.end(), files[row]) != files.end())
            settle[row] = false;
    }
    return settle;
}

bool anySettled(const std::vector<bool> &settle)
{
    return std::find(settle.begin(), settle.end(), true) != settle.end();
}

// How much of the machine's memory the sources read ahead of a merge that
// lets them go may take: a sixteenth of it, and less when little is free,
// within a floor that still reads a small source or two ahead and a ceiling
// that holds the three large manuals of the benchmark at once (about
// 0.9 GB) but of a long run of such manuals only the one taken and the next.
// Reading two of them ahead would take about a third less time there, for a
// third more memory.
std::int64_t readAheadBudget()
{
    constexpr std::int64_t MiB = std::int64_t(1) << 20;
    constexpr std::int64_t Floor = 256 * MiB;
    constexpr std::int64_t Ceiling = 1024 * MiB;
    const PdfSharp::MachineMemory memory = PdfSharp::machineMemory();
    std::int64_t budget = memory.physical > 0 ? memory.physical / 16 : Floor;
    if (memory.available > 0)
        budget = std::min(budget, memory.available / 4);
    return std::clamp(budget, Floor, Ceiling);
}

} // namespace

MergeSchedule::MergeSchedule(const MergeOptions &options, const ProtectionSettings &protection,
                             std::function<void(const PdfSharp::PdfDocumentPtr &)> retire)
    : m_options(options)
    , m_settle(sourcesToSettle(options, protection))
    , m_retire(std::move(retire))
{
}

void MergeSchedule::beginRun()
{
    m_queue.reset();
    // Sources let go need only a few read ahead: enough to keep the job's
    // thread busy, few enough that memory follows the sources in flight.
    const bool lettingGo = anySettled(m_settle);
    m_queue = std::make_unique<SourceQueue>(m_options.sources,
                                            lettingGo ? std::max(2, PdfSharp::availableCores() * 2 / 3) : 0,
                                            lettingGo ? readAheadBudget() : 0, m_retire);
}

PdfSharp::PdfDocumentPtr MergeSchedule::take(qsizetype row)
{
    return m_queue->take(row);
}

void MergeSchedule::pagesAdded(const PdfSharp::PdfDocumentPtr &output, qsizetype row,
                               const PdfSharp::PdfDocumentPtr &source)
{
    if (m_settle[size_t(row)])
        output->settle(source);
}

bool MergeSchedule::runAgainAfter(const PdfSharp::EngineError &error)
{
    if (error.kind() != PdfSharp::ErrorKind::SourcesLetGo || !anySettled(m_settle))
        return false;
    m_queue.reset();
    m_settle.assign(m_settle.size(), false);
    // A source the front end opened was let go: each is opened anew.
    for (SourceFile &source : m_options.sources)
        source.opened = nullptr;
    return true;
}

} // namespace Jobs
