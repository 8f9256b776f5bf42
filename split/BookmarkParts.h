#pragma once

#include "engine/PdfSharp.h"

#include <QString>

#include <stdexcept>
#include <vector>

// A document cut at its bookmarks of one outline level: the parts the split
// by bookmarks writes, and the same parts as range text for the range split.
namespace BookmarkParts {

// Pages from first to last (indexes from 0), titled after the bookmark it
// starts at; the pages before the first bookmark make a part without one.
struct Part
{
    int first = 0;
    int last = 0;
    QString title;
    bool titled = false;
    bool operator==(const Part &) const = default;
};

// The parts of a document of pageCount pages whose outline holds items, cut
// at level (1 for the top level). Each bookmark at level, and each one above
// it (a smaller level), begins a part that runs to the page before the next
// such bookmark, the last to the document's end. Bookmarks leading to no page
// are passed over; the rest are taken in the order of their pages (an outline
// need not be in page order), and of several on one page the last in the
// outline begins the part, the others' parts being empty. So every page is in
// exactly one part, in page order. Empty when no bookmark at level leads to a
// page.
std::vector<Part> partsAt(const std::vector<PdfSharp::PdfOutlineItem> &items, int pageCount, int level);

// The parts as the range split's text: one group a part ("3" or "3-7", page
// numbers from 1), separated by ";".
QString rangeText(const std::vector<Part> &parts);

// Raised for a document that has no bookmark at the level asked for.
class NoBookmarks : public std::runtime_error
{
public:
    NoBookmarks(const QString &path, int level);
};

} // namespace BookmarkParts
