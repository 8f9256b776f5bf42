/*
 * Builds an output's /OCProperties from the sources whose pages it keeps. For each source
 * instance, keepLayers has readLayers index the source's layers and default configuration,
 * UsageWalk find the layers its kept pages use, and prune cut the order and radio groups down to
 * those. The resulting LayerPlans then go to build, which merges them into one configuration. Up
 * to that point layers are known by their object ids in the source; SourceInstance::copyOf turns
 * them into the output's objects.
 */
#include "engine/qpdf/structure/Layers.h"

#include "engine/qpdf/Limits.h"

#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/structure/Structure.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>

namespace PdfSharp::Engine {

// What a source's /OCProperties says, read once for all outputs that take its
// pages.
struct LayerIndex
{
    mutable std::vector<QPDFObjectHandle> layers; // its /OCGs, in order
    std::set<QPDFObjGen> listed;
    // True just for a /BaseState of /OFF; another value, or none, counts as on.
    bool baseOff = false;
    // Ids named by /ON, /OFF and /Locked. A layer in neither on nor off has the state baseOff
    // gives.
    std::set<QPDFObjGen> on, off, locked;
    mutable QPDFObjectHandle config; // its default configuration (/D)
};

namespace {

// Gathers the ids of an array's indirect items. Direct items have no id to match a layer by and
// are left out; a value that is no array gives an empty set.
std::set<QPDFObjGen> layerSet(QPDFObjectHandle array)
{
    std::set<QPDFObjGen> result;
    if (array.isArray()) {
        for (QPDFObjectHandle item : array.aitems()) {
            if (item.isIndirect())
                result.insert(item.getObjGen());
        }
    }
    return result;
}

std::shared_ptr<const LayerIndex> readLayers(PdfFile &source)
{
    // The index is kept in source.import when there is one, so that further outputs reuse it;
    // otherwise it is read again at each call. A source without layers still gets an index, with
    // an empty list.
    if (source.import && source.import->layers)
        return source.import->layers;
    auto index = std::make_shared<LayerIndex>();
    QPDFObjectHandle properties = source.qpdf->getRoot().getKey("/OCProperties");
    if (properties.isDictionary()) {
        QPDFObjectHandle layers = properties.getKey("/OCGs");
        if (layers.isArray()) {
            for (QPDFObjectHandle layer : layers.aitems()) {
                // The insert comes last, so that only usable layers count as listed. A layer named
                // twice keeps its first place.
                if (layer.isIndirect() && layer.isDictionary() && index->listed.insert(layer.getObjGen()).second)
                    index->layers.push_back(layer);
            }
        }
        QPDFObjectHandle config = properties.getKey("/D");
        if (config.isDictionary()) {
            index->config = config;
            index->baseOff = config.getKey("/BaseState").isNameAndEquals("/OFF");
            index->on = layerSet(config.getKey("/ON"));
            index->off = layerSet(config.getKey("/OFF"));
            index->locked = layerSet(config.getKey("/Locked"));
        }
    }
    if (source.import)
        source.import->layers = index;
    return index;
}

// An item of a pruned /Order: a layer, or a group of items with or without
// a label. A layer's group holds its children.
struct OrderItem
{
    mutable QPDFObjectHandle layer;
    std::vector<OrderItem> group;
    // Tells which fields hold: layer when false, group and perhaps label when true. A label left
    // uninitialized means the group has none.
    bool isGroup = false;
    mutable QPDFObjectHandle label;
};

// What one source gives the output's optional content.
struct LayerPlan
{
    // Points into the vector given to keepLayers, so a plan must not outlive it.
    const SourceInstance *instance = nullptr;
    std::shared_ptr<const LayerIndex> index;
    mutable std::vector<QPDFObjectHandle> kept; // source layers, in the source's order
    // The ids of the layers in kept. Both must change together, since order, radio groups and /AS
    // are filtered by this set.
    std::set<QPDFObjGen> keptSet;
    std::vector<OrderItem> order;
    // Stays true when pruning leaves the order empty, so build still writes an /Order.
    bool hasOrder = false;
    mutable std::vector<std::vector<QPDFObjectHandle>> radioGroups;
    bool damagedOrder = false;
};

// Finds the layers that the kept pages of a source use.
class UsageWalk
{
public:
    // The set is held by reference and must outlive the walk. One walk serves all pages of an
    // instance, so resources they share are gone through once.
    explicit UsageWalk(std::set<QPDFObjGen> &used)
        : m_used(used)
    {
    }

    void page(QPDFObjectHandle page)
    {
        // getAttribute also finds /Resources inherited from the page tree; false means that shared
        // ones are not copied for this page.
        resources(QPDFPageObjectHelper(page).getAttribute("/Resources", false), 0);
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray())
            return;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (!annot.isDictionary())
                continue;
            content(annot.getKey("/OC"), 0);
            QPDFObjectHandle appearances = annot.getKey("/AP");
            if (!appearances.isDictionary())
                continue;
            // An appearance is a stream, or a dictionary with one stream per state, as for a check
            // box. All states are walked, because a viewer can switch to one that isn't showing
            // now.
            for (auto &[kind, appearance] : appearances.ditems()) {
                if (appearance.isStream()) {
                    xobject(appearance, 0);
                } else if (appearance.isDictionary()) {
                    for (auto &[state, stream] : appearance.ditems())
                        xobject(stream, 0);
                }
            }
        }
    }

private:
    // A layer, or a membership dictionary naming layers.
    void content(QPDFObjectHandle oc, int depth)
    {
        if (depth > MaxLayerDepth || !oc.isDictionary())
            return;
        QPDFObjectHandle type = oc.getKey("/Type");
        if (type.isNameAndEquals("/OCG")) {
            // A direct layer dictionary has no id and could not be matched with the source's list.
            if (oc.isIndirect())
                m_used.insert(oc.getObjGen());
        } else if (type.isNameAndEquals("/OCMD")) {
            // Marked before its members are visited, so a membership dictionary that leads back to
            // itself ends here.
            if (oc.isIndirect() && !m_seen.insert(oc.getObjGen()).second)
                return;
            QPDFObjectHandle members = oc.getKey("/OCGs");
            if (members.isArray()) {
                for (QPDFObjectHandle member : members.aitems())
                    content(member, depth + 1);
            } else {
                // /OCGs can also be a single dictionary. When the key is absent, the null value is
                // turned away by the check at the top of content.
                content(members, depth + 1);
            }
            expression(oc.getKey("/VE"), depth + 1);
        }
    }

    void expression(QPDFObjectHandle ve, int depth)
    {
        // Arrays of a visibility expression are not recorded in m_seen, so the depth limit is what
        // ends one that contains itself. Operator names such as /And are neither arrays nor
        // dictionaries and fall through.
        if (depth > MaxLayerDepth)
            return;
        if (ve.isArray()) {
            for (QPDFObjectHandle item : ve.aitems())
                expression(item, depth + 1);
        } else if (ve.isDictionary()) {
            content(ve, depth + 1);
        }
    }

    void xobject(QPDFObjectHandle object, int depth)
    {
        if (depth > MaxLayerDepth || !object.isStream())
            return;
        // The stream is marked before its resources are walked, which stops a form that draws
        // itself and spares one used by several pages.
        if (!m_seen.insert(object.getObjGen()).second)
            return;
        QPDFObjectHandle dict = object.getDict();
        content(dict.getKey("/OC"), depth + 1);
        resources(dict.getKey("/Resources"), depth + 1);
    }

    void resources(QPDFObjectHandle resources, int depth)
    {
        if (depth > MaxLayerDepth || !resources.isDictionary())
            return;
        // Only indirect resources can be shared or form a loop, so direct ones are walked without
        // being recorded.
        if (resources.isIndirect() && !m_seen.insert(resources.getObjGen()).second)
            return;
        QPDFObjectHandle properties = resources.getKey("/Properties");
        if (properties.isDictionary()) {
            for (auto &[name, value] : properties.ditems())
                content(value, depth + 1);
        }
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (xobjects.isDictionary()) {
            for (auto &[name, value] : xobjects.ditems())
                xobject(value, depth + 1);
        }
        // Tiling patterns and Type 3 glyphs have content of their own.
        for (const char *category : {"/Pattern", "/Font"}) {
            QPDFObjectHandle entries = resources.getKey(category);
            if (!entries.isDictionary())
                continue;
            for (auto &[name, value] : entries.ditems()) {
                // A tiling pattern is a stream with resources in its dictionary, which xobject
                // handles. A Type 3 font is a plain dictionary, told here by its /Resources;
                // entries with neither are passed over.
                if (value.isStream()) {
                    xobject(value, depth + 1);
                } else if (value.isDictionary() && value.hasKey("/Resources")) {
                    if (value.isIndirect() && !m_seen.insert(value.getObjGen()).second)
                        continue;
                    // Needs this-> because the parameter of the same name hides the method.
                    this->resources(value.getKey("/Resources"), depth + 1);
                }
            }
        }
    }

    std::set<QPDFObjGen> &m_used;
    // Ids of the membership dictionaries, streams, resources and fonts already visited, kept from
    // page to page.
    std::set<QPDFObjGen> m_seen;
};

class OrderPruner
{
public:
    // The set is held by reference, so it must outlive the pruner and not change while prune runs.
    explicit OrderPruner(const std::set<QPDFObjGen> &kept)
        : m_kept(kept)
    {
    }
    // Set for an array that contains itself and also for nesting beyond MaxLayerDepth. It is not
    // reset, so one pruner is meant for one /Order.
    bool damaged = false;

    // The kept items of an /Order array. Children of a dropped layer move up
    // to its place.
    std::vector<OrderItem> prune(QPDFObjectHandle array, int depth)
    {
        std::vector<OrderItem> result;
        if (!array.isArray())
            return result;
        // m_open holds just the arrays being descended into now. An array met twice side by side
        // is therefore read twice, while one met inside itself is cut off and reported.
        if (depth > MaxLayerDepth || (array.isIndirect() && m_open.count(array.getObjGen()))) {
            damaged = true;
            return result;
        }
        if (array.isIndirect())
            m_open.insert(array.getObjGen());
        std::vector<QPDFObjectHandle> items = array.getArrayAsVector();
        for (size_t i = 0; i < items.size(); ++i) {
            QPDFObjectHandle item = items[i];
            if (item.isDictionary()) {
                const bool kept = item.isIndirect() && m_kept.count(item.getObjGen());
                if (kept) {
                    OrderItem &layer = result.emplace_back();
                    layer.layer = item;
                }
                // An array right after a layer holds its children, unless it starts with a string,
                // which makes it a labelled group of its own. The ++i below steps over the
                // children. For [A [B C] D], keeping B and D gives B, D, as B moves up into A's
                // place; keeping A and B gives A, [B].
                if (i + 1 < items.size() && items[i + 1].isArray() && !items[i + 1].getArrayItem(0).isString()) {
                    std::vector<OrderItem> children = prune(items[++i], depth + 1);
                    if (!children.empty()) {
                        // The group must directly follow its layer, as that position is what makes
                        // it the layer's children.
                        if (kept) {
                            OrderItem &group = result.emplace_back();
                            group.isGroup = true;
                            group.group = std::move(children);
                        } else {
                            for (OrderItem &child : children)
                                result.push_back(std::move(child));
                        }
                    }
                }
            } else if (item.isArray()) {
                OrderItem group;
                group.isGroup = true;
                if (item.getArrayNItems() > 0 && item.getArrayItem(0).isString())
                    group.label = item.getArrayItem(0);
                // The label is still the array's first item, but the recursive call ignores it,
                // being neither a dictionary nor an array. It survives only through group.label.
                group.group = prune(item, depth + 1);
                // A group with no kept items goes, its label with it.
                if (!group.group.empty())
                    result.push_back(std::move(group));
            }
        }
        // Leaving the array opens it again for use elsewhere in the order.
        if (array.isIndirect())
            m_open.erase(array.getObjGen());
        return result;
    }

private:
    const std::set<QPDFObjGen> &m_kept;
    std::set<QPDFObjGen> m_open;
};

// Order and radio groups of a source, pruned to its kept layers.
void prune(LayerPlan &plan)
{
    QPDFObjectHandle config = plan.index->config;
    // Results are cleared first because keepLayers calls this again when layers have left kept.
    plan.order.clear();
    plan.radioGroups.clear();
    if (plan.kept.empty() || !config.isDictionary())
        return;
    if (config.getKey("/Order").isArray()) {
        plan.hasOrder = true;
        OrderPruner pruner(plan.keptSet);
        plan.order = pruner.prune(config.getKey("/Order"), 0);
        plan.damagedOrder = pruner.damaged;
    }
    QPDFObjectHandle groups = config.getKey("/RBGroups");
    if (groups.isArray()) {
        for (QPDFObjectHandle group : groups.aitems()) {
            if (!group.isArray())
                continue;
            std::vector<QPDFObjectHandle> members;
            for (QPDFObjectHandle member : group.aitems()) {
                if (member.isIndirect() && plan.keptSet.count(member.getObjGen()))
                    members.push_back(member);
            }
            // One button left alone is no choice between buttons.
            if (members.size() >= 2)
                plan.radioGroups.push_back(std::move(members));
        }
    }
}

LayerPlan planFor(const SourceInstance &instance, std::shared_ptr<const LayerIndex> index)
{
    LayerPlan plan;
    plan.instance = &instance;
    plan.index = std::move(index);
    std::set<QPDFObjGen> used;
    UsageWalk walk(used);
    for (const KeptPage &page : instance.pages)
        walk.page(page.copied);
    // Going through the source's list rather than the used set keeps the source's order and leaves
    // out used layers that /OCGs does not name. Both sides are compared by id, so the walked pages
    // must refer to layers by the source's numbering.
    for (QPDFObjectHandle layer : plan.index->layers) {
        if (used.count(layer.getObjGen())) {
            plan.kept.push_back(layer);
            plan.keptSet.insert(layer.getObjGen());
        }
    }
    prune(plan);
    return plan;
}

// Turns pruned items back into a PDF array, recursing into groups and putting the instance's copy
// in place of each layer.
QPDFObjectHandle orderArray(const std::vector<OrderItem> &items, const SourceInstance &instance)
{
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (const OrderItem &item : items) {
        if (!item.isGroup) {
            array.appendItem(instance.copyOf(item.layer));
            continue;
        }
        QPDFObjectHandle group = orderArray(item.group, instance);
        // The label goes in front, the place where prune looked for it.
        if (item.label.isInitialized())
            group.insertItem(0, scalarCopy(item.label));
        array.appendItem(group);
    }
    return array;
}

void build(QPDF &out, const std::vector<LayerPlan> &plans)
{
    QPDFObjectHandle layers = QPDFObjectHandle::newArray();
    QPDFObjectHandle on = QPDFObjectHandle::newArray();
    QPDFObjectHandle off = QPDFObjectHandle::newArray();
    QPDFObjectHandle locked = QPDFObjectHandle::newArray();
    QPDFObjectHandle order = QPDFObjectHandle::newArray();
    QPDFObjectHandle radioGroups = QPDFObjectHandle::newArray();
    QPDFObjectHandle autoStates = QPDFObjectHandle::newArray();
    bool anyOrder = false;
    // Needs at least one plan. The first gives the output its base state and its descriptive keys.
    const LayerPlan &first = plans.front();
    const bool baseOff = first.index->baseOff;
    for (const LayerPlan &plan : plans) {
        const LayerIndex &index = *plan.index;
        for (QPDFObjectHandle layer : plan.kept) {
            const QPDFObjGen og = layer.getObjGen();
            QPDFObjectHandle copy = plan.instance->copyOf(layer);
            layers.appendItem(copy);
            // /ON wins over /OFF, and a layer in neither takes its own source's base state. Only
            // departures from the output's base are listed. If the first source's base is on and
            // this one's is off, an unlisted layer here is hidden and goes into /OFF, so it looks
            // as it did in its source.
            const bool visible = index.on.count(og) ? true : index.off.count(og) ? false : !index.baseOff;
            if (visible && baseOff)
                on.appendItem(copy);
            else if (!visible && !baseOff)
                off.appendItem(copy);
            if (index.locked.count(og))
                locked.appendItem(copy);
        }
        if (plan.hasOrder) {
            anyOrder = true;
            // The top-level items of each source follow those of the one before, with no group
            // around them. A source without an /Order adds nothing, so its layers are then in
            // /OCGs but not in the order.
            for (QPDFObjectHandle item : orderArray(plan.order, *plan.instance).aitems())
                order.appendItem(item);
        }
        for (const auto &group : plan.radioGroups) {
            QPDFObjectHandle copies = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle member : group)
                copies.appendItem(plan.instance->copyOf(member));
            radioGroups.appendItem(copies);
        }
        // Layers that follow the viewer's zoom, printing or export.
        QPDFObjectHandle states =
            index.config.isDictionary() ? index.config.getKey("/AS") : QPDFObjectHandle::newNull();
        if (states.isArray()) {
            for (QPDFObjectHandle state : states.aitems()) {
                if (!state.isDictionary() || !state.getKey("/OCGs").isArray())
                    continue;
                QPDFObjectHandle members = QPDFObjectHandle::newArray();
                for (QPDFObjectHandle member : state.getKey("/OCGs").aitems()) {
                    // Members are limited to kept layers, so that the entry does not refer to
                    // layers the output doesn't list.
                    if (member.isIndirect() && plan.keptSet.count(member.getObjGen()))
                        members.appendItem(plan.instance->copyOf(member));
                }
                if (members.getArrayNItems() == 0)
                    continue;
                QPDFObjectHandle copy = ValueCopier(out).copy(state);
                // The entry's other keys come along with the copy; its member list gives way to
                // the pruned one, made of the same copies that /OCGs holds.
                copy.replaceKey("/OCGs", members);
                autoStates.appendItem(copy);
            }
        }
    }

    QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle firstConfig = first.index->config;
    if (firstConfig.isDictionary()) {
        // The output has a single default configuration, so these keys can come from one source
        // only.
        for (const char *key : {"/Name", "/Creator", "/Intent", "/ListMode"}) {
            if (firstConfig.hasKey(key))
                config.replaceKey(key, ValueCopier(out).copy(firstConfig.getKey(key)));
        }
    }
    config.replaceKey("/BaseState", QPDFObjectHandle::newName(baseOff ? "/OFF" : "/ON"));
    if (on.getArrayNItems() > 0)
        config.replaceKey("/ON", on);
    if (off.getArrayNItems() > 0)
        config.replaceKey("/OFF", off);
    if (locked.getArrayNItems() > 0)
        config.replaceKey("/Locked", locked);
    // Tests for the presence of an order in some source, not for items, unlike the lists around
    // it.
    if (anyOrder)
        config.replaceKey("/Order", order);
    if (radioGroups.getArrayNItems() > 0)
        config.replaceKey("/RBGroups", radioGroups);
    if (autoStates.getArrayNItems() > 0)
        config.replaceKey("/AS", autoStates);

    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/OCGs", layers);
    properties.replaceKey("/D", config);
    out.getRoot().replaceKey("/OCProperties", out.makeIndirectObject(properties));
}

} // namespace

void keepLayers(PdfFile &output, const std::vector<SourceInstance> &instances)
{
    std::vector<LayerPlan> plans;
    // Ids of layers in the output, shared by all instances to find copies already listed.
    std::set<QPDFObjGen> listed;
    for (const SourceInstance &instance : instances) {
        std::shared_ptr<const LayerIndex> index = readLayers(*instance.file);
        // Without listed layers nothing could be kept, so the walk through the pages is spared.
        if (index->layers.empty())
            continue;
        LayerPlan plan = planFor(instance, index);
        if (plan.damagedOrder)
            output.warnAbout(instance.file->path,
                             QStringLiteral("Its layer order is damaged (it contains itself); "
                                            "the output lists the layers it could read"));
        // A second opening of a file shares the first one's copies, layers
        // included: they are listed once, where they first come.
        const size_t before = plan.kept.size();
        // Repeats are found by the id of the copy, while keptSet holds source ids, so it is
        // updated with the source layer's. If two instances share the copy of one layer, the first
        // plan keeps it and the second loses it.
        std::erase_if(plan.kept, [&](QPDFObjectHandle &layer) {
            if (listed.insert(instance.copyOf(layer).getObjGen()).second)
                return false;
            plan.keptSet.erase(layer.getObjGen());
            return true;
        });
        // The order and radio groups still name the layers just removed and have to be pruned
        // again. A radio group reduced to one member goes as well.
        if (plan.kept.size() != before)
            prune(plan);
        if (!plan.kept.empty())
            plans.push_back(std::move(plan));
    }
    // An output that already has /OCProperties keeps them as they are.
    if (plans.empty() || output.qpdf->getRoot().hasKey("/OCProperties"))
        return;
    build(*output.qpdf, plans);
}

} // namespace PdfSharp::Engine
