#include "mergemix/MergeJob.h"

#include "engine/Cores.h"
#include "mergemix/Finishing.h"
#include "mergemix/SourceQueue.h"

#include <QFileInfo>

#include <algorithm>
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
    // busy, few enough that memory follows the largest source.
    SourceQueue queue(options.sources, anySettled(settle) ? std::max(2, PdfSharp::availableCores() * 2 / 3) : 0);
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
