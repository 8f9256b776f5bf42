#include "mergemix/MergeJob.h"

#include "mergemix/Finishing.h"
#include "mergemix/MergeSchedule.h"
#include "mergemix/Warnings.h"

#include <vector>

namespace Jobs {

namespace {

// How many warnings and notes of a source were passed on.
struct Told
{
    qsizetype warnings = 0;
    qsizetype notes = 0;
};

// Passes on what document (the source at path) met that was not told before,
// by an earlier run too.
void reportSource(WarningReporter &warnings, const QString &path, const PdfSharp::PdfDocumentPtr &document, Told &told)
{
    const QStringList notes = document->notes();
    if (notes.size() > told.notes) {
        warnings.reportNotes(path, notes.mid(told.notes));
        told.notes = notes.size();
    }
    const QStringList all = document->warnings();
    if (all.size() > told.warnings) {
        warnings.report(path, all.mid(told.warnings));
        told.warnings = all.size();
    }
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
    // What becomes of each source, and when the merge runs again, is the
    // schedule's to say.
    RetireOnFailure held(callbacks);
    MergeSchedule schedule(options, protection,
                           [&callbacks](const PdfSharp::PdfDocumentPtr &source) { callbacks.retire(source); });
    for (;;) {
        schedule.beginRun();
        const PdfSharp::PdfDocumentPtr output = PdfSharp::CoPdfDocument();
        output->setBookmarkMode(options.bookmarks);
        // Sources written ahead are written as the stop check allows too.
        output->setStopCheck(callbacks.stopCheck());
        int total = 0;
        for (qsizetype row = 0; row < options.sources.size(); ++row) {
            // The window shows no progress for a merge; other front ends may.
            callbacks.progress(progressPercent(row, options.sources.size()));
            callbacks.checkStop();
            const PdfSharp::PdfDocumentPtr document = schedule.take(row);
            held.hold(document);
            const int count = document->pageCount();
            const PdfSharp::PdfPagesPtr pages = document->pages();
            for (int index = 0; index < count; ++index) {
                callbacks.checkStop();
                output->addPage(pages->item(index));
                ++total;
            }
            reportSource(warnings, options.sources[row].path, document, told[size_t(row)]);
            schedule.pagesAdded(output, row, document);
            // The output holds what it needs of it (for a second opening of
            // a file, the first one).
            callbacks.retire(document);
        }
        warnings.reportStructure(output, destination);
        output->setSaveCheck([&](const auto &damage) { warnings.reportStructure(damage, destination); });
        _finishDocument(output, protection);
        callbacks.checkStop();
        try {
            if (options.keepExisting)
                output->saveNew(destination);
            else
                output->save(destination);
        } catch (const PdfSharp::EngineError &e) {
            // A stop may have cut short what was written ahead: no run again.
            callbacks.checkStop();
            if (!schedule.runAgainAfter(e))
                throw;
            callbacks.retire(output);
            continue;
        }
        callbacks.fileWritten(destination, total);
        callbacks.retire(output);
        result.fileWritten = destination;
        result.totalPages = total;
        return result;
    }
}

} // namespace Jobs
