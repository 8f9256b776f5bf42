/*
 * Carries the logical structure of tagged sources into one tree for the output. Each source's tree
 * is first read into a flat index, then a plan marks the elements with content on kept pages and
 * the objects that need parent tree entries. Once the plans are all made, clashing names, classes,
 * identifiers and keys are settled between them, and only then is the new tree built. The plans
 * refer to the source instances and share the indexes, so both must stay in place until building
 * ends. Page copies left without an entry lose their old keys, as these would point at the wrong
 * elements.
 */
#include "engine/qpdf/structure/StructTree.h"

#include "engine/qpdf/Limits.h"
#include "engine/qpdf/structure/Names.h"

#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/structure/Structure.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <set>

namespace PdfSharp::Engine {

// A source's tree laid out flat: elements refer to each other by their position in elements, not
// by pointers. It depends on the source alone and not on the pages an output keeps, so one index
// can serve several outputs.
struct StructTreeIndex
{
    enum class KidKind {
        Element,
        Content,
        Object
    };
    struct Kid
    {
        KidKind kind = KidKind::Content;
        int element = -1;                // Element
        // The kid's own /Pg, else the page of its element. Left empty when neither names one; the
        // kid then matches no kept page.
        QPDFObjGen page;                 // Content, Object: the page it lies on
        long long mcid = -1;             // Content
        bool bare = false;               // Content given as a bare number
        mutable QPDFObjectHandle stream; // Content inside a form XObject
        mutable QPDFObjectHandle streamOwner;
        mutable QPDFObjectHandle object; // Object: an annotation or an XObject
    };
    // An element's position is also its index in Plan::keep, Plan::kids and the builder's list of
    // made elements.
    struct Element
    {
        mutable QPDFObjectHandle dict;
        int parent = -1;      // -1: a child of the root
        QPDFObjGen page;      // its /Pg, else its parent's
        bool ownPage = false; // it has a /Pg of its own
        std::vector<Kid> kids;
    };
    // Not initialised when the source has no (readable) tree.
    mutable QPDFObjectHandle root;
    // Parents come before their children.
    std::vector<Element> elements;
    // The root's children in document order. elements itself is in order of discovery, which can
    // differ.
    std::vector<int> top;
    // Leads from an indirect element to its position. Direct elements are missing here, since
    // nothing can refer to them.
    std::map<QPDFObjGen, int> byObject;
    std::vector<std::pair<std::string, std::string>> roleMap;
    mutable std::vector<std::pair<std::string, QPDFObjectHandle>> classMap;
    // Names picked for renamed roles have to avoid these.
    std::set<std::string> names; // structure types and role map names in use
    // The catalog's /Lang; empty when there is none.
    QString language;
    // Reasons for a warning, worded to be joined into one sentence. Entries here do not by
    // themselves stop the tree from being used.
    QStringList damage;
};

namespace {

using Index = StructTreeIndex;
using KidKind = StructTreeIndex::KidKind;

// Marked-content identifiers beyond this are taken for damage: a parent tree
// entry holds one slot per identifier.
constexpr long long MaxMcid = 1 << 20;

// Whether the entries of the parent tree are elements, or arrays of elements
// and nulls. The output's parent tree is made anew from the elements, so this
// only tells whether to warn.
bool parentTreeSound(QPDFObjectHandle tree, const Index &index)
{
    // Nodes wait on a list with their depth, so a deep tree uses no call stack. The first unsound
    // node or entry settles the answer.
    std::vector<std::pair<QPDFObjectHandle, int>> nodes{{tree, 0}};
    std::set<QPDFObjGen> seen;
    const auto isElement = [&](QPDFObjectHandle value) {
        return value.isIndirect() && index.byObject.count(value.getObjGen()) != 0;
    };
    while (!nodes.empty()) {
        auto [node, depth] = nodes.back();
        nodes.pop_back();
        // A node met twice is taken for damage too, which also ends a loop among /Kids.
        if (!node.isDictionary() || depth > MaxParentTreeDepth
            || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
            return false;
        QPDFObjectHandle nums = node.getKey("/Nums");
        if (nums.isArray()) {
            // /Nums alternates keys and values, so the values sit at 1, 3, 5 and so on.
            for (int i = 1; i < nums.getArrayNItems(); i += 2) {
                QPDFObjectHandle value = nums.getArrayItem(i);
                if (value.isArray()) {
                    for (QPDFObjectHandle item : value.aitems()) {
                        if (!item.isNull() && !isElement(item))
                            return false;
                    }
                } else if (!isElement(value)) {
                    return false;
                }
            }
        }
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (QPDFObjectHandle kid : kids.aitems())
                nodes.emplace_back(kid, depth + 1);
        }
    }
    return true;
}

// Discovers the elements from the root downwards and lists the kids of each, then reads the maps
// and the language. Broken kids are skipped one by one; loops, wrong parents and a bad parent tree
// are noted as damage.
void readInto(Index &index, QPDF &qpdf)
{
    QPDFObjectHandle root = qpdf.getRoot().getKey("/StructTreeRoot");
    if (!root.isDictionary()) {
        if (!root.isNull())
            index.damage.append(QStringLiteral("its root is not a dictionary"));
        return;
    }
    index.root = root;
    bool loops = false;
    bool wrongParents = false;
    std::set<QPDFObjGen> seen;
    std::vector<int> pending;

    // Adds item as an element and queues it for the reading of its kids. Gives its position, or -1
    // for something that is no dictionary or was met before. An element is added while its
    // parent's kids are read, which is why parents come first in elements.
    const auto discover = [&](QPDFObjectHandle item, int parent, QPDFObjGen page) -> int {
        if (!item.isDictionary())
            return -1;
        if (item.isIndirect() && !seen.insert(item.getObjGen()).second) {
            loops = true;
            return -1;
        }
        const int at = int(index.elements.size());
        Index::Element &element = index.elements.emplace_back();
        element.dict = item;
        element.parent = parent;
        QPDFObjectHandle ownPage = item.getKey("/Pg");
        element.ownPage = ownPage.isIndirect() && ownPage.isDictionary();
        // Without a usable /Pg the element takes over its parent's page; ownPage remembers the
        // difference for writing.
        element.page = element.ownPage ? ownPage.getObjGen() : page;
        if (item.isIndirect())
            index.byObject.emplace(item.getObjGen(), at);
        QPDFObjectHandle type = item.getKey("/S");
        if (type.isName())
            index.names.insert(type.getName());
        // A direct parent cannot be referred to, so there is nothing to compare then. A wrong /P
        // leads only to a warning: the output's /P follows the path by which the element was
        // found.
        QPDFObjectHandle expected = parent < 0 ? root : index.elements[size_t(parent)].dict;
        QPDFObjectHandle named = item.getKey("/P");
        if (expected.isIndirect() && !(named.isIndirect() && named.isSameObjectAs(expected)))
            wrongParents = true;
        pending.push_back(at);
        return at;
    };
    // /K may be missing, a single kid or an array. The kids are returned in a vector of their own,
    // so the loop over them is not disturbed when discover enlarges elements.
    const auto items = [](QPDFObjectHandle kids) {
        if (kids.isArray())
            return kids.getArrayAsVector();
        if (kids.isNull())
            return std::vector<QPDFObjectHandle>();
        return std::vector<QPDFObjectHandle>{kids};
    };

    for (QPDFObjectHandle item : items(root.getKey("/K"))) {
        const int at = discover(item, -1, QPDFObjGen());
        if (at >= 0)
            index.top.push_back(at);
    }
    // The element queued last is read first. That affects the order in elements but not the order
    // of kids within an element, which stays as in /K.
    while (!pending.empty()) {
        const int at = pending.back();
        pending.pop_back();
        const QPDFObjGen page = index.elements[size_t(at)].page;
        for (QPDFObjectHandle item : items(index.elements[size_t(at)].dict.getKey("/K"))) {
            Index::Kid kid;
            kid.page = page;
            // A bare number is marked content on the element's own page.
            if (item.isInteger()) {
                kid.mcid = item.getIntValue();
                kid.bare = true;
            } else if (item.isDictionary() && item.getKey("/Type").isNameAndEquals("/MCR")) {
                QPDFObjectHandle mcid = item.getKey("/MCID");
                if (!mcid.isInteger())
                    continue;
                kid.mcid = mcid.getIntValue();
                if (item.getKey("/Stm").isStream()) {
                    kid.stream = item.getKey("/Stm");
                    kid.streamOwner = item.getKey("/StmOwn");
                }
            } else if (item.isDictionary() && item.getKey("/Type").isNameAndEquals("/OBJR")) {
                kid.kind = KidKind::Object;
                kid.object = item.getKey("/Obj");
                // The object is found again by its object number later, so a direct one is of no
                // use here.
                if (!kid.object.isIndirect() || !(kid.object.isDictionary() || kid.object.isStream()))
                    continue;
            } else {
                // Whatever is no content or object reference is tried as an element, whether it
                // has a /Type or not.
                kid.kind = KidKind::Element;
                kid.element = discover(item, at, page);
                if (kid.element < 0)
                    continue;
            }
            if (kid.kind == KidKind::Content && (kid.mcid < 0 || kid.mcid > MaxMcid))
                continue;
            // A reference may name a page other than its element's, and then its own /Pg counts.
            // For a kid element discover has already looked at /Pg.
            if (kid.kind != KidKind::Element) {
                QPDFObjectHandle ownPage = item.isDictionary() ? item.getKey("/Pg") : QPDFObjectHandle::newNull();
                if (ownPage.isIndirect() && ownPage.isDictionary())
                    kid.page = ownPage.getObjGen();
            }
            // The element is looked up by index again, because discover may have moved the
            // vector's contents to new memory.
            index.elements[size_t(at)].kids.push_back(std::move(kid));
        }
    }

    QPDFObjectHandle roles = root.getKey("/RoleMap");
    if (roles.isDictionary()) {
        for (auto &[name, role] : roles.ditems()) {
            if (!role.isName())
                continue;
            index.roleMap.emplace_back(name, role.getName());
            // Both ends of a mapping are recorded, as a fresh name must not equal either.
            index.names.insert(name);
            index.names.insert(role.getName());
        }
    }
    QPDFObjectHandle classes = root.getKey("/ClassMap");
    if (classes.isDictionary()) {
        for (auto &[name, attributes] : classes.ditems())
            index.classMap.emplace_back(name, attributes);
    }
    QPDFObjectHandle language = qpdf.getRoot().getKey("/Lang");
    if (language.isString())
        index.language = QString::fromStdString(language.getUTF8Value());

    if (loops)
        index.damage.append(QStringLiteral("some of its elements contain themselves"));
    if (wrongParents)
        index.damage.append(QStringLiteral("some of its elements name the wrong parent"));
    // A tree without elements needs no parent tree, so its absence is not reported then.
    if (!index.elements.empty() && !root.getKey("/ParentTree").isDictionary())
        index.damage.append(QStringLiteral("it has no parent tree"));
    else if (!index.elements.empty() && !parentTreeSound(root.getKey("/ParentTree"), index))
        index.damage.append(QStringLiteral("its parent tree points at no element"));
}

// A page, annotation or XObject of the output with an entry in the parent
// tree: /StructParents (an array of elements by marked-content identifier)
// or /StructParent (one element).
struct Owner
{
    // The object in the output that will carry the new key.
    QPDFObjectHandle copy;
    // The key in the source, or negative when it has none. numberOwners tries to keep the distance
    // between a source's keys.
    long long oldKey = -1;
    // Tells the two forms apart: true for /StructParent with exactly one element in entry, false
    // for /StructParents with a slot per identifier.
    bool single = false;
    std::vector<int> entry; // element indexes, -1 where none
    long long key = -1;     // in the output
};

// What one source gives the output's tree.
struct Plan
{
    // Points into the caller's list of instances, which must not change while the plan is in use.
    const SourceInstance *instance = nullptr;
    std::shared_ptr<const Index> index;
    // One flag per element of the index, 1 for those the output gets.
    std::vector<char> keep;
    std::vector<std::vector<size_t>> kids; // the kept kids of each kept element
    std::map<QPDFObjGen, QPDFObjectHandle> annotationCopy;
    // Keyed by the source object and by whether it is owned as a whole (true) or through its
    // marked content (false), so one XObject can have an entry of either kind.
    std::map<std::pair<QPDFObjGen, bool>, Owner> owners;
    // XObjects of the kept pages whose numbers no kept element uses: their
    // copies lose them rather than point into another source's entries.
    std::vector<QPDFObjectHandle> unnumbered;
    // Old name to new name, for the names that clashed; what is missing here keeps its name.
    std::map<std::string, std::string> roleRenames;
    std::map<std::string, std::string> classRenames;
    std::map<std::string, std::string> idRenames;
};

// For a stream the key is in its dictionary. A missing key or one that is no integer gives -1.
long long keyOf(QPDFObjectHandle object, const char *key)
{
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    QPDFObjectHandle value = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
    return value.isInteger() ? value.getIntValue() : -1;
}

// The annotations of the kept pages that carry a /StructParent, with their
// copies: a copy carries the number of its original.
std::map<QPDFObjGen, QPDFObjectHandle> annotationCopies(const SourceInstance &instance)
{
    std::map<QPDFObjGen, QPDFObjectHandle> result;
    // This relies on the copies still carrying the source's numbers, so it has to run before the
    // builder writes new ones.
    for (const KeptPage &page : instance.pages) {
        QPDFObjectHandle annots = page.source.getKey("/Annots");
        QPDFObjectHandle copies = page.copy.getKey("/Annots");
        if (!annots.isArray() || !copies.isArray())
            continue;
        std::map<long long, QPDFObjectHandle> byKey;
        // Matching by number rather than by position still works when the two arrays differ in
        // length or order. If two copies share a number, the first is used.
        for (QPDFObjectHandle copy : copies.aitems()) {
            if (copy.isDictionary() && copy.getKey("/StructParent").isInteger())
                byKey.emplace(copy.getKey("/StructParent").getIntValue(), copy);
        }
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (!annot.isIndirect() || !annot.isDictionary() || !annot.getKey("/StructParent").isInteger())
                continue;
            // An annotation without a copy stays out of the result, and kidKept then drops the
            // references to it.
            if (auto found = byKey.find(annot.getKey("/StructParent").getIntValue()); found != byKey.end())
                result.emplace(annot.getObjGen(), found->second);
        }
    }
    return result;
}

// For a kid element this reads a flag that must already be settled, which is why planFor goes
// through the elements backwards.
bool kidKept(const Plan &plan, const Index::Kid &kid)
{
    switch (kid.kind) {
    case KidKind::Element:
        return plan.keep[size_t(kid.element)] != 0;
    case KidKind::Content:
        return plan.instance->copyOfPage.count(kid.page) != 0;
    case KidKind::Object:
        // An XObject goes by the page it is drawn on; an annotation goes by whether a copy of it
        // was found.
        if (kid.object.isStream())
            return plan.instance->copyOfPage.count(kid.page) != 0;
        return plan.annotationCopy.count(kid.object.getObjGen()) != 0;
    }
    return false;
}

// Walks the resources of the kept pages, down through nested forms, and collects numbered XObjects
// that have no owner. It needs the finished list of owners, so planFor calls it last.
void unnumberedXObjects(Plan &plan)
{
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> pending;
    for (const KeptPage &page : plan.instance->pages)
        pending.emplace_back(QPDFPageObjectHelper(page.copied).getAttribute("/Resources", false), 0);
    while (!pending.empty()) {
        auto [resources, depth] = pending.back();
        pending.pop_back();
        // seen holds both resource dictionaries and XObjects, so something shared by many pages is
        // visited once and forms that contain each other come to an end.
        if (!resources.isDictionary() || depth > MaxResourceDepth
            || (resources.isIndirect() && !seen.insert(resources.getObjGen()).second))
            continue;
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary())
            continue;
        for (auto &[name, xobject] : xobjects.ditems()) {
            if (!xobject.isStream() || !seen.insert(xobject.getObjGen()).second)
                continue;
            QPDFObjectHandle dict = xobject.getDict();
            // Either kind of ownership counts; the builder writes the new key over the old one for
            // those.
            const bool owned =
                plan.owners.count({xobject.getObjGen(), false}) || plan.owners.count({xobject.getObjGen(), true});
            if (!owned && (dict.hasKey("/StructParents") || dict.hasKey("/StructParent")))
                plan.unnumbered.push_back(xobject);
            pending.emplace_back(dict.getKey("/Resources"), depth + 1);
        }
    }
}

// Works in three steps: which elements stay, which of their kids stay and who owns their content,
// and which XObjects are left without an owner. It only looks things up or asks the instance for
// copies; keys are written later.
Plan planFor(const SourceInstance &instance, std::shared_ptr<const Index> index)
{
    Plan plan;
    plan.instance = &instance;
    plan.index = std::move(index);
    const Index &tree = *plan.index;
    const size_t count = tree.elements.size();
    plan.annotationCopy = annotationCopies(instance);
    // With all pages kept, elements without content stay too. Otherwise an element stays only
    // through a kid that does.
    plan.keep.assign(count, instance.allPages ? 1 : 0);
    if (!instance.allPages) {
        // Children come after their parents: one backward pass marks the
        // elements with kept content and, through them, their ancestors.
        for (size_t e = count; e-- > 0;) {
            // With a Document at 0, a Sect at 1 and a P at 2 whose text is on a kept page, the
            // pass marks 2 for its content, then 1 because of 2, then 0 because of 1.
            for (const Index::Kid &kid : tree.elements[e].kids) {
                if (kidKept(plan, kid)) {
                    plan.keep[e] = 1;
                    break;
                }
            }
        }
    }
    plan.kids.resize(count);
    QPDF &source = *instance.file->qpdf;
    for (size_t e = 0; e < count; ++e) {
        if (!plan.keep[e])
            continue;
        const Index::Element &element = tree.elements[e];
        for (size_t k = 0; k < element.kids.size(); ++k) {
            const Index::Kid &kid = element.kids[k];
            if (!kidKept(plan, kid))
                continue;
            // Positions in the element's list of kids are stored, in document order, so that the
            // writer can go through them without testing again.
            plan.kids[e].push_back(k);
            if (kid.kind == KidKind::Element)
                continue;
            Owner *owner = nullptr;
            if (kid.kind == KidKind::Content) {
                const bool inStream = kid.stream.isInitialized();
                // Identifiers are counted separately inside a form XObject, so its content belongs
                // to the form and not to the page it is drawn on.
                const QPDFObjGen og = inStream ? kid.stream.getObjGen() : kid.page;
                // The first kid on a page or form creates its owner; later ones, also from other
                // elements, just fill in their slots. kidKept has already made sure that the page
                // has a copy.
                auto [at, added] = plan.owners.try_emplace({og, false});
                owner = &at->second;
                if (added) {
                    owner->copy = inStream ? instance.editable(kid.stream) : instance.copyOfPage.at(kid.page);
                    owner->oldKey = keyOf(inStream ? kid.stream : source.getObject(kid.page), "/StructParents");
                }
                // Identifier 4 in an empty entry makes five slots, with 0 to 3 at -1 until an
                // element claims them. MaxMcid bounds the size.
                if (owner->entry.size() <= size_t(kid.mcid))
                    owner->entry.resize(size_t(kid.mcid) + 1, -1);
                owner->entry[size_t(kid.mcid)] = int(e);
            } else {
                auto [at, added] = plan.owners.try_emplace({kid.object.getObjGen(), true});
                owner = &at->second;
                // An object has room for one element, so the first one to refer to it gets the
                // entry.
                if (added) {
                    owner->single = true;
                    owner->copy = kid.object.isStream() ? instance.editable(kid.object)
                                                        : plan.annotationCopy.at(kid.object.getObjGen());
                    owner->oldKey = keyOf(kid.object, "/StructParent");
                    owner->entry = {int(e)};
                }
            }
        }
    }
    unnumberedXObjects(plan);
    return plan;
}

// A bounded text form of a value, to tell whether two sources mean the same.
std::string describeValue(QPDFObjectHandle value, int depth = 0)
{
    // The limit also ends values that contain themselves. Dictionary keys come out sorted, so the
    // order in which a source stores them makes no difference; one entry reads like <</O /Layout
    // >>.
    if (depth > MaxDescribedDepth)
        return "...";
    if (value.isDictionary()) {
        std::string text = "<<";
        for (auto &[key, item] : value.ditems())
            text += key + ' ' + describeValue(item, depth + 1) + ' ';
        return text + ">>";
    }
    if (value.isArray()) {
        std::string text = "[";
        for (QPDFObjectHandle item : value.aitems())
            text += describeValue(item, depth + 1) + ' ';
        return text + "]";
    }
    if (value.isStream())
        return "stream";
    return value.unparse();
}

// Picks a name like base that none of the sources uses (base_2, base_3...)
// and takes it.
std::string freshName(const std::string &base, std::set<std::string> &taken)
{
    NameSuffix how;
    how.separator = '_';
    const std::string fresh = freeName(
        base, [&](const std::string &candidate) { return taken.count(candidate) != 0; }, how);
    // Taken at once, so that the next clash on the same base gets another name.
    taken.insert(fresh);
    return fresh;
}

// Names without a rename come back unchanged, so callers can pass each name through here.
std::string renamed(const std::map<std::string, std::string> &renames, const std::string &name)
{
    const auto found = renames.find(name);
    return found == renames.end() ? name : found->second;
}

// Role maps: a name that a later source maps to another role than an earlier
// one is renamed in the later source, with the names that map to it.
std::map<std::string, std::string> combineRoles(std::vector<Plan> &plans)
{
    // The names of all sources are collected before the first rename. Otherwise a fresh name could
    // match a structure type that a later source uses.
    std::set<std::string> taken;
    for (const Plan &plan : plans)
        taken.insert(plan.index->names.begin(), plan.index->names.end());
    std::map<std::string, std::string> combined;
    for (Plan &plan : plans) {
        bool changed = true;
        // One rename can cause another. Say earlier sources map /Box to /Note and /Note to /P,
        // while this one maps /Box to /Note and /Note to /Span. The first pass renames /Note to
        // /Note_2; now /Box leads to /Note_2 instead of /Note, so the second pass renames it as
        // well. This ends because a name is renamed at most once.
        while (changed) {
            changed = false;
            for (const auto &[name, role] : plan.index->roleMap) {
                if (plan.roleRenames.count(name))
                    continue;
                const auto found = combined.find(name);
                if (found != combined.end() && found->second != renamed(plan.roleRenames, role)) {
                    plan.roleRenames.emplace(name, freshName(name, taken));
                    changed = true;
                }
            }
        }
        // Done after the renames are settled. What is already in the map by now has the same role,
        // so emplace may leave it as it is.
        for (const auto &[name, role] : plan.index->roleMap)
            combined.emplace(renamed(plan.roleRenames, name), renamed(plan.roleRenames, role));
    }
    return combined;
}

// Class maps the same way: a class of a later source whose attributes differ
// from an earlier source's class of that name gets a name of its own.
std::vector<std::pair<std::string, std::pair<size_t, QPDFObjectHandle>>> combineClasses(std::vector<Plan> &plans)
{
    // As with roles, the names of all sources are reserved before a fresh one is picked.
    std::set<std::string> taken;
    for (const Plan &plan : plans) {
        for (const auto &entry : plan.index->classMap)
            taken.insert(entry.first);
    }
    std::map<std::string, std::string> described;
    // Each class is stored with the index of its source, because its attributes must later be
    // copied by that source's copier.
    std::vector<std::pair<std::string, std::pair<size_t, QPDFObjectHandle>>> combined;
    for (size_t p = 0; p < plans.size(); ++p) {
        for (const auto &[name, attributes] : plans[p].index->classMap) {
            const std::string text = describeValue(attributes);
            const auto found = described.find(name);
            if (found != described.end()) {
                // Classes with equal text share the entry already there. The comparison is with
                // the first class of that name, so the earliest source keeps the plain name.
                if (found->second != text) {
                    const std::string fresh = freshName(name, taken);
                    plans[p].classRenames.emplace(name, fresh);
                    described.emplace(fresh, text);
                    combined.push_back({fresh, {p, attributes}});
                }
                continue;
            }
            described.emplace(name, text);
            combined.push_back({name, {p, attributes}});
        }
    }
    return combined;
}

// Element identifiers: a later source's identifier that an earlier one uses
// gets a suffix.
void combineIds(std::vector<Plan> &plans)
{
    // Sources are taken in order and the first user of an identifier keeps it. Elements that are
    // not kept claim none.
    std::set<std::string> taken;
    for (Plan &plan : plans) {
        const Index &tree = *plan.index;
        for (size_t e = 0; e < tree.elements.size(); ++e) {
            QPDFObjectHandle id = tree.elements[e].dict.getKey("/ID");
            if (!plan.keep[e] || !id.isString())
                continue;
            const std::string value = id.getStringValue();
            if (taken.insert(value).second)
                continue;
            const std::string fresh =
                freeName(value, [&](const std::string &candidate) { return taken.count(candidate) != 0; });
            taken.insert(fresh);
            // Stored by the old value, since the headers of table cells refer to an identifier by
            // its value and must change along with it.
            plan.idRenames.emplace(value, fresh);
        }
    }
}

// Shifts each source's keys by a base above those of the sources before it. Old keys 0, 1 and 5
// stay in the first source, so the second starts at 6 and its 0 and 2 become 6 and 8. Owners
// without a usable key then follow from 9, and next ends up above every key given.
void numberOwners(std::vector<Plan> &plans, long long &next)
{
    std::vector<Owner *> unnumbered;
    std::set<long long> used;
    next = 0;
    for (Plan &plan : plans) {
        const long long base = next;
        long long highest = -1;
        for (auto &[og, owner] : plan.owners) {
            // A key used twice within a source goes to its first owner; the second is numbered at
            // the end. The upper bound keeps a huge stored key from overflowing the sum.
            if (owner.oldKey >= 0 && owner.oldKey < (1LL << 40) && used.insert(base + owner.oldKey).second) {
                owner.key = base + owner.oldKey;
                highest = std::max(highest, owner.oldKey);
            } else {
                unnumbered.push_back(&owner);
            }
        }
        next = base + highest + 1;
    }
    for (Owner *owner : unnumbered)
        owner->key = next++;
}

// Drops /StructParents of a page copy and /StructParent of its annotations,
// except for the objects in kept.
void stripKeys(QPDFObjectHandle page, const std::set<QPDFObjGen> &kept = {})
{
    if (page.hasKey("/StructParents") && !kept.count(page.getObjGen()))
        page.removeKey("/StructParents");
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return;
    for (QPDFObjectHandle annot : annots.aitems()) {
        if (annot.isDictionary() && annot.hasKey("/StructParent") && !kept.count(annot.getObjGen()))
            annot.removeKey("/StructParent");
    }
}

// /C can be one name or an array in which names may be mixed with revision numbers. Names are
// renamed and other items copied; a value of another kind gives an empty array.
QPDFObjectHandle renamedClasses(QPDFObjectHandle classes, const std::map<std::string, std::string> &renames)
{
    if (classes.isName())
        return QPDFObjectHandle::newName(renamed(renames, classes.getName()));
    QPDFObjectHandle result = QPDFObjectHandle::newArray();
    if (classes.isArray()) {
        for (QPDFObjectHandle item : classes.aitems())
            result.appendItem(item.isName() ? QPDFObjectHandle::newName(renamed(renames, item.getName()))
                                            : scalarCopy(item));
    }
    return result;
}

// Table cells name their header cells by identifier.
void renameHeaders(QPDFObjectHandle attributes, const std::map<std::string, std::string> &renames,
                   std::set<QPDFObjGen> &done)
{
    if (renames.empty())
        return;
    // Works on the attributes as already copied into the output, which may be one dictionary or an
    // array of them.
    std::vector<QPDFObjectHandle> all =
        attributes.isArray() ? attributes.getArrayAsVector() : std::vector<QPDFObjectHandle>{attributes};
    for (QPDFObjectHandle item : all) {
        // Attributes shared by several cells are changed once. A second round would look up names
        // that are already new, and one of them might itself be renamed.
        if (!item.isDictionary() || (item.isIndirect() && !done.insert(item.getObjGen()).second))
            continue;
        QPDFObjectHandle headers = item.getKey("/Headers");
        if (!headers.isArray())
            continue;
        QPDFObjectHandle result = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle header : headers.aitems())
            result.appendItem(header.isString() ? QPDFObjectHandle::newString(renamed(renames, header.getStringValue()))
                                                : header);
        item.replaceKey("/Headers", result);
    }
}

// What the sources' contributions come to together: the names each source
// renames (kept in the plans), the combined maps and the parent tree's keys.
struct Combined
{
    std::map<std::string, std::string> roles;
    std::vector<std::pair<std::string, std::pair<size_t, QPDFObjectHandle>>> classes;
    // The first key not in use, for /ParentTreeNextKey.
    long long nextKey = 0;
};

// Needs the plans of all sources, as identifiers depend on the elements kept and keys on the
// owners found. The renames go into the plans, the shared results into the returned value.
Combined combine(std::vector<Plan> &plans)
{
    Combined combined;
    combined.roles = combineRoles(plans);
    combined.classes = combineClasses(plans);
    combineIds(plans);
    numberOwners(plans, combined.nextKey);
    return combined;
}

// Makes the output's tree from the plans and what combine decided, in the
// order of its steps: the elements made, each source's elements written and
// numbered, the keys the tree no longer holds taken off, then the root with
// its parent tree, maps and identifier tree, and the catalog's entries.
class TreeBuilder
{
public:
    TreeBuilder(PdfFile &output, std::vector<Plan> &plans, const Combined &combined, const FirstCatalog &first,
                const SourceInstance *firstInstance)
        : m_out(*output.qpdf)
        , m_plans(plans)
        , m_combined(combined)
        , m_first(first)
        , m_firstInstance(firstInstance)
        , m_root(m_out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>")))
        , m_made(plans.size())
    {
        QPDFObjectHandle language = first.language;
        m_firstLanguage = language.isString() ? QString::fromStdString(language.getUTF8Value()) : QString();
        // The empty elements exist before any is filled, so a reference to an element written
        // later already has an object to point at.
        makeElements();
    }

    void run()
    {
        for (size_t p = 0; p < m_plans.size(); ++p)
            writeSource(p);
        // Has to wait for all sources, since an object counts as numbered if one of them gave it a
        // key. It comes before the early return so that old keys go even when no tree is written.
        stripUnnumbered();
        if (m_top.getArrayNItems() == 0)
            return;
        writeRoot();
        writeIdTree();
        writeCatalog();
    }

private:
    // An empty dictionary for every element kept, and for each source a
    // copier that leads its references to them, to the pages' and
    // annotations' copies and to the new root.
    void makeElements()
    {
        m_copiers.reserve(m_plans.size());
        for (size_t p = 0; p < m_plans.size(); ++p) {
            const Plan &plan = m_plans[p];
            m_made[p].resize(plan.keep.size());
            for (size_t e = 0; e < plan.keep.size(); ++e) {
                if (plan.keep[e])
                    m_made[p][e] = m_out.makeIndirectObject(QPDFObjectHandle::newDictionary());
            }
            // The functions below hold references to the plan and to this list, so neither m_plans
            // nor m_made may be resized afterwards.
            const std::vector<QPDFObjectHandle> &elements = m_made[p];
            QPDFObjectHandle root = m_root;
            m_copiers.emplace_back(
                m_out,
                [&plan, &elements, root](QPDFObjectHandle object) -> std::optional<QPDFObjectHandle> {
                    const QPDFObjGen og = object.getObjGen();
                    if (auto found = plan.index->byObject.find(og); found != plan.index->byObject.end()) {
                        const QPDFObjectHandle &element = elements[size_t(found->second)];
                        // A reference to an element that is not kept becomes null. Copying it
                        // instead would bring the dropped part of the source's tree along.
                        return element.isInitialized() ? element : QPDFObjectHandle::newNull();
                    }
                    if (auto found = plan.instance->copyOfPage.find(og); found != plan.instance->copyOfPage.end())
                        return found->second;
                    if (auto found = plan.annotationCopy.find(og); found != plan.annotationCopy.end())
                        return found->second;
                    if (object.isSameObjectAs(plan.index->root))
                        return root;
                    // Anything else is left to the copier's own handling.
                    return std::nullopt;
                },
                [&plan](QPDFObjectHandle stream) { return plan.instance->copyOf(stream); });
        }
    }

    // Element e of source p: its entries, renamed where the sources
    // clashed, its parent and its kids.
    void writeElement(size_t p, size_t e, std::set<QPDFObjGen> &headersDone)
    {
        Plan &plan = m_plans[p];
        const Index::Element &element = plan.index->elements[e];
        ValueCopier &copier = m_copiers[p];
        const auto pageCopy = [&](QPDFObjGen og) { return plan.instance->copyOfPage.at(og); };
        QPDFObjectHandle dict = m_made[p][e];
        for (auto &[key, value] : element.dict.ditems()) {
            // These three are made anew below from the plan, because the source's values name its
            // own pages, parents and kids.
            if (key == "/P" || key == "/K" || key == "/Pg")
                continue;
            if (key == "/S" && value.isName())
                dict.replaceKey(key, QPDFObjectHandle::newName(renamed(plan.roleRenames, value.getName())));
            else if (key == "/C")
                dict.replaceKey(key, renamedClasses(value, plan.classRenames));
            else if (key == "/ID" && value.isString())
                dict.replaceKey(key, QPDFObjectHandle::newString(renamed(plan.idRenames, value.getStringValue())));
            else
                dict.replaceKey(key, copier.copy(value));
        }
        // Runs on the copy just made, so the source's attributes keep their identifiers.
        if (dict.hasKey("/A"))
            renameHeaders(dict.getKey("/A"), plan.idRenames, headersDone);
        // /Pg is written only where the source had one here and its page is kept. An element that
        // inherits its page gets none, and its content then names the page itself.
        const bool withPage = element.ownPage && plan.instance->copyOfPage.count(element.page);
        if (withPage)
            dict.replaceKey("/Pg", pageCopy(element.page));
        // The parent has a dictionary here, since keeping an element also keeps its ancestors.
        dict.replaceKey("/P", element.parent < 0 ? m_root : m_made[p][size_t(element.parent)]);
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (size_t k : plan.kids[e]) {
            const Index::Kid &kid = element.kids[k];
            if (kid.kind == KidKind::Element) {
                kids.appendItem(m_made[p][size_t(kid.element)]);
            } else if (kid.kind == KidKind::Content) {
                // A bare number refers to the element's own /Pg, so it can stay bare only when
                // that was written and is the page meant. In other cases it becomes a full
                // reference with a /Pg.
                if (kid.bare && withPage && kid.page == element.page) {
                    kids.appendItem(QPDFObjectHandle::newInteger(kid.mcid));
                    continue;
                }
                QPDFObjectHandle reference = QPDFObjectHandle::parse("<< /Type /MCR >>");
                reference.replaceKey("/Pg", pageCopy(kid.page));
                reference.replaceKey("/MCID", QPDFObjectHandle::newInteger(kid.mcid));
                if (kid.stream.isInitialized()) {
                    // planFor entered an owner for each kept kid of this kind, so the lookup finds
                    // one. Using its copy makes the reference and the parent tree entry mean the
                    // same object.
                    reference.replaceKey("/Stm", plan.owners.at({kid.stream.getObjGen(), false}).copy);
                    if (!kid.streamOwner.isNull())
                        reference.replaceKey("/StmOwn", copier.copy(kid.streamOwner));
                }
                kids.appendItem(reference);
            } else {
                QPDFObjectHandle reference = QPDFObjectHandle::parse("<< /Type /OBJR >>");
                reference.replaceKey("/Obj", plan.owners.at({kid.object.getObjGen(), true}).copy);
                // An annotation is kept for its own copy, so the page named by the reference may
                // be missing among the copies; /Pg is left out then.
                if (plan.instance->copyOfPage.count(kid.page))
                    reference.replaceKey("/Pg", pageCopy(kid.page));
                kids.appendItem(reference);
            }
        }
        if (kids.getArrayNItems() > 0)
            dict.replaceKey("/K", kids);
    }

    // Source p's elements, its top ones under the root, and the parent tree
    // entries of what owns its marked content.
    void writeSource(size_t p)
    {
        Plan &plan = m_plans[p];
        const Index &tree = *plan.index;
        std::set<QPDFObjGen> headersDone;
        for (size_t e = 0; e < tree.elements.size(); ++e) {
            if (plan.keep[e])
                writeElement(p, e, headersDone);
        }
        for (int e : tree.top) {
            if (!plan.keep[size_t(e)])
                continue;
            QPDFObjectHandle element = m_made[p][size_t(e)];
            // A later source in another language says so on its elements.
            if (plan.instance != m_firstInstance && !tree.language.isEmpty() && tree.language != m_firstLanguage
                && !element.hasKey("/Lang"))
                element.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(tree.language.toStdString()));
            m_top.appendItem(element);
        }
        for (auto &[og, owner] : plan.owners) {
            // A second opening of a file shares the first one's XObjects:
            // their entries stay with the first.
            if (!owner.copy.isInitialized() || owner.copy.isNull() || !m_numbered.insert(owner.copy.getObjGen()).second)
                continue;
            QPDFObjectHandle entry;
            if (owner.single) {
                // An object as a whole leads straight to its element, without an array.
                entry = m_made[p][size_t(owner.entry.front())];
            } else {
                entry = QPDFObjectHandle::newArray();
                // The position in the array is the identifier: an entry of 4, -1, 7 becomes
                // element 4, null, element 7.
                for (int e : owner.entry)
                    entry.appendItem(e >= 0 ? m_made[p][size_t(e)] : QPDFObjectHandle::newNull());
                entry = m_out.makeIndirectObject(entry);
            }
            m_entries.emplace_back(owner.key, entry);
            // The key on the object and the key in m_entries have to agree, as this is how a
            // reader gets from content back to its element.
            QPDFObjectHandle dict = owner.copy.isStream() ? owner.copy.getDict() : owner.copy;
            dict.replaceKey(owner.single ? "/StructParent" : "/StructParents", QPDFObjectHandle::newInteger(owner.key));
        }
    }

    // Pages and XObjects no entry of the new parent tree numbers lose their
    // keys into the sources' trees.
    void stripUnnumbered()
    {
        for (const Plan &plan : m_plans) {
            // m_numbered holds the copies that were given a key in this tree; their keys are left
            // in place.
            for (const KeptPage &page : plan.instance->pages)
                stripKeys(page.copy, m_numbered);
            for (QPDFObjectHandle xobject : plan.unnumbered) {
                // A copy may be shared with another source that does number it, so membership is
                // checked on the copy and not on the source's object.
                QPDFObjectHandle copy = plan.instance->editable(xobject);
                if (copy.isStream() && !m_numbered.count(copy.getObjGen())) {
                    copy.getDict().removeKey("/StructParents");
                    copy.getDict().removeKey("/StructParent");
                }
            }
        }
    }

    // The root's kids, parent tree and the combined role and class maps.
    void writeRoot()
    {
        m_root.replaceKey("/K", m_top);
        // A number tree needs ascending keys, but the entries were added in the order of the
        // sources' object numbers.
        std::sort(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QPDFObjectHandle nums = QPDFObjectHandle::newArray();
        for (auto &[key, entry] : m_entries) {
            nums.appendItem(QPDFObjectHandle::newInteger(key));
            nums.appendItem(entry);
        }
        QPDFObjectHandle parentTree = m_out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        parentTree.replaceKey("/Nums", nums);
        m_root.replaceKey("/ParentTree", parentTree);
        // Whoever adds to the document later can start numbering here without hitting a key in
        // use.
        m_root.replaceKey("/ParentTreeNextKey", QPDFObjectHandle::newInteger(m_combined.nextKey));
        if (!m_combined.roles.empty()) {
            QPDFObjectHandle roleMap = QPDFObjectHandle::newDictionary();
            for (const auto &[name, role] : m_combined.roles)
                roleMap.replaceKey(name, QPDFObjectHandle::newName(role));
            m_root.replaceKey("/RoleMap", roleMap);
        }
        if (!m_combined.classes.empty()) {
            QPDFObjectHandle classMap = QPDFObjectHandle::newDictionary();
            // The copier has to be the one of the class's own source, so that references in the
            // attributes lead to that source's copies.
            for (const auto &[name, from] : m_combined.classes)
                classMap.replaceKey(name, m_copiers[from.first].copy(from.second));
            m_root.replaceKey("/ClassMap", classMap);
        }
    }

    // The elements by their identifiers.
    void writeIdTree()
    {
        // Reads the identifiers from the written elements, so they are the renamed ones; it
        // therefore has to run after writeSource.
        std::map<std::string, QPDFObjectHandle> ids;
        for (size_t p = 0; p < m_plans.size(); ++p) {
            for (size_t e = 0; e < m_plans[p].keep.size(); ++e) {
                if (!m_plans[p].keep[e])
                    continue;
                QPDFObjectHandle id = m_made[p][e].getKey("/ID");
                if (id.isString())
                    ids.emplace(id.getStringValue(), m_made[p][e]);
            }
        }
        if (ids.empty())
            return;
        QPDFObjectHandle names = QPDFObjectHandle::newArray();
        // A name tree is searched by order, so its keys must be sorted.
        for (auto &[id, element] : ids) { // std::map: sorted by the bytes
            names.appendItem(QPDFObjectHandle::newString(id));
            names.appendItem(element);
        }
        QPDFObjectHandle tree = m_out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        tree.replaceKey("/Names", names);
        m_root.replaceKey("/IDTree", tree);
    }

    // The catalog's tree, and its mark information: the first source's.
    void writeCatalog()
    {
        QPDFObjectHandle catalog = m_out.getRoot();
        catalog.replaceKey("/StructTreeRoot", m_root);
        // Mark information already in the catalog is left alone.
        if (catalog.hasKey("/MarkInfo"))
            return;
        QPDFObjectHandle markInfo = m_first.markInfo;
        // Without one from the first catalog, that of the first planned source is copied over. If
        // that has none either, the document is simply marked as tagged.
        if (!markInfo.isDictionary()) {
            markInfo = m_plans.front().instance->file->qpdf->getRoot().getKey("/MarkInfo");
            if (markInfo.isDictionary())
                markInfo = ValueCopier(m_out).copy(markInfo);
        }
        catalog.replaceKey("/MarkInfo",
                           markInfo.isDictionary() ? markInfo : QPDFObjectHandle::parse("<< /Marked true >>"));
    }

    QPDF &m_out;
    std::vector<Plan> &m_plans;
    const Combined &m_combined;
    const FirstCatalog &m_first;
    const SourceInstance *m_firstInstance;
    QString m_firstLanguage;
    QPDFObjectHandle m_root;
    // By source and element: the output's element, made for those kept.
    std::vector<std::vector<QPDFObjectHandle>> m_made;
    // One per source, in the order of m_plans.
    std::vector<ValueCopier> m_copiers;
    // The children of the new root, gathered source by source.
    QPDFObjectHandle m_top = QPDFObjectHandle::newArray();
    // Key and value of each parent tree entry, unsorted until writeRoot.
    std::vector<std::pair<long long, QPDFObjectHandle>> m_entries;
    // The copies that have received a key, by object number. writeSource fills it and
    // stripUnnumbered reads it.
    std::set<QPDFObjGen> m_numbered;
};

void build(PdfFile &output, std::vector<Plan> &plans, const Combined &combined, const FirstCatalog &first,
           const SourceInstance *firstInstance)
{
    TreeBuilder(output, plans, combined, first, firstInstance).run();
}

void warnDamage(PdfFile &output, const SourceInstance &instance, const Index &index)
{
    if (index.damage.isEmpty())
        return;
    output.warnAbout(instance.file->path,
                     QStringLiteral("Its structure tree is damaged (%1); the output keeps what could be read of it")
                         .arg(index.damage.join(QStringLiteral("; "))));
}

} // namespace

std::shared_ptr<const StructTreeIndex> readStructTree(PdfFile &source)
{
    // An index read before is shared. A failed reading is stored as well, so it is not tried again
    // for the next output.
    if (source.import && source.import->structTree)
        return source.import->structTree;
    auto index = std::make_shared<StructTreeIndex>();
    try {
        readInto(*index, *source.qpdf);
    } catch (const std::exception &e) {
        // Half a tree is not safe to keep.
        index = std::make_shared<StructTreeIndex>();
        // The index stays without a root, so keepStructTree treats the source as untagged but
        // still warns about it.
        index->damage.append(QStringLiteral("it cannot be read: %1").arg(describe(e)));
    }
    if (source.import)
        source.import->structTree = index;
    return index;
}

void keepStructTree(PdfFile &output, const std::vector<SourceInstance> &instances,
                    const std::vector<QPDFObjectHandle> &others, bool ownFile, const FirstCatalog &first,
                    const SourceInstance *firstInstance)
{
    // A document opened from a file keeps its own tree. Pages taken from sources are not added to
    // it; their keys are removed, since they would point at entries of that tree.
    if (ownFile) {
        if (output.qpdf->getRoot().hasKey("/StructTreeRoot"))
            dropStructTree(output, instances, others, ownFile);
        return;
    }
    std::vector<Plan> plans;
    bool anyTagged = false;
    for (const SourceInstance &instance : instances) {
        std::shared_ptr<const Index> index = readStructTree(*instance.file);
        // Comes before the test of the root, because a tree that could not be read has a reason to
        // report but no root.
        warnDamage(output, instance, *index);
        if (!index->root.isInitialized())
            continue;
        anyTagged = true;
        // A source whose plan fails is left out with a warning, and the others still get their
        // tree.
        try {
            plans.push_back(planFor(instance, index));
        } catch (const std::exception &e) {
            output.warnAbout(instance.file->path,
                             QStringLiteral("Its structure tree could not be kept: %1").arg(describe(e)));
        }
    }
    // With no tagged source there is no tree to build, and the pages are left as they are.
    if (!anyTagged)
        return;
    for (QPDFObjectHandle page : others)
        stripKeys(page);
    // There were tagged sources, but none could be planned: the output then goes without a tree,
    // and the pages lose their keys.
    if (plans.empty()) {
        dropStructTree(output, instances, others, ownFile);
        return;
    }
    // The builder refers to this value and to the plans while it runs, so both stay alive here
    // until it is done.
    const Combined combined = combine(plans);
    build(output, plans, combined, first, firstInstance);
}

void dropStructTree(PdfFile &output, const std::vector<SourceInstance> &instances,
                    const std::vector<QPDFObjectHandle> &others, bool ownFile)
{
    // For a document opened from a file, its own tree and the pages in others stay untouched; just
    // the page copies from the sources lose their keys.
    if (!ownFile) {
        output.qpdf->getRoot().removeKey("/StructTreeRoot");
        for (QPDFObjectHandle page : others)
            stripKeys(page);
    }
    for (const SourceInstance &instance : instances) {
        for (const KeptPage &page : instance.pages)
            stripKeys(page.copy);
    }
}

} // namespace PdfSharp::Engine
