#pragma once

// The document-level structure a new document takes from its sources when it
// is saved: bookmarks, named destinations, page labels, embedded files and
// the page mode; and XMP metadata brought in line with the document
// information, where the document took its description from a source. Each
// source's part is worked out from the source's own
// objects and the pages the document holds of it; one step then puts the
// parts together. Links are pointed at their pages here too, through the
// names the document keeps.

#include <cstddef>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
struct OutlineTree;

// Writes it all into output's catalog, replacing what an earlier save wrote.
// A document opened from a file keeps its own structure; only its links are
// pointed at their pages. Damage in a source's structure (a looping outline,
// a broken name tree) costs only the damaged part, with a warning in output.
void writeNavigation(PdfFile &output);

// Reads what writeNavigation takes from source (its bookmarks, page labels
// and embedded files), once for every document that takes pages from it.
// Throws what reading them throws; the caller holds source's lock.
void readNavigation(PdfFile &source);

// source's outline as read, once for every use of it; the caller holds
// source's lock. Throws what reading it throws.
const OutlineTree &sourceOutline(PdfFile &source);

struct SettledPart;

// For a source output takes no more pages from (see Settle.h): adds its
// named destinations, as reader holds them (itself, or the opening its pages
// were copied through), to the output's settled names. The sources before
// it must have been named so.
void nameSettled(PdfFile &output, PdfFile &source, PdfFile &reader);
// Then, for a source copied through its own objects: points its links at
// their pages and takes its bookmarks (number: its place among the output's
// sources, from 1) and the labels of its pages (origins: where they are
// among the output's origins, in order), so that the save needs none of its
// objects.
SettledPart settleNavigation(PdfFile &output, PdfFile &source, const std::vector<size_t> &origins, size_t number);
// Whether the save still reads source's navigation: damage met in its
// bookmarks, names, labels or embedded files (which the save warns about),
// or embedded files (which it takes).
bool navigationReadAtSave(PdfFile &source);

} // namespace PdfSharp::Engine
