#pragma once

// The document-level structure a new document takes from its sources when it
// is saved: bookmarks, named destinations, page labels, embedded files and
// the page mode; and XMP metadata brought in line with the document
// information, where the document took its description from a source. Each
// source's part is worked out from the source's own
// objects and the pages the document holds of it; one step then puts the
// parts together. Links are pointed at their pages here too, through the
// names the document keeps.

namespace PdfSharp::Engine {

struct PdfFile;

// Writes it all into output's catalog, replacing what an earlier save wrote.
// A document opened from a file keeps its own structure; only its links are
// pointed at their pages. Damage in a source's structure (a looping outline,
// a broken name tree) costs only the damaged part, with a warning in output.
void writeNavigation(PdfFile &output);

// Reads what writeNavigation takes from source (its bookmarks, page labels
// and embedded files), once for every document that takes pages from it.
// Throws what reading them throws; the caller holds source's lock.
void readNavigation(PdfFile &source);

} // namespace PdfSharp::Engine
