#pragma once

// Sources an output is told it takes no more pages from (PdfDocument::settle).
// A merge holds every source until the save by default, since the save
// reads their navigation and writes their objects; settling a source does
// both for it at once: its names join the output's, its links are pointed
// at their pages, its bookmarks and labels are taken, and its share of the
// file is written ahead, after which the source is let go. The save then
// joins what the settled sources left with what it makes of the others.

#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/structure/Names.h"
#include "engine/qpdf/structure/Outlines.h"
#include "engine/qpdf/structure/Structure.h"

#include <qpdf/QPDF.hh>

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
class PdfWriter;

struct SettledPart
{
    // Its top-level bookmarks as the output keeps them, actions taken.
    std::vector<KeptOutlineItem> outline;
    // For the output's first source: what the save takes from its catalog.
    std::optional<FirstCatalog> catalog;
    bool written = false; // written ahead and let go
};

struct SettledSources
{
    SettledSources();
    // Stops the threads (the walks under way end first); what the releasing
    // thread had not let go of yet goes here.
    ~SettledSources();

    // The named destinations of the sources in `named`, which are the first
    // of the output's sources (names go to the first that claims them).
    NameMap names;
    std::set<SourceId> named;
    // Sources the output takes no more pages from.
    std::set<SourceId> finished;
    // The output's sources in the order their pages first appear, with the
    // file each one's pages were copied through; where each one's pages are
    // among the output's origins; the sources copied through each file.
    // Brought up to date with the origins as pages come (noteOrigins).
    std::vector<std::pair<SourceId, PdfFile *>> order;
    std::map<SourceId, std::vector<size_t>> originsOf;
    std::map<const PdfFile *, std::set<SourceId>> copiedThrough;
    size_t originsNoted = 0;
    // Sources whose navigation was taken, by source.
    std::map<SourceId, SettledPart> parts;
    // The writer that wrote them ahead, which writes the whole file.
    std::unique_ptr<PdfWriter> writer;
    // Set when a source changed on disk while it was written ahead: the
    // save fails with it.
    QString failure;
    // Set when a source was emptied out as it was walked and then not
    // written after all: the save cannot write it, and says so with
    // ErrorKind::SourcesLetGo.
    bool emptiedUnwritten = false;

    // Settled sources are written ahead by a thread of the output's own,
    // in order, each walked on a thread of its own that holds its lock: the
    // writer is not to be used elsewhere until they are all done.
    struct Ahead
    {
        PdfFile *source = nullptr;
        OpeningRegistration registration;
        std::int64_t memory = 0; // what it holds until let go (expectedMemory)
    };
    struct Written
    {
        PdfFile *source = nullptr;
        int part = 0;
        bool written = false;
        bool emptied = false; // walked with its objects emptied out as it went
        QString failure;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Ahead> queue;   // not yet begun
    size_t pending = 0;        // in the queue or being written
    std::vector<Written> done; // not yet noted (finishSettling, settleSource)
    bool closing = false;      // finishSettling waits for all
    bool stopping = false;
    std::thread writerThread;
    // What the sources written held, let go of on a thread of its own:
    // that takes a while. Once stopping, the thread ends after the one it is
    // at and leaves the rest here.
    std::deque<std::shared_ptr<QPDF>> toRelease;
    std::thread releaser;

    // Ends both threads and waits for them; the next source settled starts
    // them again.
    void stopThreads();
};

// Settles source in output (the caller holds both locks): see
// PdfDocument::settle. Writing source ahead and letting it go goes on on
// the output's writing thread. Throws nothing.
void settleSource(PdfFile &output, PdfFile &source);

// Lets the writing thread finish every source settled so far without
// waiting for further ones, for an output about to be saved; the next
// settleSource first waits for them (finishSettling). Holding output's lock.
void closeSettling(PdfFile &output);

// Waits until every source settled was written ahead, and notes how each
// went. Whatever uses output's writer or takes the locks of all its sources
// calls it first, holding output's lock only: the writing holds its
// source's lock.
void finishSettling(PdfFile &output);

// For a save that is done with the settled sources: waits for what is
// written ahead (finishSettling) and ends the threads settling started, so
// that nothing runs in output or its sources any more, also when the output
// is kept until the process ends. Holding output's lock.
void endSettling(PdfFile &output);

// Whether output was told it takes no more pages from source.
bool isFinished(const PdfFile &output, const PdfFile &source);

// The part that settling source left in output, or null.
const SettledPart *settledPart(const PdfFile &output, SourceId source);

// The catalog entries that the output's first source left when it was
// settled, or null when it was not.
const FirstCatalog *settledFirstCatalog(const PdfFile &output);

} // namespace PdfSharp::Engine
