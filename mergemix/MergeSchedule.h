#pragma once

// What becomes of each source of a merge, from its opening to being let go,
// decided in this one place:
//
//   1. Opened and read ahead by the worker threads of a SourceQueue, in list
//      order. Where sources are let go, only as many as fit a memory budget
//      (and always the next one), so that memory follows the sources in
//      flight rather than their number; otherwise all of them, since the
//      save holds them all anyway.
//   2. Taken by the job, which appends its pages to the output.
//   3. Settled (PdfDocument::settle) once its pages are in, unless its file
//      comes again later in the list (the later opening shares its objects)
//      or a watermark is to be drawn (which reads every page's resources and
//      contents from the sources after the last page is in): the output then
//      takes its navigation, writes its share of the file ahead and lets it
//      go.
//   4. Should the save then find a source it can only write with qpdf's
//      writer, which needs the sources let go (ErrorKind::SourcesLetGo), the
//      whole merge runs once more keeping every source, each opened anew.

#include "engine/PdfSharp.h"
#include "mergemix/MergeJob.h"
#include "mergemix/SourceQueue.h"
#include "settings/ProtectionSettings.h"

#include <functional>
#include <memory>
#include <vector>

namespace Jobs {

class MergeSchedule
{
public:
    // Sources read ahead and not taken go to retire as a run ends early.
    MergeSchedule(const MergeOptions &options, const ProtectionSettings &protection,
                  std::function<void(const PdfSharp::PdfDocumentPtr &)> retire = {});

    // Starts a run over the sources: their reading ahead begins.
    void beginRun();
    // The source at row, opened and read (in order, each once a run).
    PdfSharp::PdfDocumentPtr take(qsizetype row);
    // The source at row has all its pages in output: settles it when it may.
    void pagesAdded(const PdfSharp::PdfDocumentPtr &output, qsizetype row, const PdfSharp::PdfDocumentPtr &source);
    // After a save that failed with error: whether the merge is to run
    // again, keeping every source; the schedule is then set for it.
    bool runAgainAfter(const PdfSharp::EngineError &error);

private:
    MergeOptions m_options;
    std::vector<bool> m_settle; // by row
    std::function<void(const PdfSharp::PdfDocumentPtr &)> m_retire;
    std::unique_ptr<SourceQueue> m_queue;
};

} // namespace Jobs
