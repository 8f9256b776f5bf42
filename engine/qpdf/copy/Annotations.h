#pragma once

// Annotations and form fields of copied pages. Every copy of a page gets
// annotations of its own, also a page copied again or a second opening of a
// file copied through the first one's objects. Widgets also need fields of
// their own to stay alive in the output, which qpdf rebuilds for the pages of
// each source, one round of repeated pages at a time. Their links and
// actions, and those of the fields above the widgets, are noted for
// LinkTable.

#include <qpdf/QPDFObjectHandle.hh>

namespace PdfSharp::Engine {

struct PdfFile;
struct PageOrigin;
struct SourceObjects;

// Finishes the annotations of every page of output not finished yet (so it
// may run again after more pages were added): rebuilds the widgets of pages
// of sources with forms. The fields of one source keep their tree across its
// pages; widgets of pages the output does not hold are left out; fields of a
// source's further copies are renamed where their names clash. A source
// whose fields qpdf cannot make sense of keeps its widgets as plain copies,
// with a warning.
void finishCopiedAnnotations(PdfFile &output);

// Gives origin's page, a page whose values lead into its source (Import.h),
// copies of the source page's annotations of its own, and notes their links
// and the page's own actions (LinkTable). first says whether the page is the first copy of its source page, whose
// annotations then replace the source's wherever the source refers to them.
// For a source with forms (withForms), the widgets' copies are plain ones
// that finishCopiedAnnotations rebuilds with their fields, and the links are
// noted then.
void importAnnotations(PdfFile &output, SourceObjects &objects, PageOrigin &origin, bool first, bool withForms);

// Copies the annotations of a page of the document onto its duplicate, with
// fields of their own, leaving the original's fields as they were.
void copyOwnAnnotations(PdfFile &file, QPDFObjectHandle duplicate, QPDFObjectHandle original);

} // namespace PdfSharp::Engine
