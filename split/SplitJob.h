#pragma once

#include "mergemix/JobCallbacks.h"
#include "settings/ProtectionSettings.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace Jobs {

// The split methods, numbered as the window's controls are (the last has
// no control of its own).
enum class SplitMethod {
    Files = 1,     // "Into files of" N pages
    Ranges = 2,    // "By page Range"
    Groups = 3,    // "Every group of" N pages from page M
    Each = 4,      // "Each" N-th page from page M
    Bookmarks = 5, // a file for each bookmark of one outline level (see BookmarkParts.h)
};

// What the split reads from the Split tab. The numeric fields hold the texts
// as typed; only those of the chosen method are read, by the number rule,
// once the source has opened.
struct SplitOptions
{
    SourceFile source;
    SplitMethod method = SplitMethod::Files;
    QString filesCount = QStringLiteral("1");
    QString groupsCount = QStringLiteral("3");
    QString groupsStart = QStringLiteral("1");
    QString eachCount = QStringLiteral("3");
    QString eachStart = QStringLiteral("1");
    QString rangeText;
    int bookmarkLevel = 1;     // 1 for the top level
    QString destinationFolder; // ends with a path separator
    QString baseName;
    // Threads the run may use, 0 for one per available core. One reads the
    // source and builds the outputs in order, as one thread alone would, the
    // others write the files meanwhile: the source is in memory once. Names,
    // notices, progress and failures stay as with one thread: outputs appear
    // in order, and after a failure none after it exists.
    int threads = 0;
};

struct SplitResult
{
    QStringList filesWritten;
};

// One step of a split as the user sees it: the progress shown, then the
// source page copied (-1 when the step copies none).
struct SplitStep
{
    int percent;
    int page;
};

// One output of a split, worked out before any page is copied: what is
// reported while it is built and the pages it takes. A plan that fails ends
// with an output carrying the failure, raised once its notices and steps
// have been reported.
struct SplitPlanOutput
{
    qint64 fileNumber = 0;
    QStringList notices;
    std::vector<SplitStep> steps;
    bool hasPages = false;
    std::exception_ptr failure;
    std::optional<QString> title; // the output's title, when it is not the source's

    // The source pages it takes, in order (0-based).
    std::vector<int> pages() const;
};

// The outputs a split of a source of pageCount pages writes under options,
// in order, as the split itself works them out: the Pages window shows this
// plan and the job then runs it. The bookmark method reads outline (only
// then called). Throws NumberRule::ConvertError for a number field that
// fails the number rule and BookmarkParts::NoBookmarks, as the job does;
// a range text that fails does so in the plan's last output.
std::vector<SplitPlanOutput> planSplit(const SplitOptions &options, int pageCount,
                                       const std::function<PdfSharp::PdfOutline()> &outline);

// The path of the output numbered fileNumber of a source of pageCount pages.
QString splitOutputPath(const SplitOptions &options, qint64 fileNumber, int pageCount);

// Splits options.source into files named destinationFolder + baseName +
// number (zero-padded to the digits of the source's page count) + ".pdf",
// each described as the source (its title, author, subject and keywords),
// finished with protection and saved, replacing a file of that name.
// An output that would hold no page is not written; its number stays used.
// Pages before the first page or after the last are not copied. An output of
// the bookmark method that starts at a bookmark takes its title from it; a
// source without bookmarks at the level throws BookmarkParts::NoBookmarks
// before anything is written, and damage met in its outline is told as the
// source's warnings.
//
// Reversed ranges are reported through callbacks.notice() and skipped. Any
// failure throws (PdfSharp::EngineError, NumberRule::ConvertError); files
// saved before it stay, the output being built is dropped. Outputs that
// replace files are put in place a few at a time, their data synced to the
// disk together; callbacks.fileWritten() tells each once it is in place.
// A stop asked through callbacks ends the run as a failure does, with
// EngineError of kind Stopped: outputs written completely before it are put
// in place, the others leave nothing.
SplitResult _runSplit(const SplitOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks);

} // namespace Jobs
