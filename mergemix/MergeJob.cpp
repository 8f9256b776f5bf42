#include "mergemix/MergeJob.h"

#include "mergemix/Finishing.h"
#include "mergemix/SourceQueue.h"

namespace Jobs {

MergeResult _runMerge(const MergeOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    MergeResult result;
    if (options.sources.size() < 2) {
        result.tooFewSources = true;
        return result;
    }

    const PdfSharp::PdfDocumentPtr output = PdfSharp::CoPdfDocument();
    output->setBookmarkMode(options.bookmarks);
    const QString destination = options.destination;
    int total = 0;
    WarningReporter warnings(callbacks);
    SourceQueue queue(options.sources);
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
        warnings.report(source.path, document);
        // The output holds what it needs of it (for a second opening of a
        // file, the first one).
        callbacks.retire(document);
    }
    warnings.reportStructure(output, destination);

    _finishDocument(output, protection);
    if (options.keepExisting)
        output->saveNew(destination);
    else
        output->save(destination);
    callbacks.fileWritten(destination);
    callbacks.retire(output);
    result.fileWritten = destination;
    result.totalPages = total;
    return result;
}

} // namespace Jobs
