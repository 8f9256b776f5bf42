/*
 * Turns a source's linked /Outlines dictionaries into a tree of nodes, reduces that tree to what
 * the kept pages call for, and writes the result as a new linked outline. Reading comes first,
 * then the decision, then writing; in between, the actions and styles can be copied into the
 * output so that the source is no longer needed. Until that copying is done, the kept items point
 * into the tree they were decided from, so the tree has to outlive them unchanged.
 */
#include "engine/qpdf/structure/Outlines.h"

#include "engine/qpdf/Limits.h"

#include <set>

namespace PdfSharp::Engine {

namespace {

struct OutlineReader
{
    // One reader serves the whole outline: seen is shared by its lists at every level, so an item
    // reached a second time from anywhere counts as a loop.
    const DestinationIndex &destinations;
    std::set<QPDFObjGen> seen;
    bool looped = false;
    bool damaged = false;

    // Siblings are followed in a loop and kids by recursion through readItem, so a long list costs
    // no stack and only nesting needs the depth limit. A bad item ends its own list; the items
    // before it stay.
    std::vector<OutlineNode> readList(QPDFObjectHandle item, int depth)
    {
        std::vector<OutlineNode> list;
        if (depth > MaxOutlineDepth) {
            damaged = true;
            return list;
        }
        for (; !item.isNull(); item = item.getKey("/Next")) {
            if (!item.isDictionary()) {
                damaged = true;
                break;
            }
            // Items are told apart by object number. A direct item has none and is read without
            // this check.
            if (item.isIndirect() && !seen.insert(item.getObjGen()).second) {
                looped = true;
                break;
            }
            list.push_back(readItem(item, depth));
        }
        return list;
    }

    OutlineNode readItem(QPDFObjectHandle item, int depth)
    {
        OutlineNode node;
        QPDFObjectHandle title = item.getKey("/Title");
        if (title.isString())
            node.title = title.getStringValue();
        QPDFObjectHandle dest = item.getKey("/Dest");
        QPDFObjectHandle action = item.getKey("/A");
        // A /Dest wins over /A. The /D of a GoTo action is treated just like a /Dest; an action of
        // another type is kept whole, still belonging to the source. The chain is built in
        // addition, and only when the action has a /Next.
        if (dest.isNull() && action.isDictionary()) {
            if (action.getKey("/S").isNameAndEquals("/GoTo"))
                dest = action.getKey("/D");
            else
                node.action = action;
            QPDFObjectHandle next = action.getKey("/Next");
            if (next.isDictionary() || next.isArray())
                node.actions = ActionChain(action, ActionChain::Shape::Action, destinations);
        }
        if (!dest.isNull()) {
            std::optional<NameKey> name;
            // resolve also reports the name the destination went through. The name is kept only
            // together with a page, since decide looks it up only for items whose page is kept.
            node.target = destinations.resolve(dest, &name);
            if (node.target)
                node.name = name;
        }
        QPDFObjectHandle color = item.getKey("/C");
        // The colour is rebuilt from fresh direct numbers, so it holds no tie to the source and
        // can be used in the output as it is. 0.12345 becomes 0.123, and a component that is no
        // number becomes 0.
        if (color.isArray() && color.getArrayNItems() == 3) {
            std::vector<QPDFObjectHandle> rgb;
            for (QPDFObjectHandle c : color.aitems())
                rgb.push_back(c.isNumber() ? QPDFObjectHandle::newReal(c.getNumericValue(), 3)
                                           : QPDFObjectHandle::newInteger(0));
            node.color = QPDFObjectHandle::newArray(rgb);
        }
        // Only the two lowest bits are kept: a stored 7 becomes 3.
        if (item.getKey("/F").isInteger())
            node.flags = item.getKey("/F").getIntValue() & 3;
        // The sign of /Count tells the state: 3 is open, while -3, 0 or no /Count is closed. The
        // amount is not used, as writing counts anew.
        node.open = item.getKey("/Count").isInteger() && item.getKey("/Count").getIntValue() > 0;
        node.kids = readList(item.getKey("/First"), depth + 1);
        return node;
    }
};

// Searches in reading order, an item before its kids. The result points into items and is good
// only while they stay in place; null when none has a page.
const KeptOutlineItem *firstWithPage(const std::vector<KeptOutlineItem> &items)
{
    for (const KeptOutlineItem &item : items) {
        if (item.page.isInitialized())
            return &item;
        if (const KeptOutlineItem *below = firstWithPage(item.kids))
            return below;
    }
    return nullptr;
}

struct Decider
{
    SourceId source;
    const std::map<QPDFObjGen, QPDFObjectHandle> &kept;
    const NameMap &names;

    // What node leaves at its place: itself with what its kids leave, or,
    // when it is dropped, what its kids leave.
    std::vector<KeptOutlineItem> decide(const OutlineNode &node) const
    {
        std::vector<KeptOutlineItem> below;
        // The kids are decided first, because an item without a kept page of its own stays only if
        // something below it has one.
        for (const OutlineNode &kid : node.kids) {
            std::vector<KeptOutlineItem> left = decide(kid);
            below.insert(below.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
        }
        KeptOutlineItem item;
        item.node = &node;
        item.title = node.title;
        item.open = node.open;
        // The end iterator stands for both cases without a page: no target at all, and a target
        // whose page is not kept.
        const auto page = node.target ? kept.find(node.target->page) : kept.end();
        // An item written as its chain of actions: each goes to its page's
        // copy, or is left out.
        if (!node.actions.empty() && (page != kept.end() || node.action.isInitialized()))
            item.jumps = node.actions.destinations(kept, &names, source);
        if (page != kept.end()) {
            item.page = page->second;
            item.view = node.target->view();
            if (node.name)
                item.name = names.find(source, *node.name);
        } else if (!node.action.isInitialized()) {
            // Say an item leads to page 9, which is not kept, and its kid to page 4, which is: the
            // item stays as a heading that leads to the copy of page 4. Without such a descendant
            // its kids take its place one level up.
            const KeptOutlineItem *first = firstWithPage(below);
            if (!first)
                return below;
            item.page = first->page;
            item.view = first->view;
        }
        item.kids = std::move(below);
        return {std::move(item)};
    }
};

// Counts the kids and, below open ones, their kids too. Two kids, one of them open with three
// leaves, give 5; if it were closed they would give 2.
int visibleBelow(const std::vector<KeptOutlineItem> &kids)
{
    int count = 0;
    for (const KeptOutlineItem &kid : kids)
        count += 1 + (kid.open ? visibleBelow(kid.kids) : 0);
    return count;
}

// Writes one sibling list under parent and recurses for the kids. The leading entry is chosen in a
// fixed order: chain of actions, named destination, page with view, single action. parent has to
// be an indirect object, because its kids refer back to it.
void linkItems(QPDF &output, const ValueTaker &take, QPDFObjectHandle parent, const std::vector<KeptOutlineItem> &items)
{
    QPDFObjectHandle previous;
    for (const KeptOutlineItem &item : items) {
        QPDFObjectHandle node = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        node.replaceKey("/Title", QPDFObjectHandle::newString(item.title));
        node.replaceKey("/Parent", parent);
        QPDFObjectHandle chain;
        // An item that went through takeOutline has no node any more; its action then already
        // holds the finished chain.
        if (!item.jumps.empty())
            chain = item.node ? item.node->actions.taken(take).build(item.jumps) : item.action;
        if (chain.isInitialized() && !chain.isNull()) {
            node.replaceKey("/A", chain);
        } else if (item.name) {
            node.replaceKey("/Dest", QPDFObjectHandle::newString(*item.name));
        } else if (item.page.isInitialized()) {
            std::vector<QPDFObjectHandle> dest{item.page};
            // Nulls after /XYZ tell a viewer to keep its current position and zoom.
            if (item.view.empty()) {
                dest.push_back(QPDFObjectHandle::newName("/XYZ"));
                dest.insert(dest.end(), 3, QPDFObjectHandle::newNull());
            } else {
                dest.insert(dest.end(), item.view.begin(), item.view.end());
            }
            node.replaceKey("/Dest", QPDFObjectHandle::newArray(dest));
        } else if (item.action.isInitialized()) {
            node.replaceKey("/A", item.action);
        } else if (item.node && item.node->action.isInitialized()) {
            node.replaceKey("/A", take(item.node->action));
        }
        const QPDFObjectHandle color = item.node ? item.node->color : item.color;
        if (color.isInitialized())
            node.replaceKey("/C", color);
        if (const long long flags = item.node ? item.node->flags : item.flags)
            node.replaceKey("/F", QPDFObjectHandle::newInteger(flags));
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", node);
            node.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", node);
        }
        parent.replaceKey("/Last", node);
        if (!item.kids.empty()) {
            linkItems(output, take, node, item.kids);
            const int count = visibleBelow(item.kids);
            // A closed item carries the negative count: with two visible kids, 2 when open and -2
            // when closed.
            node.replaceKey("/Count", QPDFObjectHandle::newInteger(item.open ? count : -count));
        }
        previous = node;
    }
}

} // namespace

OutlineTree readOutline(QPDF &qpdf, const DestinationIndex &destinations)
{
    OutlineTree tree;
    QPDFObjectHandle root = qpdf.getRoot().getKey("/Outlines");
    if (!root.isDictionary())
        return tree;
    OutlineReader reader{destinations, {}, false, false};
    // Marking the root as seen makes an item that links back to it end its list as a loop.
    if (root.isIndirect())
        reader.seen.insert(root.getObjGen());
    tree.items = reader.readList(root.getKey("/First"), 0);
    tree.looped = reader.looped;
    tree.damaged = reader.damaged;
    if (reader.looped)
        tree.problems.append(QStringLiteral("its bookmarks loop; each was kept once"));
    if (reader.damaged)
        tree.problems.append(QStringLiteral("its bookmarks are damaged; those that could be read were kept"));
    return tree;
}

// Dropped top-level items can leave several items or none, so the result may be longer or shorter
// than the tree's own list. The items point at the nodes of tree.
std::vector<KeptOutlineItem> keptOutline(const OutlineTree &tree, SourceId source,
                                         const std::map<QPDFObjGen, QPDFObjectHandle> &kept, const NameMap &names)
{
    const Decider decider{source, kept, names};
    std::vector<KeptOutlineItem> items;
    for (const OutlineNode &node : tree.items) {
        std::vector<KeptOutlineItem> left = decider.decide(node);
        items.insert(items.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
    }
    return items;
}

// Follows the same order of choice as linkItems, so an action is copied only where it will be
// written: not for an item that leads to a page without a chain. Clearing node marks the item as
// taken, and a second call leaves it alone.
void takeOutline(std::vector<KeptOutlineItem> &items, const ValueTaker &take)
{
    for (KeptOutlineItem &item : items) {
        if (item.node) {
            if (!item.jumps.empty())
                item.action = item.node->actions.taken(take).build(item.jumps);
            else if (!item.page.isInitialized() && item.node->action.isInitialized())
                item.action = take(item.node->action);
            item.color = item.node->color;
            item.flags = item.node->flags;
            item.node = nullptr;
        }
        takeOutline(item.kids, take);
    }
}

void writeOutline(QPDF &output, const std::vector<std::pair<KeptOutlineItem, ValueTaker>> &items)
{
    QPDFObjectHandle catalog = output.getRoot();
    if (items.empty()) {
        catalog.removeKey("/Outlines");
        return;
    }
    QPDFObjectHandle root = output.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    int count = 0;
    for (const auto &[item, take] : items) {
        // One top-level item at a time, each with the file its actions come
        // from, joined to those before it.
        QPDFObjectHandle first = root.getKey("/First");
        // linkItems starts a new list with each call and overwrites /First and /Last of the root,
        // so both are read before it. With A and B written and C added, A is put back as /First,
        // and B and C are linked to each other.
        QPDFObjectHandle last = root.getKey("/Last");
        linkItems(output, take, root, {item});
        if (last.isDictionary()) {
            QPDFObjectHandle added = root.getKey("/Last");
            last.replaceKey("/Next", added);
            added.replaceKey("/Prev", last);
            root.replaceKey("/First", first);
        }
        // Counts the top-level item itself and what is visible below it, so the root's /Count
        // covers what a viewer shows at first.
        count += visibleBelow({item});
    }
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    catalog.replaceKey("/Outlines", root);
}

} // namespace PdfSharp::Engine
