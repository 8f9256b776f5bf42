#pragma once

#include "mergemix/JobCallbacks.h"
#include "settings/ProtectionSettings.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace Jobs {

enum class MixMode {
    Group, // "Every group of" N pages from page M: the whole group
    Each,  // "Each" N-th page from page M: only the group's last page
};

// The options of one document of a mix, as typed; only the fields of the
// chosen mode are read.
struct MixDocumentOptions
{
    MixMode mode = MixMode::Group;
    QString groupCount = QStringLiteral("3");
    QString groupStart = QStringLiteral("1");
    QString eachCount = QStringLiteral("3");
    QString eachStart = QStringLiteral("1");
};

// What the mix reads from the Mix tab.
struct MixOptions
{
    SourceFile first;
    SourceFile second;
    MixDocumentOptions firstOptions;
    MixDocumentOptions secondOptions;
    QString destinationFolder; // ends with a path separator
    QString baseName;
    // The second document's pages are taken from its last to its first (a
    // scan of the backs of a stack): its options count in that order, so its
    // start page 1 is its last page.
    bool secondReversed = false;
    // Every page of the mix goes into one file, named as the first file the
    // mix would write without it.
    bool singleFile = false;
};

struct MixResult
{
    QStringList filesWritten;
};

// A page of a mix's output: of the first document or the second, by index.
struct MixPlanPage
{
    bool second = false;
    int index = 0;
    bool operator==(const MixPlanPage &) const = default;
};

// One file a mix writes: its number and its pages in order.
struct MixPlanOutput
{
    qint64 fileNumber = 0;
    std::vector<MixPlanPage> pages;
};

// The files a mix of documents of firstCount and secondCount pages writes
// under options, worked out by the same walk the job takes (the Pages window
// shows it). Throws NumberRule::ConvertError for a number field that fails
// the number rule.
std::vector<MixPlanOutput> planMix(const MixOptions &options, qint64 firstCount, qint64 secondCount);

// The path of the mix's file numbered fileNumber.
QString mixOutputPath(const MixOptions &options, qint64 fileNumber, qint64 firstCount);

// Writes one file per group of the first document from its start page: the
// group's pages (or, in each mode, its last page when the group is complete)
// followed by the next group of the second document, whose cursor returns to
// its first page once it has run past the last. Files are named
// destinationFolder + baseName + number (zero-padded to the digits of the
// first document's page count) + ".pdf", described as the first document
// (its title, author, subject and keywords), finished with protection and saved,
// replacing a file of that name; a file that would hold no page is not
// written and its number stays used. Pages outside a document are not copied.
// With secondReversed the second document is walked as if its pages were in
// the opposite order; with singleFile the files' pages, in the same order,
// make up one file with the name and number of the first of them.
//
// Any failure throws (PdfSharp::EngineError, NumberRule::ConvertError); files
// saved before it stay, the output being built is dropped. A stop asked
// through callbacks ends the run the same way, with EngineError of kind
// Stopped.
MixResult _runMix(const MixOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks);

} // namespace Jobs
