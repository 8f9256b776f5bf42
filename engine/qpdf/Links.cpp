#include "engine/qpdf/Links.h"

#include "engine/qpdf/PdfFile.h"

#include <algorithm>

namespace PdfSharp::Engine {

void LinkTable::recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                           const std::vector<QPDFObjectHandle> &copies, const PdfFile *source,
                           const DestinationIndex &destinations)
{
    if (originals.size() != copies.size())
        return;
    for (size_t i = 0; i < originals.size(); ++i) {
        QPDFObjectHandle annot = originals[i];
        if (!annot.isDictionary())
            continue;
        Link link;
        link.isLink = annot.getKey("/Subtype").isNameAndEquals("/Link");
        QPDFObjectHandle dest;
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
        link.source = source;
        if (std::optional<Target> target = destinations.resolve(dest, &link.name)) {
            link.target = target->page;
            link.view = std::move(target->view);
        }
        m_links.push_back(std::move(link));
    }
}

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

void LinkTable::resolve(const FirstCopies &copies, const NameMap *names)
{
    struct PageChange
    {
        QPDFObjectHandle page;
        std::vector<QPDFObjectHandle> drop;
        std::vector<QPDFObjectHandle> restore;
    };
    std::map<QPDFObjGen, PageChange> changes;

    for (Link &link : m_links) {
        QPDFObjectHandle target;
        if (auto file = copies.find(link.source); file != copies.end()) {
            if (auto page = file->second.find(link.target); page != file->second.end())
                target = page->second;
        }
        if (!target.isInitialized()) {
            if (!link.isLink) {
                link.annotation.removeKey("/A");
            } else if (!link.removed) {
                link.removed = true;
                PageChange &change = changes[link.page.getObjGen()];
                change.page = link.page;
                change.drop.push_back(link.annotation);
            }
            continue;
        }
        const std::string *name = names && link.name ? names->find(link.source, *link.name) : nullptr;
        if (name) {
            setDestination(link, QPDFObjectHandle::newString(*name));
        } else {
            std::vector<QPDFObjectHandle> items{target};
            items.insert(items.end(), link.view.begin(), link.view.end());
            setDestination(link, QPDFObjectHandle::newArray(items));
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
        kept.insert(kept.end(), change.restore.begin(), change.restore.end());
        if (kept.empty())
            change.page.removeKey("/Annots");
        else
            change.page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    }
}

} // namespace PdfSharp::Engine
