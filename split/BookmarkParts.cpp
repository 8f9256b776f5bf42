/*
 * Turns a flat outline into consecutive page ranges and writes such ranges as text. partsAt keeps
 * the bookmarks that can start a part, sorts them by page and ends each part just before the next
 * start; rangeText turns the 0-based indexes into page numbers from 1. Both work only on their
 * arguments, and an empty result from partsAt is left to the caller to handle.
 */
#include "split/BookmarkParts.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace BookmarkParts {

std::vector<Part> partsAt(const std::vector<PdfSharp::PdfOutlineItem> &items, int pageCount, int level)
{
    const auto leadsToPage = [&](const PdfSharp::PdfOutlineItem &item) {
        return item.page >= 0 && item.page < pageCount;
    };
    const bool anyAtLevel = std::any_of(items.begin(), items.end(), [&](const PdfSharp::PdfOutlineItem &item) {
        return item.level == level && leadsToPage(item);
    });
    // Past this check starts holds at least one entry, which front() below relies on.
    if (!anyAtLevel)
        return {};

    std::vector<const PdfSharp::PdfOutlineItem *> starts;
    for (const PdfSharp::PdfOutlineItem &item : items) {
        if (item.level <= level && leadsToPage(item))
            starts.push_back(&item);
    }
    // The sort is stable, so bookmarks on one page keep their outline order and the last of them
    // gets the page.
    std::stable_sort(
        starts.begin(), starts.end(),
        [](const PdfSharp::PdfOutlineItem *a, const PdfSharp::PdfOutlineItem *b) { return a->page < b->page; });

    std::vector<Part> parts;
    if (starts.front()->page > 0)
        parts.push_back({0, starts.front()->page - 1, QString(), false});
    for (size_t i = 0; i < starts.size(); ++i) {
        const int first = starts[i]->page;
        // With 10 pages and starts at 2, 5, 5 and 8, the parts are 0-1, 2-4, 5-7 and 8-9; the
        // first start at 5 would end at 4 and is dropped.
        const int last = i + 1 < starts.size() ? starts[i + 1]->page - 1 : pageCount - 1;
        // A later bookmark on the same page leaves this one no page.
        if (last >= first)
            parts.push_back({first, last, starts[i]->title, true});
    }
    return parts;
}

QString rangeText(const std::vector<Part> &parts)
{
    QStringList groups;
    for (const Part &part : parts) {
        groups.append(part.first == part.last ? QString::number(part.first + 1)
                                              : QStringLiteral("%1-%2").arg(part.first + 1).arg(part.last + 1));
    }
    return groups.join(QLatin1Char(';'));
}

NoBookmarks::NoBookmarks(const QString &path, int level)
    : std::runtime_error(QStringLiteral("%1 has no bookmarks at level %2 that lead to a page")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(level)
                             .toStdString())
{
}

} // namespace BookmarkParts
