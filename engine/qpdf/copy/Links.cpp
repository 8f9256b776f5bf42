/*
 * Finds the places in copied annotations, page objects and catalogs that lead to a page of their
 * source, and points them at the output's copies of those pages. The record methods run while
 * objects are copied: a lone destination or GoTo action becomes a Link, and chains and triggers
 * become an ActionSite whose ActionChain holds the actions apart from their destinations. Nothing
 * in the output is changed until resolve(), which looks up each target among the copies made, sets
 * the new destination, and collects annotations to drop or put back, so that each page's /Annots
 * is rewritten once. It may run again as pages are added, because links and sites stay recorded
 * unless it was asked for a single source.
 */
#include "engine/qpdf/copy/Links.h"

#include "engine/qpdf/Limits.h"

#include "engine/qpdf/copy/Import.h"

#include <algorithm>
#include <set>

namespace PdfSharp::Engine {

namespace {

bool isGoTo(QPDFObjectHandle action)
{
    return action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo");
}

// Whether dest gives a page number, as a destination in another file does.
bool numberedPage(QPDFObjectHandle dest)
{
    return dest.isArray() && dest.getArrayNItems() > 0 && dest.getArrayItem(0).isInteger();
}

// A copy of an output value that shares no direct array or dictionary with
// it, so that changing one leaves the other as it was.
QPDFObjectHandle fresh(QPDFObjectHandle value)
{
    // Indirect values are shared on purpose: copying one would write a second object. Stopping
    // here also ends the recursion, since a loop between PDF values has to pass through an
    // indirect object.
    if (value.isIndirect())
        return value;
    if (value.isArray()) {
        std::vector<QPDFObjectHandle> items;
        for (int i = 0; i < value.getArrayNItems(); ++i)
            items.push_back(fresh(value.getArrayItem(i)));
        return QPDFObjectHandle::newArray(items);
    }
    if (value.isDictionary()) {
        QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
        for (auto &[key, item] : value.getDictAsMap())
            copy.replaceKey(key, fresh(item));
        return copy;
    }
    return value.shallowCopy();
}

} // namespace

// Reads the action tree for one ActionChain. One reader serves all triggers of a dictionary, so
// the jump numbers, the loop check and the action count run across the whole chain and do not
// start again for each trigger.
struct ActionChain::ChainReader
{
    const DestinationIndex &destinations;
    // Node::jump is an index into this list, so entries are only appended, and the constructor
    // moves them to m_jumps in the same order.
    std::vector<std::pair<Target, std::optional<NameKey>>> jumps;
    std::set<QPDFObjGen> seen;
    // Actions read so far, in all branches and triggers together; it bounds wide trees, which the
    // depth limit alone would not.
    size_t count = 0;

    // value: an action, or an array of them (as /Next may hold).
    void readList(QPDFObjectHandle value, int depth, std::vector<Node> &list)
    {
        if (value.isArray()) {
            // The elements of an array share one depth, and only a step through /Next adds to it:
            // for an action at depth 0 with /Next [B C], both B and C are read at depth 1.
            for (int i = 0; i < value.getArrayNItems(); ++i)
                read(value.getArrayItem(i), depth, list);
        } else {
            read(value, depth, list);
        }
    }

    void read(QPDFObjectHandle action, int depth, std::vector<Node> &list)
    {
        // Anything beyond the limits is left out silently, along with all that follows it, and the
        // actions already read are kept.
        if (!action.isDictionary() || depth > MaxActionDepth || count >= MaxActions)
            return;
        // Direct actions have no object number to remember, and cannot lead back to themselves
        // without passing an indirect one.
        if (action.isIndirect() && !seen.insert(action.getObjGen()).second)
            return; // a loop
        ++count;
        Node node;
        node.action = action;
        // A GoTo with a page number gets no jump, so its /D stays in the action as an ordinary
        // entry and is copied unchanged by taken().
        if (isGoTo(action) && !numberedPage(action.getKey("/D")))
            node.jump = jump(action.getKey("/D"));
        readList(action.getKey("/Next"), depth + 1, node.next);
        list.push_back(std::move(node));
    }

    int jump(QPDFObjectHandle dest)
    {
        // A destination that does not resolve still gets an entry, with an empty target and no
        // name. The node then counts as a jump whose page is lost, and built() leaves it out as it
        // would one to a page not copied.
        std::optional<NameKey> name;
        std::optional<Target> target = destinations.resolve(dest, &name);
        jumps.emplace_back(target.value_or(Target()), target ? name : std::nullopt);
        return int(jumps.size()) - 1;
    }
};

// The shape says how value is to be read: a dictionary of triggers with a list of actions under
// each, or a single list, stored under an empty trigger name. An entry is made only for a list
// that holds something, so a value without usable actions leaves m_entries empty.
ActionChain::ActionChain(QPDFObjectHandle value, Shape shape, const DestinationIndex &destinations)
    : m_shape(shape)
{
    ChainReader reader{destinations, {}, {}, 0};
    if (shape == Shape::Triggers) {
        if (!value.isDictionary())
            return;
        for (auto &[trigger, action] : value.getDictAsMap()) {
            std::vector<Node> nodes;
            reader.read(action, 0, nodes);
            if (!nodes.empty())
                m_entries.emplace_back(trigger, std::move(nodes));
        }
    } else {
        std::vector<Node> nodes;
        // An open action may be a bare destination, such as an array or a name, instead of an
        // action. It becomes a node with a jump and no action dictionary, which built() turns back
        // into the bare destination. A page number or null falls through to read(), which ignores
        // what is not a dictionary.
        if (shape == Shape::OpenAction && !value.isDictionary() && !value.isNull() && !numberedPage(value)) {
            Node node;
            node.jump = reader.jump(value);
            nodes.push_back(std::move(node));
        } else {
            reader.read(value, 0, nodes);
        }
        if (!nodes.empty())
            m_entries.emplace_back(std::string(), std::move(nodes));
    }
    for (auto &[target, name] : reader.jumps)
        m_jumps.push_back({std::move(target), std::move(name), std::nullopt});
}

// Gives one value for each jump, in the order of m_jumps, so that Node::jump indexes the result
// too. The value is null where the page is not in kept, a string where names has a name for the
// destination, and otherwise an array of the page's copy followed by the view.
std::vector<QPDFObjectHandle> ActionChain::destinations(const std::map<QPDFObjGen, QPDFObjectHandle> &kept,
                                                        const NameMap *names, SourceId source) const
{
    std::vector<QPDFObjectHandle> dests;
    for (const Jump &jump : m_jumps) {
        // The page is checked before the name, so a named destination whose page was not kept
        // gives null and not a name that leads nowhere.
        const auto page = kept.find(jump.target.page);
        if (page == kept.end()) {
            dests.push_back(QPDFObjectHandle::newNull());
            continue;
        }
        if (const std::string *name = names && jump.name ? names->find(source, *jump.name) : nullptr) {
            dests.push_back(QPDFObjectHandle::newString(*name));
            continue;
        }
        std::vector<QPDFObjectHandle> items{page->second};
        // After taken() the view is stored in the jump, because the target's own dest was cleared
        // there. A chain read straight from the source still asks the target.
        const std::vector<QPDFObjectHandle> view = jump.view ? *jump.view : jump.target.view();
        items.insert(items.end(), view.begin(), view.end());
        dests.push_back(QPDFObjectHandle::newArray(items));
    }
    return dests;
}

// Copies the nodes with their entries passed through take, which makes source values fit for the
// output. /Next is left out because the nodes hold that order themselves, and /D of a jump because
// built() sets it from the resolved destinations.
std::vector<ActionChain::Node> ActionChain::taken(const std::vector<Node> &nodes, const ValueTaker &take)
{
    std::vector<Node> result;
    for (const Node &node : nodes) {
        Node copy;
        copy.jump = node.jump;
        // A node without an action is the bare destination of an open action; only its jump number
        // is carried over.
        if (QPDFObjectHandle action = node.action; action.isInitialized()) {
            copy.action = QPDFObjectHandle::newDictionary();
            for (auto &[key, value] : action.getDictAsMap()) {
                if (key == "/Next" || (key == "/D" && node.jump >= 0))
                    continue;
                QPDFObjectHandle item = take(value);
                // A direct null means the same as a missing entry and is dropped. An indirect
                // object is kept whatever it reads as, since it is a reference the writer follows
                // later.
                if (!item.isNull() || item.isIndirect())
                    copy.action.replaceKey(key, item);
            }
        }
        copy.next = taken(node.next, take);
        result.push_back(std::move(copy));
    }
    return result;
}

// Makes a chain that can be kept after the copying: the actions are converted for the output, and
// each jump has its view read out before the handle to the source's destination is cleared. The
// jump numbers stay valid because m_jumps is copied whole.
ActionChain ActionChain::taken(const ValueTaker &take) const
{
    ActionChain chain;
    chain.m_shape = m_shape;
    chain.m_jumps = m_jumps;
    for (Jump &jump : chain.m_jumps) {
        if (!jump.view && jump.target.dest.isInitialized())
            jump.view = jump.target.view();
        jump.target.dest = QPDFObjectHandle();
    }
    for (const auto &[trigger, nodes] : m_entries)
        chain.m_entries.emplace_back(trigger, taken(nodes, take));
    return chain;
}

// Builds the output actions from the leaves up. An action whose destination is null is replaced by
// what follows it, so the rest of the chain still runs: with A, then B, then C, and B's page not
// copied, the call for B returns just C, and A gets C as its /Next. dests must come from
// destinations() of the same chain, as it is indexed by jump number.
std::vector<QPDFObjectHandle> ActionChain::built(const std::vector<Node> &nodes,
                                                 const std::vector<QPDFObjectHandle> &dests) const
{
    std::vector<QPDFObjectHandle> result;
    for (const Node &node : nodes) {
        std::vector<QPDFObjectHandle> following = built(node.next, dests);
        if (node.jump >= 0 && QPDFObjectHandle(dests.at(size_t(node.jump))).isNull()) {
            result.insert(result.end(), following.begin(), following.end());
            continue;
        }
        if (!node.action.isInitialized()) {
            result.push_back(dests.at(size_t(node.jump)));
            continue;
        }
        // The stored node must stay as it was, because a later round of resolve() builds from it
        // again with other destinations; /D and /Next are set on a copy.
        QPDFObjectHandle action = fresh(node.action);
        if (node.jump >= 0)
            action.replaceKey("/D", dests.at(size_t(node.jump)));
        if (following.size() == 1)
            action.replaceKey("/Next", following.front());
        else if (!following.empty())
            action.replaceKey("/Next", QPDFObjectHandle::newArray(following));
        result.push_back(action);
    }
    return result;
}

// Null means that nothing is left to do, and callers then remove the key. When the first action is
// lost, several may take its place: if it was followed by B and C, and B has D as its /Next, the
// result is B with /Next [D C].
QPDFObjectHandle ActionChain::build(const std::vector<QPDFObjectHandle> &dests) const
{
    // Several actions in one place: the first stands for them, the others
    // run after those of its own /Next, as they would have.
    const auto joined = [](std::vector<QPDFObjectHandle> actions) {
        if (actions.empty())
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle first = actions.front();
        if (actions.size() > 1 && first.isDictionary()) {
            QPDFObjectHandle next = first.getKey("/Next");
            std::vector<QPDFObjectHandle> all = next.isArray() ? next.getArrayAsVector()
                : next.isDictionary()                          ? std::vector<QPDFObjectHandle>{next}
                                                               : std::vector<QPDFObjectHandle>();
            all.insert(all.end(), actions.begin() + 1, actions.end());
            first.replaceKey("/Next", QPDFObjectHandle::newArray(all));
        }
        return first;
    };
    if (m_shape != Shape::Triggers)
        return m_entries.empty() ? QPDFObjectHandle::newNull() : joined(built(m_entries.front().second, dests));
    QPDFObjectHandle triggers = QPDFObjectHandle::newDictionary();
    for (const auto &[trigger, nodes] : m_entries) {
        // Each trigger is judged by itself: one that lost all its actions is left out while the
        // others stay.
        QPDFObjectHandle action = joined(built(nodes, dests));
        if (!action.isNull())
            triggers.replaceKey(trigger, action);
    }
    return triggers.getKeys().empty() ? QPDFObjectHandle::newNull() : triggers;
}

// Records the actions under key of the source object original, to be set on holder in the output
// by resolve(). Nothing is recorded when no action goes to a page, unless always is set, so holder
// then keeps what it has under key.
void LinkTable::noteActions(QPDFObjectHandle holder, QPDFObjectHandle page, bool isLink, QPDFObjectHandle original,
                            const char *key, ActionChain::Shape shape, bool always, SourceId source,
                            const DestinationIndex &destinations, const ValueTaker &take)
{
    QPDFObjectHandle value = original.getKey(key);
    if (value.isNull())
        return;
    ActionChain actions(value, shape, destinations);
    if (!actions.hasJumps() && !always)
        return;
    ActionSite site;
    site.holder = holder;
    site.page = page;
    site.key = key;
    // From here on the site needs neither original nor the destination index; resolve() works from
    // this converted chain.
    site.actions = actions.taken(take);
    site.source = source;
    site.isLink = isLink;
    m_sites.push_back(std::move(site));
}

// No page is given and isLink is false, so a holder whose actions all go nowhere loses the key and
// is not dropped from any /Annots.
void LinkTable::recordActions(QPDFObjectHandle holder, QPDFObjectHandle original, SourceId source,
                              const DestinationIndex &destinations, OutputImports &imports, SourceObjects &objects)
{
    if (!original.isDictionary())
        return;
    const ValueTaker take = [&](QPDFObjectHandle value) { return imports.convert(objects, value); };
    noteActions(holder, {}, false, original, "/A", ActionChain::Shape::Action, false, source, destinations, take);
    noteActions(holder, {}, false, original, "/AA", ActionChain::Shape::Triggers, false, source, destinations, take);
}

void LinkTable::recordDocumentActions(QPDFObjectHandle catalog, QPDFObjectHandle sourceCatalog, SourceId source,
                                      const DestinationIndex &destinations, OutputImports &imports,
                                      SourceObjects &objects)
{
    if (!sourceCatalog.isDictionary())
        return;
    const ValueTaker take = [&](QPDFObjectHandle value) { return imports.convert(objects, value); };
    // Only an open action that goes to a page is kept: the document's own
    // scripts and triggers belong to the whole source, not to its pages.
    noteActions(catalog, {}, false, sourceCatalog, "/OpenAction", ActionChain::Shape::OpenAction, false, source,
                destinations, take);
}

// originals and copies run in parallel: copies[i] is the output's annotation, or a placeholder,
// for originals[i]. If their sizes differ nothing is recorded, since links would be tied to the
// wrong annotations. Each entry gives at most one Link or one site for /A, besides a site for its
// /AA.
void LinkTable::recordPage(QPDFObjectHandle copiedPage, const std::vector<QPDFObjectHandle> &originals,
                           const std::vector<QPDFObjectHandle> &copies, SourceId source,
                           const DestinationIndex &destinations, OutputImports &imports, SourceObjects &objects)
{
    if (originals.size() != copies.size())
        return;
    const ValueTaker take = [&](QPDFObjectHandle value) { return imports.convert(objects, value); };
    for (size_t i = 0; i < originals.size(); ++i) {
        QPDFObjectHandle annot = originals[i];
        if (!annot.isDictionary())
            continue;
        Link link;
        link.isLink = annot.getKey("/Subtype").isNameAndEquals("/Link");
        // Triggers are recorded for annotations of every kind, and with isLink false even for a
        // link: losing them is no reason to drop the annotation.
        noteActions(copies[i], copiedPage, false, annot, "/AA", ActionChain::Shape::Triggers, false, source,
                    destinations, take);
        QPDFObjectHandle dest;
        // On a link, /Dest wins over /A, which is then not looked at.
        if (link.isLink && annot.hasKey("/Dest")) {
            dest = annot.getKey("/Dest");
        } else {
            QPDFObjectHandle action = annot.getKey("/A");
            QPDFObjectHandle next = action.isDictionary() ? action.getKey("/Next") : QPDFObjectHandle::newNull();
            if (next.isDictionary() || next.isArray()) {
                // A chain of actions: each of them that goes to a page does.
                noteActions(copies[i], copiedPage, link.isLink, annot, "/A", ActionChain::Shape::Action, false, source,
                            destinations, take);
                continue;
            }
            if (!isGoTo(action))
                continue;
            dest = action.getKey("/D");
            link.inAction = true;
        }
        if (numberedPage(dest))
            continue; // a page number: meant for another file, left as it is
        link.page = copiedPage;
        link.annotation = copies[i];
        // A reserved handle is a placeholder, so the annotation will be written from its source.
        // sourceDest keeps the destination it would be written with, which writtenAs() compares
        // against, and placeholder keeps the handle that stands in /Annots after annotation is
        // replaced by an editable copy.
        if (link.annotation.isReserved()) {
            link.placeholder = link.annotation;
            link.objects = &objects;
            link.sourceDest = dest;
        }
        link.source = source;
        // A destination that does not resolve is recorded as well, with the target left as
        // constructed, so that resolve() can treat it as leading to a page that was not copied.
        if (std::optional<Target> target = destinations.resolve(dest, &link.name))
            link.target = *target;
        m_links.push_back(std::move(link));
    }
}

// Changes the annotation in place, so it must be an object of the output's own: resolve() makes a
// placeholder editable first.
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

// Changes the destination of a link that stays a placeholder. The entry replaces the source's as a
// whole, so for an action the full dictionary is given with a new /D, which keeps its other keys.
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
    // The writer will now write this destination, so a later round has to compare with it and not
    // with the source's.
    link.sourceDest = dest;
}

// Whether the link, written from its source as it stands, would already lead to dest, so that no
// copy or override is needed. page is the output page that dest names; for a string only the names
// are compared, as the name alone decides where it leads.
bool LinkTable::writtenAs(const Link &link, QPDFObjectHandle dest, QPDFObjectHandle page)
{
    QPDFObjectHandle had = link.sourceDest;
    if (dest.isString())
        return had.isString() && had.getStringValue() == dest.getStringValue();
    if (!link.objects || !had.isArray() || had.getArrayNItems() != dest.getArrayNItems())
        return false;
    QPDFObjectHandle sourcePage = had.getArrayItem(0);
    if (!sourcePage.isIndirect() || sourcePage.getObjGen() != link.target.page)
        return false;
    // A reference to the source page is written as whatever replaced that page, its first copy. If
    // source page 12 was copied as 40 and then as 41, a link meant for 40 can stay as it is, while
    // one meant for 41 fails here and has to be changed.
    const auto replaced = link.objects->copies.find(sourcePage.getObjGen());
    if (replaced == link.objects->copies.end() || !replaced->second.isSameObjectAs(page))
        return false;
    for (int k = 1; k < dest.getArrayNItems(); ++k) {
        // The views are compared as text, so equal numbers written differently count as a change.
        // That costs a copy but leaves the destination right.
        if (had.getArrayItem(k).unparse() != dest.getArrayItem(k).unparse())
            return false;
    }
    return true;
}

// Runs in three steps: links first, then action sites, then the /Annots of the pages where either
// dropped or restored an annotation. copies gives, for each source, the output page for each
// source page. With only not 0, just that source is handled and its records are then erased, so
// all its pages must have been copied by then.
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

    // What is to change in one page's /Annots, gathered over all links and sites so that the array
    // is rewritten once.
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
        // The target page is not in the output. A link would do nothing when clicked and leaves
        // the page, while an annotation of another kind, such as a widget, still has a use and
        // loses only its action.
        if (!target.isInitialized()) {
            if (!link.isLink) {
                editable(link);
                link.annotation.removeKey("/A");
            } else if (!link.removed) {
                // The flag keeps a later round from dropping the link again, and tells it to put
                // the link back once the target page has been copied. The Link itself stays
                // recorded for that.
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
        // Only a string can go this way: an array would hold a page of the output, while an
        // overridden entry is written as a value of the source.
        if (link.annotation.isReserved() && dest.isString() && imports) {
            // A new name: the writer writes the original with it, which
            // spares a copy of every link of a source whose names clash.
            if (!writtenAs(link, dest, target))
                overrideDestination(link, dest, *imports);
        } else if (!link.annotation.isReserved() || !writtenAs(link, dest, target)) {
            // An annotation that is already the output's own is set in each round, even to the
            // same value; a placeholder comes here only when its destination really changes.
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

    // Stands for a source none of whose pages are in copies: its sites are still built, with each
    // jump null, so that actions leading nowhere are taken out.
    const std::map<QPDFObjGen, QPDFObjectHandle> none;
    for (ActionSite &site : m_sites) {
        if (only != 0 && site.source != only)
            continue;
        const auto file = copies.find(site.source);
        const std::map<QPDFObjGen, QPDFObjectHandle> &kept = file == copies.end() ? none : file->second;
        // Built anew from the stored chain each round, not from what holder has now, so an action
        // left out earlier comes back when its page has been copied.
        QPDFObjectHandle actions = site.actions.build(site.actions.destinations(kept, names, site.source));
        QPDFObjectHandle placeholder;
        if (site.holder.isReserved()) {
            if (!imports)
                throw std::logic_error("LinkTable: a placeholder holding actions without its imports");
            // Once holder is replaced by its editable copy, /Annots may still list the
            // placeholder, so the old handle is kept for the drop below.
            placeholder = site.holder;
            site.holder = imports->editable(site.holder);
        }
        // Only a link's own /A is recorded with isLink set, so this does not apply to triggers,
        // whose key is just removed.
        if (actions.isNull() && site.isLink) {
            // The link goes nowhere now.
            if (!site.removed) {
                site.removed = true;
                PageChange &change = changes[site.page.getObjGen()];
                change.page = site.page;
                change.drop.push_back(site.holder);
                if (placeholder.isInitialized())
                    change.drop.push_back(placeholder);
            }
            continue;
        }
        if (actions.isNull())
            site.holder.removeKey(site.key);
        else
            site.holder.replaceKey(site.key, actions);
        if (site.removed) {
            site.removed = false;
            PageChange &change = changes[site.page.getObjGen()];
            change.page = site.page;
            change.restore.push_back(site.holder);
        }
    }

    for (auto &[og, change] : changes) {
        // A new array is built and the old one is not edited, as it may be shared. Restored
        // annotations follow those kept, and a page left with none loses the key.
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
    if (only != 0) {
        // These records are settled and must not be seen by a later call, which may come when the
        // source has been written ahead and let go and its placeholders can no longer be made
        // editable.
        std::erase_if(m_links, [&](const Link &link) { return link.source == only; });
        std::erase_if(m_sites, [&](const ActionSite &site) { return site.source == only; });
    }
}

} // namespace PdfSharp::Engine
