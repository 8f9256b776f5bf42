/*
 * Breaks a page-range text down in steps: groups at semicolons, entries at commas, bounds at
 * hyphens, all through cutItems. Single entries stay unread text until resolvePageEntry turns them
 * into an index.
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

QStringList cutItems(const QString &text, QChar separator)
{
    QStringList items;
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
                // A quote that is never closed takes the rest of the text into the item.
                if (i < n)
                    ++i;
            }
        }
        // Adjacent separators leave nothing between them, so "1,,2" gives two items.
        if (i > start)
            items.append(text.mid(start, i - start));
        if (i < n && text[i] == separator)
            ++i;
    }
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
        // Empty items are dropped, so "3-" and "-3" each give one bound and are skipped; a
        // negative page cannot be written this way.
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
        // Clamping gives 3, 4 and 5 for "3-9" in a five-page document. "7-9" runs from 7 to 5, so
        // it adds nothing and gives no notice.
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
    // Pages are typed from 1 but indexed from 0: "5" of five pages gives 4, while "0" and "6" give
    // -1.
    return page >= 1 && page <= pageCount ? page - 1 : -1;
}

} // namespace PageRange
