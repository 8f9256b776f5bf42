#include "engine/qpdf/Links.h"

#include "engine/qpdf/PdfFile.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <algorithm>

namespace PdfSharp::Engine {

namespace {

// Follows a destination through names and << /D ... >> dictionaries to an
// explicit destination array; null when it leads nowhere.
QPDFObjectHandle explicitDestination(QPDFObjectHandle dest, ImportState &state)
{
    // A few steps at most: name -> dictionary -> array. The bound also ends
    // loops in damaged files.
    for (int step = 0; step < 4; ++step) {
        if (dest.isArray())
            return dest;
        QPDFObjectHandle next = QPDFObjectHandle::newNull();
        if (dest.isDictionary()) {
            next = dest.getKey("/D");
        } else if (dest.isName()) {
            if (state.destsDictionary.isDictionary())
                next = state.destsDictionary.getKey(dest.getName());
            if (next.isNull() && state.destsTree)
                state.destsTree->findObject(dest.getName().substr(1), next);
        } else if (dest.isString() && state.destsTree) {
            state.destsTree->findObject(dest.getUTF8Value(), next);
        }
        dest = next;
    }
    return QPDFObjectHandle::newNull();
}

} // namespace

void LinkTable::recordPage(QPDFObjectHandle copiedPage, QPDFObjectHandle sourcePage, const PdfFile *source,
                           ImportState &state)
{
    QPDFObjectHandle sourceAnnots = sourcePage.getKey("/Annots");
    QPDFObjectHandle copiedAnnots = copiedPage.getKey("/Annots");
    if (!sourceAnnots.isArray() || !copiedAnnots.isArray())
        return;
    std::vector<QPDFObjectHandle> originals = sourceAnnots.getArrayAsVector();
    std::vector<QPDFObjectHandle> copies = copiedAnnots.getArrayAsVector();
    if (originals.size() != copies.size()) {
        // Rebuilding annotations for form fields skips streams; match the
        // rest up in order.
        std::erase_if(originals, [](QPDFObjectHandle &a) { return a.isStream(); });
        if (originals.size() != copies.size())
            return;
    }

    for (size_t i = 0; i < originals.size(); ++i) {
        QPDFObjectHandle annot = originals[i];
        if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Link"))
            continue;
        Link link;
        QPDFObjectHandle dest;
        if (annot.hasKey("/Dest")) {
            dest = annot.getKey("/Dest");
        } else {
            QPDFObjectHandle action = annot.getKey("/A");
            if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo"))
                continue;
            dest = action.getKey("/D");
            link.inAction = true;
        }
        link.page = copiedPage;
        link.annotation = copies[i];
        link.source = source;
        QPDFObjectHandle explicitDest = explicitDestination(dest, state);
        if (explicitDest.isArray() && explicitDest.getArrayNItems() > 0) {
            QPDFObjectHandle page = explicitDest.getArrayItem(0);
            if (page.isInteger())
                continue; // a page number: meant for another file, left as it is
            if (page.isIndirect() && page.isDictionary())
                link.target = page.getObjGen();
            for (int k = 1; k < explicitDest.getArrayNItems(); ++k) {
                QPDFObjectHandle item = explicitDest.getArrayItem(k);
                // Plain numbers and names, made direct so they can move between files.
                link.view.push_back(QPDFObjectHandle::parse(item.unparseResolved()));
            }
        }
        m_links.push_back(std::move(link));
    }
}

void LinkTable::resolve(const FirstCopies &copies)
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
            if (!link.removed) {
                link.removed = true;
                PageChange &change = changes[link.page.getObjGen()];
                change.page = link.page;
                change.drop.push_back(link.annotation);
            }
            continue;
        }
        std::vector<QPDFObjectHandle> items{target};
        items.insert(items.end(), link.view.begin(), link.view.end());
        QPDFObjectHandle dest = QPDFObjectHandle::newArray(items);
        if (link.inAction) {
            // The action dictionary may be shared with the source's copy
            // cache; change a copy of it.
            QPDFObjectHandle action = link.annotation.getKey("/A").shallowCopy();
            action.replaceKey("/D", dest);
            link.annotation.replaceKey("/A", action);
        } else {
            link.annotation.replaceKey("/Dest", dest);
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
