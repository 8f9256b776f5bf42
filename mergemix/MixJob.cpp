#include "mergemix/MixJob.h"

#include "mergemix/Finishing.h"
#include "mergemix/OutputNames.h"
#include "mergemix/Warnings.h"
#include "split/NumberRule.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace Jobs {

namespace {

using PdfSharp::PdfDocumentPtr;

struct Selection
{
    MixMode mode;
    int count;
    qint64 index; // 0-based; the start page - 1 at first
};

Selection readSelection(const MixDocumentOptions &options)
{
    const bool group = options.mode == MixMode::Group;
    const int count = NumberRule::strToInt(group ? options.groupCount : options.eachCount);
    const int start = NumberRule::strToInt(group ? options.groupStart : options.eachStart);
    return {options.mode, count, qint64(start) - 1};
}

bool inDocument(qint64 index, qint64 pageCount)
{
    return index >= 0 && index < pageCount;
}

} // namespace

namespace {

// The steps of a mix as the job takes them: progress, a page of the first or
// the second document appended to the output numbered fileNumber, the end of
// a group.
struct MixSink
{
    std::function<void(int percent)> progress;
    std::function<void(qint64 fileNumber, bool second, qint64 index)> append;
    std::function<void()> groupDone;
};

void walkMix(const MixOptions &options, qint64 firstCount, qint64 secondCount, const MixSink &sink)
{
    const Selection one = readSelection(options.firstOptions);
    Selection two = readSelection(options.secondOptions);

    bool open = false;
    qint64 fileNumber = 0;
    qint64 inGroup = 0;
    const auto appendFirst = [&](qint64 index) { sink.append(fileNumber, false, index); };
    // The cursor of the second document counts in the order it is walked.
    const auto appendSecond = [&](qint64 position) {
        sink.append(fileNumber, true, options.secondReversed ? secondCount - 1 - position : position);
    };

    const auto completeGroup = [&] {
        // From the cursor on, while pages remain, at most two.count pages.
        const qint64 visited =
            two.index <= secondCount - 1 ? std::min<qint64>(secondCount - two.index, std::max(two.count, 0)) : 0;
        if (two.mode == MixMode::Group) {
            for (qint64 k = std::max<qint64>(two.index, 0); k < two.index + visited; ++k)
                appendSecond(k);
        } else if (visited > 0 && visited == two.count && inDocument(two.index + visited - 1, secondCount)) {
            appendSecond(two.index + visited - 1);
        }
        two.index += visited;
        if (two.index > secondCount - 1)
            two.index = 0;
        sink.groupDone();
        open = false;
    };

    qint64 i = one.index;
    const qint64 last = firstCount - 1;
    const bool secondGivesNothing = two.count <= 0 || secondCount == 0;
    // Before the first page nothing of the first document is copied, so the
    // walk there goes a whole group at a time: only the ends of groups (which
    // take their share of the second document) and the file numbers matter.
    while (i < 0 && i <= last) {
        if (!open) {
            ++fileNumber;
            inGroup = 0;
            open = true;
        }
        const qint64 toGroupEnd = one.count > 0 ? one.count - inGroup : std::numeric_limits<qint64>::max();
        const qint64 toWalkEnd = std::min<qint64>(last, -1) - i + 1; // steps left before page 1 (or the end)
        if (toGroupEnd > toWalkEnd) {
            inGroup += toWalkEnd;
            i += toWalkEnd;
            if (i - 1 == last)
                completeGroup();
            break;
        }
        if (secondGivesNothing && one.count > 0) {
            // Every group ending before page 1 stays empty: count them.
            const qint64 groups = (toWalkEnd - toGroupEnd) / one.count;
            fileNumber += groups;
            i += toGroupEnd + groups * one.count;
            open = false;
            if (i - 1 == last)
                break;
            continue;
        }
        inGroup += toGroupEnd;
        i += toGroupEnd;
        completeGroup();
    }

    for (; i <= last; ++i) {
        sink.progress(progressPercent(i, firstCount));
        if (!open) {
            ++fileNumber;
            inGroup = 0;
            open = true;
        }
        ++inGroup;
        if (one.mode == MixMode::Group || inGroup == one.count)
            appendFirst(i);
        if (inGroup == one.count || i == last)
            completeGroup();
    }
}

} // namespace

std::vector<MixPlanOutput> planMix(const MixOptions &options, qint64 firstCount, qint64 secondCount)
{
    std::vector<MixPlanOutput> plan;
    bool open = false;
    MixSink sink;
    sink.progress = [](int) {};
    sink.append = [&](qint64 fileNumber, bool second, qint64 index) {
        if (!open) {
            plan.push_back({fileNumber, {}});
            open = true;
        }
        plan.back().pages.push_back({second, int(index)});
    };
    sink.groupDone = [&] {
        if (!options.singleFile)
            open = false;
    };
    walkMix(options, firstCount, secondCount, sink);
    return plan;
}

QString mixOutputPath(const MixOptions &options, qint64 fileNumber, qint64 firstCount)
{
    return OutputNames::outputFileName(options.destinationFolder, options.baseName, fileNumber,
                                       OutputNames::paddingWidth(int(firstCount)));
}

MixResult _runMix(const MixOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    callbacks.progress(0);
    const PdfSharp::PdfReaderClassPtr reader = PdfSharp::CoPdfReaderClass();
    RetireOnFailure held(callbacks);
    const PdfDocumentPtr first = openSource(reader, options.first);
    held.hold(first);
    const PdfDocumentPtr second = openSource(reader, options.second);
    held.hold(second);
    // The number fields are read before anything else fails on them.
    readSelection(options.firstOptions);
    readSelection(options.secondOptions);

    const qint64 firstCount = first->pageCount();
    const PdfSharp::PdfPagesPtr firstPages = first->pages();
    const PdfSharp::PdfPagesPtr secondPages = second->pages();
    const qint64 secondCount = second->pageCount();
    // What reading the two page trees met is told before any output.
    WarningReporter warnings(callbacks);
    warnings.report(options.first.path, first);
    warnings.report(options.second.path, second);

    MixResult result;
    // The open output, made when its first page arrives, and its number (a
    // single file stays open to the end, keeping the number it was made
    // under).
    qint64 outputNumber = 0;
    PdfDocumentPtr output;
    const auto save = [&] {
        const int pages = output ? output->pageCount() : 0;
        if (pages > 0) {
            warnings.reportStructure(output, options.first.path);
            const QString path = mixOutputPath(options, outputNumber, firstCount);
            _finishDocument(output, protection);
            callbacks.checkStop();
            output->setStopCheck(callbacks.stopCheck());
            output->setSaveCheck([&](const auto &damage) { warnings.reportStructure(damage, options.first.path); });
            output->save(path);
            result.filesWritten.append(path);
            callbacks.fileWritten(path, pages);
        }
        output.reset();
    };

    MixSink sink;
    sink.progress = [&](int percent) {
        callbacks.progress(percent);
        callbacks.checkStop();
    };
    sink.append = [&](qint64 fileNumber, bool fromSecond, qint64 index) {
        callbacks.checkStop();
        if (!output) {
            output = PdfSharp::CoPdfDocument();
            output->info()->takeDescription(first->info());
            outputNumber = fileNumber;
        }
        output->addPage((fromSecond ? secondPages : firstPages)->item(int(index)));
    };
    sink.groupDone = [&] {
        warnings.report(options.first.path, first);
        warnings.report(options.second.path, second);
        if (!options.singleFile)
            save();
    };
    walkMix(options, firstCount, secondCount, sink);
    save();
    callbacks.retire(first);
    callbacks.retire(second);
    return result;
}

} // namespace Jobs
