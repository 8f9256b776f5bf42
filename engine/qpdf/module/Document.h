#pragma once

#include "engine/PdfSharp.h"
#include "engine/qpdf/source/PdfFile.h"

namespace PdfSharp::Engine {

class Page : public PdfPage
{
public:
    Page(PdfFilePtr file, QPDFObjectHandle object, int index)
        : file(std::move(file))
        , object(std::move(object))
        , index(index)
    {
    }
    const PdfFilePtr file;
    QPDFObjectHandle object; // set once; qpdf's accessors are not const
    const int index;         // in the page collection it was taken from
};

// Wraps a QPDF that was opened or made empty; takes ownership of it.
PdfDocumentPtr makeDocument(PdfFilePtr file);

// A new, empty document.
PdfDocumentPtr makeEmptyDocument();

} // namespace PdfSharp::Engine
