#pragma once

// Links between copied pages. qpdf maps a link's target page while it copies
// the link, so a link to a page copied later ends up pointing nowhere, and a
// link through a named destination loses the name (the catalog is not
// copied). The engine therefore notes every GoTo link of a copied page, with
// its target page in its source, and points the links to the copies when the
// document is saved, whatever order the pages came in.

#include "engine/qpdf/Names.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;

// For each source file, the first copy of each of its pages in a document.
using FirstCopies = std::map<const PdfFile *, std::map<QPDFObjGen, QPDFObjectHandle>>;

class LinkTable
{
public:
    // Notes the GoTo links of copiedPage, a copy of a page of source whose
    // annotations originals became copies (in the same order). Named
    // destinations are looked up now, in the named destinations of the file
    // the page's objects came from, which are those of source. Other
    // annotations with a GoTo action are noted too.
    void recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                    const std::vector<QPDFObjectHandle> &copies, const PdfFile *source,
                    const DestinationIndex &destinations);

    // Points every noted link to the first copy of its target page and
    // removes links whose target was not copied (other annotations lose
    // their action instead). A link through a named destination that names
    // keeps uses its name there; all others get explicit destinations. May
    // be called again after more pages were added.
    void resolve(const FirstCopies &copies, const NameMap *names);

private:
    struct Link
    {
        QPDFObjectHandle page;
        QPDFObjectHandle annotation;
        const PdfFile *source = nullptr;
        QPDFObjGen target; // (0, 0) when the destination names no page
        std::vector<QPDFObjectHandle> view; // the destination after its page
        std::optional<NameKey> name; // the named destination it goes through
        bool inAction = false; // /A << /S /GoTo /D ... >> rather than /Dest
        bool isLink = true;    // a link annotation, removed when its target is
        bool removed = false;
    };
    static void setDestination(Link &link, QPDFObjectHandle dest);

    std::vector<Link> m_links;
};

} // namespace PdfSharp::Engine
