#pragma once

// Links between copied pages. qpdf maps a link's target page while it copies
// the link, so a link to a page copied later ends up pointing nowhere, and a
// link through a named destination loses the name (the catalog is not
// copied). The engine therefore notes every GoTo link of a copied page, with
// its target page in the source, and points the links to the copies when the
// document is saved, whatever order the pages came in.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
struct ImportState;

// For each source file, the first copy of each of its pages in a document.
using FirstCopies = std::map<const PdfFile *, std::map<QPDFObjGen, QPDFObjectHandle>>;

class LinkTable
{
public:
    // Notes the GoTo links of copiedPage, a copy of a page of source whose
    // annotations originals became copies (in the same order). Named
    // destinations are looked up now, in the file the page's objects came
    // from (state), which holds the same names as source.
    void recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                    const std::vector<QPDFObjectHandle> &copies, const PdfFile *source, ImportState &state);

    // Points every noted link to the first copy of its target page and
    // removes links whose target was not copied. Links through a name (a
    // string) keep it, and the document gets the names they need; all others
    // get explicit destinations. May be called again after more pages were
    // added.
    void resolve(const FirstCopies &copies, QPDF &output);

private:
    struct Link
    {
        QPDFObjectHandle page;
        QPDFObjectHandle annotation;
        const PdfFile *source = nullptr;
        QPDFObjGen target; // (0, 0) when the destination names no page
        std::vector<QPDFObjectHandle> view; // the destination after its page
        bool inAction = false; // /A << /S /GoTo /D ... >> rather than /Dest
        bool removed = false;
        std::string name; // the named destination (UTF-8), empty when none
    };
    static void setDestination(Link &link, QPDFObjectHandle dest);

    std::vector<Link> m_links;
    QPDFObjectHandle m_namesTree; // the /Names /Dests tree made for the links
};

} // namespace PdfSharp::Engine
