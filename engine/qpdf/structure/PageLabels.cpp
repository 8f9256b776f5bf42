/*
 * Expands a source's page label ranges into the label of a single page, and folds a list of such
 * labels back into ranges for an output. Page indexes count from 0 throughout, label numbers
 * normally from 1. Labels made by labelOf for pages of several sources can be strung together and
 * written in one go, as the writer looks only at neighbouring labels.
 */
#include "engine/qpdf/structure/PageLabels.h"

#include "engine/qpdf/structure/Names.h"

#include <algorithm>
#include <limits>

namespace PdfSharp::Engine {

namespace {

const char *const Styles[] = {"/D", "/r", "/R", "/a", "/A"};

// Any page index added to a start up to this stays a long long.
constexpr long long MaxStart = std::numeric_limits<long long>::max() / 2;

// Whether b, on the page after a, continues a's range.
bool continues(const PageLabel &a, const PageLabel &b)
{
    // Without a style no number is shown, so the numbers need not follow on. Otherwise /r 3
    // continues /r 2, but not /R 2.
    return a.style == b.style && a.prefix == b.prefix && (b.style.empty() || b.number == a.number + 1);
}

} // namespace

LabelTable readPageLabels(QPDF &qpdf)
{
    LabelTable table;
    QPDFObjectHandle root = qpdf.getRoot().getKey("/PageLabels");
    if (root.isNull())
        return table;
    TreeEntries entries = readNumberTree(root);
    table.present = true;
    for (auto &[start, value] : entries.numbers) {
        // A skipped entry lets the range before it run on over its pages.
        if (!value.isDictionary() || start < 0) {
            entries.damaged = true;
            continue;
        }
        PageLabel label;
        QPDFObjectHandle style = value.getKey("/S");
        if (style.isName() && std::find(std::begin(Styles), std::end(Styles), style.getName()) != std::end(Styles))
            label.style = style.getName();
        if (value.getKey("/P").isString())
            label.prefix = value.getKey("/P").getStringValue();
        // A range may start at 0, outside the standard but shown so by
        // viewers. Negative starts count from 1, and so do starts so large
        // that counting on from them would overflow.
        QPDFObjectHandle first = value.getKey("/St");
        if (first.isInteger() && first.getIntValue() >= 0 && first.getIntValue() <= MaxStart)
            label.number = first.getIntValue();
        table.ranges.emplace_back(start, std::move(label));
    }
    // Of two ranges with the same start, the one read later stays later, and labelOf picks that
    // one.
    std::stable_sort(table.ranges.begin(), table.ranges.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    if (entries.damaged)
        table.problems.append(QStringLiteral("its page labels are damaged; those that could be read were kept"));
    return table;
}

PageLabel labelOf(const LabelTable &table, int index)
{
    // Finds the first range that starts after index; the one before it applies. With /r from 1 at
    // index 0 and /D from 1 at index 4, index 6 gets /D and 1 + 6 - 4 = 3. A page before the first
    // range gets its plain number.
    const auto after = std::upper_bound(table.ranges.begin(), table.ranges.end(), index,
                                        [](long long i, const auto &range) { return i < range.first; });
    if (!table.present || after == table.ranges.begin())
        return {"/D", {}, index + 1LL};
    const auto &[start, range] = *std::prev(after);
    PageLabel label = range;
    label.number += index - start;
    return label;
}

void writePageLabels(QPDF &output, const std::vector<PageLabel> &labels)
{
    std::vector<std::pair<long long, QPDFObjectHandle>> ranges;
    bool plain = true;
    for (size_t i = 0; i < labels.size(); ++i) {
        const PageLabel &label = labels[i];
        // Tested before the early continue, so that the answer covers each page and not just the
        // starts of ranges.
        plain = plain && label == PageLabel{"/D", {}, static_cast<long long>(i) + 1};
        // A range is written only where the count breaks: i, ii, 1, 2 gives /r at index 0 and /D
        // at index 2.
        if (i > 0 && continues(labels[i - 1], label))
            continue;
        QPDFObjectHandle range = QPDFObjectHandle::newDictionary();
        if (!label.style.empty())
            range.replaceKey("/S", QPDFObjectHandle::newName(label.style));
        if (!label.prefix.empty())
            range.replaceKey("/P", QPDFObjectHandle::newString(label.prefix));
        // A missing /St means 1, so 1 is left out; 0 has to be written.
        if (label.number != 1)
            range.replaceKey("/St", QPDFObjectHandle::newInteger(label.number));
        ranges.emplace_back(static_cast<long long>(i), range);
    }
    if (plain)
        output.getRoot().removeKey("/PageLabels");
    else
        output.getRoot().replaceKey("/PageLabels", makeNumberTree(output, ranges));
}

} // namespace PdfSharp::Engine
