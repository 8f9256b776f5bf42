#include "engine/qpdf/Links.h"

#include "engine/qpdf/PdfFile.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <algorithm>

namespace PdfSharp::Engine {

namespace {

QPDFObjectHandle namedDestination(const std::string &name, ImportState &state)
{
    if (!state.namedDests) {
        state.namedDests.emplace();
        if (state.destsTree.isDictionary()) {
            // Repairs of a damaged tree would change the source; read it as it is.
            QPDFNameTreeObjectHelper tree(state.destsTree, *state.qpdf, false);
            for (const auto &[key, value] : tree)
                state.namedDests->emplace(key, value);
        }
    }
    const auto found = state.namedDests->find(name);
    return found == state.namedDests->end() ? QPDFObjectHandle::newNull() : found->second;
}

// A direct copy of a plain value (number, name...) of a destination, which
// can go into another file.
QPDFObjectHandle plainCopy(QPDFObjectHandle item)
{
    if (item.isInteger())
        return QPDFObjectHandle::newInteger(item.getIntValue());
    if (item.isReal())
        return QPDFObjectHandle::newReal(item.getRealValue());
    if (item.isName())
        return QPDFObjectHandle::newName(item.getName());
    if (item.isNull())
        return QPDFObjectHandle::newNull();
    return QPDFObjectHandle::parse(item.unparseResolved());
}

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
            if (next.isNull())
                next = namedDestination(dest.getName().substr(1), state);
        } else if (dest.isString()) {
            next = namedDestination(dest.getUTF8Value(), state);
        }
        dest = next;
    }
    return QPDFObjectHandle::newNull();
}

} // namespace

void LinkTable::recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                           const std::vector<QPDFObjectHandle> &copies, const PdfFile *source, ImportState &state)
{
    if (originals.size() != copies.size())
        return;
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
        if (dest.isString())
            link.name = dest.getUTF8Value();
        QPDFObjectHandle explicitDest = explicitDestination(dest, state);
        if (explicitDest.isArray() && explicitDest.getArrayNItems() > 0) {
            QPDFObjectHandle page = explicitDest.getArrayItem(0);
            if (page.isInteger())
                continue; // a page number: meant for another file, left as it is
            if (page.isIndirect() && page.isDictionary())
                link.target = page.getObjGen();
            for (int k = 1; k < explicitDest.getArrayNItems(); ++k) {
                link.view.push_back(plainCopy(explicitDest.getArrayItem(k)));
            }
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

void LinkTable::resolve(const FirstCopies &copies, QPDF &output)
{
    QPDFObjectHandle root = output.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    // Named links keep their names, with the names they need in a tree of
    // this document's own; a document that has a tree of its own (a file
    // opened and added to) gets explicit destinations instead.
    const bool carryNames = !m_namesTree.isInitialized()
        ? !(names.isDictionary() && names.hasKey("/Dests"))
        : names.isDictionary() && names.getKey("/Dests").isSameObjectAs(m_namesTree);
    // The name each source's name gets here, and the destinations by name.
    std::map<std::pair<const PdfFile *, std::string>, std::string> renamed;
    std::map<std::string, QPDFObjectHandle> tree;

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
        if (carryNames && !link.name.empty()) {
            // Two sources may use one name for different places (two
            // chapters' "section.1"): the later ones get a suffix.
            auto [known, added] = renamed.emplace(std::make_pair(link.source, link.name), link.name);
            if (added) {
                for (int n = 2; tree.count(known->second); ++n)
                    known->second = link.name + '-' + std::to_string(n);
                tree.emplace(known->second, QPDFObjectHandle::newArray(items));
            }
            if (known->second != link.name || link.removed)
                setDestination(link, QPDFObjectHandle::newUnicodeString(known->second));
        } else {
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

    if (!carryNames || (tree.empty() && !m_namesTree.isInitialized()))
        return;
    // One leaf holding every name, sorted by the bytes of the keys as PDF
    // compares them.
    std::map<std::string, std::pair<QPDFObjectHandle, QPDFObjectHandle>> sorted;
    for (auto &[name, dest] : tree) {
        QPDFObjectHandle key = QPDFObjectHandle::newUnicodeString(name);
        sorted.emplace(key.getStringValue(), std::make_pair(key, dest));
    }
    std::vector<QPDFObjectHandle> leaf;
    leaf.reserve(2 * sorted.size());
    for (auto &[bytes, entry] : sorted) {
        leaf.push_back(entry.first);
        leaf.push_back(entry.second);
    }
    if (!m_namesTree.isInitialized()) {
        m_namesTree = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (!names.isDictionary()) {
            names = QPDFObjectHandle::newDictionary();
            root.replaceKey("/Names", names);
        }
        names.replaceKey("/Dests", m_namesTree);
    }
    m_namesTree.replaceKey("/Names", QPDFObjectHandle::newArray(leaf));
}

} // namespace PdfSharp::Engine
