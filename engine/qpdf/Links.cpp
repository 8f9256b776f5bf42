/*
 * Keeps GoTo links between copied pages working by first noting them and only later deciding what
 * becomes of each. recordPage stores a link with its target as the source knows it; resolve then
 * looks for the copy of that target and rewrites, drops or brings back the link. An annotation
 * that is still a reserved placeholder has no keys to edit, so it is changed through OutputImports
 * or first turned into a copy of its own. Dropped links stay in m_links, so a later resolve can
 * restore them.
 */
#include "engine/qpdf/Links.h"

#include "engine/qpdf/Import.h"

#include <algorithm>

namespace PdfSharp::Engine {

void LinkTable::recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                           const std::vector<QPDFObjectHandle> &copies, SourceId source,
                           const DestinationIndex &destinations, SourceObjects *objects)
{
    // The lists are paired by index alone, so nothing is noted when their lengths differ.
    if (originals.size() != copies.size())
        return;
    for (size_t i = 0; i < originals.size(); ++i) {
        QPDFObjectHandle annot = originals[i];
        if (!annot.isDictionary())
            continue;
        Link link;
        link.isLink = annot.getKey("/Subtype").isNameAndEquals("/Link");
        QPDFObjectHandle dest;
        // A link's /Dest goes before its /A. Without one, the annotation counts only if its action
        // is a /GoTo; a /URI link, for instance, is passed over and stays as copied.
        if (link.isLink && annot.hasKey("/Dest")) {
            dest = annot.getKey("/Dest");
        } else {
            QPDFObjectHandle action = annot.getKey("/A");
            if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo"))
                continue;
            dest = action.getKey("/D");
            link.inAction = true;
        }
        if (dest.isArray() && dest.getArrayNItems() > 0 && dest.getArrayItem(0).isInteger())
            continue; // a page number: meant for another file, left as it is
        link.page = copiedPage;
        link.annotation = copies[i];
        if (link.annotation.isReserved()) {
            link.placeholder = link.annotation;
            link.objects = objects;
            link.sourceDest = dest;
        }
        link.source = source;
        // An unresolved destination is noted all the same. Its target page stays (0, 0), for which
        // resolve finds no copy, so the link is then treated like one whose page was not copied.
        if (std::optional<Target> target = destinations.resolve(dest, &link.name))
            link.target = *target;
        m_links.push_back(std::move(link));
    }
}

// Needs an annotation that is a real dictionary, so resolve calls editable first. Only the entry
// the link was read from is written, which keeps a /Dest link from gaining an action.
void LinkTable::setDestination(Link &link, QPDFObjectHandle dest)
{
    if (link.inAction) {
        // The action dictionary may be shared with the source's copy
        // cache; change a copy of it.
        QPDFObjectHandle action = link.annotation.getKey("/A").shallowCopy();
        action.replaceKey("/D", dest);
        link.annotation.replaceKey("/A", action);
    } else {
        link.annotation.replaceKey("/Dest", dest);
    }
}

void LinkTable::overrideDestination(Link &link, QPDFObjectHandle dest, OutputImports &imports)
{
    if (link.inAction) {
        auto original = imports.sourceOf(link.annotation);
        if (!original)
            throw std::logic_error("LinkTable: a placeholder link whose source was let go");
        // The action is the link's own, direct in it (see takenAsItIs).
        QPDFObjectHandle action = original->second.getKey("/A").shallowCopy();
        action.replaceKey("/D", dest);
        imports.overrideEntry(link.annotation, "/A", action);
    } else {
        imports.overrideEntry(link.annotation, "/Dest", dest);
    }
    // Later rounds must compare with what was last written, not with the source. If "a" was
    // overridden by "b" and a later round wants "a" again, the old value would match and leave "b"
    // in place.
    link.sourceDest = dest;
}

bool LinkTable::writtenAs(const Link &link, QPDFObjectHandle dest, QPDFObjectHandle page)
{
    QPDFObjectHandle had = link.sourceDest;
    if (dest.isString())
        return had.isString() && had.getStringValue() == dest.getStringValue();
    if (!link.objects || !had.isArray() || had.getArrayNItems() != dest.getArrayNItems())
        return false;
    QPDFObjectHandle sourcePage = had.getArrayItem(0);
    // An explicit destination matches only if the original names the very page the link targets
    // and that page's entry in objects->copies is the copy wanted here.
    if (!sourcePage.isIndirect() || sourcePage.getObjGen() != link.target.page)
        return false;
    const auto replaced = link.objects->copies.find(sourcePage.getObjGen());
    if (replaced == link.objects->copies.end() || !replaced->second.isSameObjectAs(page))
        return false;
    // Item 0 was compared as a page above. The rest is compared as text, so 700 and 700.0 count as
    // different, which costs no more than a copy of the link.
    for (int k = 1; k < dest.getArrayNItems(); ++k) {
        if (had.getArrayItem(k).unparse() != dest.getArrayItem(k).unparse())
            return false;
    }
    return true;
}

void LinkTable::resolve(const FirstCopies &copies, const NameMap *names, OutputImports *imports, SourceId only)
{
    // A link about to change gets a copy of its own, which the writer writes
    // wherever the original is referred to.
    const auto editable = [&](Link &link) {
        if (link.annotation.isReserved()) {
            if (!imports)
                throw std::logic_error("LinkTable: a placeholder link without its imports");
            link.annotation = imports->editable(link.annotation);
        }
    };

    // Changes to /Annots are gathered per page and applied after the loop, so a page's array is
    // rebuilt once however many of its links go or return.
    struct PageChange
    {
        QPDFObjectHandle page;
        std::vector<QPDFObjectHandle> drop;
        std::vector<QPDFObjectHandle> restore;
    };
    std::map<QPDFObjGen, PageChange> changes;

    for (Link &link : m_links) {
        if (only != 0 && link.source != only)
            continue;
        QPDFObjectHandle target;
        if (auto file = copies.find(link.source); file != copies.end()) {
            if (auto page = file->second.find(link.target.page); page != file->second.end())
                target = page->second;
        }
        if (!target.isInitialized()) {
            if (!link.isLink) {
                editable(link);
                link.annotation.removeKey("/A");
            } else if (!link.removed) {
                link.removed = true;
                PageChange &change = changes[link.page.getObjGen()];
                change.page = link.page;
                change.drop.push_back(link.annotation);
                // A link made editable in an earlier round is still its
                // placeholder in the array.
                if (link.placeholder.isInitialized())
                    change.drop.push_back(link.placeholder);
            }
            continue;
        }
        const std::string *name = names && link.name ? names->find(link.source, *link.name) : nullptr;
        QPDFObjectHandle dest;
        if (name) {
            dest = QPDFObjectHandle::newString(*name);
        } else {
            std::vector<QPDFObjectHandle> items{target};
            const std::vector<QPDFObjectHandle> view = link.target.view();
            items.insert(items.end(), view.begin(), view.end());
            dest = QPDFObjectHandle::newArray(items);
        }
        if (link.annotation.isReserved() && dest.isString() && imports) {
            // A new name: the writer writes the original with it, which
            // spares a copy of every link of a source whose names clash.
            if (!writtenAs(link, dest, target))
                overrideDestination(link, dest, *imports);
        } else if (!link.annotation.isReserved() || !writtenAs(link, dest, target)) {
            // A placeholder that gets here stops being one: editable swaps in its own copy, and
            // later rounds write to that directly.
            editable(link);
            setDestination(link, dest);
        }
        if (link.removed) {
            link.removed = false;
            PageChange &change = changes[link.page.getObjGen()];
            change.page = link.page;
            change.restore.push_back(link.annotation);
        }
    }

    for (auto &[og, change] : changes) {
        std::vector<QPDFObjectHandle> kept;
        QPDFObjectHandle annots = change.page.getKey("/Annots");
        if (annots.isArray()) {
            for (QPDFObjectHandle annot : annots.aitems()) {
                const bool dropped = std::any_of(change.drop.begin(), change.drop.end(),
                                                 [&](const QPDFObjectHandle &d) { return d.isSameObjectAs(annot); });
                if (!dropped)
                    kept.push_back(annot);
            }
        }
        // Restored links go to the end of the array, not back to their former place among the
        // annotations.
        kept.insert(kept.end(), change.restore.begin(), change.restore.end());
        if (kept.empty())
            change.page.removeKey("/Annots");
        else
            change.page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    }
    if (only != 0)
        std::erase_if(m_links, [&](const Link &link) { return link.source == only; });
}

} // namespace PdfSharp::Engine
