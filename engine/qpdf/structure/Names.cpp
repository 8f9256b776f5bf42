/*
 * Reads name and number trees into flat lists, builds balanced trees from sorted lists, and uses
 * both to carry named destinations into an output. In DestinationIndex, byKey, byPage and views
 * refer to entries by position, so entries must keep their order once filled. NameMap::addSource
 * picks the entries that lead to kept pages and settles their output names; after that, find
 * translates a source's name into the output's and write turns the collected destinations into the
 * catalog's tree.
 */
#include "engine/qpdf/structure/Names.h"

#include "engine/qpdf/Limits.h"

#include <algorithm>
#include <exception>

namespace PdfSharp::Engine {

namespace {

// Entries of a leaf, and kids of a node, in the trees written.
constexpr size_t TreeFanOut = 64;

// Walks depth first with a stack of its own. Whatever cannot be read is skipped and sets damaged,
// and the walk goes on with the rest.
template<typename Key>
void readTree(QPDFObjectHandle root, const char *leafKey, std::vector<std::pair<Key, QPDFObjectHandle>> &out,
              bool &damaged)
{
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // The insert doubles as the test: it fails for a node already visited, in a loop or as a
        // kid of two parents. Direct nodes have no id to remember, so the depth limit bounds
        // those.
        if (!node.isDictionary() || depth > MaxTreeDepth
            || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) {
            damaged = true;
            continue;
        }
        QPDFObjectHandle items = node.getKey(leafKey);
        if (items.isArray()) {
            const int n = items.getArrayNItems();
            // Key and value alternate. With 5 items the pairs at 0 and 2 are read, the fifth is
            // dropped, and the odd count is reported below.
            for (int i = 0; i + 1 < n; i += 2) {
                QPDFObjectHandle key = items.getArrayItem(i);
                if constexpr (std::is_same_v<Key, std::string>) {
                    if (!key.isString()) {
                        damaged = true;
                        continue;
                    }
                    out.emplace_back(key.getStringValue(), items.getArrayItem(i + 1));
                } else {
                    if (!key.isInteger()) {
                        damaged = true;
                        continue;
                    }
                    out.emplace_back(key.getIntValue(), items.getArrayItem(i + 1));
                }
            }
            if (n % 2 != 0)
                damaged = true;
        }
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            std::vector<QPDFObjectHandle> all = kids.getArrayAsVector();
            // Pushed from last to first because the stack hands back the last one pushed: kids A,
            // B, C are then read in that order. DestinationIndex relies on it when it keeps the
            // first of two equal names.
            for (auto kid = all.rbegin(); kid != all.rend(); ++kid)
                stack.emplace_back(*kid, depth + 1);
        } else if (!items.isArray() && !node.getKeys().empty()) {
            // The node has keys, but neither entries nor kids. A dictionary without any keys
            // passes as an empty tree.
            damaged = true;
        }
    }
}

// Up to 64 entries fit in a root that is itself the leaf. Beyond that the tree grows from the
// bottom: 5000 entries give 79 leaves, too many for one node, so they go under 2 nodes, which
// become the root's kids. The order of entries is not checked; unsorted ones would get wrong
// /Limits and lookups would miss them.
template<typename Key>
QPDFObjectHandle makeTree(QPDF &qpdf, const std::vector<std::pair<Key, QPDFObjectHandle>> &entries, const char *leafKey,
                          QPDFObjectHandle (*keyObject)(const Key &))
{
    if (entries.size() <= TreeFanOut) {
        std::vector<QPDFObjectHandle> items;
        for (const auto &[key, value] : entries) {
            items.push_back(keyObject(key));
            items.push_back(value);
        }
        QPDFObjectHandle root = QPDFObjectHandle::newDictionary();
        root.replaceKey(leafKey, QPDFObjectHandle::newArray(items));
        return qpdf.makeIndirectObject(root);
    }
    // Leaves, then levels of nodes above them, each node with the first and
    // last key below it.
    struct Node
    {
        QPDFObjectHandle object;
        // Kept beside the object because /Limits is written when the node is hung under a parent;
        // the root gets none.
        Key first;
        Key last;
    };
    std::vector<Node> level;
    for (size_t at = 0; at < entries.size(); at += TreeFanOut) {
        const size_t end = std::min(entries.size(), at + TreeFanOut);
        std::vector<QPDFObjectHandle> items;
        for (size_t i = at; i < end; ++i) {
            items.push_back(keyObject(entries[i].first));
            items.push_back(entries[i].second);
        }
        QPDFObjectHandle leaf = QPDFObjectHandle::newDictionary();
        leaf.replaceKey(leafKey, QPDFObjectHandle::newArray(items));
        level.push_back({leaf, entries[at].first, entries[end - 1].first});
    }
    // Stops once the root can hold the level: 64 nodes stay as they are, 65 go under 2 nodes, with
    // 64 kids and 1.
    while (level.size() > TreeFanOut) {
        std::vector<Node> above;
        for (size_t at = 0; at < level.size(); at += TreeFanOut) {
            const size_t end = std::min(level.size(), at + TreeFanOut);
            std::vector<QPDFObjectHandle> kids;
            for (size_t i = at; i < end; ++i) {
                level[i].object.replaceKey(
                    "/Limits", QPDFObjectHandle::newArray({keyObject(level[i].first), keyObject(level[i].last)}));
                kids.push_back(qpdf.makeIndirectObject(level[i].object));
            }
            QPDFObjectHandle node = QPDFObjectHandle::newDictionary();
            node.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
            above.push_back({node, level[at].first, level[end - 1].last});
        }
        level = std::move(above);
    }
    std::vector<QPDFObjectHandle> kids;
    for (Node &node : level) {
        node.object.replaceKey("/Limits", QPDFObjectHandle::newArray({keyObject(node.first), keyObject(node.last)}));
        kids.push_back(qpdf.makeIndirectObject(node.object));
    }
    QPDFObjectHandle root = QPDFObjectHandle::newDictionary();
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    return qpdf.makeIndirectObject(root);
}

// The bytes go in unconverted, since they are what the entries were sorted by.
QPDFObjectHandle stringKey(const std::string &key)
{
    return QPDFObjectHandle::newString(key);
}

QPDFObjectHandle numberKey(const long long &key)
{
    return QPDFObjectHandle::newInteger(key);
}

// The explicit destination a named one stands for: an array, or a
// dictionary holding it under /D.
std::optional<Target> explicitTarget(QPDFObjectHandle dest)
{
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() == 0)
        return std::nullopt;
    QPDFObjectHandle page = dest.getArrayItem(0);
    if (page.isInteger())
        return std::nullopt;
    Target target;
    // When the first item is something else, such as null, page stays (0, 0): the name still
    // resolves, but to no page.
    if (page.isIndirect() && page.isDictionary())
        target.page = page.getObjGen();
    target.dest = dest;
    return target;
}

} // namespace

TreeEntries readNameTree(QPDFObjectHandle root)
{
    TreeEntries entries;
    readTree(root, "/Names", entries.names, entries.damaged);
    return entries;
}

TreeEntries readNumberTree(QPDFObjectHandle root)
{
    TreeEntries entries;
    readTree(root, "/Nums", entries.numbers, entries.damaged);
    return entries;
}

QPDFObjectHandle makeNameTree(QPDF &qpdf, const std::vector<std::pair<std::string, QPDFObjectHandle>> &entries)
{
    return makeTree(qpdf, entries, "/Names", &stringKey);
}

QPDFObjectHandle makeNumberTree(QPDF &qpdf, const std::vector<std::pair<long long, QPDFObjectHandle>> &entries)
{
    return makeTree(qpdf, entries, "/Nums", &numberKey);
}

std::string withSuffix(const std::string &name, int n, const NameSuffix &how)
{
    // Built by appending: GCC 12 warns (wrongly) about "-" + std::string
    // once this is inlined.
    std::string suffix(1, how.separator);
    suffix += std::to_string(n);
    // The bytes FE FF mark UTF-16 with the high byte first, so a suffix character needs a zero
    // byte before it: "-2" becomes 00 2D 00 32. Added as single bytes, the two would read as one
    // character.
    if (name.size() >= 2 && name[0] == '\xfe' && name[1] == '\xff') {
        std::string wide;
        for (char c : suffix) {
            wide += '\0';
            wide += c;
        }
        return name + wide;
    }
    // The last dot counts: "data.tar.gz" becomes "data.tar-2.gz". Without a dot, or with the last
    // one in front as in ".profile", the suffix goes at the end.
    const auto dot = how.beforeExtension ? name.rfind('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string freeName(const std::string &name, const std::function<bool(const std::string &)> &isTaken,
                     const NameSuffix &how)
{
    if (!isTaken(name))
        return name;
    // There is no upper bound, so isTaken has to let some candidate through for the loop to end.
    for (int n = how.first;; ++n) {
        std::string candidate = withSuffix(name, n, how);
        if (!isTaken(candidate))
            return candidate;
    }
}

std::vector<QPDFObjectHandle> Target::view() const
{
    std::vector<QPDFObjectHandle> items;
    QPDFObjectHandle array = dest;
    // Item 0 is the page, which addSource replaces by the output's copy: [page /XYZ 0 792 null]
    // gives /XYZ 0 792 null.
    for (int k = 1; k < array.getArrayNItems(); ++k)
        items.push_back(copyWithoutReferences(array.getArrayItem(k)));
    return items;
}

QPDFObjectHandle copyWithoutReferences(QPDFObjectHandle item)
{
    // These tests look through a reference, so they come before the indirect test: an indirect
    // number or name is copied by its value, while an indirect string or array becomes null.
    if (item.isInteger())
        return QPDFObjectHandle::newInteger(item.getIntValue());
    if (item.isReal())
        return QPDFObjectHandle::newReal(item.getRealValue());
    if (item.isName())
        return QPDFObjectHandle::newName(item.getName());
    if (item.isNull() || item.isIndirect())
        return QPDFObjectHandle::newNull();
    // The text is parsed without a file to look references up in, so none may be nested in the
    // item.
    return QPDFObjectHandle::parse(item.unparseResolved());
}

DestinationIndex::DestinationIndex(QPDF &qpdf)
{
    QPDFObjectHandle root = qpdf.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    bool damaged = false;
    if (names.isDictionary() && names.hasKey("/Dests")) {
        TreeEntries tree = readNameTree(names.getKey("/Dests"));
        damaged = tree.damaged;
        for (auto &[name, value] : tree.names) {
            NameKey key{false, name};
            if (byKey.count(key))
                continue;
            if (std::optional<Target> target = explicitTarget(value)) {
                // The size before the append is the position the entry is about to get, so this
                // line has to stay ahead of the next.
                byKey.emplace(key, entries.size());
                entries.emplace_back(key, std::move(*target));
            }
        }
    }
    QPDFObjectHandle dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
        for (auto &[name, value] : dests.ditems()) {
            // Drops the slash; the flag keeps /a of the dictionary apart from the string a of the
            // tree, which may lead elsewhere.
            NameKey key{true, name.substr(1)};
            if (std::optional<Target> target = explicitTarget(value)) {
                byKey.emplace(key, entries.size());
                entries.emplace_back(key, std::move(*target));
            }
        }
    }
    for (size_t i = 0; i < entries.size(); ++i)
        byPage[entries[i].second.page].push_back(i);
    if (damaged)
        problems.append(QStringLiteral("its named destinations are damaged; those that could be read were kept"));
}

void DestinationIndex::readViews()
{
    // Ends with the views of all entries or, after a failure, with none, and viewOf then makes
    // them one by one.
    views.clear();
    views.reserve(entries.size());
    try {
        for (const auto &entry : entries)
            views.push_back(entry.second.view());
    } catch (const std::exception &) {
        // Made as they are needed then, where a failure is told.
        views.clear();
    }
}

std::vector<QPDFObjectHandle> DestinationIndex::viewOf(size_t entry) const
{
    return entry < views.size() ? views[entry] : entries[entry].second.view();
}

const Target *DestinationIndex::find(const NameKey &key) const
{
    const auto found = byKey.find(key);
    return found == byKey.end() ? nullptr : &entries[found->second].second;
}

std::optional<Target> DestinationIndex::resolve(QPDFObjectHandle dest, std::optional<NameKey> *through) const
{
    if (dest.isName() || dest.isString()) {
        NameKey key{dest.isName(), dest.isName() ? dest.getName().substr(1) : dest.getStringValue()};
        const Target *target = find(key);
        // A string is looked up in the tree alone, a name in the dictionary first. through
        // receives the key as changed here, so NameMap::find can be asked for the entry really
        // found.
        if (!target && key.dictionary) {
            // Some writers use a PDF name for a name of the tree.
            key.dictionary = false;
            target = find(key);
        }
        if (!target)
            return std::nullopt;
        if (through)
            *through = key;
        return *target;
    }
    return explicitTarget(dest);
}

void NameMap::addSource(SourceId source, const DestinationIndex &index,
                        const std::map<QPDFObjGen, QPDFObjectHandle> &kept)
{
    // The names of the kept pages, in the source's order; a part of a large
    // manual holds a few of its pages.
    std::vector<size_t> keptEntries;
    for (const auto &[page, copy] : kept) {
        if (auto found = index.byPage.find(page); found != index.byPage.end())
            keptEntries.insert(keptEntries.end(), found->second.begin(), found->second.end());
    }
    // The positions were gathered in the order of the page ids. Sorting brings back the source's
    // order, which decides who gets a name first and who gets a suffix.
    std::sort(keptEntries.begin(), keptEntries.end());
    for (size_t entry : keptEntries) {
        const auto &[key, target] = index.entries[entry];
        const auto page = kept.find(target.page);
        std::string name = key.name;
        // Compared by bytes across all sources and both kinds of key, so the string a and the name
        // /a of one source collide too; the second becomes "a-2".
        if (m_destinations.count(name)) {
            // Every suffix below the last one given to this name is taken
            // (names are never removed), so the search goes on from there:
            // fifty LaTeX documents all name their pages page.1, page.2...
            int &last = m_lastSuffix[key.name];
            do {
                // A new counter is 0, so max makes the first try 2: page.1 becomes page.1-2, and
                // page.1-3 for the next source. The loop goes round again when a source had a name
                // like page.1-2 itself.
                last = std::max(last + 1, 2);
                name = withSuffix(key.name, last);
            } while (m_destinations.count(name));
        }
        std::vector<QPDFObjectHandle> items{page->second};
        const std::vector<QPDFObjectHandle> view = index.viewOf(entry);
        items.insert(items.end(), view.begin(), view.end());
        m_destinations.emplace(name, QPDFObjectHandle::newArray(items));
        m_names.emplace(std::make_pair(source, key), name);
    }
}

const std::string *NameMap::find(SourceId source, const NameKey &key) const
{
    const auto found = m_names.find(std::make_pair(source, key));
    return found == m_names.end() ? nullptr : &found->second;
}

void NameMap::write(QPDF &output) const
{
    QPDFObjectHandle root = output.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (m_destinations.empty()) {
        if (names.isDictionary())
            names.removeKey("/Dests");
        return;
    }
    if (!names.isDictionary()) {
        names = QPDFObjectHandle::newDictionary();
        root.replaceKey("/Names", names);
    }
    // The map is sorted by bytes and holds no key twice, which is what makeNameTree asks of its
    // entries.
    const std::vector<std::pair<std::string, QPDFObjectHandle>> entries(m_destinations.begin(), m_destinations.end());
    names.replaceKey("/Dests", makeNameTree(output, entries));
}

} // namespace PdfSharp::Engine
