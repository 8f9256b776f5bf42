#pragma once

// Annotations and form fields of copied pages. qpdf copies a page's
// annotations with the page; a page copied again, or a second opening of a
// file copied through the first one's objects, would then share them, and
// fields need their own copies to stay alive in the output. This gives the
// pages of each source, one round of repeated pages at a time, annotations
// and fields of their own, and notes their links.

#include <qpdf/QPDFObjectHandle.hh>

namespace PdfSharp::Engine {

struct PdfFile;
struct PageOrigin;
struct SourceObjects;

// Finishes the annotations of every page of output not finished yet (so it
// may run again after more pages were added). The fields of one source keep
// their tree across its pages; widgets of pages the output does not hold are
// left out; fields of a source's further copies are renamed where their
// names clash. A source whose annotations qpdf cannot make sense of keeps
// them as qpdf copied them, with a warning.
void finishCopiedAnnotations(PdfFile &output);

// Gives origin's page, a page whose values lead into its source (Import.h),
// copies of the source page's annotations of its own, and notes their links.
// first says whether the page is the first copy of its source page, whose
// annotations then replace the source's wherever the source refers to them.
// For sources without forms.
void importAnnotations(PdfFile &output, SourceObjects &objects, PageOrigin &origin, bool first);

// Copies the annotations of a page of the document onto its duplicate, with
// fields of their own, leaving the original's fields as they were.
void copyOwnAnnotations(PdfFile &file, QPDFObjectHandle duplicate, QPDFObjectHandle original);

} // namespace PdfSharp::Engine
