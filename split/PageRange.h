#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The page-range language of the "By page Range" split method, for example
// "1-4,6,9-10;5,6;12;20-21,23;": semicolons separate output files (file
// groups), commas separate page entries, a hyphen makes a range.
namespace PageRange {

// Called with a message the user must see before the run goes on.
using NoticeFunction = std::function<void(const QString &message)>;

// Cuts text at every separator outside quotes, dropping empty items; carriage
// returns and line feeds also end an item.
QStringList cutItems(const QString &text, QChar separator);

// The file groups of a range text, in order. Never fails.
QStringList _readRangeGroups(const QString &rangeText);

// The page entries of one file group, in order, duplicates kept. A single
// entry stays the text the user typed (it is read when its page is copied); a
// range a-b gives the decimal texts of its pages. Pages that cannot lie in a
// document of pageCount pages (below 1 or above pageCount) are left out of a
// range, which bounds the result by the document's size.
//
// A reversed range, or a range item with fewer than two bounds, is skipped
// after notice() has been given "The following page range is invalid and was
// skipped: <item>". A bound that fails the number rule throws
// NumberRule::ConvertError.
QStringList _expandRangeGroup(const QString &group, int pageCount, const NoticeFunction &notice);

// The 0-based page index a page entry names, or -1 when it lies outside a
// document of pageCount pages. Throws NumberRule::ConvertError when the entry
// fails the number rule.
int resolvePageEntry(const QString &entry, int pageCount);

} // namespace PageRange
