/*
 * Reads a page-range text in nested cuts, groups at semicolons, entries at commas and bounds at
 * hyphens, with cutSpans doing the cutting. _expandRangeGroup turns a group into page entries, and
 * resolvePageEntry turns one entry into an index. faultsOf walks the text with these same two
 * functions and collects what they report or throw, so a change in how they read carries over to
 * it. Nothing is kept between calls.
 */
#include "split/PageRange.h"

#include "split/NumberRule.h"

#include <algorithm>

namespace PageRange {

namespace {

bool endsItem(QChar c)
{
    return c == u'\r' || c == u'\n';
}

} // namespace

std::vector<Span> cutSpans(const QString &text, QChar separator)
{
    std::vector<Span> spans;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && endsItem(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && text[i] != separator && !endsItem(text[i])) {
            const QChar c = text[i++];
            if (c == u'\'' || c == u'"') {
                // A quoted stretch runs to the next quote of the same kind,
                // separators included; the quotes stay in the item.
                while (i < n && text[i] != c)
                    ++i;
                // An unclosed quote has run to the end of the text, where there is no closing
                // quote to step over.
                if (i < n)
                    ++i;
            }
        }
        // Cut at ";", the text "1-4,6;;5" gives offsets 0 and 7 with lengths 5 and 1; the empty
        // item between them is dropped.
        if (i > start)
            spans.push_back({start, i - start});
        if (i < n && text[i] == separator)
            ++i;
    }
    return spans;
}

QStringList cutItems(const QString &text, QChar separator)
{
    QStringList items;
    for (const Span &span : cutSpans(text, separator))
        items.append(text.mid(span.offset, span.length));
    return items;
}

QStringList _readRangeGroups(const QString &rangeText)
{
    return cutItems(rangeText, u';');
}

QStringList _expandRangeGroup(const QString &group, int pageCount, const NoticeFunction &notice)
{
    QStringList entries;
    const QStringList items = cutItems(group, u',');
    for (const QString &item : items) {
        if (!item.contains(u'-')) {
            entries.append(item);
            continue;
        }
        const QStringList bounds = cutItems(item, u'-');
        const auto skip = [&] {
            if (notice)
                notice(QStringLiteral("The following page range is invalid and was skipped: ") + item);
        };
        // "5-" and "-5" each give one bound, since empty pieces are dropped.
        if (bounds.size() < 2) {
            skip();
            continue;
        }
        const int first = NumberRule::strToInt(bounds[0]);
        const int last = NumberRule::strToInt(bounds[1]);
        if (last < first) {
            skip();
            continue;
        }
        // In a document of 10 pages "8-12" becomes 8, 9 and 10, while "12-15" would run from 12 to
        // 10 and adds nothing, without a notice.
        const int from = std::max(first, 1);
        const int to = std::min(last, pageCount);
        for (int page = from; page <= to; ++page)
            entries.append(QString::number(page));
    }
    return entries;
}

int resolvePageEntry(const QString &entry, int pageCount)
{
    const int page = NumberRule::toIntegerValue(entry);
    return page >= 1 && page <= pageCount ? page - 1 : -1;
}

std::vector<Fault> faultsOf(const QString &rangeText, int pageCount)
{
    std::vector<Fault> faults;
    for (const Span &group : cutSpans(rangeText, u';')) {
        const QString groupText = rangeText.mid(group.offset, group.length);
        bool anyPage = false;
        for (const Span &local : cutSpans(groupText, u',')) {
            // Item offsets count from the group's start: in "1-4;5,20" the second group begins at
            // 4 and "20" at 2 within it, so the span starts at 6.
            const Span span{group.offset + local.offset, local.length};
            const QString item = groupText.mid(local.offset, local.length);
            const auto fault = [&](Fault::Kind kind, const QString &message) {
                faults.push_back({kind, span, message});
            };
            try {
                if (!item.contains(u'-')) {
                    if (resolvePageEntry(item, pageCount) >= 0)
                        anyPage = true;
                    else
                        fault(Fault::BeyondEnd, QStringLiteral("The document has no page %1").arg(item.trimmed()));
                    continue;
                }
                // As _expandRangeGroup reads it, notice and all.
                QString skipped;
                // The item holds no comma outside quotes, so it passes as a group of one.
                const QStringList pages =
                    _expandRangeGroup(item, pageCount, [&](const QString &message) { skipped = message; });
                if (!skipped.isEmpty())
                    fault(Fault::Skipped, skipped);
                else if (pages.isEmpty())
                    fault(Fault::BeyondEnd,
                          QStringLiteral("The document has none of the pages %1").arg(item.trimmed()));
                // A range partly past the end still takes a page and is no fault.
                anyPage = anyPage || !pages.isEmpty();
            } catch (const NumberRule::ConvertError &e) {
                // Faults found earlier stay in the list, but this group gets no NoPage fault.
                fault(Fault::NotANumber, e.message());
                return faults;
            }
        }
        // A group whose one entry lies past the end gets two faults, BeyondEnd for the entry and
        // NoPage for the group; the group "," holds no entry and gets only NoPage.
        if (!anyPage)
            faults.push_back(
                {Fault::NoPage, group, QStringLiteral("This group takes no page: no file is written for it")});
    }
    return faults;
}

} // namespace PageRange
