/*
 * Copies objects of source documents into an output lazily. Where a copied value refers to a
 * source object without a copy yet, convert() puts in a reserved output object, a placeholder, and
 * m_targets leads from it back to the source. Real copies, clones and changed entries are kept per
 * source in SourceObjects, which several openings of one file can share. At the end
 * prepareWriter() hands all this to the writer for the openings still to be written; an opening
 * written earlier is closed with wroteAhead(), after which nothing more can be read through it.
 */
#include "engine/qpdf/copy/Import.h"

#include "engine/qpdf/Limits.h"

#include "engine/qpdf/writer/Writer.h"

#include <qpdf/Buffer.hh>

#include <stdexcept>

namespace PdfSharp::Engine {

// Finds the record left by an earlier opening of the same file, so that its copies and
// placeholders serve the new one too. Both openings have to be unchanged, since the record goes by
// object numbers, which must mean the same objects in each. A record that still has a reader is
// not taken.
SourceObjects *OutputImports::twinOf(const PdfFile &copier)
{
    if (!copier.identity || copier.changed)
        return nullptr;
    for (const auto &objects : m_sources) {
        if (!objects->reader && !objects->changed && objects->identity == copier.identity)
            return objects.get();
    }
    return nullptr;
}

SourceObjects &OutputImports::of(PdfFile &copier)
{
    if (auto found = m_byFile.find(&copier); found != m_byFile.end())
        return *found->second;
    SourceObjects *objects = twinOf(copier);
    if (!objects) {
        auto made = std::make_unique<SourceObjects>();
        made->identity = copier.identity;
        objects = made.get();
        m_sources.push_back(std::move(made));
    }
    // From here on the source's objects are read through the new opening, also those noted by an
    // earlier one.
    objects->reader = &copier;
    objects->openings.push_back({&copier, false, 0, {}, {}, {}});
    m_byFile.emplace(&copier, objects);
    return *objects;
}

// Written openings are passed over because a new PdfFile may lie at the address of one that is
// gone.
size_t OutputImports::openingOf(const SourceObjects &objects, const PdfFile &file)
{
    for (size_t i = 0; i < objects.openings.size(); ++i) {
        if (objects.openings[i].file == &file && !objects.openings[i].written)
            return i;
    }
    throw std::logic_error("OutputImports: no such opening");
}

// Gives one placeholder for each source object however often it is referred to. One made earlier
// is returned even after the source was let go; only a new one needs a reader.
QPDFObjectHandle OutputImports::placeholder(SourceObjects &objects, QPDFObjectHandle sourceObject)
{
    const QPDFObjGen og = sourceObject.getObjGen();
    if (auto found = objects.placeholders.find(og); found != objects.placeholders.end())
        return found->second.first;
    if (!objects.reader)
        throw std::logic_error("OutputImports: the source was let go");
    const size_t opening = openingOf(objects, *objects.reader);
    QPDFObjectHandle made = QPDFObjectHandle::newReserved(&m_output);
    objects.placeholders.emplace(og, std::make_pair(made, opening));
    objects.openings[opening].placeholders.push_back(made.getObjGen());
    // Kept in step with placeholders: applyTo() pairs the two lists by index.
    objects.openings[opening].placeholderPages.push_back(m_page);
    m_targets.emplace(made.getObjGen(), std::make_pair(&objects, og));
    return made;
}

// Unlike placeholder(), makes a new object at each call, so one source object can have several
// differing copies. It is not entered in copies or placeholders, so other references to the source
// object do not lead to it.
QPDFObjectHandle OutputImports::clone(SourceObjects &objects, QPDFObjectHandle sourceObject)
{
    if (!objects.reader)
        throw std::logic_error("OutputImports: the source was let go");
    const size_t opening = openingOf(objects, *objects.reader);
    QPDFObjectHandle made = QPDFObjectHandle::newReserved(&m_output);
    objects.clones.emplace(made.getObjGen(), SourceObjects::Clone{sourceObject.getObjGen(), {}});
    objects.openings[opening].clones.push_back(made.getObjGen());
    m_targets.emplace(made.getObjGen(), std::make_pair(&objects, sourceObject.getObjGen()));
    return made;
}

// Turns a clone into a real dictionary: the original's entries, with the clone's own put over
// them. The placeholder must be a key of clones, which is not checked here.
void OutputImports::materialise(SourceObjects &objects, QPDFObjectHandle placeholder)
{
    const QPDFObjGen og = placeholder.getObjGen();
    const auto clone = objects.clones.find(og);
    if (!objects.reader)
        throw std::runtime_error("its source was let go when its pages had been written");
    std::map<std::string, QPDFObjectHandle> items =
        convertedItems(objects, objects.reader->qpdf->getObject(clone->second.original));
    for (const auto &[key, value] : clone->second.entries) {
        // An object already in the output goes in as it is. convert() would look up its number
        // among the source's objects, so that output object 12 0 would be taken for the source's
        // 12 0.
        QPDFObjectHandle converted =
            value.isIndirect() && value.getOwningQPDF() == &m_output ? value : convert(objects, value);
        if (converted.isNull() && !converted.isIndirect())
            items.erase(key);
        else
            items[key] = converted;
    }
    // Fills the reserved object in place, so references to it made earlier stay good. Its notes
    // are then dropped, or registration() would hand it to the writer as a clone still to be made.
    m_output.replaceReserved(placeholder, QPDFObjectHandle::newDictionary(items));
    for (SourceObjects::Opening &opening : objects.openings)
        std::erase(opening.clones, og);
    objects.clones.erase(clone);
    m_targets.erase(og);
}

// A copy that exists wins over a placeholder, so references made after the copy lead straight to
// it.
QPDFObjectHandle OutputImports::reference(SourceObjects &objects, QPDFObjectHandle sourceObject)
{
    if (!sourceObject.isIndirect())
        return convert(objects, sourceObject);
    if (auto found = objects.copies.find(sourceObject.getObjGen()); found != objects.copies.end())
        return found->second;
    return placeholder(objects, sourceObject);
}

// Rebuilds direct arrays and dictionaries and stops at each indirect value, which becomes a
// reference. Cycles in the source therefore cannot make it run endlessly, and one call does not
// pull in the rest of the file.
QPDFObjectHandle OutputImports::convert(SourceObjects &objects, QPDFObjectHandle value)
{
    if (value.isIndirect())
        return reference(objects, value);
    if (value.isArray()) {
        // By index: qpdf's item iterators cost an allocation and a copy of
        // each item, for every array of every page and annotation.
        const int n = value.getArrayNItems();
        std::vector<QPDFObjectHandle> items;
        items.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            items.push_back(convert(objects, value.getArrayItem(i)));
        return QPDFObjectHandle::newArray(items);
    }
    if (value.isDictionary())
        return QPDFObjectHandle::newDictionary(convertedItems(objects, value));
    return value.shallowCopy();
}

std::map<std::string, QPDFObjectHandle> OutputImports::convertedItems(SourceObjects &objects, QPDFObjectHandle dict)
{
    // Built as a whole: replaceKey one key at a time costs a lookup and a
    // check each, for every dictionary of every page and annotation.
    std::map<std::string, QPDFObjectHandle> items = dict.getDictAsMap();
    for (auto it = items.begin(); it != items.end();) {
        it->second = convert(objects, it->second);
        // As replaceKey, which drops a key set to null.
        if (it->second.isNull() && !it->second.isIndirect())
            it = items.erase(it);
        else
            ++it;
    }
    return items;
}

QPDFObjectHandle OutputImports::copy(SourceObjects &objects, QPDFObjectHandle object)
{
    const QPDFObjGen og = object.getObjGen();
    if (auto found = objects.copies.find(og); found != objects.copies.end())
        return found->second;
    QPDFObjectHandle made;
    if (object.isStream()) {
        made = QPDFObjectHandle::newStream(&m_output);
        QPDFObjectHandle dict = object.getDict();
        // The data is taken raw, still encoded, so the filter and its parameters have to go along
        // with it. /Length is skipped below because replaceStreamData sets it from the size of the
        // buffer.
        made.replaceStreamData(object.getRawStreamData(), dict.getKey("/Filter").shallowCopy(),
                               dict.getKey("/DecodeParms").shallowCopy());
    } else if (object.isArray()) {
        made = m_output.makeIndirectObject(QPDFObjectHandle::newArray());
    } else {
        made = m_output.makeIndirectObject(QPDFObjectHandle::newDictionary());
    }
    // Noted first, so that the object's references to itself lead to the copy.
    objects.copies.emplace(og, made);
    objects.copyOrder.push_back(og);
    if (object.isStream()) {
        QPDFObjectHandle dict = made.getDict();
        for (auto &[key, item] : object.getDict().getDictAsMap()) {
            if (key != "/Length" && key != "/Filter" && key != "/DecodeParms")
                dict.replaceKey(key, convert(objects, item));
        }
        // Filters and their parameters may be indirect in the source.
        dict.replaceKey("/Filter", convert(objects, object.getDict().getKey("/Filter")));
        dict.replaceKey("/DecodeParms", convert(objects, object.getDict().getKey("/DecodeParms")));
    } else if (object.isArray()) {
        const int n = object.getArrayNItems();
        for (int i = 0; i < n; ++i)
            made.appendItem(convert(objects, object.getArrayItem(i)));
    } else if (object.isDictionary()) {
        for (auto &[key, item] : convertedItems(objects, object))
            made.replaceKey(key, item);
        // Put in last so that changed entries win over the source's; a null value removes the key.
        if (auto changed = objects.overrides.find(og); changed != objects.overrides.end()) {
            for (const auto &[key, value] : changed->second)
                made.replaceKey(key, convert(objects, value));
        }
    }
    return made;
}

QPDFObjectHandle OutputImports::copyDeep(SourceObjects &objects, QPDFObjectHandle value)
{
    return copyDeep(objects, value, 0);
}

// Unlike copy(), follows indirect arrays and dictionaries and copies them as well. depth grows by
// one at each nesting, direct or indirect, and beyond MaxValueDepth the value becomes null, which
// keeps long chains from exhausting the stack.
QPDFObjectHandle OutputImports::copyDeep(SourceObjects &objects, QPDFObjectHandle value, int depth)
{
    if (depth > MaxValueDepth)
        return QPDFObjectHandle::newNull();
    if (value.isIndirect()) {
        const QPDFObjGen og = value.getObjGen();
        if (auto found = objects.copies.find(og); found != objects.copies.end())
            return found->second;
        // Streams, pages and page tree nodes stay references; otherwise a /P or /Parent entry
        // could draw the whole page tree into the copy. Indirect scalars have nothing below them
        // to follow.
        if (value.isStream() || value.isPageObject() || value.isPagesObject()
            || !(value.isArray() || value.isDictionary()))
            return reference(objects, value);
        QPDFObjectHandle made = m_output.makeIndirectObject(value.isArray() ? QPDFObjectHandle::newArray()
                                                                            : QPDFObjectHandle::newDictionary());
        // Noted before the children are visited, so a child that refers back to this object finds
        // the copy instead of starting another round.
        objects.copies.emplace(og, made);
        objects.copyOrder.push_back(og);
        if (value.isArray()) {
            const int n = value.getArrayNItems();
            for (int i = 0; i < n; ++i)
                made.appendItem(copyDeep(objects, value.getArrayItem(i), depth + 1));
        } else {
            for (auto &[key, item] : value.getDictAsMap())
                made.replaceKey(key, copyDeep(objects, item, depth + 1));
        }
        return made;
    }
    if (value.isArray()) {
        const int n = value.getArrayNItems();
        std::vector<QPDFObjectHandle> items;
        items.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            items.push_back(copyDeep(objects, value.getArrayItem(i), depth + 1));
        return QPDFObjectHandle::newArray(items);
    }
    if (value.isDictionary()) {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        for (auto &[key, item] : value.getDictAsMap())
            dict.replaceKey(key, copyDeep(objects, item, depth + 1));
        return dict;
    }
    return value.shallowCopy();
}

// The first copy noted for a source object stays; a later call for the same object changes
// nothing. copyOrder grows only with copies, as registration() looks up each of its entries there.
void OutputImports::replacedBy(SourceObjects &objects, QPDFObjectHandle sourceObject, QPDFObjectHandle copy)
{
    if (!sourceObject.isIndirect())
        return;
    if (objects.copies.emplace(sourceObject.getObjGen(), copy).second)
        objects.copyOrder.push_back(sourceObject.getObjGen());
}

// Goes through replacedBy() so that a new object also enters copyOrder, once, and then overwrites
// whatever copy was noted before.
void OutputImports::replaceCopy(SourceObjects &objects, QPDFObjectHandle sourceObject, QPDFObjectHandle copy)
{
    replacedBy(objects, sourceObject, copy);
    if (sourceObject.isIndirect())
        objects.copies[sourceObject.getObjGen()] = copy;
}

// On a clone the entry changes that one copy; on a plain placeholder it changes the source
// object's copy, and so what every reference to it shows. Setting a key again replaces the earlier
// value. A clone already materialised is no longer in m_targets and throws.
void OutputImports::overrideEntry(QPDFObjectHandle placeholder, const std::string &key, QPDFObjectHandle value)
{
    const auto found = m_targets.find(placeholder.getObjGen());
    if (found == m_targets.end())
        throw std::logic_error("OutputImports::overrideEntry: not a placeholder");
    SourceObjects &objects = *found->second.first;
    if (auto clone = objects.clones.find(placeholder.getObjGen()); clone != objects.clones.end())
        clone->second.entries[key] = value;
    else
        objects.overrides[found->second.second][key] = value;
}

// Makes real objects of all clones and of the changed source objects that have no copy yet.
// Sources without a reader are skipped, as their objects can no longer be read.
void OutputImports::copyOverridden()
{
    for (const auto &objects : m_sources) {
        if (!objects->reader)
            continue;
        // Ends because materialise() takes the clone out of the map each time.
        while (!objects->clones.empty())
            materialise(*objects, m_output.getObject(objects->clones.begin()->first));
        for (const auto &[og, entries] : objects->overrides) {
            if (!objects->copies.count(og))
                copy(*objects, objects->reader->qpdf->getObject(og));
        }
    }
}

// Gives nothing for a direct value, for an object that stands for no source object, and for one
// whose source was let go.
std::optional<std::pair<PdfFile *, QPDFObjectHandle>> OutputImports::sourceOf(QPDFObjectHandle outputObject) const
{
    if (!outputObject.isIndirect())
        return std::nullopt;
    const auto found = m_targets.find(outputObject.getObjGen());
    if (found == m_targets.end() || !found->second.first->reader)
        return std::nullopt;
    PdfFile *reader = found->second.first->reader;
    return std::make_pair(reader, reader->qpdf->getObject(found->second.second));
}

// Clones count as well, and a placeholder still counts once its source object was copied or its
// source let go.
bool OutputImports::isPlaceholder(QPDFObjectHandle outputObject) const
{
    return outputObject.isIndirect() && m_targets.count(outputObject.getObjGen()) != 0;
}

bool OutputImports::isGone(QPDFObjectHandle outputObject) const
{
    if (!outputObject.isIndirect())
        return false;
    const auto found = m_targets.find(outputObject.getObjGen());
    return found != m_targets.end() && !found->second.first->reader;
}

// Callers must go on with the handle returned. A clone is filled in place and keeps its handle,
// but for a placeholder the result is the copy, a different object; registration() passes the pair
// on as a replacement.
QPDFObjectHandle OutputImports::editable(QPDFObjectHandle value)
{
    if (!value.isIndirect())
        return value;
    const auto found = m_targets.find(value.getObjGen());
    if (found == m_targets.end())
        return value;
    SourceObjects &objects = *found->second.first;
    if (!objects.reader)
        throw std::runtime_error("its source was let go when its pages had been written");
    if (objects.clones.count(value.getObjGen())) {
        materialise(objects, value);
        return value;
    }
    QPDFObjectHandle original = objects.reader->qpdf->getObject(found->second.second);
    // A scalar has no entries to edit, so its placeholder stays.
    if (!(original.isDictionary() || original.isArray() || original.isStream()))
        return value;
    return copy(objects, original);
}

namespace {

// The writer's source for the last opening of objects that was written
// ahead, which a later opening of the same file shares; 0 for none.
int writtenTwin(const SourceObjects &objects, size_t before)
{
    int part = 0;
    for (size_t i = 0; i < before; ++i) {
        // Runs on after a match so that the last one wins: written openings with parts 2 and 5
        // before this one give 5.
        if (objects.openings[i].written)
            part = objects.openings[i].part;
    }
    return part;
}

} // namespace

void OutputImports::prepareWriter(PdfWriter &writer) const
{
    for (const auto &objects : m_sources) {
        for (size_t i = 0; i < objects->openings.size(); ++i) {
            if (!objects->openings[i].written)
                registration(*objects, *objects->openings[i].file).applyTo(writer);
        }
    }
}

// Gathers what the writer has to know of one opening, without touching the writer. Placeholders
// and clones are those of this opening alone, while replacements and overrides are those of the
// whole source, also when an earlier opening made them. The file must not be marked written yet,
// or openingOf() throws.
OpeningRegistration OutputImports::registration(const SourceObjects &objects, const PdfFile &file) const
{
    const size_t opening = openingOf(objects, file);
    const SourceObjects::Opening &from = objects.openings[opening];
    OpeningRegistration what;
    what.source = file.qpdf.get();
    what.twinOf = writtenTwin(objects, opening);
    for (QPDFObjGen placeholder : from.placeholders)
        what.placeholders.emplace_back(placeholder, m_targets.at(placeholder).second);
    what.placeholderPages = from.placeholderPages;
    what.name = file.path.toStdString();
    what.checkedStreams = file.checkedStreams;
    for (QPDFObjGen clone : from.clones)
        what.clones.emplace_back(clone, objects.clones.at(clone));
    for (QPDFObjGen og : objects.copyOrder)
        what.replacements.emplace_back(og, objects.copies.at(og).getObjGen());
    for (const auto &[og, entries] : objects.overrides) {
        for (const auto &[key, value] : entries)
            what.overrides.emplace_back(og, key, value);
    }
    return what;
}

// The source has to be added first, since the part number it gets goes into the calls that follow.
// That number is returned for wroteAhead() to keep.
int OpeningRegistration::applyTo(PdfWriter &writer) const
{
    const int part = writer.addSource(*source, twinOf);
    if (checkedStreams)
        writer.checkStreams(part, name, checkedStreams);
    for (size_t i = 0; i < placeholders.size(); ++i) {
        writer.addPlaceholder(placeholders[i].first, part, placeholders[i].second,
                              i < placeholderPages.size() ? placeholderPages[i] : 0);
    }
    for (const auto &[clone, what] : clones) {
        writer.addClone(clone, part, what.original);
        for (const auto &[key, value] : what.entries)
            writer.addCloneEntry(clone, key, value);
    }
    for (const auto &[inSource, inOutput] : replacements)
        writer.addReplacement(part, inSource, inOutput);
    for (const auto &[inSource, key, value] : overrides)
        writer.addOverride(part, inSource, key, value);
    return part;
}

// Closes an opening after its registration was taken: registration() no longer finds it
// afterwards, and the overrides may be cleared below.
void OutputImports::wroteAhead(SourceObjects &objects, PdfFile &file, int part)
{
    const size_t opening = openingOf(objects, file);
    objects.openings[opening].written = true;
    objects.openings[opening].part = part;
    // A later opening may have become the reader meanwhile and then stays. Otherwise new
    // placeholders and clones throw from here on, and changed is remembered so that twinOf() does
    // not share a record of altered objects.
    if (objects.reader == &file) {
        objects.reader = nullptr;
        objects.changed = file.changed;
    }
    // The map goes by address, so a later file at the same place would otherwise be taken for this
    // one.
    m_byFile.erase(&file);
    // With every opening let go, nothing reads what the output changed of
    // its objects (the writer took that along), and for a large source
    // whose names all clash, every link's new destination is much of what
    // it would leave behind until the save.
    if (!objects.reader)
        objects.overrides.clear();
}

// Made on first use and kept by the output, so that all copying into it shares the same notes.
OutputImports &importsOf(PdfFile &output)
{
    if (!output.imports)
        output.imports = std::make_unique<OutputImports>(*output.qpdf);
    return *output.imports;
}

} // namespace PdfSharp::Engine
