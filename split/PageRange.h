#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The "By page Range" split method's language, such as "1-4,6;5,6;12": each
// ";" ends the group of one output file, "," separates its page entries and
// "a-b" stands for the pages from a to b.
namespace PageRange {

// Called with a message the user must see before the run goes on.
using NoticeFunction = std::function<void(const QString &message)>;

// Cuts text at every separator outside quotes, dropping empty items; carriage
// returns and line feeds also end an item.
QStringList cutItems(const QString &text, QChar separator);

// Where cutItems finds its items: offset and length of each in text.
struct Span
{
    qsizetype offset = 0;
    qsizetype length = 0;
};
std::vector<Span> cutSpans(const QString &text, QChar separator);

// The file groups of a range text, in order. Never fails.
QStringList _readRangeGroups(const QString &rangeText);

// The page entries of one group, in order, duplicates kept. A single entry is
// kept as typed and only read when its page is copied; a range becomes the
// numbers of those of its pages that a document of pageCount pages has, so
// the list never outgrows the document. A reversed range, or one without two
// bounds, is left out after notice() ("The following page range is invalid
// and was skipped: <item>"); a bound that is not a number throws
// NumberRule::ConvertError.
QStringList _expandRangeGroup(const QString &group, int pageCount, const NoticeFunction &notice);

// The 0-based page index a page entry names, or -1 when it lies outside a
// document of pageCount pages. Throws NumberRule::ConvertError when the entry
// fails the number rule.
int resolvePageEntry(const QString &entry, int pageCount);

// What is wrong at one place of a range text, before anything runs: the
// reasons a group loses pages or the run stops, each at the item (or, for a
// group with no page, the group) it concerns. The messages are those the run
// gives where it gives one.
struct Fault
{
    enum Kind {
        Skipped,    // a reversed range or one without two bounds: the run skips it after a notice
        NotANumber, // a bound or entry that fails the number rule: the run stops there
        BeyondEnd,  // pages the document does not have: left out
        NoPage,     // a group that takes no page: no file is written for it
    };
    Kind kind;
    Span span;
    QString message;
};

// The faults of rangeText for a document of pageCount pages, in text order.
// Reading stops at the first item the run would stop at.
std::vector<Fault> faultsOf(const QString &rangeText, int pageCount);

} // namespace PageRange
