#include "engine/qpdf/save/Settle.h"

#include "engine/Threads.h"
#include "engine/qpdf/copy/Annotations.h"
#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/structure/Navigation.h"
#include "engine/qpdf/writer/Writer.h"

#include <QDir>

#include <algorithm>
#include <cstdint>
#include <future>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace PdfSharp::Engine {

namespace {

// Notes how each source in done went (see finishSettling).
void noteWritten(PdfFile &output, const std::vector<SettledSources::Written> &done);

// For a thread whose work can wait: the others get the cores first.
void lowerThreadPriority()
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // Linux gives each thread a niceness of its own.
    setpriority(PRIO_PROCESS, id_t(gettid()), 10);
#endif
}

// Brings the settled state's view of the output's sources up to date.
void noteOrigins(const PdfFile &output, SettledSources &settled)
{
    for (size_t i = settled.originsNoted; i < output.origins.size(); ++i) {
        const PageOrigin &origin = output.origins[i];
        std::vector<size_t> &places = settled.originsOf[origin.source];
        if (places.empty())
            settled.order.emplace_back(origin.source, origin.copier);
        places.push_back(i);
        settled.copiedThrough[origin.copier].insert(origin.source);
    }
    settled.originsNoted = output.origins.size();
}

// Whether nothing the save does needs source's objects once its navigation
// (and, for the first source, its catalog entries) is taken: the save's
// other steps (fields, the structure tree, layers, embedded files, warnings
// about damage) would read them. Conservative: a source in any doubt stays.
bool canLetGo(PdfFile &output, const SettledSources &settled, PdfFile &source)
{
    if (!source.identity || source.changed || source.letGo || !source.pagesFailure.isEmpty())
        return false;
    // Copied through another opening, or another opening copied through
    // this one: their objects are shared.
    const auto through = settled.copiedThrough.find(&source);
    if (through == settled.copiedThrough.end() || through->second != std::set<SourceId>{source.id})
        return false;
    for (size_t i : settled.originsOf.at(source.id)) {
        if (output.origins[i].copier != &source)
            return false;
    }
    QPDFObjectHandle root = source.qpdf->getRoot();
    for (const char *key : {"/AcroForm", "/StructTreeRoot", "/OCProperties"}) {
        if (root.hasKey(key))
            return false;
    }
    if (navigationReadAtSave(source))
        return false;
    source.collectWarnings();
    if (!source.warnings.isEmpty())
        return false;
    for (const auto &[path, warning] : output.sourceWarnings) {
        if (path == source.path)
            return false;
    }
    const SourceObjects &objects = importsOf(output).of(source);
    return objects.openings.size() == 1 && objects.clones.empty();
}

// Settled sources not yet written ahead: each is held in full meanwhile, so
// the job that settles them waits for the writing beyond this many.
constexpr size_t MaxPending = 6;
// Sources walked at once, and the most of their files' bytes, or of the
// memory they hold (expectedMemory), beside the newest one's: a large
// source is finished, and let go, once the next one is begun rather than
// held beside a few more. The memory tells a file of a few megabytes that
// packs tens of thousands of objects (a long manual of text and links,
// some 350 MB once read) from one that holds a few pictures.
constexpr size_t MaxWalks = 4;
constexpr std::int64_t MaxWalkBytes = std::int64_t(8) << 20;
constexpr std::int64_t MaxWalkMemory = std::int64_t(256) << 20;
// The writing thread waits for a further source before it finishes one.
static_assert(MaxPending > MaxWalks);

std::int64_t fileBytes(const PdfFile &source)
{
    return source.identity ? source.identity->size : 0;
}

bool isLarge(const SettledSources::Ahead &ahead)
{
    return fileBytes(*ahead.source) >= MaxWalkBytes || ahead.memory >= MaxWalkMemory;
}

// A source being written ahead: its walk on a thread of its own, holding
// the source's lock.
struct Flight
{
    SettledSources::Written result;
    std::int64_t memory = 0;
    std::future<void> walked;
};

// A source begun and not written ahead after all, which the save then
// writes as any other.
void giveUp(PdfWriter &writer, int part)
{
    try {
        writer.abandonSourceAhead(part);
    } catch (const std::exception &) {
        // Not begun.
    }
}

// After its walk: writes the source into the writer's file and lets it go.
// Returns the old objects, to be let go of without the lock.
std::shared_ptr<QPDF> finishFlight(PdfWriter &writer, Flight &flight)
{
    SettledSources::Written &result = flight.result;
    try {
        flight.walked.get();
    } catch (const std::exception &) {
        // Refused by the writer: kept for the save, unless it was emptied
        // as it went (finishSettling).
        giveUp(writer, result.part);
        return nullptr;
    }
    PdfFile &source = *result.source;
    try {
        writer.finishSourceAhead(result.part);
        result.written = true;
        std::lock_guard lock(source.mutex);
        // What was written is only what the file held as it was opened.
        failIfChanged({&source});
        return source.letGoOfObjects();
    } catch (const EngineError &e) {
        result.failure = e.message();
    } catch (const std::exception &e) {
        if (!result.written)
            result.failure =
                QStringLiteral("Cannot write %1 ahead: %2").arg(QDir::toNativeSeparators(source.path), describe(e));
        // else written, and kept: the save passes over it all the same.
    }
    return nullptr;
}

// The thread that lets go of the sources written, at a low priority: it is
// not in the job's way, and memory goes soon enough.
void releaseSettled(SettledSources &settled)
{
    // On one core it would wait for the job's end, and so would the memory.
    if (availableCores() > 1)
        lowerThreadPriority();
    for (;;) {
        std::unique_lock lock(settled.mutex);
        settled.changed.wait(lock, [&] { return settled.stopping || !settled.toRelease.empty(); });
        // Not a moment longer: a process ending with the output kept would
        // otherwise end while qpdf's objects are being destroyed here.
        if (settled.stopping)
            return;
        std::shared_ptr<QPDF> old = std::move(settled.toRelease.front());
        settled.toRelease.pop_front();
        lock.unlock();
        old.reset();
    }
}

// The output's writing thread: begins each source taken from the queue,
// walks up to MaxWalks of them at once and finishes them in order.
void writeSettled(SettledSources &settled)
{
    PdfWriter &writer = *settled.writer;
    std::deque<Flight> flights;
    // A source done with, for finishSettling, and what it held to let go of.
    const auto report = [&](SettledSources::Written result, std::shared_ptr<QPDF> old) {
        {
            std::lock_guard lock(settled.mutex);
            if (old)
                settled.toRelease.push_back(std::move(old));
            settled.done.push_back(std::move(result));
            --settled.pending;
        }
        settled.changed.notify_all();
    };
    // Whether the sources in flight but the newest are as much as a large
    // one.
    const auto muchBesideNewest = [&] {
        std::int64_t bytes = 0;
        std::int64_t memory = 0;
        for (size_t i = 0; i + 1 < flights.size(); ++i) {
            bytes += fileBytes(*flights[i].result.source);
            memory += flights[i].memory;
        }
        return bytes >= MaxWalkBytes || memory >= MaxWalkMemory;
    };
    for (;;) {
        // Sources are begun and finished in an order that timing does not
        // change, since the numbers in the file follow from it: MaxWalks
        // begun (or fewer, as their sizes say), then each one finished
        // makes room for the next one begun; the last ones are finished
        // when the output is about to be saved.
        std::unique_lock lock(settled.mutex);
        const bool full = flights.size() >= MaxWalks || muchBesideNewest();
        if (!full) {
            settled.changed.wait(lock, [&] {
                return settled.stopping || !settled.queue.empty() || (settled.closing && !flights.empty());
            });
        }
        if (settled.stopping)
            break;
        if (!full && !settled.queue.empty()) {
            SettledSources::Ahead ahead = std::move(settled.queue.front());
            settled.queue.pop_front();
            lock.unlock();
            Flight flight;
            flight.result.source = ahead.source;
            flight.memory = ahead.memory;
            try {
                flight.result.part = ahead.registration.applyTo(writer);
                PdfWriter::AheadWalk *walk = writer.beginSourceAhead(flight.result.part);
                // A large source's memory goes as it is walked, rather than
                // all of it once it is written; smaller ones go on the
                // releasing thread, out of the walks' way. Only once begun:
                // a source not begun is kept whole for the save.
                if (isLarge(ahead)) {
                    writer.releaseWhileWalking(flight.result.part);
                    flight.result.emptied = true;
                }
                PdfFile *source = ahead.source;
                flight.walked = std::async(std::launch::async, [source, walk] {
                    std::lock_guard sourceLock(source->mutex);
                    PdfWriter::walkAhead(walk);
                });
            } catch (const std::exception &) {
                // Not begun, or begun and not walked: kept for the save
                // (unless emptied, as above).
                if (flight.result.part != 0)
                    giveUp(writer, flight.result.part);
                report(std::move(flight.result), nullptr);
                continue;
            }
            flights.push_back(std::move(flight));
            continue;
        }
        lock.unlock();
        Flight flight = std::move(flights.front());
        flights.pop_front();
        std::shared_ptr<QPDF> old = finishFlight(writer, flight);
        report(std::move(flight.result), std::move(old));
    }
    // Stopped: the walks under way end before their sources go.
    for (Flight &flight : flights) {
        if (flight.walked.valid())
            flight.walked.wait();
    }
}

} // namespace

SettledSources::SettledSources() = default;
SettledSources::~SettledSources()
{
    stopThreads();
}

void SettledSources::stopThreads()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (writerThread.joinable())
        writerThread.join();
    if (releaser.joinable())
        releaser.join();
    std::lock_guard lock(mutex);
    stopping = false;
}

void endSettling(PdfFile &output)
{
    if (!output.settled)
        return;
    finishSettling(output);
    output.settled->stopThreads();
}

bool isFinished(const PdfFile &output, const PdfFile &source)
{
    return output.settled && output.settled->finished.count(source.id) != 0;
}

const SettledPart *settledPart(const PdfFile &output, SourceId source)
{
    if (!output.settled)
        return nullptr;
    const auto found = output.settled->parts.find(source);
    return found == output.settled->parts.end() ? nullptr : &found->second;
}

const FirstCatalog *settledFirstCatalog(const PdfFile &output)
{
    if (!output.settled || output.settled->order.empty())
        return nullptr;
    const SettledPart *part = settledPart(output, output.settled->order.front().first);
    return part && part->catalog ? &*part->catalog : nullptr;
}

void settleSource(PdfFile &output, PdfFile &source)
{
    if (output.identity || &output == &source)
        return;
    if (!output.settled)
        output.settled = std::make_unique<SettledSources>();
    SettledSources &settled = *output.settled;
    if (!settled.finished.insert(source.id).second)
        return;
    // After closeSettling, the order in which sources are written goes on
    // from a clean start.
    if (settled.closing) {
        finishSettling(output);
    } else {
        // The sources written ahead since the last one settled are noted
        // now rather than at the save: what the output changed of them goes
        // with that, which for a long list of large sources adds up.
        std::vector<SettledSources::Written> done;
        {
            std::lock_guard lock(settled.mutex);
            done.swap(settled.done);
        }
        noteWritten(output, done);
    }

    // Names go to the source that claims them first, so a source's can be
    // settled only after those of every source before it.
    noteOrigins(output, settled);
    const std::vector<std::pair<SourceId, PdfFile *>> &order = settled.order;
    const auto at =
        std::find_if(order.begin(), order.end(), [&](const auto &entry) { return entry.first == source.id; });
    if (at == order.end())
        return; // no page of it is here
    if (std::any_of(order.begin(), at, [&](const auto &entry) { return settled.named.count(entry.first) == 0; }))
        return;
    // What goes wrong here is left to the save, which meets it again.
    try {
        nameSettled(output, source, *at->second);
        // Widgets are rebuilt with their fields (renamed where they clash,
        // in the order of the sources) once all of a source's pages are in:
        // now, rather than at the save, when nothing before it waits.
        if (std::all_of(output.origins.begin(), output.origins.end(),
                        [&](const PageOrigin &origin) { return origin.annotationsDone || origin.source == source.id; }))
            finishCopiedAnnotations(output);
        if (!canLetGo(output, settled, source))
            return;
        SettledPart part =
            settleNavigation(output, source, settled.originsOf.at(source.id), size_t(at - order.begin()) + 1);
        if (at == order.begin())
            part.catalog = readFirstCatalog(*output.qpdf, *source.qpdf);
        settled.parts[source.id] = std::move(part);
    } catch (const std::exception &) {
        return;
    }

    if (!settled.failure.isEmpty())
        return;
    try {
        if (!settled.writer) {
            settled.writer = std::make_unique<PdfWriter>(*output.qpdf);
            // A run stopped meanwhile ends the walks under way soon; what
            // they were walking stays for a save that will not come.
            if (output.stopCheck) {
                settled.writer->setInterruption([check = output.stopCheck] {
                    if (check())
                        fail(QStringLiteral("The run was stopped"), ErrorKind::Stopped);
                });
            }
        }
        OutputImports &imports = importsOf(output);
        SettledSources::Ahead ahead{&source, imports.registration(imports.of(source), source), expectedMemory(source)};
        std::unique_lock lock(settled.mutex);
        if (!settled.writerThread.joinable()) {
            settled.releaser = std::thread(releaseSettled, std::ref(settled));
            settled.writerThread = std::thread(writeSettled, std::ref(settled));
        }
        settled.changed.wait(lock, [&] { return settled.pending < MaxPending; });
        settled.queue.push_back(std::move(ahead));
        ++settled.pending;
        lock.unlock();
        settled.changed.notify_all();
    } catch (const std::exception &) {
        // Kept for the save, its navigation taken.
    }
}

void closeSettling(PdfFile &output)
{
    if (!output.settled)
        return;
    SettledSources &settled = *output.settled;
    {
        std::lock_guard lock(settled.mutex);
        settled.closing = true;
    }
    settled.changed.notify_all();
}

void finishSettling(PdfFile &output)
{
    if (!output.settled)
        return;
    SettledSources &settled = *output.settled;
    std::vector<SettledSources::Written> done;
    {
        std::unique_lock lock(settled.mutex);
        settled.closing = true;
        settled.changed.notify_all();
        settled.changed.wait(lock, [&] { return settled.pending == 0; });
        settled.closing = false;
        done.swap(settled.done);
    }
    noteWritten(output, done);
}

namespace {

void noteWritten(PdfFile &output, const std::vector<SettledSources::Written> &done)
{
    SettledSources &settled = *output.settled;
    OutputImports &imports = importsOf(output);
    for (const SettledSources::Written &result : done) {
        if (result.written) {
            SourceObjects &objects = imports.of(*result.source);
            imports.wroteAhead(objects, *result.source, result.part);
            // Its links were made final; a later opening of the file has
            // links of its own to its own objects, so it shares none of
            // these.
            objects.changed = true;
            settled.parts[result.source->id].written = true;
        }
        if (!result.failure.isEmpty() && settled.failure.isEmpty())
            settled.failure = result.failure;
        if (result.emptied && !result.written)
            settled.emptiedUnwritten = true;
    }
}

} // namespace

} // namespace PdfSharp::Engine
