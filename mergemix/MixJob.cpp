#include "mergemix/MixJob.h"

#include "mergemix/Finishing.h"
#include "mergemix/OutputNames.h"
#include "split/NumberRule.h"

#include <algorithm>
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

MixResult _runMix(const MixOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    callbacks.progress(0);
    const PdfSharp::PdfReaderClassPtr reader = PdfSharp::CoPdfReaderClass();
    const PdfDocumentPtr first = openSource(reader, options.first);
    const PdfDocumentPtr second = openSource(reader, options.second);

    const Selection one = readSelection(options.firstOptions);
    Selection two = readSelection(options.secondOptions);

    const qint64 firstCount = first->pageCount();
    const int width = OutputNames::paddingWidth(int(firstCount));
    const PdfSharp::PdfPagesPtr firstPages = first->pages();
    const PdfSharp::PdfPagesPtr secondPages = second->pages();
    const qint64 secondCount = second->pageCount();
    // What reading the two page trees met is told before any output.
    WarningReporter warnings(callbacks);
    warnings.report(options.first.path, first);
    warnings.report(options.second.path, second);

    MixResult result;
    // The open output: its number, the first-document pages walked into it,
    // and its document, made when its first page arrives (a single file
    // stays open to the end, keeping the number it was made under).
    bool open = false;
    qint64 fileNumber = 0;
    qint64 outputNumber = 0;
    qint64 inGroup = 0;
    PdfDocumentPtr output;
    const auto append = [&](const PdfSharp::PdfPagesPtr &pages, qint64 index) {
        if (!output) {
            output = PdfSharp::CoPdfDocument();
            output->info()->takeDescription(first->info());
            outputNumber = fileNumber;
        }
        output->addPage(pages->item(int(index)));
    };
    // The cursor of the second document counts in the order it is walked.
    const auto appendSecond = [&](qint64 position) {
        append(secondPages, options.secondReversed ? secondCount - 1 - position : position);
    };

    const auto save = [&] {
        const int pages = output ? output->pageCount() : 0;
        if (pages > 0) {
            warnings.reportStructure(output, options.first.path);
            const QString path =
                OutputNames::outputFileName(options.destinationFolder, options.baseName, outputNumber, width);
            _finishDocument(output, protection);
            output->setSaveCheck([&](const auto &damage) { warnings.reportStructure(damage, options.first.path); });
            output->save(path);
            result.filesWritten.append(path);
            callbacks.fileWritten(path, pages);
        }
        output.reset();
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

        warnings.report(options.first.path, first);
        warnings.report(options.second.path, second);
        if (!options.singleFile)
            save();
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
        callbacks.progress(progressPercent(i, firstCount));
        if (!open) {
            ++fileNumber;
            inGroup = 0;
            open = true;
        }
        ++inGroup;
        if (one.mode == MixMode::Group || inGroup == one.count)
            append(firstPages, i);
        if (inGroup == one.count || i == last)
            completeGroup();
    }
    save();
    callbacks.retire(first);
    callbacks.retire(second);
    return result;
}

} // namespace Jobs
