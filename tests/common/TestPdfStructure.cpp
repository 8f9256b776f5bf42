/*
 * Adds tag structure, layers and form resources to PDFs that already exist on disk, and reads the
 * same things back as plain facts that tests can compare. Each writer (addTags, addLayers,
 * addFormResources) opens the file, changes its objects through qpdf handles and ends by saving
 * over the same path. Each reader (tags, layers, form) opens the file anew and fills a facts
 * struct, so nothing but the file links the two sides. The tag and layer readers also cross-check
 * references in the file and collect mismatches as problem strings instead of throwing, which lets
 * a test inspect files damaged on purpose. Pages are named by the label drawn on them, so writers
 * add their own text after that label.
 */
#include "TestPdfStructure.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace TestPdf {

namespace {

// The returned object owns every handle taken from it and goes on reading from the file as objects
// are needed, so it has to outlive them. Warnings are silenced because some of the files are
// damaged on purpose; errors that qpdf cannot recover from still come out as exceptions.
std::unique_ptr<QPDF> open(const QString &path)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.toStdString().c_str());
    return pdf;
}

// Writes pdf over path, the file it was read from: first into memory, since
// qpdf reads its input while it writes, then over the file in place (Windows
// does not rename over a file that is still open).
void save(QPDF &pdf, const QString &path)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // A static /ID keeps the trailer's identifier from changing with each run, so the same input
    // gives the same bytes.
    writer.setStaticID(true);
    writer.write();
    // getBuffer() hands the buffer over to the caller, hence the unique_ptr. The whole output has
    // to be in it before the file is opened below, as Truncate destroys the source that pdf reads
    // from. Saving is therefore the last thing a writer does with its pdf. A short write counts as
    // a failure too.
    std::unique_ptr<Buffer> bytes(writer.getBuffer());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(bytes->getBuffer()), qint64(bytes->getSize()))
            != qint64(bytes->getSize()))
        throw std::runtime_error("cannot replace " + path.toStdString());
}

// pipeContents() decodes the page's content and joins the streams of a /Contents array, so callers
// see one text however the page stores it. Writing that text back with setContent() turns an array
// into a single stream.
std::string contentOf(QPDFObjectHandle page)
{
    Pl_Buffer buffer("page contents");
    QPDFPageObjectHelper(page).pipeContents(&buffer);
    std::unique_ptr<Buffer> bytes(buffer.getBuffer());
    return std::string(reinterpret_cast<const char *>(bytes->getBuffer()), bytes->getSize());
}

// Takes the first string shown with Tj: "(A1) Tj" gives "A1". Text added to a page must come after
// its label, or the added text becomes the label. The match ends at the first closing parenthesis,
// so a label should contain none. A page that shows no such string gives an empty label.
QString labelOf(QPDFObjectHandle page)
{
    static const QRegularExpression text(QStringLiteral("\\(([^)]*)\\)\\s*Tj"));
    const auto match = text.match(QString::fromStdString(contentOf(page)));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The name without its slash, so "/P" gives "P". A value that is not a name gives "?", which keeps
// a missing /S or /BaseFont visible in the results.
QString nameText(QPDFObjectHandle name)
{
    return name.isName() ? QString::fromStdString(name.getName().substr(1)) : QStringLiteral("?");
}

// Puts a new stream in place of the whole /Contents instead of editing the old one, so another
// page that refers to the old stream keeps its content.
void setContent(QPDF &pdf, QPDFObjectHandle page, const std::string &content)
{
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
}

// The annotation is an object of its own because two places must refer to the very same one: the
// page's /Annots and the /OBJR of a structure element. tags() compares them by identity. A page
// without an /Annots array gets one first.
QPDFObjectHandle annotationOn(QPDF &pdf, QPDFObjectHandle page)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    QPDFObjectHandle annot = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [300 300 400 320] /Border [0 0 0] "
                                "/A << /S /URI /URI (https://example.org/) >> >>"));
    annots.appendItem(annot);
    return annot;
}

} // namespace

// The steps build on one another: page content is wrapped in marked sequences, the elements are
// made and note which page, number or annotation they hold, and the parent tree is written from
// those notes. The page and annotation numbers in options.tags index into this file's pages; one
// out of range makes at() throw.
void addTags(const QString &path, const TagOptions &options)
{
    auto pdf = open(path);
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    for (QPDFObjectHandle page : pages) {
        const std::string label = contentOf(page);
        std::string content;
        // The first sequence wraps the page's old content, so the label is still the first text on
        // the page. Each further one draws an "x" on a line of its own: number 2 lands at height
        // 200 + 20 * 2 = 240. Numbers start again from 0 on every page.
        for (int m = 0; m < options.mcidsPerPage; ++m) {
            content += "/P <</MCID " + std::to_string(m) + ">> BDC\n";
            content += m == 0 ? label : "BT /F1 10 Tf 36 " + std::to_string(200 + 20 * m) + " Td (x) Tj ET\n";
            content += "EMC\n";
        }
        setContent(*pdf, page, content);
    }

    // Made before any element, because the top-level elements name it as their /P.
    QPDFObjectHandle root = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
    // The parent tree's entries: one array per page, one element per annotation.
    std::map<long long, std::map<int, QPDFObjectHandle>> pageEntries;
    std::map<long long, QPDFObjectHandle> annotationEntries;
    // Pages use their index as parent tree key, so keys for annotations and forms start after
    // them: with 3 pages, the pages have 0 to 2 and the first annotation gets 3. The counter is
    // written at the end as /ParentTreeNextKey, so every new key must be drawn from it.
    long long nextKey = static_cast<long long>(pages.size());
    std::vector<QPDFObjectHandle> all;

    // Builds an element and, through itself, all elements below it. The element exists as an
    // indirect object before its kids are made, since each kid needs it as its /P.
    std::function<QPDFObjectHandle(const Tag &, QPDFObjectHandle)> make = [&](const Tag &tag, QPDFObjectHandle parent) {
        QPDFObjectHandle element = pdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
        all.push_back(element);
        element.replaceKey("/Type", QPDFObjectHandle::newName("/StructElem"));
        element.replaceKey("/S", QPDFObjectHandle::newName("/" + tag.type.toStdString()));
        // With WrongParents the element has no /P at all. tags() then finds that the missing value
        // is not the parent it came from and reports the element.
        if (options.damage != TagDamage::WrongParents)
            element.replaceKey("/P", parent);
        if (!tag.id.isEmpty())
            element.replaceKey("/ID", QPDFObjectHandle::newString(tag.id.toStdString()));
        if (!tag.className.isEmpty())
            element.replaceKey("/C", QPDFObjectHandle::newName("/" + tag.className.toStdString()));
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        // The page of the first content entry becomes the element's /Pg, and numbers on that page
        // can stand in /K as bare integers. Content on another page needs an /MCR dictionary
        // naming its page. So the content (0,0), (0,1), (1,0) gives /Pg page 0 and the kids 0, 1
        // and an /MCR for page 1.
        int ownPage = tag.content.isEmpty() ? -1 : tag.content.first().first;
        if (ownPage >= 0)
            element.replaceKey("/Pg", pages.at(size_t(ownPage)));
        for (const auto &[page, mcid] : tag.content) {
            if (page == ownPage) {
                kids.appendItem(QPDFObjectHandle::newInteger(mcid));
            } else {
                QPDFObjectHandle reference = QPDFObjectHandle::parse("<< /Type /MCR >>");
                reference.replaceKey("/Pg", pages.at(size_t(page)));
                reference.replaceKey("/MCID", QPDFObjectHandle::newInteger(mcid));
                kids.appendItem(reference);
            }
            // Noted here for the parent tree, which leads the other way, from page and number to
            // element. When two elements claim the same number on a page, the later one takes the
            // entry.
            pageEntries[page][mcid] = element;
        }
        for (int page : tag.annotations) {
            QPDFObjectHandle annot = annotationOn(*pdf, pages.at(size_t(page)));
            // An annotation has a key to itself under /StructParent, and its parent tree entry is
            // the element directly. A page's /StructParents instead leads to an array with one
            // place per number.
            const long long key = nextKey++;
            annot.replaceKey("/StructParent", QPDFObjectHandle::newInteger(key));
            QPDFObjectHandle reference = QPDFObjectHandle::parse("<< /Type /OBJR >>");
            reference.replaceKey("/Obj", annot);
            reference.replaceKey("/Pg", pages.at(size_t(page)));
            kids.appendItem(reference);
            annotationEntries[key] = element;
        }
        // Child elements follow the element's own content and annotations in /K, whatever order
        // the tag was meant to be read in.
        for (const Tag &kid : tag.kids)
            kids.appendItem(make(kid, element));
        element.replaceKey("/K", kids);
        return element;
    };
    QPDFObjectHandle top = QPDFObjectHandle::newArray();
    for (const Tag &tag : options.tags)
        top.appendItem(make(tag, root));
    root.replaceKey("/K", top);
    // Draws a form XObject on the first page and gives it the parent tree key. The resources are
    // copied before the form is entered in them, so when the page had no /XObject dictionary the
    // form's copy does not list the form itself.
    const auto drawForm = [&](const std::string &content, long long key) {
        QPDFObjectHandle form = QPDFObjectHandle::newStream(pdf.get(), content);
        form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
        form.getDict().replaceKey("/StructParents", QPDFObjectHandle::newInteger(key));
        QPDFObjectHandle page = pages.front();
        QPDFObjectHandle resources = page.getKey("/Resources");
        form.getDict().replaceKey("/Resources", resources.shallowCopy());
        if (!resources.getKey("/XObject").isDictionary())
            resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        // The name counts the XObjects already there: the first form on a page without any is
        // /Fx0, the next /Fx1.
        const std::string name = "/Fx" + std::to_string(resources.getKey("/XObject").getKeys().size());
        resources.getKey("/XObject").replaceKey(name, form);
        setContent(*pdf, page, contentOf(page) + name + " Do\n");
        return form;
    };
    std::map<long long, QPDFObjectHandle> formEntries;
    // Needs at least one top-level tag, since the figure is hung below the first of them. That
    // element's /K can be appended to because make() stores an array there even when it has no
    // kids.
    if (options.figureInXObject && top.getArrayNItems() > 0) {
        const long long key = nextKey++;
        QPDFObjectHandle form = drawForm("/Figure <</MCID 0>> BDC BT /F1 10 Tf 36 500 Td (fig) Tj ET EMC\n", key);
        QPDFObjectHandle parent = top.getArrayItem(0);
        QPDFObjectHandle figure =
            pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructElem /S /Figure >>"));
        figure.replaceKey("/P", parent);
        QPDFObjectHandle reference = QPDFObjectHandle::parse("<< /Type /MCR /MCID 0 >>");
        reference.replaceKey("/Pg", pages.front());
        // /Stm says that number 0 is counted inside the form's own stream. Without it the
        // reference would mean number 0 of the page, which is a different piece of content.
        reference.replaceKey("/Stm", form);
        figure.replaceKey("/K", QPDFObjectHandle::newArray({reference}));
        parent.getKey("/K").appendItem(figure);
        // A form has /StructParents like a page, so its entry is an array indexed by number, here
        // with the figure at 0.
        formEntries[key] = pdf->makeIndirectObject(QPDFObjectHandle::newArray({figure}));
    }
    // The form claims key 2, which is the index of the third page, hence the need for more than
    // two pages. It holds no marked content, so tags() reports its key as not resolving even when
    // the third page has an entry under it.
    if (options.strayXObjectKey && pages.size() > 2)
        drawForm("BT /F1 10 Tf 36 480 Td (stray) Tj ET\n", 2);
    // The first element becomes its own kid, so a reader that follows /K without remembering where
    // it has been would never finish.
    if (options.damage == TagDamage::Loop && top.getArrayNItems() > 0) {
        QPDFObjectHandle first = top.getArrayItem(0);
        first.getKey("/K").appendItem(first);
    }

    QPDFObjectHandle nums = QPDFObjectHandle::newArray();
    for (size_t p = 0; p < pages.size(); ++p) {
        // A page whose content no tag claims gets neither a /StructParents key nor an entry, even
        // though its content holds marked sequences. tags() reports such a page.
        const auto found = pageEntries.find((long long)p);
        if (found == pageEntries.end())
            continue;
        pages[p].replaceKey("/StructParents", QPDFObjectHandle::newInteger((long long)p));
        QPDFObjectHandle entry = QPDFObjectHandle::newArray();
        // The array must reach the highest number in use, as a number is its position there.
        // Numbers that no element claims become null: elements at 0 and 2 give three places with
        // null in the middle.
        const int size = found->second.rbegin()->first + 1;
        for (int m = 0; m < size; ++m)
            entry.appendItem(found->second.count(m) ? found->second[m] : QPDFObjectHandle::newNull());
        nums.appendItem(QPDFObjectHandle::newInteger((long long)p));
        // ParentTreeNowhere keeps the keys but makes them lead to values that are no elements: an
        // integer for pages here and a string for annotations below. The entries of forms stay as
        // they are.
        nums.appendItem(options.damage == TagDamage::ParentTreeNowhere ? QPDFObjectHandle::newInteger(7)
                                                                       : pdf->makeIndirectObject(entry));
    }
    for (auto &[key, entry] : formEntries) {
        nums.appendItem(QPDFObjectHandle::newInteger(key));
        nums.appendItem(entry);
    }
    for (auto &[key, element] : annotationEntries) {
        nums.appendItem(QPDFObjectHandle::newInteger(key));
        nums.appendItem(options.damage == TagDamage::ParentTreeNowhere ? QPDFObjectHandle::newString("x") : element);
    }
    // With ParentTreeMissing the keys on pages and annotations remain, but there is no tree to
    // look them up in.
    if (options.damage != TagDamage::ParentTreeMissing) {
        QPDFObjectHandle parentTree = pdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
        parentTree.replaceKey("/Nums", nums);
        root.replaceKey("/ParentTree", parentTree);
    }
    root.replaceKey("/ParentTreeNextKey", QPDFObjectHandle::newInteger(nextKey));
    if (!options.roleMap.isEmpty()) {
        QPDFObjectHandle roles = QPDFObjectHandle::newDictionary();
        for (auto it = options.roleMap.begin(); it != options.roleMap.end(); ++it)
            roles.replaceKey("/" + it.key().toStdString(), QPDFObjectHandle::newName("/" + it.value().toStdString()));
        root.replaceKey("/RoleMap", roles);
    }
    if (!options.classMap.isEmpty()) {
        // Each class gets layout attributes with just a /Placement, which is the value tags()
        // prints after the class name.
        QPDFObjectHandle classes = QPDFObjectHandle::newDictionary();
        for (auto it = options.classMap.begin(); it != options.classMap.end(); ++it) {
            QPDFObjectHandle attributes = QPDFObjectHandle::parse("<< /O /Layout >>");
            attributes.replaceKey("/Placement", QPDFObjectHandle::newName("/" + it.value().toStdString()));
            classes.replaceKey("/" + it.key().toStdString(), attributes);
        }
        root.replaceKey("/ClassMap", classes);
    }
    // The map sorts the IDs by their bytes, the order a name tree needs for lookups. Elements come
    // in the order they were made, a parent before its kids, so of two with the same ID the later
    // one is listed.
    std::map<std::string, QPDFObjectHandle> ids;
    for (QPDFObjectHandle element : all) {
        if (element.getKey("/ID").isString())
            ids[element.getKey("/ID").getStringValue()] = element;
    }
    if (!ids.empty()) {
        QPDFObjectHandle names = QPDFObjectHandle::newArray();
        for (auto &[id, element] : ids) {
            names.appendItem(QPDFObjectHandle::newString(id));
            names.appendItem(element);
        }
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Names", names);
        root.replaceKey("/IDTree", pdf->makeIndirectObject(tree));
    }
    QPDFObjectHandle catalog = pdf->getRoot();
    catalog.replaceKey("/StructTreeRoot", root);
    catalog.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
    if (!options.language.isEmpty())
        catalog.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(options.language.toStdString()));
    // Replaces any /ViewerPreferences the catalog had, and stores them as an indirect object, so a
    // reader has to follow a reference to get at the flag.
    if (options.displayDocTitle)
        catalog.replaceKey("/ViewerPreferences",
                           pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /DisplayDocTitle true >>")));
    save(*pdf, path);
}

// Works in two passes. The walk down from the root records what each element says it holds; then
// each page, form and annotation is looked up in the parent tree and compared with that record. A
// reference therefore counts as sound only when both directions agree.
TagFacts tags(const QString &path)
{
    TagFacts facts;
    auto pdf = open(path);
    QPDFObjectHandle catalog = pdf->getRoot();
    // Testing isBool() first means that a missing /MarkInfo or a value of another type simply
    // reads as not marked.
    facts.marked = catalog.getKey("/MarkInfo").getKey("/Marked").isBool()
        && catalog.getKey("/MarkInfo").getKey("/Marked").getBoolValue();
    if (catalog.getKey("/Lang").isString())
        facts.language = QString::fromStdString(catalog.getKey("/Lang").getUTF8Value());
    QPDFObjectHandle title = catalog.getKey("/ViewerPreferences").getKey("/DisplayDocTitle");
    facts.displayDocTitle = title.isBool() && title.getBoolValue();
    QPDFObjectHandle root = catalog.getKey("/StructTreeRoot");
    // Language, title flag and marking are catalog entries and are reported even for a file
    // without a structure tree; the checks below need the tree.
    if (!root.isDictionary())
        return facts;
    facts.hasTree = true;

    std::map<QPDFObjGen, QString> labels;
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    for (QPDFObjectHandle page : pages)
        labels[page.getObjGen()] = labelOf(page);
    // A page that is missing, a direct object, or not in the page tree any more gives "nowhere",
    // so an element that points at a removed page shows up in the outline.
    const auto pageLabel = [&](QPDFObjectHandle page) {
        auto found = page.isIndirect() ? labels.find(page.getObjGen()) : labels.end();
        return found == labels.end() ? QStringLiteral("nowhere") : found->second;
    };

    // What each element holds: (page, mcid) and annotations.
    std::set<std::pair<QPDFObjGen, std::pair<QPDFObjGen, long long>>> holds; // element, page, mcid
    // These two sets are filled by the walk and only read by the checks after it, so the walk must
    // be complete before the pages are examined.
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> holdsObject;                 // element, annotation
    std::set<QPDFObjGen> seen;
    // Adds one outline line per element and then descends. Indirect elements are remembered in
    // seen, which ends loops and reports an element that two parents share. Direct ones have no
    // object number to remember, so the depth limit of 50 bounds them.
    std::function<void(QPDFObjectHandle, QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle element,
                                                                            QPDFObjectHandle parent, int depth) {
        if (!element.isDictionary() || depth > 50)
            return;
        if (element.isIndirect() && !seen.insert(element.getObjGen()).second) {
            facts.problems.append(QStringLiteral("element reached twice"));
            return;
        }
        if (!element.getKey("/P").isSameObjectAs(parent))
            facts.problems.append(QStringLiteral("%1 names the wrong parent").arg(nameText(element.getKey("/S"))));
        QString line = QString(depth * 2, QLatin1Char(' ')) + nameText(element.getKey("/S"));
        QPDFObjectHandle ownPage = element.getKey("/Pg");
        QPDFObjectHandle k = element.getKey("/K");
        // /K may be an array, a single kid or missing; all three become a list here.
        std::vector<QPDFObjectHandle> kids = k.isArray() ? k.getArrayAsVector()
            : k.isNull()                                 ? std::vector<QPDFObjectHandle>()
                                                         : std::vector<QPDFObjectHandle>{k};
        // Child elements are put aside until this element's line is complete. Descending at once
        // would place their lines above their parent's.
        std::vector<QPDFObjectHandle> children;
        for (QPDFObjectHandle kid : kids) {
            if (kid.isInteger()) {
                // Marked content is written as label and number, so number 0 on the page labelled
                // A1 appears as " A1:0". Content inside a form gets an "x" before the number, as
                // in " A1:x0", and an annotation appears as " @A1".
                line += QStringLiteral(" %1:%2").arg(pageLabel(ownPage)).arg(kid.getIntValue());
                holds.insert({element.getObjGen(), {ownPage.getObjGen(), kid.getIntValue()}});
            } else if (kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/MCR")) {
                QPDFObjectHandle stream = kid.getKey("/Stm");
                line += QStringLiteral(" %1:%2%3")
                            .arg(pageLabel(kid.getKey("/Pg")), stream.isStream() ? QStringLiteral("x") : QString())
                            .arg(kid.getKey("/MCID").getIntValue());
                // When /Stm is there, the number is recorded under the form and not the page,
                // since both count from 0 and would otherwise be confused.
                holds.insert({element.getObjGen(),
                              {(stream.isStream() ? stream : kid.getKey("/Pg")).getObjGen(),
                               kid.getKey("/MCID").getIntValue()}});
            } else if (kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/OBJR")) {
                QPDFObjectHandle annot = kid.getKey("/Obj");
                QPDFObjectHandle page = kid.getKey("/Pg");
                // The annotation must be in the /Annots of the very page the reference names. One
                // left behind after its page dropped it, or paired with another page, becomes a
                // problem.
                bool onPage = false;
                if (page.getKey("/Annots").isArray()) {
                    for (QPDFObjectHandle a : page.getKey("/Annots").aitems())
                        onPage = onPage || a.isSameObjectAs(annot);
                }
                if (!onPage)
                    facts.problems.append(QStringLiteral("an object reference leads to no annotation of its page"));
                line += QStringLiteral(" @%1").arg(pageLabel(page));
                holdsObject.insert({element.getObjGen(), annot.getObjGen()});
            } else if (kid.isDictionary()) {
                children.push_back(kid);
            }
        }
        // The rest of the line follows in a fixed order: ID, class, language. A nested paragraph
        // may read "  P A1:0 #p1 .Body lang=en", with two spaces for each level.
        if (element.getKey("/ID").isString())
            line += QStringLiteral(" #") + QString::fromStdString(element.getKey("/ID").getStringValue());
        if (element.getKey("/C").isName())
            line += QStringLiteral(" .") + nameText(element.getKey("/C"));
        if (element.getKey("/Lang").isString())
            line += QStringLiteral(" lang=") + QString::fromStdString(element.getKey("/Lang").getUTF8Value());
        facts.outline.append(line);
        for (QPDFObjectHandle child : children)
            walk(child, element, depth + 1);
    };
    QPDFObjectHandle top = root.getKey("/K");
    for (QPDFObjectHandle element : top.isArray() ? top.getArrayAsVector() : std::vector<QPDFObjectHandle>{top})
        walk(element, root, 0);

    std::map<long long, QPDFObjectHandle> entries;
    QPDFObjectHandle parentTree = root.getKey("/ParentTree");
    if (parentTree.isDictionary()) {
        // The helper goes through the whole number tree, so entries are found whether they sit in
        // the root's /Nums or in kids below it.
        QPDFNumberTreeObjectHelper tree(parentTree, *pdf);
        for (auto [key, value] : tree)
            entries.emplace(key, value);
    } else {
        facts.problems.append(QStringLiteral("no parent tree"));
    }
    const long long nextKey =
        root.getKey("/ParentTreeNextKey").isInteger() ? root.getKey("/ParentTreeNextKey").getIntValue() : 0;
    // The map is sorted, so its last key is the highest. With keys 0 to 3 the next key must be at
    // least 4. A missing /ParentTreeNextKey counts as 0 and is reported as soon as there is any
    // entry.
    if (!entries.empty() && entries.rbegin()->first >= nextKey)
        facts.problems.append(
            QStringLiteral("/ParentTreeNextKey %1 is not beyond key %2").arg(nextKey).arg(entries.rbegin()->first));

    static const QRegularExpression marked(QStringLiteral("/MCID\\s+(\\d+)"));
    for (QPDFObjectHandle page : pages) {
        const QString label = labels[page.getObjGen()];
        // The numbers are found by searching the decoded content as text. A set is enough because
        // a number used twice still needs just one entry.
        std::set<long long> mcids;
        auto matches = marked.globalMatch(QString::fromStdString(contentOf(page)));
        while (matches.hasNext())
            mcids.insert(matches.next().captured(1).toLongLong());
        // A page without a key is fine as long as it has no marked content. One with a key must
        // find an array under it, even if none of its content is marked.
        QPDFObjectHandle key = page.getKey("/StructParents");
        if (!key.isInteger()) {
            if (!mcids.empty() && facts.hasTree)
                facts.problems.append(QStringLiteral("%1 has no /StructParents").arg(label));
        } else if (!entries.count(key.getIntValue()) || !entries[key.getIntValue()].isArray()) {
            facts.problems.append(
                QStringLiteral("%1: /StructParents %2 is not in the parent tree").arg(label).arg(key.getIntValue()));
        } else {
            QPDFObjectHandle entry = entries[key.getIntValue()];
            for (long long m : mcids) {
                // A number past the end of the array is treated like a null entry, so both give
                // "belongs to no element". An element that is found must also have listed this
                // page and number in its /K, or the two directions disagree.
                QPDFObjectHandle element =
                    m < entry.getArrayNItems() ? entry.getArrayItem(int(m)) : QPDFObjectHandle::newNull();
                if (!element.isDictionary())
                    facts.problems.append(QStringLiteral("%1:%2 belongs to no element").arg(label).arg(m));
                else if (!holds.count({element.getObjGen(), {page.getObjGen(), m}}))
                    facts.problems.append(QStringLiteral("%1:%2: its element does not hold it").arg(label).arg(m));
            }
        }
        QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
        if (xobjects.isDictionary()) {
            for (auto &[name, form] : xobjects.ditems()) {
                // Only form streams with an integer key are checked; images and plain forms
                // usually have none and are skipped.
                QPDFObjectHandle formKey =
                    form.isStream() ? form.getDict().getKey("/StructParents") : QPDFObjectHandle::newNull();
                if (!formKey.isInteger())
                    continue;
                Pl_Buffer buffer("form");
                form.pipeStreamData(&buffer, 0, qpdf_dl_generalized);
                std::unique_ptr<Buffer> bytes(buffer.getBuffer());
                std::vector<long long> formMcids;
                auto formMarks = marked.globalMatch(QString::fromLatin1(
                    reinterpret_cast<const char *>(bytes->getBuffer()), qsizetype(bytes->getSize())));
                while (formMarks.hasNext())
                    formMcids.push_back(formMarks.next().captured(1).toLongLong());
                // A form without marked content of its own has no use for a key.
                const auto found = entries.find(formKey.getIntValue());
                // Starts out false for a form without marked content, so a key on such a form is
                // always reported. In the loop below held is tested first, since found may be the
                // end iterator and must not be followed then.
                bool held = found != entries.end() && found->second.isArray() && !formMcids.empty();
                for (long long m : formMcids) {
                    QPDFObjectHandle element = held && m < found->second.getArrayNItems()
                        ? found->second.getArrayItem(int(m))
                        : QPDFObjectHandle::newNull();
                    held = held && element.isDictionary() && holds.count({element.getObjGen(), {form.getObjGen(), m}});
                }
                if (!held)
                    facts.problems.append(QStringLiteral("an XObject of %1 (/StructParents %2) does not resolve")
                                              .arg(label)
                                              .arg(formKey.getIntValue()));
            }
        }
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
            QPDFObjectHandle annotKey = annot.getKey("/StructParent");
            if (!annotKey.isInteger())
                continue;
            // The entry has to be the element itself, not an array, and the walk must have seen
            // that element refer to this annotation through an /OBJR.
            auto found = entries.find(annotKey.getIntValue());
            if (found == entries.end() || !found->second.isDictionary()
                || !holdsObject.count({found->second.getObjGen(), annot.getObjGen()}))
                facts.problems.append(QStringLiteral("an annotation of %1 (/StructParent %2) does not resolve")
                                          .arg(label)
                                          .arg(annotKey.getIntValue()));
        }
    }

    if (root.getKey("/RoleMap").isDictionary()) {
        for (auto &[name, role] : root.getKey("/RoleMap").ditems())
            facts.roleMap.append(QString::fromStdString(name.substr(1)) + QLatin1Char('=') + nameText(role));
    }
    if (root.getKey("/ClassMap").isDictionary()) {
        for (auto &[name, value] : root.getKey("/ClassMap").ditems())
            facts.classes.append(QString::fromStdString(name.substr(1)) + QLatin1Char('=')
                                 + nameText(value.getKey("/Placement")));
    }
    QPDFObjectHandle ids = root.getKey("/IDTree");
    if (ids.isDictionary() && ids.getKey("/Names").isArray()) {
        QPDFObjectHandle names = ids.getKey("/Names");
        // /Names alternates ID and element, so every second item is read and an odd one at the end
        // is ignored. Unlike the role and class lists, which are sorted below, the IDs keep the
        // file's order. IDs held in kids of the tree are not read.
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2)
            facts.ids.append(QString::fromStdString(names.getArrayItem(i).getStringValue()));
    }
    facts.roleMap.sort();
    facts.classes.sort();
    return facts;
}

// Makes each layer, puts its text or annotation on the wanted pages, and then writes the
// configuration that lists the layers. Any /OCProperties the file had are replaced.
void addLayers(const QString &path, const LayerOptions &options)
{
    auto pdf = open(path);
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    std::vector<QPDFObjectHandle> layers;
    QPDFObjectHandle off = QPDFObjectHandle::newArray();
    QPDFObjectHandle on = QPDFObjectHandle::newArray();
    QPDFObjectHandle locked = QPDFObjectHandle::newArray();
    for (size_t i = 0; i < options.layers.size(); ++i) {
        const Layer &wanted = options.layers[i];
        QPDFObjectHandle layer = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
        layer.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(wanted.name.toStdString()));
        layers.push_back(layer);
        // Only layers that differ from the base state are listed. With the base state on, a hidden
        // layer goes into /OFF; with it off, a visible layer goes into /ON.
        if (wanted.off && !options.baseOff)
            off.appendItem(layer);
        if (!wanted.off && options.baseOff)
            on.appendItem(layer);
        if (wanted.locked)
            locked.appendItem(layer);
        // The index makes the resource name unique per layer, so several layers can share one
        // page's resources without replacing each other.
        const std::string tag = "/oc" + std::to_string(i);
        const std::string text = "BT /F1 10 Tf 36 600 Td (" + wanted.name.toStdString() + ") Tj ET\n";
        for (int p : wanted.pages) {
            QPDFObjectHandle page = pages.at(size_t(p));
            QPDFObjectHandle resources = page.getKey("/Resources");
            // Returns the page's resource dictionary for key, adding an empty one if needed. The
            // handle refers to the stored dictionary, so an entry put into it lands in the page.
            const auto category = [&](const char *key) {
                if (!resources.getKey(key).isDictionary())
                    resources.replaceKey(key, QPDFObjectHandle::newDictionary());
                return resources.getKey(key);
            };
            // Read again for each layer and page, so a second layer on a page is added after the
            // first one's content instead of replacing it.
            std::string content = contentOf(page);
            switch (wanted.use) {
            case LayerUse::Properties:
                category("/Properties").replaceKey(tag, layer);
                content += "/OC " + tag + " BDC\n" + text + "EMC\n";
                break;
            case LayerUse::Membership: {
                QPDFObjectHandle membership = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCMD >>"));
                // The content refers to the membership dictionary, and only that names the layer.
                // A reader has to go one step further than with LayerUse::Properties.
                membership.replaceKey("/OCGs", QPDFObjectHandle::newArray({layer}));
                category("/Properties").replaceKey(tag, membership);
                content += "/OC " + tag + " BDC\n" + text + "EMC\n";
                break;
            }
            case LayerUse::XObject: {
                QPDFObjectHandle form = QPDFObjectHandle::newStream(pdf.get(), text);
                form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
                form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
                // The form itself carries the layer, so the page content just draws it, without a
                // marked sequence around it.
                form.getDict().replaceKey("/OC", layer);
                form.getDict().replaceKey("/Resources", resources.shallowCopy());
                category("/XObject").replaceKey("/X" + std::to_string(i), form);
                content += "/X" + std::to_string(i) + " Do\n";
                break;
            }
            case LayerUse::Annotation: {
                QPDFObjectHandle annot = pdf->makeIndirectObject(
                    QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] >>"));
                annot.replaceKey("/OC", layer);
                if (!page.getKey("/Annots").isArray())
                    page.replaceKey("/Annots", QPDFObjectHandle::newArray());
                page.getKey("/Annots").appendItem(annot);
                break;
            }
            }
            setContent(*pdf, page, content);
        }
    }
    const auto withLayers = [&](QString text) {
        // Turns "L0 L1" into references such as "12 0 R 13 0 R". Counting down matters from eleven
        // layers on: replacing L1 first would also hit the start of L10 and leave a stray 0 after
        // the reference. The replacement is plain text, so a heading in the order text must not
        // contain such a name.
        for (size_t i = layers.size(); i-- > 0;)
            text.replace(QStringLiteral("L%1").arg(i), QStringLiteral("%1 0 R").arg(layers[i].getObjectID()));
        return QPDFObjectHandle::parse(pdf.get(), text.toStdString());
    };
    QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
    config.replaceKey("/Name", QPDFObjectHandle::newString("Default"));
    config.replaceKey("/BaseState", QPDFObjectHandle::newName(options.baseOff ? "/OFF" : "/ON"));
    if (off.getArrayNItems())
        config.replaceKey("/OFF", off);
    if (on.getArrayNItems())
        config.replaceKey("/ON", on);
    if (locked.getArrayNItems())
        config.replaceKey("/Locked", locked);
    if (!options.order.isEmpty()) {
        QPDFObjectHandle order = withLayers(options.order);
        // Takes effect only with an order text, which must be an array, and needs at least one
        // layer. The inner array is an indirect object because only a reference lets it contain
        // itself.
        if (options.loopingOrder) {
            QPDFObjectHandle inner = pdf->makeIndirectObject(QPDFObjectHandle::newArray());
            inner.appendItem(layers.front());
            inner.appendItem(inner);
            order.appendItem(inner);
        }
        config.replaceKey("/Order", order);
    }
    if (!options.radioGroups.isEmpty()) {
        QPDFObjectHandle groups = QPDFObjectHandle::newArray();
        // Each group is given without brackets, such as "L0 L1", and they are added here.
        for (const QString &group : options.radioGroups)
            groups.appendItem(withLayers(QLatin1Char('[') + group + QLatin1Char(']')));
        config.replaceKey("/RBGroups", groups);
    }
    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/OCGs", QPDFObjectHandle::newArray(layers));
    properties.replaceKey("/D", config);
    pdf->getRoot().replaceKey("/OCProperties", properties);
    save(*pdf, path);
}

LayerFacts layers(const QString &path)
{
    LayerFacts facts;
    auto pdf = open(path);
    QPDFObjectHandle properties = pdf->getRoot().getKey("/OCProperties");
    const auto name = [](QPDFObjectHandle layer) {
        return layer.getKey("/Name").isString() ? QString::fromStdString(layer.getKey("/Name").getUTF8Value())
                                                : QStringLiteral("?");
    };
    const auto names = [&](QPDFObjectHandle array) {
        QStringList result;
        if (array.isArray()) {
            for (QPDFObjectHandle layer : array.aitems())
                result.append(name(layer));
        }
        return result;
    };
    // Layers are matched by object number, not by name, so a duplicate of a layer with the same
    // name still counts as unlisted.
    std::set<QPDFObjGen> listed;
    if (properties.isDictionary()) {
        for (QPDFObjectHandle layer : properties.getKey("/OCGs").aitems()) {
            facts.layers.append(name(layer));
            facts.objectIds.append(layer.getObjectID());
            listed.insert(layer.getObjGen());
        }
        QPDFObjectHandle config = properties.getKey("/D");
        facts.baseOff = config.getKey("/BaseState").isNameAndEquals("/OFF");
        facts.off = names(config.getKey("/OFF"));
        facts.locked = names(config.getKey("/Locked"));
        // Writes the order as nested brackets with layer names, and headings in parentheses. An
        // array that contains itself would never end, so anything deeper than 10 levels becomes
        // "...".
        std::function<QString(QPDFObjectHandle, int)> text = [&](QPDFObjectHandle item, int depth) -> QString {
            if (depth > 10)
                return QStringLiteral("...");
            if (item.isArray()) {
                QStringList parts;
                for (QPDFObjectHandle sub : item.aitems())
                    parts.append(text(sub, depth + 1));
                return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
            }
            if (item.isString())
                return QLatin1Char('(') + QString::fromStdString(item.getUTF8Value()) + QLatin1Char(')');
            return name(item);
        };
        if (config.hasKey("/Order"))
            facts.order = text(config.getKey("/Order"), 0);
        if (config.getKey("/RBGroups").isArray()) {
            for (QPDFObjectHandle group : config.getKey("/RBGroups").aitems())
                facts.radioGroups.append(names(group).join(QLatin1Char(' ')));
        }
    }
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        // Collects every layer the page's property lists, XObjects and annotations refer to. Those
        // missing from /OCGs are reported once per use, as page label and layer name. Forms nested
        // in other forms are not searched.
        std::vector<QPDFObjectHandle> used;
        QPDFObjectHandle resources = page.getKey("/Resources");
        if (resources.getKey("/Properties").isDictionary()) {
            for (auto &[key, value] : resources.getKey("/Properties").ditems()) {
                if (value.getKey("/Type").isNameAndEquals("/OCMD")) {
                    // A membership dictionary is not a layer, so its members are checked in its
                    // place.
                    for (QPDFObjectHandle member : value.getKey("/OCGs").aitems())
                        used.push_back(member);
                } else {
                    used.push_back(value);
                }
            }
        }
        if (resources.getKey("/XObject").isDictionary()) {
            for (auto &[key, value] : resources.getKey("/XObject").ditems()) {
                if (value.isStream() && value.getDict().hasKey("/OC"))
                    used.push_back(value.getDict().getKey("/OC"));
            }
        }
        if (page.getKey("/Annots").isArray()) {
            for (QPDFObjectHandle annot : page.getKey("/Annots").aitems()) {
                if (annot.hasKey("/OC"))
                    used.push_back(annot.getKey("/OC"));
            }
        }
        for (QPDFObjectHandle layer : used) {
            if (!listed.count(layer.getObjGen()))
                facts.problems.append(labelOf(page) + QStringLiteral(": ") + name(layer));
        }
    }
    return facts;
}

// Needs a form to be there already and throws otherwise. The form's /DR and /DA are replaced as a
// whole, so fonts it listed before are gone from it.
void addFormResources(const QString &path, const QString &fontName, const QString &baseFont, bool needAppearances,
                      bool pagesUseFont)
{
    auto pdf = open(path);
    QPDFObjectHandle form = pdf->getRoot().getKey("/AcroForm");
    if (!form.isDictionary())
        throw std::runtime_error("no form in " + path.toStdString());
    QPDFObjectHandle font = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 >>"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + baseFont.toStdString()));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/" + fontName.toStdString(), font);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    form.replaceKey("/DR", resources);
    form.replaceKey("/DA", QPDFObjectHandle::newString("/" + fontName.toStdString() + " 10 Tf 0 g"));
    if (needAppearances)
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    if (pagesUseFont) {
        for (QPDFObjectHandle page : pdf->getAllPages()) {
            // The page refers to the same font object as the form, under a different name.
            // Anything that copies or merges fonts therefore meets one object reached by two
            // routes. Pages without a /Font dictionary are left alone.
            QPDFObjectHandle pageFonts = page.getKey("/Resources").getKey("/Font");
            if (pageFonts.isDictionary())
                pageFonts.replaceKey("/FormFont", font);
        }
    }
    save(*pdf, path);
}

FormFacts form(const QString &path)
{
    FormFacts facts;
    auto pdf = open(path);
    QPDFObjectHandle form = pdf->getRoot().getKey("/AcroForm");
    if (!form.isDictionary())
        return facts;
    QPDFObjectHandle fonts = form.getKey("/DR").getKey("/Font");
    if (fonts.isDictionary()) {
        for (auto &[key, font] : fonts.ditems())
            facts.fonts.insert(QString::fromStdString(key.substr(1)), nameText(font.getKey("/BaseFont")));
    }
    if (form.getKey("/DA").isString())
        facts.appearance = QString::fromStdString(form.getKey("/DA").getStringValue());
    facts.needAppearances = form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue();
    // The helper links each widget to its field, which may be a parent object holding the name and
    // the appearance string.
    QPDFAcroFormDocumentHelper helper(*pdf);
    // Picks the font name out of an appearance string: "/Helv 10 Tf 0 g" gives "Helv".
    static const QRegularExpression fontUse(QStringLiteral("/([^\\s/]+)\\s+[\\d.]+\\s+Tf"));
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        for (auto &widget : QPDFPageObjectHelper(page).getAnnotations("/Widget")) {
            QPDFFormFieldObjectHelper field = helper.getFieldForAnnotation(widget);
            // qpdf looks for the string on the field, then on its parents and finally in the
            // form's own /DA, so a field without one still reports the form's default.
            const QString appearance = QString::fromStdString(field.getDefaultAppearance());
            const auto match = fontUse.match(appearance);
            // The name is looked up in the /DR fonts read above, giving entries like
            // "fieldA1=Helvetica". "missing" means the string names a font that /DR does not have,
            // "none" that it sets no font. There is one entry per widget, so a field with several
            // widgets appears several times.
            const QString used = match.hasMatch() ? facts.fonts.value(match.captured(1), QStringLiteral("missing"))
                                                  : QStringLiteral("none");
            facts.fieldFonts.append(QString::fromStdString(field.getFullyQualifiedName()) + QLatin1Char('=') + used);
        }
    }
    return facts;
}

} // namespace TestPdf
