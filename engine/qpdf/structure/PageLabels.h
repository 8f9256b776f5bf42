#pragma once

// Page labels: the label each page shows in its source, and the label tree
// that makes every page of an output show the same.

#include <qpdf/QPDF.hh>

#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace PdfSharp::Engine {

// The label of one page: its numbering style ("/D", "/r", "/R", "/a", "/A",
// or empty for none), prefix (bytes as stored) and number.
struct PageLabel
{
    std::string style;
    std::string prefix;
    long long number = 1;
    bool operator==(const PageLabel &) const = default;
};

// A source's label ranges by their first page index; empty when it has none.
struct LabelTable
{
    bool present = false;
    std::vector<std::pair<long long, PageLabel>> ranges; // sorted by page index
    QStringList problems;
};
LabelTable readPageLabels(QPDF &qpdf);

// The label page index shows in a source with table: plain numbers (1, 2,
// 3...) in a source without labels.
PageLabel labelOf(const LabelTable &table, int index);

// Writes the tree that gives the pages of output these labels, one for each
// page in order, replacing any it had; none when every page would show its
// plain number.
void writePageLabels(QPDF &output, const std::vector<PageLabel> &labels);

} // namespace PdfSharp::Engine
