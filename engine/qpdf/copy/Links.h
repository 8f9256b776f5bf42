#pragma once

// Links between copied pages. qpdf maps a link's target page while it copies
// the link, so a link to a page copied later ends up pointing nowhere, and a
// link through a named destination loses the name (the catalog is not
// copied). The engine therefore notes every GoTo link of a copied page, with
// its target page in its source, and points the links to the copies when the
// document is saved, whatever order the pages came in.
//
// Other actions that go to a page are noted the same way, whatever holds
// them: an annotation's /AA, an action's /Next chain, the fields above a
// widget, a page's /AA, the document's open action. qpdf's copies of them
// (made with the fields it rebuilds) lead nowhere.

#include "engine/qpdf/structure/Names.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

class OutputImports;
struct SourceObjects;

// For each source, the first copy of each of its pages in a document.
using FirstCopies = std::map<SourceId, std::map<QPDFObjGen, QPDFObjectHandle>>;

// Takes a value of a source into an output.
using ValueTaker = std::function<QPDFObjectHandle(QPDFObjectHandle)>;

// The actions a dictionary of a source holds under one key: an action with
// those its /Next leads to, or for /AA a dictionary of such by trigger; a
// document's open action may also be a destination alone. GoTo actions to
// pages of the source (jumps) are told apart; an output takes the rest as
// they are.
class ActionChain
{
public:
    enum class Shape {
        Action,
        Triggers,
        OpenAction
    };
    ActionChain() = default;
    // Reads value (damage, loops and very long chains are cut). Jumps whose
    // destination leads nowhere are read as jumps to no page.
    ActionChain(QPDFObjectHandle value, Shape shape, const DestinationIndex &destinations);

    bool empty() const { return m_entries.empty(); }
    bool hasJumps() const { return !m_jumps.empty(); }

    // Where each jump leads in an output holding kept of the source's pages
    // (source page -> the page in the output): a named destination where the
    // output keeps the jump's name, an explicit one otherwise, null for a
    // page the output does not hold.
    std::vector<QPDFObjectHandle> destinations(const std::map<QPDFObjGen, QPDFObjectHandle> &kept, const NameMap *names,
                                               SourceId source) const;
    // The same actions with all but the jumps' destinations taken into the
    // output, so that building them needs the source no more.
    ActionChain taken(const ValueTaker &take) const;
    // What an output holds under the key, for a taken chain: the actions,
    // each jump leading to destinations[k]. A jump whose destination is null
    // is left out, the actions after it taking its place. Null when nothing
    // is left.
    QPDFObjectHandle build(const std::vector<QPDFObjectHandle> &destinations) const;

private:
    struct Node
    {
        QPDFObjectHandle action; // uninitialised for a destination alone
        int jump = -1;           // its jump, for a GoTo to a page
        std::vector<Node> next;
    };
    struct Jump
    {
        Target target;
        std::optional<NameKey> name;
        // Once taken: the view after the page, read then from the source.
        std::optional<std::vector<QPDFObjectHandle>> view;
    };
    struct ChainReader;
    std::vector<QPDFObjectHandle> built(const std::vector<Node> &nodes,
                                        const std::vector<QPDFObjectHandle> &dests) const;
    static std::vector<Node> taken(const std::vector<Node> &nodes, const ValueTaker &take);

    Shape m_shape = Shape::Action;
    // By trigger for Triggers; one entry with an empty trigger otherwise.
    std::vector<std::pair<std::string, std::vector<Node>>> m_entries;
    std::vector<Jump> m_jumps;
};

class LinkTable
{
public:
    // Notes the GoTo links of copiedPage, a copy of a page of source whose
    // annotations originals became copies (in the same order). Named
    // destinations are looked up now, in the named destinations of the file
    // the page's objects came from, which are those of source. Other
    // annotations with a GoTo action are noted too. A copy may also be a
    // placeholder for its original (see Import.h), leading into objects, the
    // entry of the file the page's objects came from. The annotations'
    // other actions that go to pages (an /AA, an action with a /Next chain)
    // are noted as recordActions does; a link whose /A comes out empty is
    // removed like one whose target was not copied.
    void recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                    const std::vector<QPDFObjectHandle> &copies, SourceId source, const DestinationIndex &destinations,
                    OutputImports &imports, SourceObjects &objects);

    // Notes the actions original (a field, a page: a dictionary of source's
    // copier) holds under /A and /AA that go to pages, for holder, its copy:
    // resolve gives holder those actions leading to the copies of their
    // pages, leaving out those to pages not copied.
    void recordActions(QPDFObjectHandle holder, QPDFObjectHandle original, SourceId source,
                       const DestinationIndex &destinations, OutputImports &imports, SourceObjects &objects);
    // The same for the open action (/OpenAction) of a source's catalog, for
    // the output's catalog, when it goes to a page.
    void recordDocumentActions(QPDFObjectHandle catalog, QPDFObjectHandle sourceCatalog, SourceId source,
                               const DestinationIndex &destinations, OutputImports &imports, SourceObjects &objects);

    // Points every noted link to the first copy of its target page and
    // removes links whose target was not copied (other annotations lose
    // their action instead), and gives every holder of other noted actions
    // those actions as they come out. A link or action through a named
    // destination that names keeps uses its name there; all others get
    // explicit destinations. May be called again after more pages were
    // added. A link still held as a
    // placeholder whose destination comes out as the source has it is left
    // so, one that only goes through another name is written with it (see
    // OutputImports::overrideEntry); the others get copies of their own
    // through imports. With only set, only the links and actions of that
    // source, which are then forgotten: the source is settled and its links
    // final.
    void resolve(const FirstCopies &copies, const NameMap *names, OutputImports *imports, SourceId only = 0);

private:
    struct Link
    {
        QPDFObjectHandle page;
        QPDFObjectHandle annotation;      // a copy, or a placeholder for the original
        QPDFObjectHandle placeholder;     // the placeholder it was, if it was one
        SourceObjects *objects = nullptr; // where the placeholder leads
        QPDFObjectHandle sourceDest;      // the destination as the original has it
        SourceId source = 0;
        Target target;               // its page (0, 0) when the destination names no page
        std::optional<NameKey> name; // the named destination it goes through
        bool inAction = false;       // /A << /S /GoTo /D ... >> rather than /Dest
        bool isLink = true;          // a link annotation, removed when its target is
        bool removed = false;
    };
    static void setDestination(Link &link, QPDFObjectHandle dest);
    // The same for a link still held as a placeholder, which stays one.
    static void overrideDestination(Link &link, QPDFObjectHandle dest, OutputImports &imports);
    // Whether the writer, writing link's original through its placeholder,
    // writes dest as its destination already (its page becomes page there).
    static bool writtenAs(const Link &link, QPDFObjectHandle dest, QPDFObjectHandle page);

    // Actions noted under one key of an output dictionary.
    struct ActionSite
    {
        QPDFObjectHandle holder; // a copy, or a placeholder for the original
        QPDFObjectHandle page;   // the page an annotation holder is on
        std::string key;
        ActionChain actions; // taken into the output
        SourceId source = 0;
        bool isLink = false; // /A of a link annotation, which goes when it comes out empty
        bool removed = false;
    };
    void noteActions(QPDFObjectHandle holder, QPDFObjectHandle page, bool isLink, QPDFObjectHandle original,
                     const char *key, ActionChain::Shape shape, bool always, SourceId source,
                     const DestinationIndex &destinations, const ValueTaker &take);

    std::vector<Link> m_links;
    std::vector<ActionSite> m_sites;
};

} // namespace PdfSharp::Engine
