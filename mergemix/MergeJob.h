#pragma once

#include "mergemix/JobCallbacks.h"
#include "settings/ProtectionSettings.h"

#include <QList>
#include <QString>

namespace Jobs {

// What the merge reads from the Merge tab.
struct MergeOptions
{
    QList<SourceFile> sources; // in merge order
    QString destination;       // full path of the output file
    // Fail with PdfSharp::ErrorKind::FileExists rather than replace a file at
    // destination; also one that appears while the merge runs.
    bool keepExisting = false;
    PdfSharp::BookmarkMode bookmarks = PdfSharp::BookmarkMode::Keep;
};

struct MergeResult
{
    bool tooFewSources = false; // fewer than two sources: nothing was done
    QString fileWritten;
    int totalPages = 0;
};

// Appends every page of every source, in order, to one new document (which
// keeps the sources' bookmarks as options.bookmarks says), finishes
// it and saves it at options.destination, replacing any file there (also one
// of the sources) unless options.keepExisting. With fewer than two sources it does nothing and says so in
// the result. Any failure throws (PdfSharp::EngineError, or an error of the
// finishing) and leaves the destination as it was; so does a stop asked
// through callbacks, with EngineError of kind Stopped.
MergeResult _runMerge(const MergeOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks);

} // namespace Jobs
