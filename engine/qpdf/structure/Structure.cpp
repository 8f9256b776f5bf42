#include "engine/qpdf/structure/Structure.h"

#include "engine/qpdf/Limits.h"

#include "engine/qpdf/copy/FormResources.h"
#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/save/Settle.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/structure/Layers.h"
#include "engine/qpdf/structure/StructTree.h"

#include <QDir>

namespace PdfSharp::Engine {

namespace {

// sourceObject as the file read: a second opening of a file reads its twin's
// objects.
QPDFObjectHandle readThrough(const SourceInstance &instance, QPDFObjectHandle sourceObject)
{
    return instance.copier != instance.file ? instance.copier->qpdf->getObject(sourceObject.getObjGen()) : sourceObject;
}

} // namespace

QPDFObjectHandle SourceInstance::copyOf(QPDFObjectHandle sourceObject) const
{
    if (!sourceObject.isIndirect())
        return QPDFObjectHandle::newNull();
    OutputImports &imports = importsOf(*outputFile);
    return imports.reference(imports.of(*copier), readThrough(*this, sourceObject));
}

QPDFObjectHandle SourceInstance::editable(QPDFObjectHandle sourceObject) const
{
    if (!sourceObject.isIndirect())
        return QPDFObjectHandle::newNull();
    OutputImports &imports = importsOf(*outputFile);
    return imports.copy(imports.of(*copier), readThrough(*this, sourceObject));
}

QPDFObjectHandle scalarCopy(QPDFObjectHandle value)
{
    if (value.isBool())
        return QPDFObjectHandle::newBool(value.getBoolValue());
    if (value.isInteger())
        return QPDFObjectHandle::newInteger(value.getIntValue());
    if (value.isReal())
        return QPDFObjectHandle::newReal(value.getRealValue());
    if (value.isName())
        return QPDFObjectHandle::newName(value.getName());
    if (value.isString())
        return QPDFObjectHandle::newString(value.getStringValue());
    return QPDFObjectHandle::newNull();
}

ValueCopier::ValueCopier(QPDF &output, Known known, Streams streams)
    : m_output(output)
    , m_known(std::move(known))
    , m_streams(std::move(streams))
{
}

QPDFObjectHandle ValueCopier::copy(QPDFObjectHandle value)
{
    return copy(value, 0);
}

QPDFObjectHandle ValueCopier::copy(QPDFObjectHandle value, int depth)
{
    // Values of the catalog and the structure are shallow; a deeper chain is
    // damage (or a loop of direct and indirect objects) and is cut.
    if (depth > MaxValueDepth || value.isNull())
        return QPDFObjectHandle::newNull();
    if (value.isIndirect()) {
        if (m_known) {
            if (std::optional<QPDFObjectHandle> known = m_known(value))
                return *known;
        }
        const QPDFObjGen og = value.getObjGen();
        if (auto found = m_copies.find(og); found != m_copies.end())
            return found->second;
        if (value.isPageObject() || value.isPagesObject())
            return QPDFObjectHandle::newNull();
        if (value.isStream()) {
            QPDFObjectHandle copied = m_streams ? m_streams(value) : m_output.copyForeignObject(value);
            m_copies.emplace(og, copied);
            return copied;
        }
        if (value.isDictionary()) {
            QPDFObjectHandle copied = m_output.makeIndirectObject(QPDFObjectHandle::newDictionary());
            m_copies.emplace(og, copied);
            for (auto &[key, item] : value.ditems())
                copied.replaceKey(key, copy(item, depth + 1));
            return copied;
        }
        if (value.isArray()) {
            QPDFObjectHandle copied = m_output.makeIndirectObject(QPDFObjectHandle::newArray());
            m_copies.emplace(og, copied);
            for (QPDFObjectHandle item : value.aitems())
                copied.appendItem(copy(item, depth + 1));
            return copied;
        }
        return scalarCopy(value);
    }
    if (value.isDictionary()) {
        QPDFObjectHandle copied = QPDFObjectHandle::newDictionary();
        for (auto &[key, item] : value.ditems())
            copied.replaceKey(key, copy(item, depth + 1));
        return copied;
    }
    if (value.isArray()) {
        QPDFObjectHandle copied = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle item : value.aitems())
            copied.appendItem(copy(item, depth + 1));
        return copied;
    }
    return scalarCopy(value);
}

namespace {

// The sources of an output in the order their pages first appear, and the
// output's pages that come from no source (its own). A page of a source
// taken again makes a further instance of that source, holding the pages of
// that round, so that its copy has a structure of its own.
std::vector<SourceInstance> sourceInstances(PdfFile &output, std::vector<QPDFObjectHandle> &others)
{
    std::map<QPDFObjGen, const PageOrigin *> byCopy;
    for (const PageOrigin &origin : output.origins)
        byCopy.emplace(origin.copy.getObjGen(), &origin);
    std::vector<SourceInstance> instances;
    std::map<std::pair<SourceId, int>, size_t> position;
    for (QPDFObjectHandle page : output.qpdf->getAllPages()) {
        const auto found = byCopy.find(page.getObjGen());
        if (found == byCopy.end()) {
            others.push_back(page);
            continue;
        }
        const PageOrigin &origin = *found->second;
        if (settledPart(output, origin.source))
            continue; // settled without structure of its own, and read no more
        auto [at, added] = position.emplace(std::make_pair(origin.source, origin.round), instances.size());
        if (added) {
            SourceInstance &instance = instances.emplace_back();
            // A second opening copied through the first is gone by now; its
            // structure is read from the first, the same file.
            instance.file = origin.copier;
            instance.copier = origin.copier;
            instance.output = output.qpdf.get();
            instance.outputFile = &output;
        }
        SourceInstance &instance = instances[at->second];
        if (instance.copyOfPage.emplace(origin.sourcePage, page).second)
            instance.pages.push_back({instance.file->qpdf->getObject(origin.sourcePage), origin.original, page});
        else
            others.push_back(page);
    }
    for (SourceInstance &instance : instances)
        instance.allPages = instance.copyOfPage.size() == instance.file->qpdf->getAllPages().size();
    return instances;
}

// The language and the viewer preferences of the first source.
void keepCatalogEntries(QPDF &output, FirstCatalog first)
{
    QPDFObjectHandle root = output.getRoot();
    if (first.language.isString() && !root.hasKey("/Lang"))
        root.replaceKey("/Lang", first.language);
    if (first.viewerPreferences.isDictionary() && !root.hasKey("/ViewerPreferences"))
        root.replaceKey("/ViewerPreferences", first.viewerPreferences);
}

void keepPart(PdfFile &output, const QString &what, const std::function<void()> &part,
              const std::function<void()> &undo = {})
{
    try {
        part();
    } catch (const std::exception &e) {
        output.warnAbout(QString(),
                         QStringLiteral("The %1 of the sources could not be kept: %2").arg(what, describe(e)));
        if (undo) {
            try {
                undo();
            } catch (const std::exception &) {
            }
        }
    }
}

} // namespace

void keepDocumentStructure(PdfFile &output)
{
    if (output.structureKept)
        return;
    output.structureKept = true;
    std::vector<QPDFObjectHandle> others;
    std::vector<SourceInstance> instances;
    try {
        instances = sourceInstances(output, others);
    } catch (const std::exception &e) {
        output.warnAbout(QString(),
                         QStringLiteral("The structure of the sources could not be kept: %1").arg(describe(e)));
        return;
    }
    // A document opened from a file keeps its own structure as it is; pages
    // taken into it bring none along.
    const bool ownFile = output.identity.has_value();
    // A first source settled left its catalog entries; it is no instance.
    const FirstCatalog *settledFirst = ownFile ? nullptr : settledFirstCatalog(output);
    const SourceInstance *firstInstance = settledFirst || instances.empty() ? nullptr : &instances.front();
    FirstCatalog first;
    if (!ownFile) {
        keepPart(output, QStringLiteral("language and viewer preferences"), [&] {
            if (settledFirst)
                first = *settledFirst;
            else if (firstInstance)
                first = readFirstCatalog(*output.qpdf, *firstInstance->file->qpdf);
        });
    }
    keepPart(
        output, QStringLiteral("structure tree"),
        [&] { keepStructTree(output, instances, others, ownFile, first, firstInstance); },
        [&] { dropStructTree(output, instances, others, ownFile); });
    if (ownFile)
        return;
    if (!instances.empty()) {
        keepPart(output, QStringLiteral("layers"), [&] { keepLayers(output, instances); });
        keepPart(output, QStringLiteral("form resources"), [&] { keepFormResources(output, instances); });
    }
    keepPart(output, QStringLiteral("language and viewer preferences"),
             [&] { keepCatalogEntries(*output.qpdf, first); });
}

FirstCatalog readFirstCatalog(QPDF &output, QPDF &first)
{
    QPDFObjectHandle root = first.getRoot();
    ValueCopier copier(output);
    FirstCatalog entries;
    const auto take = [&](const char *key, bool (QPDFObjectHandle::*usable)(), bool copy) {
        QPDFObjectHandle value = root.getKey(key);
        if ((value.*usable)())
            return copy ? copier.copy(value) : scalarCopy(value);
        return QPDFObjectHandle::newNull();
    };
    entries.pageMode = take("/PageMode", &QPDFObjectHandle::isName, false);
    entries.pageLayout = take("/PageLayout", &QPDFObjectHandle::isName, false);
    entries.language = take("/Lang", &QPDFObjectHandle::isString, false);
    entries.viewerPreferences = take("/ViewerPreferences", &QPDFObjectHandle::isDictionary, true);
    entries.markInfo = take("/MarkInfo", &QPDFObjectHandle::isDictionary, true);
    return entries;
}

} // namespace PdfSharp::Engine
