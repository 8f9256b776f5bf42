#pragma once

// Appending a page of one document to another: a new page of the output whose
// values lead into the source (see Import.h), with annotations and fields of
// its own, and what the output records of where the page came from.

#include "engine/qpdf/module/Document.h"
#include "engine/qpdf/source/PdfFile.h"

#include <qpdf/QPDF.hh>

#include <QString>

namespace PdfSharp::Engine {

// Whether the pages of a file share resource dictionaries, which then often
// list resources a single page does not use. The same test as qpdf's page
// selection; it must run before any page is copied, since copying pushes
// inherited resources down to the pages.
bool sharesResources(QPDF &qpdf);

// A source output already took pages from that is the same file on disk as
// from, opened separately, and not let go; null when there is none. Takes
// output's lock.
PdfFilePtr twinSource(PdfFile &output, const PdfFile &from);

// Appends a copy of source, a page of from, to output (self: output's own
// handle, for a page of output itself). A page of a second opening of twin's
// file is copied through twin's objects, so that the copies share their
// contents. Failures start with doing. The caller holds the locks of output,
// from and twin.
void appendPage(PdfFile &output, const PdfFilePtr &self, const Page &source, const PdfFilePtr &from,
                const PdfFilePtr &twin, const QString &doing);

} // namespace PdfSharp::Engine
