#include "engine/qpdf/copy/PageCopy.h"

#include "engine/qpdf/copy/Annotations.h"
#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PageTree.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

namespace PdfSharp::Engine {

namespace {

PDFVersion versionOf(QPDF &qpdf)
{
    const std::string text = qpdf.getPDFVersion();
    const auto dot = text.find('.');
    const int major = std::atoi(text.c_str());
    const int minor = dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
    return PDFVersion(major, minor, qpdf.getExtensionLevel());
}

// A new page of the output file for page, a page of another, whose values
// lead into it: nothing heavy is copied.
QPDFObjectHandle newPageFor(PdfFile &file, OutputImports &imports, SourceObjects &objects, QPDFPageObjectHelper page)
{
    QPDFObjectHandle original = page.getObjectHandle();
    if (!original.isDictionary()) {
        // qpdf reads an object number too large for it as the largest
        // one, which names no object.
        if (original.getObjectID() == std::numeric_limits<int>::max())
            throw std::out_of_range("page object number");
        throw std::runtime_error("the page is damaged: it is not a dictionary");
    }
    QPDFObjectHandle copy = file.qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (auto &[key, value] : original.getDictAsMap()) {
        if (key != "/Parent" && key != "/Annots")
            copy.replaceKey(key, imports.convert(objects, value));
    }
    // What the page inherits from its page tree goes on the page itself.
    for (const char *key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
        if (copy.hasKey(key))
            continue;
        QPDFObjectHandle value = page.getAttribute(key, false);
        if (!value.isNull())
            copy.replaceKey(key, imports.convert(objects, value));
    }
    if (!copy.getKey("/Type").isNameAndEquals("/Page"))
        copy.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    QPDFPageDocumentHelper(*file.qpdf).addPage(QPDFPageObjectHelper(copy), false);
    return copy;
}

// A page of file itself appended again: a new page object sharing
// the contents, with annotations and form fields of its own.
void appendOwnPage(PdfFile &file, QPDFObjectHandle original)
{
    QPDFPageObjectHelper duplicate = QPDFPageObjectHelper(original).shallowCopyPage();
    QPDFPageDocumentHelper(*file.qpdf).addPage(duplicate, false);
    for (const PageOrigin &origin : file.origins) {
        if (origin.copy.isSameObjectAs(original)) {
            PageOrigin again = origin;
            again.copy = duplicate.getObjectHandle();
            again.annotationsDone = true;
            ++again.round;
            file.origins.push_back(again);
            break;
        }
    }
    try {
        if (original.getKey("/Annots").isArray())
            copyOwnAnnotations(file, duplicate.getObjectHandle(), original);
    } catch (const std::exception &e) {
        file.warnings.append(
            QStringLiteral("The annotations of a repeated page were copied as they are: %1").arg(describe(e)));
    }
}

// Appends a copy of object, a page of copier, as the page at index of
// source (which is copier, or a second opening of the same file).
void appendForeignPage(PdfFile &file, const PdfFilePtr &source, const PdfFilePtr &copier, QPDFObjectHandle object,
                       QPDFObjGen sourcePage, int index)
{
    PdfFile &from = *copier;
    ImportState &state = importState(from);
    if (!state.sharesResources)
        state.sharesResources = sharesResources(*from.qpdf);
    OutputImports &imports = importsOf(file);
    SourceObjects &objects = imports.of(from);
    const OutputImports::PageScope onPage(imports, index + 1);
    auto &copies = file.copiedVia[from.id];
    const QPDFObjGen og = object.getObjGen();
    const bool again = copies.count(og) != 0;

    QPDFPageObjectHelper toCopy(object);
    if (!again && *state.sharesResources && state.prunedPages.insert(og).second)
        toCopy.removeUnreferencedResources();
    QPDFObjectHandle copy = newPageFor(file, imports, objects, toCopy);
    if (!again) {
        copies.emplace(og, copy);
        imports.replacedBy(objects, object, copy);
    }
    const bool repeated = !file.firstCopies[source->id].emplace(sourcePage, copy).second;

    PageOrigin origin;
    origin.source = source->id;
    origin.copier = &from;
    origin.original = toCopy.getObjectHandle();
    origin.sourcePage = sourcePage;
    origin.sourceIndex = index;
    origin.copy = copy;
    origin.sharedAnnotations = again;
    if (repeated) {
        for (const PageOrigin &earlier : file.origins) {
            if (earlier.source == origin.source && earlier.sourcePage == sourcePage)
                origin.round = std::max(origin.round, earlier.round + 1);
        }
    }
    // The page's annotations get copies of their own at once. Widgets are
    // rebuilt with their fields when saving, once every page of the
    // source is known, so that a field spread over pages stays one.
    importAnnotations(file, objects, origin, !again, state.hasForms);
    origin.annotationsDone = !state.hasForms;
    // The output opens as its first source does.
    if (file.origins.empty() && !file.identity) {
        QPDFObjectHandle catalog = from.qpdf->getRoot();
        if (catalog.hasKey("/OpenAction"))
            file.links.recordDocumentActions(file.qpdf->getRoot(), catalog, source->id, destinationsOf(from), imports,
                                             objects);
    }
    file.origins.push_back(std::move(origin));

    if (std::find(file.sources.begin(), file.sources.end(), copier) == file.sources.end()) {
        file.sources.push_back(copier);
        file.minimumVersion.updateIfGreater(versionOf(*from.qpdf));
    }
}

} // namespace

// Whether the pages of a file share resource dictionaries, which then often
// list resources a single page does not use. The same test as qpdf's page
// selection; it must run before any page is copied, since copying pushes
// inherited resources down to the pages.
bool sharesResources(QPDF &qpdf)
{
    std::set<QPDFObjGen> nodes;
    std::set<QPDFObjGen> resources;
    std::vector<QPDFObjectHandle> queue{qpdf.getRoot().getKey("/Pages")};
    while (!queue.empty()) {
        QPDFObjectHandle node = queue.back();
        queue.pop_back();
        if (node.isIndirect() && !nodes.insert(node.getObjGen()).second)
            continue;
        QPDFObjectHandle dict = node.isStream() ? node.getDict() : node;
        if (!dict.isDictionary())
            continue;
        QPDFObjectHandle kids = dict.getKey("/Kids");
        if (kids.isArray()) {
            if (dict.hasKey("/Resources"))
                return true;
            for (QPDFObjectHandle kid : kids.aitems())
                queue.push_back(kid);
            continue;
        }
        QPDFObjectHandle res = dict.getKey("/Resources");
        if (res.isIndirect() && !resources.insert(res.getObjGen()).second)
            return true;
        if (!res.isDictionary())
            continue;
        QPDFObjectHandle xobjects = res.getKey("/XObject");
        if (xobjects.isIndirect() && !resources.insert(xobjects.getObjGen()).second)
            return true;
        if (xobjects.isDictionary()) {
            for (auto item : xobjects.ditems()) {
                if (item.second.isFormXObject())
                    queue.push_back(item.second);
            }
        }
    }
    return false;
}

PdfFilePtr twinSource(PdfFile &output, const PdfFile &from)
{
    if (!from.identity)
        return nullptr;
    std::lock_guard lock(output.mutex);
    for (const PdfFilePtr &source : output.sources) {
        if (source.get() != &from && source->identity == from.identity && !source->letGo)
            return source;
    }
    return nullptr;
}

void appendPage(PdfFile &output, const PdfFilePtr &self, const Page &source, const PdfFilePtr &from,
                const PdfFilePtr &twin, const QString &doing)
{
    guarded(doing, [&] {
        output.changed = true;
        output.prepared = false;
        if (from == self) {
            appendOwnPage(output, source.object);
            return;
        }
        PdfFilePtr copier = from;
        QPDFObjectHandle object = source.object;
        if (twin && !twin->changed && !from->changed) {
            // The same file opened twice: the page is copied through the
            // first opening's objects, so that copies share their
            // contents, as they do when qpdf is given one file twice. It
            // stays a page of its own opening, with annotations, fields
            // and links of its own.
            const std::vector<QPDFObjectHandle> &pages = allPages(*twin);
            if (source.index >= 0 && size_t(source.index) < pages.size()) {
                object = pages[size_t(source.index)];
                copier = twin;
            }
        }
        appendForeignPage(output, from, copier, object, source.object.getObjGen(), source.index);
    });
}

} // namespace PdfSharp::Engine
