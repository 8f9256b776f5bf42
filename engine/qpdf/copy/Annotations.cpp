#include "engine/qpdf/copy/Annotations.h"

#include "engine/qpdf/Limits.h"

#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PageTree.h"
#include "engine/qpdf/source/PdfFile.h"

#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFMatrix.hh>

#include <QDir>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace PdfSharp::Engine {

namespace {

std::vector<QPDFObjectHandle> itemsOf(QPDFObjectHandle array)
{
    return array.isArray() ? array.getArrayAsVector() : std::vector<QPDFObjectHandle>();
}

// qpdf makes a field's copy share the field's /Kids array and then fills that
// array with the copy's own kids, so a second copy of a field takes the kids
// of the first. Every node of a new field gets an array of its own here,
// holding only the kids that lead to a widget in live: widgets of pages the
// output does not hold are left out. Returns whether node leads to one.
bool keepLiveKids(QPDFObjectHandle node, const std::set<QPDFObjGen> &live, std::set<QPDFObjGen> &seen, int depth)
{
    if (!node.isDictionary() || depth > MaxFieldDepth || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
        return false;
    bool reached = node.isIndirect() && live.count(node.getObjGen()) != 0;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
        std::vector<QPDFObjectHandle> kept;
        for (QPDFObjectHandle kid : kids.aitems()) {
            if (keepLiveKids(kid, live, seen, depth + 1))
                kept.push_back(kid);
        }
        reached = reached || !kept.empty();
        node.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
    }
    return reached;
}

// The /Kids of a field tree as they are, to be put back once qpdf has made
// its copies (which write their own kids into the arrays they share with the
// tree they were made from).
class KidsSnapshot
{
public:
    void take(QPDFObjectHandle top)
    {
        std::vector<QPDFObjectHandle> queue{top};
        while (!queue.empty()) {
            QPDFObjectHandle node = queue.back();
            queue.pop_back();
            if (!node.isDictionary() || !node.isIndirect() || !m_seen.insert(node.getObjGen()).second)
                continue;
            std::vector<QPDFObjectHandle> kids = itemsOf(node.getKey("/Kids"));
            if (kids.empty())
                continue;
            queue.insert(queue.end(), kids.begin(), kids.end());
            m_kids.emplace_back(node, std::move(kids));
        }
    }
    void restore()
    {
        for (auto &[node, kids] : m_kids)
            node.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    }

private:
    std::set<QPDFObjGen> m_seen;
    std::vector<std::pair<QPDFObjectHandle, std::vector<QPDFObjectHandle>>> m_kids;
};

// The keys by which annot refers to other annotations: a markup's popup and
// the popup's parent, a reply's original.
std::vector<const char *> referringKeys(QPDFObjectHandle annot)
{
    std::vector<const char *> keys;
    QPDFObjectHandle subtype = annot.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Link") || subtype.isNameAndEquals("/Widget"))
        return keys;
    for (const char *key : {"/Popup", "/IRT"}) {
        if (annot.hasKey(key))
            keys.push_back(key);
    }
    if (subtype.isNameAndEquals("/Popup") && annot.hasKey("/Parent"))
        keys.push_back("/Parent");
    return keys;
}

// Points those references of the new copies news of olds (annotations of
// another file) at the new copies.
void relinkAnnotations(QPDF &output, const std::vector<QPDFObjectHandle> &olds,
                       const std::vector<QPDFObjectHandle> &news)
{
    std::vector<std::pair<QPDFObjectHandle, std::vector<const char *>>> referring;
    for (QPDFObjectHandle annot : news) {
        std::vector<const char *> keys = referringKeys(annot);
        if (!keys.empty())
            referring.emplace_back(annot, std::move(keys));
    }
    if (referring.empty())
        return;
    std::map<QPDFObjGen, QPDFObjectHandle> newFor;
    for (size_t i = 0; i < news.size(); ++i) {
        if (olds[i].isIndirect()) {
            newFor.emplace(output.copyForeignObject(olds[i]).getObjGen(), news[i]);
        }
    }
    for (auto &[annot, keys] : referring) {
        for (const char *key : keys) {
            QPDFObjectHandle to = annot.getKey(key);
            if (!to.isIndirect())
                continue;
            if (auto found = newFor.find(to.getObjGen()); found != newFor.end())
                annot.replaceKey(key, found->second);
        }
    }
}

// Follows the /Parent chain up from field: throws when it is nested deeper
// than MaxFieldDepth, or when a "field" on it is part of the document's page
// tree or catalog.
void checkFieldChain(QPDFObjectHandle field)
{
    std::set<QPDFObjGen> seen;
    int depth = 0;
    for (; field.isDictionary(); field = field.getKey("/Parent")) {
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
            break;
        if (++depth > MaxFieldDepth + 1)
            throw std::runtime_error(
                QStringLiteral("its form fields are nested more than %1 levels deep").arg(MaxFieldDepth).toStdString());
        QPDFObjectHandle type = field.getKey("/Type");
        if (depth > 1
            && (type.isNameAndEquals("/Pages") || type.isNameAndEquals("/Page") || type.isNameAndEquals("/Catalog")))
            throw std::runtime_error("a form field of it is part of the page tree");
    }
}

// Throws when an annotation of page belongs to a field that checkFieldChain
// refuses, whether found through the annotation's own /Parent or through the
// field qpdf's form analysis found it under (the form's /Fields may reach it
// along another path): qpdf fails half-way through rebuilding such fields
// and leaves broken objects behind (its destructor then crashed). The page's
// annotations are then copied as they are.
void checkFieldDepth(QPDFObjectHandle page, QPDFAcroFormDocumentHelper &forms)
{
    for (QPDFObjectHandle annotation : itemsOf(page.getKey("/Annots"))) {
        checkFieldChain(annotation);
        if (annotation.isDictionary() && annotation.getKey("/Subtype").isNameAndEquals("/Widget"))
            checkFieldChain(forms.getFieldForAnnotation(annotation).getObjectHandle());
    }
}

// The annotations of a page, and which of them qpdf is to rebuild. Only
// widgets need it, for their fields; the rest keep the copies the page got
// when it was added (a manual's tens of thousands of links would otherwise
// be copied twice).
struct PageAnnotations
{
    std::vector<QPDFObjectHandle> originals; // the dictionaries, in order
    std::vector<QPDFObjectHandle> kept;      // per original: its copy, or uninitialised when rebuilt
};

PageAnnotations annotationsOf(const OutputImports &imports, PageOrigin &origin)
{
    PageAnnotations page;
    const std::vector<QPDFObjectHandle> originals = itemsOf(origin.original.getKey("/Annots"));
    std::vector<QPDFObjectHandle> copies = itemsOf(origin.copy.getKey("/Annots"));
    const bool keepCopies = copies.size() == originals.size();
    for (size_t i = 0; i < originals.size(); ++i) {
        QPDFObjectHandle annot = originals[i];
        // As importAnnotations, which left pages out.
        if (!annot.isDictionary() || annot.isPageObject() || annot.isPagesObject())
            continue;
        page.originals.push_back(annot);
        // A plain link may still be the source's own, through a placeholder.
        const bool rebuilt = !keepCopies || annot.getKey("/Subtype").isNameAndEquals("/Widget")
            || !(copies[i].isDictionary() || imports.isPlaceholder(copies[i]));
        page.kept.push_back(rebuilt ? QPDFObjectHandle() : copies[i]);
    }
    return page;
}

// What widgets refer to besides their fields and pages, with the form's
// default resources: what qpdf copies with the fields it rebuilds (it copies
// no page, and its field copies are rebuilt).
std::vector<QPDFObjectHandle> usedByFields(QPDF &qpdf, const std::vector<QPDFObjectHandle> &widgets)
{
    std::vector<QPDFObjectHandle> used{qpdf.getRoot().getKey("/AcroForm").getKey("/DR")};
    for (QPDFObjectHandle widget : widgets) {
        for (auto &[key, value] : widget.getDictAsMap()) {
            if (key != "/Parent" && key != "/P")
                used.push_back(value);
        }
    }
    return used;
}

// The source's other references to what qpdf copied for the fields it
// rebuilt (a page's fonts, an XObject the page draws too) lead to qpdf's
// copies, so that each is written once. Only copies that the rebuilt widgets
// or the output's form use count: qpdf also makes copies that it then
// replaces (of appearance streams it changes), which nothing is to reach.
void shareFormResources(PdfFile &output, PdfFile &copier, const std::vector<QPDFObjectHandle> &olds,
                        const std::vector<QPDFObjectHandle> &news)
{
    std::set<QPDFObjGen> live;
    forEachReached(usedByFields(*output.qpdf, news), [&](QPDFObjectHandle copy) { live.insert(copy.getObjGen()); });
    OutputImports &imports = importsOf(output);
    SourceObjects &objects = imports.of(copier);
    forEachReached(usedByFields(*copier.qpdf, olds), [&](QPDFObjectHandle original) {
        QPDFObjectHandle copy = output.qpdf->copyForeignObject(original);
        if (live.count(copy.getObjGen()) != 0)
            imports.replacedBy(objects, original, copy);
    });
}

// The fields above the widgets qpdf rebuilt (news, copies of olds) have
// their actions noted, as the widgets' own are: qpdf's copies of actions go
// to no page. A copy's /Parent is the copy of the original's.
void recordFieldActions(PdfFile &output, SourceId source, PdfFile &copier, const std::vector<QPDFObjectHandle> &olds,
                        const std::vector<QPDFObjectHandle> &news)
{
    OutputImports &imports = importsOf(output);
    SourceObjects &objects = imports.of(copier);
    std::set<QPDFObjGen> seen;
    for (size_t i = 0; i < olds.size(); ++i) {
        QPDFObjectHandle widget = olds[i];
        if (!widget.getKey("/Subtype").isNameAndEquals("/Widget"))
            continue;
        QPDFObjectHandle original = widget.getKey("/Parent");
        QPDFObjectHandle copy = QPDFObjectHandle(news[i]).getKey("/Parent");
        for (int depth = 0; depth < MaxFieldDepth; ++depth) {
            if (!original.isDictionary() || !copy.isDictionary() || !copy.isIndirect()
                || !seen.insert(copy.getObjGen()).second)
                break;
            if (original.hasKey("/A") || original.hasKey("/AA"))
                output.links.recordActions(copy, original, source, destinationsOf(copier), imports, objects);
            original = original.getKey("/Parent");
            copy = copy.getKey("/Parent");
        }
    }
}

// Whether annot, a widget of copier, is not in its form's field tree while
// a field there has its name: qpdf makes such a widget a field of its own,
// which in the output would give two fields one name. It stays a widget
// outside the form, as it was.
bool strayNamesake(PdfFile &copier, QPDFObjectHandle annot)
{
    if (!annot.isIndirect() || annot.hasKey("/Parent") || !annot.getKey("/T").isString())
        return false;
    QPDFFormFieldObjectHelper field = copier.forms().getFieldForAnnotation(annot);
    if (!field.getObjectHandle().isIndirect() || field.getObjectHandle().getObjGen() != annot.getObjGen())
        return false;
    const std::set<QPDFObjGen> named = copier.forms().getFieldsWithQualifiedName(field.getFullyQualifiedName());
    return !named.empty() && named.count(annot.getObjGen()) == 0;
}

// Gives the pages of group (pages of one source) annotations and fields of
// their own, in one pass so that a field spread over several of them stays
// one field.
void copyGroup(PdfFile &output, const std::vector<PageOrigin *> &group)
{
    PdfFile &copier = *group.front()->copier;
    FieldWork work({&output, &copier});
    // Before anything asks qpdf about the source's fields.
    for (const PageOrigin *origin : group)
        checkFieldDepth(origin->original, copier.forms());
    OutputImports &imports = importsOf(output);
    std::vector<PageAnnotations> pages;
    std::vector<QPDFObjectHandle> olds; // those qpdf rebuilds, of every page in turn
    for (PageOrigin *origin : group) {
        pages.push_back(annotationsOf(imports, *origin));
        const PageAnnotations &page = pages.back();
        for (size_t i = 0; i < page.originals.size(); ++i) {
            if (!page.kept[i].isInitialized())
                olds.push_back(page.originals[i]);
        }
    }

    // The field trees qpdf starts from: the output's copies of the source's.
    KidsSnapshot snapshot;
    for (QPDFObjectHandle annot : olds) {
        if (!annot.getKey("/Subtype").isNameAndEquals("/Widget"))
            continue;
        QPDFObjectHandle top = copier.forms().getFieldForAnnotation(annot).getTopLevelField().getObjectHandle();
        if (top.isDictionary() && top.isIndirect())
            snapshot.take(output.qpdf->copyForeignObject(top));
    }
    std::vector<QPDFObjectHandle> news;
    std::vector<QPDFObjectHandle> newFields;
    std::set<QPDFObjGen> oldFields;
    if (!olds.empty()) {
        output.forms().transformAnnotations(QPDFObjectHandle::newArray(olds), news, newFields, oldFields, QPDFMatrix(),
                                            copier.qpdf.get(), &copier.forms());
        shareFormResources(output, copier, olds, news);
    }
    snapshot.restore();
    if (news.size() != olds.size())
        throw std::runtime_error("qpdf left out some of the annotations");

    std::vector<QPDFObjectHandle> fields;
    if (!newFields.empty()) {
        std::set<QPDFObjGen> live;
        for (QPDFObjectHandle annot : news)
            live.insert(annot.getObjGen());
        std::set<QPDFObjGen> strays;
        for (size_t i = 0; i < olds.size(); ++i) {
            if (strayNamesake(copier, olds[i]))
                strays.insert(news[i].getObjGen());
        }
        for (QPDFObjectHandle field : newFields) {
            if (strays.count(field.getObjGen()) != 0)
                continue;
            std::set<QPDFObjGen> seen;
            if (keepLiveKids(field, live, seen, 0))
                fields.push_back(field);
        }
    }
    // The copies qpdf made refer to each other as it copied them.
    relinkAnnotations(*output.qpdf, olds, news);

    SourceObjects &objects = imports.of(copier);
    size_t next = 0;
    for (size_t k = 0; k < group.size(); ++k) {
        PageOrigin &origin = *group[k];
        const PageAnnotations &page = pages[k];
        std::vector<QPDFObjectHandle> newSlice;
        for (size_t i = 0; i < page.kept.size(); ++i) {
            if (page.kept[i].isInitialized()) {
                newSlice.push_back(page.kept[i]);
                continue;
            }
            QPDFObjectHandle rebuilt = news[next++];
            // References in the source to a first copy's widget (its
            // structure element's, say) lead to the rebuilt one.
            if (!origin.sharedAnnotations)
                imports.replaceCopy(objects, page.originals[i], rebuilt);
            newSlice.push_back(rebuilt);
        }
        for (QPDFObjectHandle annot : newSlice) {
            if (annot.isDictionary() && annot.hasKey("/P"))
                annot.replaceKey("/P", origin.copy);
        }
        if (newSlice.empty())
            origin.copy.removeKey("/Annots");
        else
            origin.copy.replaceKey("/Annots", QPDFObjectHandle::newArray(newSlice));
        output.links.recordPage(origin.copy, page.originals, newSlice, origin.source, destinationsOf(copier), imports,
                                objects);
    }
    recordFieldActions(output, group.front()->source, copier, olds, news);
    if (!fields.empty())
        output.forms().addAndRenameFormFields(fields);
}

} // namespace

void finishCopiedAnnotations(PdfFile &output)
{
    // The pages of one source copied through one file's objects, one round of
    // repeats at a time, in the order they first appear.
    std::vector<std::vector<PageOrigin *>> groups;
    std::map<std::tuple<SourceId, PdfFile *, int>, size_t> groupOf;
    for (PageOrigin &origin : output.origins) {
        if (origin.annotationsDone)
            continue;
        origin.annotationsDone = true;
        QPDFObjectHandle annots = origin.original.getKey("/Annots");
        if (!annots.isArray() || annots.getArrayNItems() == 0)
            continue;
        const auto key = std::make_tuple(origin.source, origin.copier, origin.round);
        auto [found, added] = groupOf.emplace(key, groups.size());
        if (added)
            groups.emplace_back();
        groups[found->second].push_back(&origin);
    }

    // After qpdf failed half-way through rebuilding a file's annotations, its
    // record of what it copied from that file is not to be trusted: asking it
    // again crashed it. Further pages of that file keep theirs as copied.
    std::set<const PdfFile *> failed;
    for (const std::vector<PageOrigin *> &group : groups) {
        try {
            if (failed.count(group.front()->copier) != 0)
                throw std::runtime_error("they could not be rebuilt for an earlier copy of its pages either");
            copyGroup(output, group);
        } catch (const std::exception &e) {
            failed.insert(group.front()->copier);
            // A second opening of a file reads the first one's objects.
            const PdfFile &source = *group.front()->copier;
            output.warnAbout(
                source.path,
                QStringLiteral("The annotations of its pages were copied as they are: %1").arg(describe(e)));
            for (PageOrigin *origin : group) {
                OutputImports &imports = importsOf(output);
                output.links.recordPage(origin->copy, itemsOf(origin->original.getKey("/Annots")),
                                        itemsOf(origin->copy.getKey("/Annots")), origin->source,
                                        destinationsOf(*origin->copier), imports, imports.of(*origin->copier));
            }
        }
    }
}

namespace {

// Whether annot, on page, may stay the source's own object (through a
// placeholder) until something changes it: most links of a manual keep their
// destinations, and tens of thousands of copies cost much memory. Only plain
// links qualify, whose /P (if any) is the page itself, whose action is their
// own and leads to no further ones, which have no other actions, and which
// have no part in the structure tree.
bool takenAsItIs(QPDFObjectHandle annot, QPDFObjectHandle page)
{
    QPDFObjectHandle action = annot.getKey("/A");
    if (!annot.isIndirect() || !annot.getKey("/Subtype").isNameAndEquals("/Link") || action.isIndirect())
        return false;
    // Further actions are given to the link anew (see LinkTable::recordPage).
    if (action.isDictionary() && action.hasKey("/Next"))
        return false;
    for (const char *key : {"/StructParent", "/Popup", "/IRT", "/Parent", "/AA"}) {
        if (annot.hasKey(key))
            return false;
    }
    QPDFObjectHandle parent = annot.getKey("/P");
    return parent.isNull() || (parent.isIndirect() && parent.getObjGen() == page.getObjGen());
}

// Tells, once for each source, that an annotation of it was left out.
void tellLeftOut(PdfFile &output, const PdfFile &source)
{
    const QString text = QStringLiteral("An annotation that is part of its page tree was left out");
    for (const auto &[path, told] : output.sourceWarnings) {
        if (path == source.path && told == text)
            return;
    }
    output.warnAbout(source.path, text);
}

} // namespace

void importAnnotations(PdfFile &output, SourceObjects &objects, PageOrigin &origin, bool first, bool withForms)
{
    OutputImports &imports = importsOf(output);
    // The page's own actions (on opening and closing it).
    if (origin.original.hasKey("/AA")) {
        output.links.recordActions(origin.copy, origin.original, origin.source, destinationsOf(*origin.copier), imports,
                                   objects);
    }
    QPDFObjectHandle annots = origin.original.getKey("/Annots");
    if (!annots.isArray()) {
        origin.copy.removeKey("/Annots");
        return;
    }
    // The copies made for this page: a markup and its popup name each other.
    std::map<QPDFObjGen, QPDFObjectHandle> made;
    const std::function<QPDFObjectHandle(QPDFObjectHandle, int)> copyOf = [&](QPDFObjectHandle annot, int depth) {
        if (annot.isIndirect()) {
            if (auto found = made.find(annot.getObjGen()); found != made.end())
                return found->second;
        }
        QPDFObjectHandle copy = output.qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (annot.isIndirect()) {
            made.emplace(annot.getObjGen(), copy);
            if (first)
                imports.replacedBy(objects, annot, copy);
        }
        const bool popup = annot.getKey("/Subtype").isNameAndEquals("/Popup");
        for (auto &[key, value] : annot.getDictAsMap()) {
            const bool related = key == "/Popup" || key == "/IRT" || (popup && key == "/Parent");
            if (key == "/P")
                copy.replaceKey(key, origin.copy);
            else if (related && value.isIndirect() && value.isDictionary() && depth < 8)
                copy.replaceKey(key, copyOf(value, depth + 1));
            else if (key == "/A")
                copy.replaceKey(key, imports.copyDeep(objects, value)); // links change their actions
            else
                copy.replaceKey(key, imports.convert(objects, value));
        }
        return copy;
    };
    std::vector<QPDFObjectHandle> originals;
    std::vector<QPDFObjectHandle> copies;
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        // A page or page tree node among the annotations is damage; it goes,
        // as qpdf's copy of a page leaves it out.
        const bool pageNode = annot.isPageObject() || annot.isPagesObject();
        if (pageNode)
            tellLeftOut(output, *origin.copier);
        if (!annot.isDictionary() || pageNode) {
            // The copies of a page with fields stay one to one with the
            // originals until finishCopiedAnnotations rebuilds its widgets.
            if (withForms)
                copies.push_back(pageNode ? QPDFObjectHandle::newNull() : imports.convert(objects, annot));
            continue;
        }
        originals.push_back(annot);
        if (!takenAsItIs(annot, origin.original)) {
            copies.push_back(copyOf(annot, 0));
        } else if (first) {
            copies.push_back(imports.reference(objects, annot)); // the original's /P leads to this copy
        } else {
            // A later copy of the page: the link written again from the
            // source, naming this copy.
            QPDFObjectHandle clone = imports.clone(objects, annot);
            if (annot.hasKey("/P"))
                imports.overrideEntry(clone, "/P", origin.copy);
            copies.push_back(clone);
        }
    }
    if (copies.empty())
        origin.copy.removeKey("/Annots");
    else
        origin.copy.replaceKey("/Annots", QPDFObjectHandle::newArray(copies));
    // Links of a page with fields are noted once its widgets are rebuilt.
    if (!withForms)
        output.links.recordPage(origin.copy, originals, copies, origin.source, destinationsOf(*origin.copier), imports,
                                objects);
}

void copyOwnAnnotations(PdfFile &file, QPDFObjectHandle duplicate, QPDFObjectHandle original)
{
    FieldWork work({&file});
    checkFieldDepth(original, file.forms());
    KidsSnapshot snapshot;
    for (QPDFObjectHandle annot : itemsOf(original.getKey("/Annots"))) {
        if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Widget"))
            continue;
        QPDFObjectHandle top = file.forms().getFieldForAnnotation(annot).getTopLevelField().getObjectHandle();
        if (top.isDictionary() && top.isIndirect())
            snapshot.take(top);
    }
    std::set<QPDFObjGen> added;
    file.forms().fixCopiedAnnotations(duplicate, original, file.forms(), &added);
    snapshot.restore();
    for (QPDFObjectHandle annot : itemsOf(duplicate.getKey("/Annots"))) {
        if (annot.hasKey("/P"))
            annot.replaceKey("/P", duplicate);
    }
    std::set<QPDFObjGen> live;
    for (QPDFObjectHandle annot : itemsOf(duplicate.getKey("/Annots")))
        live.insert(annot.getObjGen());
    for (const QPDFObjGen &og : added) {
        std::set<QPDFObjGen> visited;
        keepLiveKids(file.qpdf->getObject(og), live, visited, 0);
    }
}

} // namespace PdfSharp::Engine
