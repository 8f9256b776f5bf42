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

class OutputImports;
struct SourceObjects;

// For each source, the first copy of each of its pages in a document.
using FirstCopies = std::map<SourceId, std::map<QPDFObjGen, QPDFObjectHandle>>;

class LinkTable
{
public:
    // Notes the GoTo links of copiedPage, a copy of a page of source whose
    // annotations originals became copies (in the same order). Named
    // destinations are looked up now, in the named destinations of the file
    // the page's objects came from, which are those of source. Other
    // annotations with a GoTo action are noted too. A copy may also be a
    // placeholder for its original (see Import.h), leading into objects.
    void recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                    const std::vector<QPDFObjectHandle> &copies, SourceId source,
                    const DestinationIndex &destinations, SourceObjects *objects = nullptr);

    // Points every noted link to the first copy of its target page and
    // removes links whose target was not copied (other annotations lose
    // their action instead). A link through a named destination that names
    // keeps uses its name there; all others get explicit destinations. May
    // be called again after more pages were added. A link still held as a
    // placeholder whose destination comes out as the source has it is left
    // so, one that only goes through another name is written with it (see
    // OutputImports::overrideEntry); the others get copies of their own
    // through imports. With only set, only the links of that source, which
    // are then forgotten: the source is settled and its links final.
    void resolve(const FirstCopies &copies, const NameMap *names, OutputImports *imports, SourceId only = 0);

private:
    struct Link
    {
        QPDFObjectHandle page;
        QPDFObjectHandle annotation; // a copy, or a placeholder for the original
        QPDFObjectHandle placeholder; // the placeholder it was, if it was one
        SourceObjects *objects = nullptr; // where the placeholder leads
        QPDFObjectHandle sourceDest; // the destination as the original has it
        SourceId source = 0;
        Target target; // its page (0, 0) when the destination names no page
        std::optional<NameKey> name; // the named destination it goes through
        bool inAction = false; // /A << /S /GoTo /D ... >> rather than /Dest
        bool isLink = true;    // a link annotation, removed when its target is
        bool removed = false;
    };
    static void setDestination(Link &link, QPDFObjectHandle dest);
    // The same for a link still held as a placeholder, which stays one.
    static void overrideDestination(Link &link, QPDFObjectHandle dest, OutputImports &imports);
    // Whether the writer, writing link's original through its placeholder,
    // writes dest as its destination already (its page becomes page there).
    static bool writtenAs(const Link &link, QPDFObjectHandle dest, QPDFObjectHandle page);

    std::vector<Link> m_links;
};

} // namespace PdfSharp::Engine
