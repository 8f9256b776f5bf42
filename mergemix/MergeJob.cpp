#include "mergemix/MergeJob.h"

#include "engine/MachineMemory.h"
#include "engine/Threads.h"
#include "mergemix/Finishing.h"
#include "mergemix/SourceQueue.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Jobs {

namespace {

bool anySettled(const std::vector<bool> &settle)
{
    return std::find(settle.begin(), settle.end(), true) != settle.end();
}

// Sources that may be let go once their pages are in (PdfDocument::settle):
// all but those whose file comes again later in the list, which the later
// opening shares its objects with. None when a watermark is to be drawn,
// which lists the picture in every page's resources (and the page's content
// streams beside its own) after the last page is in, reading both from the
// sources.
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

// How much of the machine's memory the sources read ahead of a merge that
// lets them go may take (SourceQueue): a sixteenth of it, and less when
// little is free, within a floor that still reads a small source or two
// ahead and a ceiling that holds the three large manuals of the benchmark
// at once (about 0.9 GB) but of a long run of such manuals only the one
// taken and the next. Reading two of them ahead would take about a third
// less time there, for a third more memory.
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

// How many warnings and notes of a source were passed on.
struct Told
{
    qsizetype warnings = 0;
    qsizetype notes = 0;
};

// One run over the sources into a new document. told: what was passed on of
// each source, by an earlier run too.
PdfSharp::PdfDocumentPtr mergeSources(const MergeOptions &options, const std::vector<bool> &settle,
                                      JobCallbacks &callbacks, WarningReporter &warnings, std::vector<Told> &told,
                                      int &total)
{
    const PdfSharp::PdfDocumentPtr output = PdfSharp::CoPdfDocument();
    output->setBookmarkMode(options.bookmarks);
    total = 0;
    // Sources let go need only a few read ahead: enough to keep this thread
    // busy, few enough that memory follows the sources in flight rather
    // than their number. Sources kept until the save are all held anyway.
    const bool lettingGo = anySettled(settle);
    SourceQueue queue(options.sources, lettingGo ? std::max(2, PdfSharp::availableCores() * 2 / 3) : 0,
                      lettingGo ? readAheadBudget() : 0);
    for (qsizetype row = 0; row < options.sources.size(); ++row) {
        // The window shows no progress for a merge; other front ends may.
        callbacks.progress(progressPercent(row, options.sources.size()));
        const SourceFile &source = options.sources[row];
        const PdfSharp::PdfDocumentPtr document = queue.take(row);
        const int count = document->pageCount();
        const PdfSharp::PdfPagesPtr pages = document->pages();
        for (int index = 0; index < count; ++index) {
            output->addPage(pages->item(index));
            ++total;
        }
        Told &sourceTold = told[size_t(row)];
        const QStringList notes = document->notes();
        if (notes.size() > sourceTold.notes) {
            warnings.reportNotes(source.path, notes.mid(sourceTold.notes));
            sourceTold.notes = notes.size();
        }
        const QStringList all = document->warnings();
        if (all.size() > sourceTold.warnings) {
            warnings.report(source.path, all.mid(sourceTold.warnings));
            sourceTold.warnings = all.size();
        }
        if (settle[size_t(row)])
            output->settle(document);
        // The output holds what it needs of it (for a second opening of a
        // file, the first one).
        callbacks.retire(document);
    }
    return output;
}

} // namespace

MergeResult _runMerge(const MergeOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    MergeResult result;
    if (options.sources.size() < 2) {
        result.tooFewSources = true;
        return result;
    }

    const QString destination = options.destination;
    WarningReporter warnings(callbacks);
    std::vector<Told> told(size_t(options.sources.size()));
    std::vector<bool> settle = sourcesToSettle(options, protection);
    MergeOptions run = options;
    for (;;) {
        int total = 0;
        const PdfSharp::PdfDocumentPtr output = mergeSources(run, settle, callbacks, warnings, told, total);
        warnings.reportStructure(output, destination);
        output->setSaveCheck([&](const auto &damage) { warnings.reportStructure(damage, destination); });
        _finishDocument(output, protection);
        try {
            if (run.keepExisting)
                output->saveNew(destination);
            else
                output->save(destination);
        } catch (const PdfSharp::EngineError &e) {
            // A later source needs a way of writing that the sources let go
            // no longer allow: once more, keeping them all, each opened
            // anew (one the front end opened was let go).
            if (e.kind() != PdfSharp::ErrorKind::SourcesLetGo || !anySettled(settle))
                throw;
            callbacks.retire(output);
            settle.assign(settle.size(), false);
            for (SourceFile &source : run.sources)
                source.opened = nullptr;
            continue;
        }
        callbacks.fileWritten(destination);
        callbacks.retire(output);
        result.fileWritten = destination;
        result.totalPages = total;
        return result;
    }
}

} // namespace Jobs
