/*
 * Writes PDF files of a chosen structure and reads structures back out of files, so that a test
 * can compare what went in with what came out. make() builds a document through qpdf from its
 * options, while handWritten() and the functions on top of it join raw objects into bytes,
 * including page trees with odd nodes and counts. The readers open the file anew on each call and
 * share no state. Pages are recognised by object id and reported by zero-based index, or by the
 * label drawn on them. Errors from qpdf mostly reach the caller as exceptions.
 */
#include "TestPdf.h"

#include "PdfTools.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace TestPdf {

namespace {

// Returns an indirect file specification whose contents sit in a stream under /EF /F, the same
// path streamData() follows to read them back. The name is stored twice: /F takes the plain UTF-8
// bytes, /UF a Unicode text string.
QPDFObjectHandle embeddedFile(QPDF &pdf, const QString &name, const QByteArray &contents)
{
    QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, contents.toStdString());
    file.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
    QPDFObjectHandle entry = QPDFObjectHandle::parse("<< /Type /Filespec >>");
    entry.replaceKey("/F", QPDFObjectHandle::newString(name.toStdString()));
    entry.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(name.toStdString()));
    QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
    ef.replaceKey("/F", file);
    entry.replaceKey("/EF", ef);
    return pdf.makeIndirectObject(entry);
}

// Visible descendants of an open item, or of a closed one once opened.
int visibleBelow(const std::vector<Bookmark> &kids)
{
    // A closed kid counts as one line and hides what is below it. With an open kid that has three
    // leaves and a closed kid that has two, the result is (1 + 3) + 1 = 5.
    int count = 0;
    for (const Bookmark &kid : kids)
        count += 1 + (kid.open ? visibleBelow(kid.kids) : 0);
    return count;
}

// Creates one outline node for each item and chains them under parent through /First, /Last, /Prev
// and /Next, then calls itself for the kids. Destinations of named items are not written here:
// they are collected in names, so the caller has to write its name tree after this returns. A page
// index past the end makes pages.at() throw.
void linkOutline(QPDF &pdf, QPDFObjectHandle parent, const std::vector<QPDFObjectHandle> &pages,
                 const std::vector<Bookmark> &items, std::map<std::string, QPDFObjectHandle> &names)
{
    QPDFObjectHandle previous;
    for (const Bookmark &item : items) {
        QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        node.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.title.toStdString()));
        node.replaceKey("/Parent", parent);
        // A URI wins over a page. An item with neither a URI nor a page index of 0 or more becomes
        // a plain heading that leads nowhere.
        if (!item.uri.isEmpty()) {
            QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /URI >>");
            action.replaceKey("/URI", QPDFObjectHandle::newString(item.uri.toStdString()));
            node.replaceKey("/A", action);
        } else if (item.page >= 0) {
            QPDFObjectHandle dest =
                QPDFObjectHandle::newArray({pages.at(size_t(item.page)), QPDFObjectHandle::newName("/Fit")});
            if (item.named) {
                // Page index 2 gives "dest3". make() names the targets of links in the same way,
                // so a link and a bookmark to one page share a single entry of the name tree.
                const std::string name = "dest" + std::to_string(item.page + 1);
                names[name] = dest;
                node.replaceKey("/Dest", QPDFObjectHandle::newString(name));
            } else {
                node.replaceKey("/Dest", dest);
            }
        }
        // outline() hands both values back as one string, "[ 1 0 0 ] 3" for a styled item.
        if (item.styled) {
            node.replaceKey("/C", QPDFObjectHandle::parse("[1 0 0]"));
            node.replaceKey("/F", QPDFObjectHandle::newInteger(3));
        }
        // previous is an uninitialised handle for the first item, which is how the first is told
        // from its followers.
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", node);
            node.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", node);
        }
        // Overwritten on each pass, so it ends up at the final sibling.
        parent.replaceKey("/Last", node);
        if (!item.kids.empty()) {
            linkOutline(pdf, node, pages, item.kids, names);
            const int below = visibleBelow(item.kids);
            // The sign carries the open state: an open item with five visible lines below it gets
            // 5, a closed one -5. outline() reads the state from this sign.
            node.replaceKey("/Count", QPDFObjectHandle::newInteger(item.open ? below : -below));
        }
        previous = node;
    }
}

// Builds the outline root and everything below it, filling names on the way. With looping, the
// last top-level item points on to the first, or to itself when it is alone; a reader that follows
// /Next without remembering the items would not end. Looping needs at least one item, as there is
// no /Last otherwise.
QPDFObjectHandle makeOutline(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages, const std::vector<Bookmark> &items,
                             std::map<std::string, QPDFObjectHandle> &names, bool looping)
{
    QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    linkOutline(pdf, root, pages, items, names);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(visibleBelow(items)));
    if (looping)
        root.getKey("/Last").replaceKey("/Next", root.getKey("/First"));
    return root;
}

} // namespace

// Shortens the writing of nested outlines. The members not passed in keep the defaults of
// Bookmark.
Bookmark bookmark(const QString &title, int page, std::vector<Bookmark> kids)
{
    Bookmark made;
    made.title = title;
    made.page = page;
    made.kids = std::move(kids);
    return made;
}

// Writes one page for each label and then adds whatever the options ask for. The order matters:
// the pages come first because links, outline, fields and actions point at their objects; named
// destinations are collected from links, options and outline before the name tree is written; and
// the actions come after the form and the outline, since they extend both. Page indexes in the
// options are zero-based, and one out of range throws.
void make(const QString &path, const QStringList &labels, const Options &options)
{
    QPDF pdf;
    pdf.emptyPDF();
    // A single indirect object that the pages refer to, so a file made here has one font object
    // however many pages it has.
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper pages(pdf);
    std::vector<QPDFObjectHandle> pageObjects;
    for (const QString &label : labels) {
        // The label goes into the PDF string as it is, without escaping. pageLabels() reads up to
        // the first closing parenthesis, so labels should hold neither parentheses nor
        // backslashes.
        const std::string content =
            options.contentPrefix.toStdString() + "BT /F1 24 Tf 36 36 Td (" + label.toStdString() + ") Tj ET\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox",
                        QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, options.width, options.height)));
        // Any other number of values leaves the page without a /CropBox.
        if (options.cropBox.size() == 4) {
            const auto &c = options.cropBox;
            page.replaceKey("/CropBox",
                            QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(c[0], c[1], c[2], c[3])));
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        // Makes a content stream for the page being built, compressed already if the options ask
        // for it.
        auto contentStream = [&](const std::string &text) {
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, text);
            if (options.fastCompressedContent) {
                // qCompress: a 4-byte length, then a zlib stream as /FlateDecode reads it.
                const QByteArray packed = qCompress(QByteArray::fromStdString(text), 1).mid(4);
                stream.replaceStreamData(packed.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                         QPDFObjectHandle::newNull());
                // Without this the writer may decode the data and compress it again, and the file
                // would no longer hold the bytes made above.
                stream.setFilterOnWrite(false);
            }
            return stream;
        };
        QPDFObjectHandle contents = contentStream(content);
        // Puts ready-made bytes in place of the drawn content. This touches the one stream that
        // ContentLayout::Stream uses; the other layouts build streams of their own. An empty
        // filter or decodeParms is passed as null, which in a PDF dictionary means the same as no
        // entry.
        if (!options.storedContent.raw.isEmpty()) {
            const StreamSample &stored = options.storedContent;
            contents.replaceStreamData(stored.raw.toStdString(),
                                       stored.filter.isEmpty() ? QPDFObjectHandle::newNull()
                                                               : QPDFObjectHandle::parse(stored.filter.toStdString()),
                                       stored.decodeParms.isEmpty()
                                           ? QPDFObjectHandle::newNull()
                                           : QPDFObjectHandle::parse(stored.decodeParms.toStdString()));
            if (!stored.tag.isEmpty())
                contents.getDict().replaceKey("/Tag", QPDFObjectHandle::newUnicodeString(stored.tag.toStdString()));
            contents.setFilterOnWrite(false);
        }
        // Cuts the prefix off again by its length in bytes. With the prefix "q\n" and the label A1
        // it starts at "BT /F1", so the layouts with two streams hold the prefix in one and the
        // text in the other.
        const std::string drawnLabel = content.substr(options.contentPrefix.toStdString().size());
        switch (options.contentLayout) {
        case ContentLayout::Stream:
            page.replaceKey("/Contents", contents);
            break;
        case ContentLayout::Array:
        // Both cases build the same array of two streams; they differ in whether the page holds
        // the array itself or a reference to it.
        case ContentLayout::IndirectArray: {
            QPDFObjectHandle array = QPDFObjectHandle::newArray(
                {contentStream(options.contentPrefix.toStdString()), contentStream(drawnLabel)});
            page.replaceKey("/Contents",
                            options.contentLayout == ContentLayout::Array ? array : pdf.makeIndirectObject(array));
            break;
        }
        // Two real streams among a null, a number, a reference to a null and a dictionary that has
        // a /Length but no data. A reader has to pick out the two streams and keep their order.
        case ContentLayout::ArrayWithJunk:
            page.replaceKey("/Contents",
                            QPDFObjectHandle::newArray(
                                {QPDFObjectHandle::newNull(), contentStream(options.contentPrefix.toStdString()),
                                 QPDFObjectHandle::newInteger(7), pdf.makeIndirectObject(QPDFObjectHandle::newNull()),
                                 contentStream(drawnLabel), QPDFObjectHandle::parse("<< /Length 0 >>")}));
            break;
        // A dictionary that looks like the head of a stream without being one; contentStreams()
        // gives an empty list for such a page.
        case ContentLayout::NotAStream:
            page.replaceKey("/Contents", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Length 0 >>")));
            break;
        case ContentLayout::None:
            break;
        }
        // Zero is left out, as a page without /Rotate is not turned.
        if (options.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(options.rotate));
        // Has to run after the boxes and the rotation are set: it moves the values already there
        // into objects of their own and leaves the page with references. Keys the page lacks stay
        // absent.
        if (options.indirectBoxes) {
            for (const char *key : {"/MediaBox", "/CropBox", "/Rotate"}) {
                if (page.hasKey(key))
                    page.replaceKey(key, pdf.makeIndirectObject(page.getKey(key)));
            }
        }
        // The false appends the page at the end, which keeps pageObjects in page order. The object
        // is already indirect, so changes made later through pageObjects still reach the document.
        pages.addPage(QPDFPageObjectHelper(page), false);
        pageObjects.push_back(page);
    }

    // Adds an annotation to a page and creates /Annots on first use. Handles share the object they
    // refer to, so appending after replaceKey() still changes the array in the page.
    auto annotate = [](QPDFObjectHandle page, QPDFObjectHandle annot) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) {
            annots = QPDFObjectHandle::newArray();
            page.replaceKey("/Annots", annots);
        }
        annots.appendItem(annot);
    };
    // Two ways to name a destination: namedStrings becomes the name tree under /Names /Dests,
    // namedNames the plain dictionary /Dests in the catalog. Strings are looked up in the first,
    // names in the second.
    std::map<std::string, QPDFObjectHandle> namedStrings;
    QPDFObjectHandle namedNames = QPDFObjectHandle::newDictionary();
    for (const Link &link : options.links) {
        QPDFObjectHandle target = pageObjects.at(size_t(link.to));
        QPDFObjectHandle dest = QPDFObjectHandle::newArray({target, QPDFObjectHandle::newName("/Fit")});
        // Named after the target and not the link, so several links to page index 0 share "dest1".
        const std::string name = "dest" + std::to_string(link.to + 1);
        QPDFObjectHandle annot =
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Border [0 0 0] >>");
        // The five kinds store the same target in different places: as an array in /Dest, as an
        // array in an action, as a string in /Dest, as a name in /Dest, or as a string in an
        // action. The named kinds also register the destination under the shared name.
        switch (link.kind) {
        case LinkKind::Explicit:
            annot.replaceKey("/Dest", dest);
            break;
        case LinkKind::GoToAction: {
            QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /GoTo >>");
            action.replaceKey("/D", dest);
            annot.replaceKey("/A", action);
            break;
        }
        case LinkKind::NamedString:
            namedStrings[name] = dest;
            annot.replaceKey("/Dest", QPDFObjectHandle::newString(name));
            break;
        case LinkKind::NamedName:
            namedNames.replaceKey("/" + name, dest);
            annot.replaceKey("/Dest", QPDFObjectHandle::newName("/" + name));
            break;
        case LinkKind::NamedAction: {
            namedStrings[name] = dest;
            QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /GoTo >>");
            action.replaceKey("/D", QPDFObjectHandle::newString(name));
            annot.replaceKey("/A", action);
            break;
        }
        }
        annotate(pageObjects.at(size_t(link.from)), pdf.makeIndirectObject(annot));
    }
    // These point at a position on the page instead of the whole page. One that has the name of a
    // link's destination replaces it, and a named bookmark, built further down, replaces an entry
    // made here.
    for (auto it = options.destinations.begin(); it != options.destinations.end(); ++it) {
        namedStrings[it.key().toStdString()] = QPDFObjectHandle::newArray(
            {pageObjects.at(size_t(it.value())), QPDFObjectHandle::newName("/XYZ"), QPDFObjectHandle::newInteger(0),
             QPDFObjectHandle::newInteger(500), QPDFObjectHandle::newNull()});
    }
    QPDFObjectHandle outlineRoot;
    // Has to come before the name tree is written, because named bookmarks add their destinations
    // to namedStrings.
    if (!options.bookmarks.empty())
        outlineRoot = makeOutline(pdf, pageObjects, options.bookmarks, namedStrings, options.loopingOutline);

    QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
    // An empty map writes no /Dests tree at all, so a file without named destinations has no trace
    // of one.
    if (!namedStrings.empty()) {
        QPDFObjectHandle leaf = QPDFObjectHandle::newArray();
        for (const auto &[name, dest] : namedStrings) { // std::map keeps the tree's keys sorted
            leaf.appendItem(QPDFObjectHandle::newString(name));
            leaf.appendItem(dest);
        }
        // Indirect, so that the looping case below can refer back to it from its own kids.
        QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        // Moves the entries one level down into a kid node. /Limits gives the first and last key
        // of that kid, by which a reader decides whether to descend into it: with dest1 to dest3
        // it holds those two names.
        if (options.namesInKids) {
            QPDFObjectHandle kid = QPDFObjectHandle::newDictionary();
            kid.replaceKey("/Names", leaf);
            kid.replaceKey("/Limits",
                           QPDFObjectHandle::newArray({QPDFObjectHandle::newString(namedStrings.begin()->first),
                                                       QPDFObjectHandle::newString(namedStrings.rbegin()->first)}));
            QPDFObjectHandle kids = QPDFObjectHandle::newArray({pdf.makeIndirectObject(kid)});
            // Lists the root of the tree among its own kids, which gives a cycle that a reader has
            // to notice.
            if (options.loopingNames)
                kids.appendItem(tree);
            tree.replaceKey("/Kids", kids);
        } else {
            tree.replaceKey("/Names", leaf);
        }
        names.replaceKey("/Dests", tree);
    }
    // Keys and file specifications alternate in a single leaf, in the order in which the map
    // yields them.
    if (!options.attachments.isEmpty()) {
        QPDFObjectHandle leaf = QPDFObjectHandle::newArray();
        for (auto it = options.attachments.begin(); it != options.attachments.end(); ++it) {
            leaf.appendItem(QPDFObjectHandle::newUnicodeString(it.key().toStdString()));
            leaf.appendItem(embeddedFile(pdf, it.key(), it.value()));
        }
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Names", leaf);
        names.replaceKey("/EmbeddedFiles", pdf.makeIndirectObject(tree));
    }
    // Asks after both trees are in place, since names may hold destinations, attachments or both.
    if (!names.getKeys().empty())
        pdf.getRoot().replaceKey("/Names", names);
    if (!namedNames.getKeys().empty())
        pdf.getRoot().replaceKey("/Dests", pdf.makeIndirectObject(namedNames));
    if (outlineRoot.isInitialized())
        pdf.getRoot().replaceKey("/Outlines", outlineRoot);
    // Attaches a file through an annotation and not through the name tree, so
    // attachmentAnnotations() finds it and attachments() does not. Page index 0 gives "note1.txt"
    // with the text "annotation on page 1".
    if (options.attachmentAnnotationPage >= 0) {
        const int page = options.attachmentAnnotationPage;
        QPDFObjectHandle annot = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /FileAttachment /Rect [300 300 320 320] /Name /PushPin >>");
        const QString name = QStringLiteral("note%1.txt").arg(page + 1);
        annot.replaceKey("/FS",
                         embeddedFile(pdf, name, QStringLiteral("annotation on page %1").arg(page + 1).toUtf8()));
        annotate(pageObjects.at(size_t(page)), pdf.makeIndirectObject(annot));
    }
    // Start indexes and label dictionaries alternate in /Nums. They are written in list order, and
    // a number tree needs rising keys, so the ranges have to be given by rising start.
    if (!options.labelRanges.isEmpty()) {
        QPDFObjectHandle nums = QPDFObjectHandle::newArray();
        for (const LabelRange &range : options.labelRanges) {
            QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
            if (!range.style.isEmpty())
                label.replaceKey("/S", QPDFObjectHandle::newName("/" + range.style.toStdString()));
            if (!range.prefix.isEmpty())
                label.replaceKey("/P", QPDFObjectHandle::newUnicodeString(range.prefix.toStdString()));
            // A missing /St means 1, which is also what viewerLabels() assumes.
            if (range.first != 1)
                label.replaceKey("/St", QPDFObjectHandle::newInteger(range.first));
            nums.appendItem(QPDFObjectHandle::newInteger(range.start));
            nums.appendItem(label);
        }
        QPDFObjectHandle labels = QPDFObjectHandle::newDictionary();
        labels.replaceKey("/Nums", nums);
        pdf.getRoot().replaceKey("/PageLabels", pdf.makeIndirectObject(labels));
    }
    // Keys come without the slash, which is added here, and the values are stored as text strings.
    // infoEntry() takes its key in the same form.
    if (!options.info.isEmpty()) {
        QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        for (auto it = options.info.begin(); it != options.info.end(); ++it)
            info.replaceKey("/" + it.key().toStdString(), QPDFObjectHandle::newUnicodeString(it.value().toStdString()));
        pdf.getTrailer().replaceKey("/Info", info);
    }
    if (!options.xmp.isEmpty()) {
        QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&pdf, options.xmp.toStdString());
        metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        pdf.getRoot().replaceKey("/Metadata", metadata);
    }
    // The mode has to bring its own slash, unlike the keys of options.catalog below, which get one
    // added.
    if (!options.pageMode.isEmpty())
        pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName(options.pageMode.toStdString()));
    // The values are PDF source text and are parsed, so text that is not valid syntax throws. They
    // can replace catalog entries set above, such as /PageMode.
    for (auto it = options.catalog.begin(); it != options.catalog.end(); ++it)
        pdf.getRoot().replaceKey((QLatin1Char('/') + it.key()).toStdString(),
                                 QPDFObjectHandle::parse(it.value().toStdString()));

    // Makes two sorts of radio group: one with three buttons on each page, and one named "across"
    // that has a button on every page. The second shows what becomes of a field whose widgets are
    // spread over pages.
    if (options.radios) {
        QPDFObjectHandle fieldList = QPDFObjectHandle::newArray();
        // The two looks, a filled and an outlined square, are shared by the buttons of all groups.
        QPDFObjectHandle on = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 0 0 10 10 re f\n");
        QPDFObjectHandle off = QPDFObjectHandle::newStream(&pdf, "0 g 0 0 10 10 re S\n");
        for (QPDFObjectHandle stream : {on, off}) {
            stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            stream.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 10, 10)));
        }
        // Makes one widget of a group and places it on its page. The state is the name under which
        // the chosen look is stored in /AP /N, so /AS has to be that name or /Off. The caller
        // still has to add the widget to the group's /Kids.
        auto button = [&](QPDFObjectHandle page, QPDFObjectHandle parent, const std::string &state, bool chosen,
                          int x) {
            QPDFObjectHandle widget =
                pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /F 4 >>"));
            widget.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(x, 200, x + 10, 210)));
            widget.replaceKey("/Parent", parent);
            widget.replaceKey("/P", page);
            widget.replaceKey("/AS", QPDFObjectHandle::newName(chosen ? state : "/Off"));
            QPDFObjectHandle normal = QPDFObjectHandle::newDictionary();
            normal.replaceKey(state, on);
            normal.replaceKey("/Off", off);
            QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
            appearance.replaceKey("/N", normal);
            widget.replaceKey("/AP", appearance);
            annotate(page, widget);
            return widget;
        };
        // Adds the field to the list before it has kids. That works because the field is indirect
        // and the kids are appended to it through the same object.
        auto group = [&](const std::string &name, const std::string &value) {
            QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Btn /Ff 49152 >>"));
            field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
            field.replaceKey("/V", QPDFObjectHandle::newName(value));
            field.replaceKey("/Kids", QPDFObjectHandle::newArray());
            fieldList.appendItem(field);
            return field;
        };
        // With three pages the value is "/p3", so the button on the last page is the chosen one.
        QPDFObjectHandle across = group("across", "/p" + std::to_string(pageObjects.size()));
        for (size_t i = 0; i < pageObjects.size(); ++i) {
            QPDFObjectHandle field = group("radio" + labels.at(qsizetype(i)).toStdString(), "/b");
            for (const char *state : {"/a", "/b", "/c"}) {
                // The number of kids so far sets the position, which gives 36, 56 and 76 for the
                // three buttons.
                const int x = 36 + 20 * int(field.getKey("/Kids").getArrayNItems());
                field.getKey("/Kids").appendItem(button(pageObjects[i], field, state, std::string(state) == "/b", x));
            }
            const std::string state = "/p" + std::to_string(i + 1);
            across.getKey("/Kids").appendItem(button(pageObjects[i], across, state, i + 1 == pageObjects.size(), 200));
        }
        QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", fieldList);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    }

    // Puts a push button on the first page that leads to the page buttonTo, so the file needs at
    // least one page.
    if (options.buttonTo >= 0) {
        QPDFObjectHandle button = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (go) /Rect [400 36 450 56] /F 4 >>"));
        QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /GoTo >>");
        action.replaceKey(
            "/D",
            QPDFObjectHandle::newArray({pageObjects.at(size_t(options.buttonTo)), QPDFObjectHandle::newName("/Fit")}));
        button.replaceKey("/A", action);
        button.replaceKey("/P", pageObjects.at(0));
        annotate(pageObjects.at(0), button);
        // Uses the form that is already there, so the radio groups above stay listed beside the
        // button.
        QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
        if (!form.isDictionary()) {
            form = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>"));
            pdf.getRoot().replaceKey("/AcroForm", form);
        }
        form.getKey("/Fields").appendItem(button);
    }

    // Gives each page one text field in which field and widget are the same object, with the
    // page's label as its value. The listing options then vary how /Fields refers to these
    // objects.
    if (options.fields) {
        QPDFObjectHandle fieldList = QPDFObjectHandle::newArray();
        QPDFObjectHandle group;
        // The group stays uninitialised for the other listings, and the checks below rely on that.
        if (options.fieldListing == FieldListing::KidsAtTop)
            group = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (group) /Kids [] >>"));
        for (size_t i = 0; i < pageObjects.size(); ++i) {
            QPDFObjectHandle widget = pdf.makeIndirectObject(
                QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [36 100 236 130] /F 4 >>"));
            widget.replaceKey("/T",
                              QPDFObjectHandle::newUnicodeString("field" + labels.at(qsizetype(i)).toStdString()));
            widget.replaceKey("/V", QPDFObjectHandle::newUnicodeString(labels.at(qsizetype(i)).toStdString()));
            widget.replaceKey("/P", pageObjects[i]);
            annotate(pageObjects[i], widget);
            fieldList.appendItem(widget);
            // The widget is listed twice over in this case: directly in /Fields and again as a kid
            // of the group, which is itself added after the loop.
            if (group.isInitialized()) {
                widget.replaceKey("/Parent", group);
                group.getKey("/Kids").appendItem(widget);
            }
        }
        if (group.isInitialized())
            fieldList.appendItem(group);
        // The same object appears twice in /Fields, so formFieldNames() returns its name twice.
        if (options.fieldListing == FieldListing::Twice)
            fieldList.appendItem(fieldList.getArrayItem(0));
        // A widget on the last page that carries the first field's name but is neither listed in
        // /Fields nor given a parent. fields() reports it with reachable false.
        if (options.fieldListing == FieldListing::StrayNamesake) {
            QPDFObjectHandle stray = pdf.makeIndirectObject(
                QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [36 140 236 170] /F 4 >>"));
            stray.replaceKey("/T", fieldList.getArrayItem(0).getKey("/T"));
            stray.replaceKey("/P", pageObjects.back());
            annotate(pageObjects.back(), stray);
        }
        QPDFObjectHandle form = QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>");
        form.replaceKey("/Fields", fieldList);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    }

    // Adds actions to holders of several kinds. A chain is a list of page indexes, where a
    // negative one stands for a JavaScript action instead of a jump.
    if (!options.actions.isEmpty()) {
        std::map<QList<int>, QPDFObjectHandle> chains;
        // Returns one shared action object for equal target lists, so two triggers with the same
        // chain refer to the same object. A list needs at least one target, as there is nothing to
        // store otherwise.
        const auto chainOf = [&](const QList<int> &targets) {
            // A reference into a std::map stays valid while other entries are added, and assigning
            // to it below fills the cache.
            QPDFObjectHandle &shared = chains[targets];
            if (shared.isInitialized())
                return shared;
            QPDFObjectHandle next;
            // Runs backwards because each action needs its follower in /Next. For {2, -1, 0} it
            // makes the jump to 0 first, then the script that leads to it, then the jump to 2,
            // which is the head.
            for (auto to = targets.rbegin(); to != targets.rend(); ++to) {
                QPDFObjectHandle action = *to < 0 ? QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.beep(0);) >>")
                                                  : QPDFObjectHandle::parse("<< /S /GoTo >>");
                if (*to >= 0)
                    action.replaceKey(
                        "/D",
                        QPDFObjectHandle::newArray({pageObjects.at(size_t(*to)), QPDFObjectHandle::newName("/Fit")}));
                if (next.isInitialized())
                    action.replaceKey("/Next", next);
                next = action;
            }
            shared = pdf.makeIndirectObject(next);
            return shared;
        };
        // Returns the field list of the form and creates the form when none of the blocks above
        // did. The handle refers to the list in the document, so appending to it is enough.
        const auto formFields = [&] {
            QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
            if (!form.isDictionary()) {
                form = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>"));
                pdf.getRoot().replaceKey("/AcroForm", form);
            }
            return form.getKey("/Fields");
        };
        // One holder of each kind for each page.
        std::map<std::pair<PageAction::Holder, int>, QPDFObjectHandle> holders;
        const auto holderOf = [&](const PageAction &spot) {
            // Two actions with the same kind of holder and the same page land on the same object,
            // so one link can have /A and a trigger in /AA together.
            QPDFObjectHandle &holder = holders[{spot.holder, spot.page}];
            if (holder.isInitialized())
                return holder;
            const std::string number = std::to_string(spot.page + 1);
            // A bookmark uses its page number just as a label in the title and the document
            // ignores it, so neither is checked against the pages.
            const bool onPage =
                spot.holder != PageAction::Holder::Bookmark && spot.holder != PageAction::Holder::Document;
            QPDFObjectHandle page = onPage ? pageObjects.at(size_t(spot.page)) : QPDFObjectHandle();
            switch (spot.holder) {
            case PageAction::Holder::Widget:
                holder = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /Rect [400 70 450 90] /F 4 >>"));
                holder.replaceKey("/T", QPDFObjectHandle::newString("button" + number));
                holder.replaceKey("/P", page);
                annotate(page, holder);
                formFields().appendItem(holder);
                break;
            // The action will sit on the parent field while the page shows its widget. actions()
            // has to climb from the widget through /Parent to find it.
            case PageAction::Holder::Field: {
                holder = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Tx >>"));
                holder.replaceKey("/T", QPDFObjectHandle::newString("group" + number));
                QPDFObjectHandle widget = pdf.makeIndirectObject(
                    QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /Rect [400 100 450 120] /F 4 >>"));
                widget.replaceKey("/Parent", holder);
                widget.replaceKey("/P", page);
                holder.replaceKey("/Kids", QPDFObjectHandle::newArray({widget}));
                annotate(page, widget);
                formFields().appendItem(holder);
                break;
            }
            case PageAction::Holder::Page:
                holder = page;
                break;
            case PageAction::Holder::Link:
                holder = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Link /Rect [400 130 450 150] /Border [0 0 0] >>"));
                annotate(page, holder);
                break;
            case PageAction::Holder::Bookmark: {
                // Appends to the outline made from options.bookmarks if there is one, and
                // otherwise starts an empty one.
                QPDFObjectHandle root = pdf.getRoot().getKey("/Outlines");
                if (!root.isDictionary()) {
                    root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
                    pdf.getRoot().replaceKey("/Outlines", root);
                }
                holder = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                // Uses the number as given, so page 0 gives "chain0", while buttons and groups
                // count from 1.
                holder.replaceKey("/Title", QPDFObjectHandle::newString("chain" + std::to_string(spot.page)));
                holder.replaceKey("/Parent", root);
                QPDFObjectHandle last = root.getKey("/Last");
                if (last.isDictionary()) {
                    last.replaceKey("/Next", holder);
                    holder.replaceKey("/Prev", last);
                } else {
                    root.replaceKey("/First", holder);
                }
                root.replaceKey("/Last", holder);
                // One more top-level line is visible. The root has a /Count in both cases: 0 when
                // made here, or the one makeOutline() wrote.
                root.replaceKey("/Count", QPDFObjectHandle::newInteger(root.getKey("/Count").getIntValue() + 1));
                break;
            }
            // The catalog holds both /OpenAction and the document's /AA.
            case PageAction::Holder::Document:
                holder = pdf.getRoot();
                break;
            }
            return holder;
        };
        for (const PageAction &spot : options.actions) {
            QPDFObjectHandle holder = holderOf(spot);
            const std::string trigger = spot.trigger.toStdString();
            // A single jump on opening is written as a bare destination array instead of an
            // action, the other form that PDF allows there. Longer chains and scripts need an
            // action and take the next branch.
            if (trigger == "/OpenAction" && spot.chain.size() == 1 && spot.chain.front() >= 0) {
                holder.replaceKey(trigger,
                                  QPDFObjectHandle::newArray(
                                      {pageObjects.at(size_t(spot.chain.front())), QPDFObjectHandle::newName("/Fit")}));
            } else if (trigger == "/A" || trigger == "/OpenAction") {
                holder.replaceKey(trigger, chainOf(spot.chain));
            } else {
                // Other triggers are entries of the additional actions dictionary, which is made
                // when the first one arrives. Triggers bring their own slash.
                if (!holder.getKey("/AA").isDictionary())
                    holder.replaceKey("/AA", QPDFObjectHandle::newDictionary());
                holder.getKey("/AA").replaceKey(trigger, chainOf(spot.chain));
            }
        }
    }

    // The writer puts out what can be reached from the trailer, so the streams are hung on the
    // first page under a key of their own. storedStreams() finds them again by /Tag.
    if (!options.streams.isEmpty() && !pageObjects.empty()) {
        QPDFObjectHandle samples = QPDFObjectHandle::newArray();
        for (const StreamSample &sample : options.streams) {
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
            QPDFObjectHandle filter = sample.filter.isEmpty() ? QPDFObjectHandle::newNull()
                                                              : QPDFObjectHandle::parse(sample.filter.toStdString());
            QPDFObjectHandle parms = sample.decodeParms.isEmpty()
                ? QPDFObjectHandle::newNull()
                : QPDFObjectHandle::parse(sample.decodeParms.toStdString());
            stream.replaceStreamData(sample.raw.toStdString(), filter, parms);
            stream.getDict().replaceKey("/Tag", QPDFObjectHandle::newUnicodeString(sample.tag.toStdString()));
            // Stored as given: no filter is added or taken off.
            stream.setFilterOnWrite(false);
            samples.appendItem(stream);
        }
        pageObjects.front().replaceKey("/Samples", samples);
    }
    if (!options.title.isEmpty()) {
        QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(options.title.toStdString()));
        pdf.getTrailer().replaceKey("/Info", info);
    }

    QPDFWriter writer(pdf, path.toStdString().c_str());
    // Gives the file a fixed /ID, so it does not differ from one run to the next for the same
    // options.
    writer.setStaticID(true);
    if (options.objectStreams)
        writer.setObjectStreamMode(qpdf_o_generate);
    std::string user = options.userPassword.toStdString();
    std::string owner = options.ownerPassword.toStdString();
    // Turns the passwords from UTF-8 into PDFDocEncoding. An "é", for example, is two bytes in the
    // first and the single byte 0xE9 in the second, and the key is derived from the bytes.
    if (options.pdfDocPasswords) {
        QUtil::utf8_to_pdf_doc(options.userPassword.toStdString(), user);
        QUtil::utf8_to_pdf_doc(options.ownerPassword.toStdString(), owner);
    }
    // The cases use encryption revisions 2, 3, 4 and 6, which facts() reports. The permissions are
    // granted throughout, so the files differ in cipher and passwords and not in what a reader may
    // do.
    switch (options.encryption) {
    case Encryption::None:
        break;
    case Encryption::Rc4_40:
        writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, true, true, true);
        break;
    case Encryption::Rc4_128:
        writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, true, true, true, true, true,
                                                 qpdf_r3p_full);
        break;
    case Encryption::Aes128:
        writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, true, true, true, true, true,
                                                 qpdf_r3p_full, true, true);
        break;
    case Encryption::Aes256:
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, true, true, true, true, true, qpdf_r3p_full,
                                         true);
        break;
    }
    // The content is produced here, so stream mode, ID and encryption have to be set before. A
    // failure throws.
    writer.write();
}

// Counts from 1: the prefix "A" and a count of 3 give A1, A2, A3. A count of 0 gives an empty
// list, and make() then writes a file without pages.
QStringList labels(const QString &prefix, int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

// Returns the path it was given, so that the call can stand where a file name is expected.
QString makeNumbered(const QString &path, const QString &prefix, int count)
{
    make(path, labels(prefix, count));
    return path;
}

// Reads the drawn text back, one entry for each page in page order; a page without text gives an
// empty string. Failures come back as an empty list instead of an exception, so the result does
// not tell an unreadable file from one without pages.
QStringList pageLabels(const QString &path, const QString &password)
{
    QStringList result;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toStdString().c_str(), password.toStdString().c_str());
        static const QRegularExpression text(QStringLiteral("\\(([^)]*)\\)\\s*Tj"));
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            // Joins the streams of a /Contents array before the search, so it makes no difference
            // how the content is split.
            Pl_Buffer buffer("page contents");
            page.pipeContents(&buffer);
            std::unique_ptr<Buffer> bytes(buffer.getBuffer());
            const QString content =
                QString::fromLatin1(reinterpret_cast<const char *>(bytes->getBuffer()), qsizetype(bytes->getSize()));
            const auto match = text.match(content);
            result.append(match.hasMatch() ? match.captured(1) : QString());
        }
    } catch (const std::exception &) {
        return {};
    }
    return result;
}

// Tries to open the file without a password. A file with an empty user password opens and gives
// false, even though it is encrypted. Other errors that qpdf reports as QPDFExc also give false,
// and other exception types pass through to the caller.
bool needsPassword(const QString &path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toStdString().c_str());
        return false;
    } catch (const QPDFExc &e) {
        return e.getErrorCode() == qpdf_e_password;
    }
}

namespace {

// Opens a PDF for the read-back helpers; warnings stay quiet.
std::unique_ptr<QPDF> openQuietly(const QString &path, const QString &password = {})
{
    // The caller has to keep the returned pointer for as long as it uses handles from the
    // document, since these are no longer usable once the QPDF object is gone. Errors on opening
    // are thrown.
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.toStdString().c_str(), password.toStdString().c_str());
    return pdf;
}

// Finds the drawn label as pageLabels() does, but for one page of a document that is already open,
// and lets exceptions through.
QString labelOf(QPDFObjectHandle page)
{
    Pl_Buffer buffer("page contents");
    QPDFPageObjectHelper(page).pipeContents(&buffer);
    std::unique_ptr<Buffer> bytes(buffer.getBuffer());
    static const QRegularExpression text(QStringLiteral("\\(([^)]*)\\)\\s*Tj"));
    const auto match = text.match(
        QString::fromLatin1(reinterpret_cast<const char *>(bytes->getBuffer()), qsizetype(bytes->getSize())));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

namespace {

// Every link annotation of the file, in page order, as the page it is on and
// the page it leads to (a null handle when none).
std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> linkEnds(QPDF &pdf)
{
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> result;
    QPDFObjectHandle root = pdf.getRoot();
    std::unique_ptr<QPDFNameTreeObjectHelper> tree;
    // Stays null without a tree, in which case a string destination is not resolved and ends as a
    // link without a target.
    if (root.getKey("/Names").getKey("/Dests").isDictionary())
        tree = std::make_unique<QPDFNameTreeObjectHelper>(root.getKey("/Names").getKey("/Dests"), pdf);
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        for (auto &annot : QPDFPageObjectHelper(page).getAnnotations("/Link")) {
            QPDFObjectHandle a = annot.getObjectHandle();
            // /Dest is preferred to an action. Missing keys read as null, so the lookups can be
            // chained without a check between them.
            QPDFObjectHandle dest = a.hasKey("/Dest") ? a.getKey("/Dest") : a.getKey("/A").getKey("/D");
            if (dest.isString() && tree) {
                QPDFObjectHandle found;
                // A name the tree does not have becomes null, which the array test below turns
                // into a link without a target.
                dest = tree->findObject(dest.getUTF8Value(), found) ? found : QPDFObjectHandle::newNull();
            } else if (dest.isName()) {
                dest = root.getKey("/Dests").getKey(dest.getName());
            }
            QPDFObjectHandle to;
            // The first element has to be a reference to count as a page. It may still refer to a
            // page that is no longer in the page tree; the callers find that out by looking up its
            // object id.
            if (dest.isArray() && dest.getArrayNItems() > 0 && dest.getArrayItem(0).isIndirect())
                to = dest.getArrayItem(0);
            result.emplace_back(page, to);
        }
    }
    return result;
}

} // namespace

// Gives the links as pairs of page indexes, source before target. The target is -1 both when the
// link has none and when it refers to an object outside the page tree.
QList<QPair<int, int>> linkPages(const QString &path)
{
    auto pdf = openQuietly(path);
    std::map<QPDFObjGen, int> indexOf;
    for (QPDFObjectHandle page : pdf->getAllPages())
        indexOf.emplace(page.getObjGen(), int(indexOf.size()));
    QList<QPair<int, int>> result;
    for (const auto &[from, to] : linkEnds(*pdf)) {
        const auto found = to.isInitialized() ? indexOf.find(to.getObjGen()) : indexOf.end();
        result.append({indexOf.at(from.getObjGen()), found == indexOf.end() ? -1 : found->second});
    }
    return result;
}

// The same pairs as linkPages(), but by drawn label, which still identifies a page after pages
// were moved or merged. The target is empty when the link leads to no page of the file.
QList<QPair<QString, QString>> links(const QString &path)
{
    QList<QPair<QString, QString>> result;
    auto pdf = openQuietly(path);
    std::map<QPDFObjGen, QString> labelOfPage;
    for (QPDFObjectHandle page : pdf->getAllPages())
        labelOfPage[page.getObjGen()] = labelOf(page);
    for (const auto &[from, to] : linkEnds(*pdf)) {
        QString target;
        // Asks with count() first, because operator[] would add an empty entry for an unknown
        // object.
        if (to.isInitialized() && labelOfPage.count(to.getObjGen()))
            target = labelOfPage[to.getObjGen()];
        result.append({labelOfPage[from.getObjGen()], target});
    }
    return result;
}

// Lists the widgets page by page and notes for each whether the form knows it. The field tree is
// walked first, from /Fields down through /Kids, to collect what the form can reach; the widgets
// on the pages are then checked against that set.
QList<Field> fields(const QString &path)
{
    QList<Field> result;
    auto pdf = openQuietly(path);
    std::set<QPDFObjGen> live;
    std::vector<QPDFObjectHandle> queue;
    QPDFObjectHandle list = pdf->getRoot().getKey("/AcroForm").getKey("/Fields");
    if (list.isArray())
        queue = list.getArrayAsVector();
    while (!queue.empty()) {
        QPDFObjectHandle node = queue.back();
        queue.pop_back();
        // An object already seen is skipped, which handles fields listed twice and ends the walk
        // if /Kids form a loop.
        if (!live.insert(node.getObjGen()).second)
            continue;
        if (node.getKey("/Kids").isArray()) {
            for (QPDFObjectHandle kid : node.getKey("/Kids").aitems())
                queue.push_back(kid);
        }
    }
    QPDFAcroFormDocumentHelper forms(*pdf);
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        for (auto &widget : QPDFPageObjectHelper(page).getAnnotations("/Widget")) {
            Field field;
            field.pageLabel = labelOf(page);
            field.name = QString::fromStdString(forms.getFieldForAnnotation(widget).getFullyQualifiedName());
            field.reachable = live.count(widget.getObjectHandle().getObjGen()) != 0;
            field.objectId = widget.getObjectHandle().getObjectID();
            QPDFFormFieldObjectHelper owner = forms.getFieldForAnnotation(widget);
            QPDFObjectHandle value = owner.getValue();
            // A text value is decoded; anything else is shown in PDF syntax, so a chosen radio
            // button reads "/b". A missing value leaves the string as it was.
            if (!value.isNull())
                field.value = QString::fromStdString(value.isString() ? value.getUTF8Value() : value.unparse());
            QPDFObjectHandle state = widget.getObjectHandle().getKey("/AS");
            if (state.isName())
                field.state = QString::fromStdString(state.getName());
            // Kids of a radio group are terminal fields of their own.
            QPDFObjectHandle group = owner.getObjectHandle();
            // Steps up to the group before counting. A button of a three-button group gives 3, a
            // button of "across" in a four-page file gives 4, and a text field without a parent
            // gives 1.
            if (!group.getKey("/Kids").isArray() && group.getKey("/Parent").isDictionary())
                group = group.getKey("/Parent");
            field.kids = group.getKey("/Kids").isArray() ? group.getKey("/Kids").getArrayNItems() : 1;
            result.append(field);
        }
    }
    return result;
}

// Looks at all objects of the file and not at the page tree, so a page object that was left behind
// after its page was removed is counted too.
int pageObjectCount(const QString &path)
{
    auto pdf = openQuietly(path);
    int count = 0;
    for (QPDFObjectHandle object : pdf->getAllObjects()) {
        if (object.isDictionaryOfType("/Page"))
            ++count;
    }
    return count;
}

// Walks everything that can be reached from the trailer and counts the objects that were not met.
// A result of 0 means that the file carries no leftovers.
int unreachableObjectCount(const QString &path)
{
    auto pdf = openQuietly(path);
    std::set<QPDFObjGen> reached;
    std::vector<QPDFObjectHandle> pending{pdf->getTrailer()};
    while (!pending.empty()) {
        QPDFObjectHandle value = pending.back();
        pending.pop_back();
        // Indirect objects are followed once, which ends cycles such as page to parent to page.
        // Direct values have no id to remember and are simply walked.
        if (value.isIndirect() && !reached.insert(value.getObjGen()).second)
            continue;
        // A stream refers to other objects through its dictionary, so that is walked in its place.
        QPDFObjectHandle node = value.isStream() ? value.getDict() : value;
        if (node.isDictionary()) {
            for (auto &[key, item] : node.ditems())
                pending.push_back(item);
        } else if (node.isArray()) {
            for (QPDFObjectHandle item : node.aitems())
                pending.push_back(item);
        }
    }
    int count = 0;
    for (QPDFObjectHandle object : pdf->getAllObjects()) {
        // Object streams and the cross-reference stream hold the others.
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        if (!reached.count(object.getObjGen()) && !dict.isDictionaryOfType("/ObjStm")
            && !dict.isDictionaryOfType("/XRef"))
            ++count;
    }
    return count;
}

// Compares the whole /BaseFont name, given without its slash, so a font with a subset prefix is
// counted under its prefixed name alone. More than one hit for a font means it was not shared.
int fontObjectCount(const QString &path, const QString &baseFont)
{
    auto pdf = openQuietly(path);
    int count = 0;
    for (QPDFObjectHandle object : pdf->getAllObjects()) {
        if (object.isDictionaryOfType("/Font")
            && object.getKey("/BaseFont").isNameAndEquals((QStringLiteral("/") + baseFont).toStdString()))
            ++count;
    }
    return count;
}

// Takes the key without its slash. An absent entry and one that is not a string both give an empty
// result.
QString infoEntry(const QString &path, const QString &key, const QString &password)
{
    auto pdf = openQuietly(path, password);
    QPDFObjectHandle value = pdf->getTrailer().getKey("/Info").getKey((QByteArray("/") + key.toUtf8()).toStdString());
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

// Returns the stored bytes of each page's content without undoing filters, so a test can tell
// whether they were copied untouched. Of an array, the first element is read. Pages need a content
// stream, as qpdf throws otherwise.
QList<QByteArray> rawContents(const QString &path)
{
    QList<QByteArray> result;
    auto pdf = openQuietly(path);
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        QPDFObjectHandle contents = page.getKey("/Contents");
        if (contents.isArray())
            contents = contents.getArrayItem(0);
        std::shared_ptr<Buffer> raw = contents.getRawStreamData();
        result.append(QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize())));
    }
    return result;
}

// Keeps one list for each page, also for pages without content, so the outer index is the page
// index. The members hold the stored bytes, and decoded is not filled in.
QList<QList<StreamSample>> contentStreams(const QString &path)
{
    QList<QList<StreamSample>> result;
    auto pdf = openQuietly(path);
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        QPDFObjectHandle contents = page.getKey("/Contents");
        // Wraps a single value in a list, so both forms go through the same loop. A missing
        // /Contents becomes a null entry there.
        const std::vector<QPDFObjectHandle> items =
            contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
        QList<StreamSample> streams;
        for (QPDFObjectHandle item : items) {
            // Drops what is not a stream. ContentLayout::ArrayWithJunk therefore gives two
            // samples, NotAStream and None give none.
            if (!item.isStream())
                continue;
            QPDFObjectHandle dict = item.getDict();
            StreamSample sample;
            if (dict.getKey("/Tag").isString())
                sample.tag = QString::fromStdString(dict.getKey("/Tag").getUTF8Value());
            // unparseResolved() writes the value itself where the dictionary has a reference, so
            // the text can be compared across files whose object numbers differ.
            if (dict.hasKey("/Filter"))
                sample.filter = QByteArray::fromStdString(dict.getKey("/Filter").unparseResolved());
            if (dict.hasKey("/DecodeParms"))
                sample.decodeParms = QByteArray::fromStdString(dict.getKey("/DecodeParms").unparseResolved());
            std::shared_ptr<Buffer> raw = item.getRawStreamData();
            sample.raw = QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
            streams.append(sample);
        }
        result.append(streams);
    }
    return result;
}

// Lists the images in the order of the file's objects, not by page, with their stored bytes.
QList<ImageInfo> images(const QString &path, const QString &password)
{
    QList<ImageInfo> result;
    auto pdf = openQuietly(path, password);
    // Soft masks are images themselves. They are collected in a first pass, because a mask may
    // come before the image that uses it, and are left out in the second.
    std::set<QPDFObjGen> masks;
    std::vector<QPDFObjectHandle> all = pdf->getAllObjects();
    for (QPDFObjectHandle object : all) {
        if (object.isStream() && object.getDict().getKey("/SMask").isStream())
            masks.insert(object.getDict().getKey("/SMask").getObjGen());
    }
    for (QPDFObjectHandle object : all) {
        if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image")
            || masks.count(object.getObjGen()))
            continue;
        QPDFObjectHandle dict = object.getDict();
        ImageInfo info;
        // Just a single name is reported. A chain of filters, or a colour space given as an array,
        // leaves the string empty.
        info.filter =
            dict.getKey("/Filter").isName() ? QString::fromStdString(dict.getKey("/Filter").getName()) : QString();
        info.colorSpace = dict.getKey("/ColorSpace").isName()
            ? QString::fromStdString(dict.getKey("/ColorSpace").getName())
            : QString();
        info.width = dict.getKey("/Width").getIntValueAsInt();
        info.height = dict.getKey("/Height").getIntValueAsInt();
        info.softMask = dict.getKey("/SMask").isStream();
        std::shared_ptr<Buffer> raw = object.getRawStreamData();
        info.raw = QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
        result.append(info);
    }
    return result;
}

// Collects what can be said of the file as a whole: version, encryption revision and use of object
// streams.
FileFacts facts(const QString &path, const QString &password)
{
    FileFacts result;
    auto pdf = openQuietly(path, password);
    result.version = QString::fromStdString(pdf->getPDFVersion());
    // The extension level is added as a third part, so version 1.7 with level 8 reads "1.7.8".
    if (pdf->getExtensionLevel() > 0)
        result.version += QLatin1Char('.') + QString::number(pdf->getExtensionLevel());
    int r = 0, p = 0;
    // The revision keeps its default when the file is not encrypted.
    if (pdf->isEncrypted(r, p))
        result.encryptionRevision = r;
    for (QPDFObjectHandle object : pdf->getAllObjects()) {
        if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/ObjStm"))
            result.objectStreams = true;
    }
    // Objects inside object streams do not show the streams themselves once
    // resolved; the cross-reference table tells.
    for (const auto &[og, entry] : pdf->getXRefTable()) {
        // An entry of type 2 is an object stored within an object stream, so one such entry proves
        // that there is a stream.
        if (entry.getType() == 2)
            result.objectStreams = true;
    }
    return result;
}

namespace {

// Maps the object id of a page to its zero-based index. Ids hold for one open document, so the map
// must not be used with another.
std::map<QPDFObjGen, int> pageIndexes(QPDF &pdf)
{
    std::map<QPDFObjGen, int> result;
    int index = 0;
    for (QPDFObjectHandle page : pdf.getAllPages())
        result[page.getObjGen()] = index++;
    return result;
}

// Follows a destination (array, string or name) to its page index; -1 when it
// leads nowhere.
int destinationPage(QPDF &pdf, QPDFObjectHandle dest, const std::map<QPDFObjGen, int> &pages)
{
    QPDFObjectHandle root = pdf.getRoot();
    // The name forms are resolved first, and the checks below then see what they led to. A string
    // goes to the name tree, a name to the catalog's /Dests.
    if (dest.isString()) {
        QPDFObjectHandle tree = root.getKey("/Names").getKey("/Dests");
        QPDFObjectHandle found;
        if (!tree.isDictionary() || !QPDFNameTreeObjectHelper(tree, pdf).findObject(dest.getUTF8Value(), found))
            return -1;
        dest = found;
    } else if (dest.isName()) {
        dest = root.getKey("/Dests").getKey(dest.getName());
    }
    // A named destination may be wrapped in a dictionary that has the array under /D, so this has
    // to follow the lookup.
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() == 0 || !dest.getArrayItem(0).isIndirect())
        return -1;
    // A page object that is not in the page tree counts as nowhere, as does a reference to
    // something that is not a page.
    const auto found = pages.find(dest.getArrayItem(0).getObjGen());
    return found == pages.end() ? -1 : found->second;
}

// The slash is kept for names and absent for strings, so "/dest3" and "dest3" also tell which of
// the two kinds was used. Explicit destinations have no name and give an empty string.
QString nameOf(QPDFObjectHandle dest)
{
    if (dest.isString())
        return QString::fromStdString(dest.getUTF8Value());
    if (dest.isName())
        return QString::fromStdString(dest.getName());
    return {};
}

// Returns the attached file with its filters undone. A missing file and a file of length zero look
// the same to the caller.
QByteArray streamData(QPDFObjectHandle entry)
{
    QPDFObjectHandle file = entry.getKey("/EF").getKey("/F");
    if (!file.isStream())
        return {};
    std::shared_ptr<Buffer> data = file.getStreamData();
    return QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
}

// Takes the largest value that still fits, again and again. Having 900, 400, 90 and the like in
// the table gives the subtractive forms: 1994 becomes m, cm, xc, iv. Zero or less gives an empty
// text.
QString roman(int n, bool upper)
{
    static const std::pair<int, const char *> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                         {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                         {5, "v"},    {4, "iv"},   {1, "i"}};
    QString text;
    for (const auto &[value, letters] : parts) {
        while (n >= value) {
            text += QLatin1String(letters);
            n -= value;
        }
    }
    return upper ? text.toUpper() : text;
}

} // namespace

// Like linkPages(), but with the name of the destination as the link states it, so a renamed
// destination shows even when the page is the same.
QList<LinkTarget> linkTargets(const QString &path)
{
    QList<LinkTarget> result;
    auto pdf = openQuietly(path);
    const std::map<QPDFObjGen, int> pages = pageIndexes(*pdf);
    int index = 0;
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        for (auto &annot : QPDFPageObjectHelper(page).getAnnotations("/Link")) {
            QPDFObjectHandle a = annot.getObjectHandle();
            QPDFObjectHandle dest = a.hasKey("/Dest") ? a.getKey("/Dest") : a.getKey("/A").getKey("/D");
            result.append({index, destinationPage(*pdf, dest, pages), nameOf(dest)});
        }
        ++index;
    }
    return result;
}

// Returns the outline as a flat list, parents before their kids, with the depth that restores the
// nesting.
QList<OutlineEntry> outline(const QString &path)
{
    QList<OutlineEntry> result;
    auto pdf = openQuietly(path);
    const std::map<QPDFObjGen, int> pages = pageIndexes(*pdf);
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle item, int depth) {
        // The set is shared by all depths, so an item is reported once and a loop through /Next or
        // /First ends the walk.
        for (; item.isDictionary() && seen.insert(item.getObjGen()).second; item = item.getKey("/Next")) {
            OutlineEntry entry;
            entry.depth = depth;
            entry.title = QString::fromStdString(item.getKey("/Title").getUTF8Value());
            QPDFObjectHandle dest = item.getKey("/Dest");
            QPDFObjectHandle action = item.getKey("/A");
            // A jump action replaces /Dest as the destination, while a URI is reported on its own
            // and leaves the page at what /Dest says. Other actions are not shown.
            if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
                entry.uri = QString::fromStdString(action.getKey("/URI").getUTF8Value());
            else if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
                dest = action.getKey("/D");
            entry.page = destinationPage(*pdf, dest, pages);
            entry.name = nameOf(dest);
            // If one of the two entries is missing, it reads as "null" in the string, which keeps
            // the other in its place.
            if (item.hasKey("/C") || item.hasKey("/F")) {
                entry.style = QString::fromStdString(item.getKey("/C").unparseResolved() + " "
                                                     + item.getKey("/F").unparseResolved());
            }
            // A negative count is the mark of a closed item, so an item without kids counts as
            // open.
            entry.open = !(item.getKey("/Count").isInteger() && item.getKey("/Count").getIntValue() < 0);
            result.append(entry);
            walk(item.getKey("/First"), depth + 1);
        }
    };
    walk(pdf->getRoot().getKey("/Outlines").getKey("/First"), 0);
    return result;
}

// Reports the buttons in page order: the target page, -1 for an action that leads to no page, -2
// for a button without an action.
QList<int> buttonTargets(const QString &path)
{
    QList<int> result;
    auto pdf = openQuietly(path);
    const std::map<QPDFObjGen, int> pages = pageIndexes(*pdf);
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        for (auto &widget : QPDFPageObjectHelper(page).getAnnotations("/Widget")) {
            QPDFObjectHandle action = widget.getObjectHandle().getKey("/A");
            // Takes widgets that carry their own type and name. The buttons of a radio group have
            // both on the parent field and are passed over.
            if (!widget.getObjectHandle().getKey("/FT").isNameAndEquals("/Btn")
                || widget.getObjectHandle().getKey("/T").isNull())
                continue;
            result.append(action.isDictionary() ? destinationPage(*pdf, action.getKey("/D"), pages) : -2);
        }
    }
    return result;
}

// Describes each action as one line of text, so that two files can be compared as lists. A link on
// the first page with a jump and then a script gives "link@0 /A -> 2" and "link@0 /A/Next ->
// JavaScript".
QStringList actions(const QString &path)
{
    QStringList result;
    auto pdf = openQuietly(path);
    const std::map<QPDFObjGen, int> pages = pageIndexes(*pdf);
    const auto pageOf = [&](QPDFObjectHandle dest) {
        const int page = destinationPage(*pdf, dest, pages);
        return page < 0 ? QStringLiteral("nowhere") : QString::number(page);
    };
    const std::function<void(QPDFObjectHandle, const QString &, int)> chain = [&](QPDFObjectHandle action,
                                                                                  const QString &where, int depth) {
        // Nothing remembers the actions already seen, so this limit is what ends a chain whose
        // /Next leads back into it.
        if (depth > 20)
            return;
        // /Next may be a list of actions. Its members are reported under the same path, as they
        // follow the same action.
        if (action.isArray()) {
            for (QPDFObjectHandle item : action.aitems())
                chain(item, where, depth + 1);
            return;
        }
        if (!action.isDictionary())
            return;
        QPDFObjectHandle kind = action.getKey("/S");
        // A jump shows its page index or "nowhere"; other kinds show their name without the slash,
        // and an action without a kind a question mark.
        const QString target = kind.isNameAndEquals("/GoTo") ? pageOf(action.getKey("/D"))
            : kind.isName()                                  ? QString::fromStdString(kind.getName().substr(1))
                                                             : QStringLiteral("?");
        result.append(where + QStringLiteral(" -> ") + target);
        chain(action.getKey("/Next"), where + QStringLiteral("/Next"), depth + 1);
    };
    // Reports what one holder has: the action under /A, then each entry of /AA by its trigger.
    const auto held = [&](QPDFObjectHandle holder, const QString &name) {
        if (holder.hasKey("/A"))
            chain(holder.getKey("/A"), name + QStringLiteral(" /A"), 0);
        QPDFObjectHandle triggers = holder.getKey("/AA");
        if (triggers.isDictionary()) {
            for (auto &[trigger, action] : triggers.ditems())
                chain(action, name + QLatin1Char(' ') + QString::fromStdString(trigger), 0);
        }
    };
    std::set<QPDFObjGen> fields;
    int index = 0;
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        const QString at = QStringLiteral("@%1").arg(index++);
        held(page, QStringLiteral("page") + at);
        for (auto &annotation : QPDFPageObjectHelper(page).getAnnotations()) {
            QPDFObjectHandle annot = annotation.getObjectHandle();
            if (annot.getKey("/Subtype").isNameAndEquals("/Link"))
                held(annot, QStringLiteral("link") + at);
            if (!annot.getKey("/Subtype").isNameAndEquals("/Widget"))
                continue;
            held(annot, QStringLiteral("widget") + at);
            // Climbs from the widget through its parent fields. The set spans the pages, so a
            // field with widgets on several pages is reported once, at the first of them.
            for (QPDFObjectHandle field = annot.getKey("/Parent");
                 field.isDictionary() && fields.insert(field.getObjGen()).second; field = field.getKey("/Parent"))
                held(field, QStringLiteral("field") + at);
        }
    }
    std::set<QPDFObjGen> items;
    // Goes along the top level of the outline and does not descend into kids. The set ends the
    // loop when the last item points back to the first.
    for (QPDFObjectHandle item = pdf->getRoot().getKey("/Outlines").getKey("/First");
         item.isDictionary() && items.insert(item.getObjGen()).second; item = item.getKey("/Next")) {
        held(item, QStringLiteral("bookmark ") + QString::fromStdString(item.getKey("/Title").getUTF8Value()));
    }
    QPDFObjectHandle root = pdf->getRoot();
    const QString open = QStringLiteral("document /OpenAction");
    if (root.getKey("/OpenAction").isArray())
        result.append(open + QStringLiteral(" -> ") + pageOf(root.getKey("/OpenAction"))); // a destination alone
    else
        chain(root.getKey("/OpenAction"), open, 0);
    held(root, QStringLiteral("document"));
    // Sorted, so the order in which pages, annotations and bookmarks were visited plays no part in
    // a comparison.
    result.sort();
    return result;
}

// Returns the full names of the fields that have no fields below them, joined from the names of
// their parents. Nothing is filtered out: a field that /Fields reaches in two ways appears twice,
// which is how a double listing shows.
QStringList formFieldNames(const QString &path)
{
    QStringList result;
    auto pdf = openQuietly(path);
    const std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle field, int depth) {
        if (!field.isDictionary() || depth > 20)
            return;
        QPDFObjectHandle kids = field.getKey("/Kids");
        bool fieldsBelow = false;
        if (kids.isArray()) {
            for (QPDFObjectHandle kid : kids.aitems()) {
                // A kid with /T is a field of its own, a kid without one is just a widget of this
                // field. A group with named kids is therefore not listed itself, while a radio
                // group is.
                if (kid.hasKey("/T")) {
                    fieldsBelow = true;
                    walk(kid, depth + 1);
                }
            }
        }
        if (!fieldsBelow)
            result.append(QString::fromStdString(QPDFFormFieldObjectHelper(field).getFullyQualifiedName()));
    };
    QPDFObjectHandle list = pdf->getRoot().getKey("/AcroForm").getKey("/Fields");
    if (list.isArray()) {
        for (QPDFObjectHandle field : list.aitems())
            walk(field, 0);
    }
    result.sort();
    return result;
}

// Merges both kinds of named destinations into one map from name to page index, where -1 means the
// name leads nowhere.
QMap<QString, int> namedDestinations(const QString &path)
{
    QMap<QString, int> result;
    auto pdf = openQuietly(path);
    const std::map<QPDFObjGen, int> pages = pageIndexes(*pdf);
    QPDFObjectHandle root = pdf->getRoot();
    QPDFObjectHandle tree = root.getKey("/Names").getKey("/Dests");
    if (tree.isDictionary()) {
        for (const auto &[name, dest] : QPDFNameTreeObjectHelper(tree, *pdf))
            result[QString::fromStdString(name)] = destinationPage(*pdf, dest, pages);
    }
    QPDFObjectHandle dests = root.getKey("/Dests");
    if (dests.isDictionary()) {
        // The slash is taken off, so that both kinds share one form of name. An entry here
        // replaces one of the same name from the tree.
        for (const auto &[name, dest] : dests.ditems())
            result[QString::fromStdString(name.substr(1))] = destinationPage(*pdf, dest, pages);
    }
    return result;
}

// Works out the page labels that a viewer shows, which come from /PageLabels and not from the text
// on the page. Without that entry the list is empty, while pages ahead of the first range give
// empty strings.
QStringList viewerLabels(const QString &path)
{
    auto pdf = openQuietly(path);
    QPDFObjectHandle labels = pdf->getRoot().getKey("/PageLabels");
    if (!labels.isDictionary())
        return {};
    std::map<int, QPDFObjectHandle> ranges;
    for (const auto &[start, label] : QPDFNumberTreeObjectHelper(labels, *pdf))
        ranges[int(start)] = label;
    QStringList result;
    const int count = int(pdf->getAllPages().size());
    for (int page = 0; page < count; ++page) {
        // upper_bound() finds the first range that starts after the page, so the one before it
        // applies. With ranges at 0 and 4, page 5 belongs to the one at 4.
        auto range = ranges.upper_bound(page);
        if (range == ranges.begin()) {
            result.append(QString());
            continue;
        }
        --range;
        QPDFObjectHandle label = range->second;
        const int first = label.getKey("/St").isInteger() ? label.getKey("/St").getIntValueAsInt() : 1;
        // Counts on from the range's first number: for page 5 in a range that starts at page 4
        // with number 1, this is 1 + 5 - 4 = 2.
        const int n = first + page - range->first;
        QString text =
            label.getKey("/P").isString() ? QString::fromStdString(label.getKey("/P").getUTF8Value()) : QString();
        const std::string style = label.getKey("/S").isName() ? label.getKey("/S").getName() : std::string();
        // A range without a style shows its prefix and no number. Letters repeat after z: 28 gives
        // (28 - 1) % 26 = 1, so b, and 1 + 27 / 26 = 2 of them, so "bb".
        if (style == "/D")
            text += QString::number(n);
        else if (style == "/r" || style == "/R")
            text += roman(n, style == "/R");
        else if (style == "/a" || style == "/A")
            text += QString(1 + (n - 1) / 26, QChar(char16_t((style == "/a" ? u'a' : u'A') + (n - 1) % 26)));
        result.append(text);
    }
    return result;
}

// Reads the files listed for the whole document, by their key in the name tree and not by the file
// name in the specification.
QMap<QString, QByteArray> attachments(const QString &path)
{
    QMap<QString, QByteArray> result;
    auto pdf = openQuietly(path);
    QPDFObjectHandle tree = pdf->getRoot().getKey("/Names").getKey("/EmbeddedFiles");
    if (tree.isDictionary()) {
        for (const auto &[name, entry] : QPDFNameTreeObjectHelper(tree, *pdf))
            result[QString::fromStdString(name)] = streamData(entry);
    }
    return result;
}

// Gives the page index and the decoded contents for each attachment annotation, in page order. A
// page with two of them appears twice.
QList<QPair<int, QByteArray>> attachmentAnnotations(const QString &path)
{
    QList<QPair<int, QByteArray>> result;
    auto pdf = openQuietly(path);
    int index = 0;
    for (QPDFObjectHandle page : pdf->getAllPages()) {
        for (auto &annot : QPDFPageObjectHelper(page).getAnnotations("/FileAttachment"))
            result.append({index, streamData(annot.getObjectHandle().getKey("/FS"))});
        ++index;
    }
    return result;
}

// Returns the document's XMP with its filters undone, or nothing when the catalog has no such
// stream.
QByteArray metadata(const QString &path)
{
    auto pdf = openQuietly(path);
    QPDFObjectHandle stream = pdf->getRoot().getKey("/Metadata");
    if (!stream.isStream())
        return {};
    std::shared_ptr<Buffer> data = stream.getStreamData();
    return QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
}

// Returns the entry in PDF syntax. An entry held as a reference comes back as that reference, such
// as "12 0 R", and not as its contents.
QString catalogEntry(const QString &path, const QString &key)
{
    auto pdf = openQuietly(path);
    QPDFObjectHandle value = pdf->getRoot().getKey((QStringLiteral("/") + key).toStdString());
    return value.isNull() ? QString() : QString::fromStdString(value.unparse());
}

// Damages the file in place so that its cross-reference table is not found where the file says,
// while the objects stay whole. A reader has to rebuild the table. A file of 4000 bytes gets the
// offset 2000.
void breakXref(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray bytes = file.readAll();
    // The same QFile is opened again for writing below, which needs it closed first.
    file.close();
    // A file that was updated by appending has several of these; the last is the one a reader
    // starts from.
    const qsizetype at = bytes.lastIndexOf("startxref");
    if (at < 0)
        throw std::runtime_error("no startxref in " + path.toStdString());
    // Point the last cross-reference offset into the middle of the file.
    bytes.replace(at, bytes.size() - at, "startxref\n" + QByteArray::number(bytes.size() / 2) + "\n%%EOF\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Joins the objects into a complete file with a classic cross-reference table. The first object
// becomes number 1 and has to be the catalog, because the trailer names 1 0 R as the root;
// references within the objects have to follow this numbering. A shift other than 0 moves the
// offsets in the table off their objects, while startxref still points at the table itself.
QByteArray handWritten(const QList<QByteArray> &objects, int xrefShift)
{
    QByteArray out("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is added, so it is the position of the object's number.
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table has one entry more than there are objects, for the number 0 that heads the list of
    // free ones. /Size below counts it as well.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Entries have a fixed length of 20 bytes: ten digits, padded with zeros, and ten more
    // characters. Readers compute an entry's place from that.
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset + xrefShift).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Writes the same drawing as make(), so that pageLabels() can read it. Latin-1 has one byte for
// each character, and /Length counts the content without the line break before endstream: 33 for
// the label A1.
QByteArray labelStream(const QString &label)
{
    const QByteArray content = "BT /F1 24 Tf 36 36 Td (" + label.toLatin1() + ") Tj ET\n";
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Builds a file from a page tree given as lists of kids. In nodes[n] a number of 0 or more is the
// index of another node, and a negative one is a page: -1 is page 0, -2 is page 1. The first node
// is the root, so nodes must not be empty. The lists may nest deeply or lead back to a node above,
// since they are written as they stand.
QByteArray pageTree(const QList<QList<int>> &nodes, const QStringList &labels, int rootCount, int xrefShift)
{
    // Objects: the catalog, the nodes, the pages, their contents.
    const auto nodeObject = [](qsizetype n) { return QByteArray::number(n + 2) + " 0 R"; };
    // With two nodes and three labels the objects are 1 for the catalog, 2 and 3 for the nodes, 4
    // to 6 for the pages and 7 to 9 for their contents.
    const auto pageObject = [&](qsizetype k) { return QByteArray::number(2 + nodes.size() + k) + " 0 R"; };
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (qsizetype n = 0; n < nodes.size(); ++n) {
        QByteArray kids;
        for (int kid : nodes[n])
            kids += (kid >= 0 ? nodeObject(kid) : pageObject(-1 - kid)) + ' ';
        // rootCount can make the root claim another number of pages than there are; a negative
        // value keeps the true one. The other nodes state the number of all labels, whatever they
        // hold.
        const qsizetype count = n == 0 && rootCount >= 0 ? rootCount : labels.size();
        objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count)
                       + (n == 0 ? QByteArray() : " /Parent 2 0 R") + " >>");
    }
    for (qsizetype k = 0; k < labels.size(); ++k) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 << /Type /Font "
                       "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents "
                       + QByteArray::number(2 + nodes.size() + labels.size() + k) + " 0 R >>");
    }
    // The contents are added after the pages in the same order, as the numbers written into
    // /Contents above assume.
    for (const QString &label : labels)
        objects.append(labelStream(label));
    return handWritten(objects, xrefShift);
}

// Builds a flat page tree with foreign entries between the pages: entries[k] follows page k in
// /Kids as raw PDF text. The word "stream" stands for a reference to a stream object at the end of
// the file. Entries beyond the number of labels are not used, and /Count covers the pages alone.
QByteArray pagesAmong(const QStringList &labels, const QList<QByteArray> &entries)
{
    // Objects: the catalog, the node, the pages, their contents, a stream.
    const qsizetype streamObject = 3 + 2 * labels.size();
    QByteArray kids;
    for (qsizetype k = 0; k < labels.size(); ++k) {
        kids += QByteArray::number(3 + k) + " 0 R ";
        if (k < entries.size())
            kids += (entries[k] == "stream" ? QByteArray::number(streamObject) + " 0 R" : entries[k]) + ' ';
    }
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(labels.size())
                                  + " >>"};
    for (qsizetype k = 0; k < labels.size(); ++k) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 << /Type /Font "
                       "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents "
                       + QByteArray::number(3 + labels.size() + k) + " 0 R >>");
    }
    for (const QString &label : labels)
        objects.append(labelStream(label));
    // Has to be added last, since its number was worked out from what comes before it.
    objects.append("<< /Length 8 >>\nstream\nnot page\nendstream");
    return handWritten(objects);
}

// Makes the nodes for pageTree() so that each holds the next and the last holds page 0. A depth of
// 3 gives {1}, {2}, {~0}, where ~0 is -1. A depth of 1 or less gives the single node with the
// page.
QList<QList<int>> chainOfNodes(int depth)
{
    QList<QList<int>> nodes;
    for (int n = 0; n < depth - 1; ++n)
        nodes.append(QList<int>{n + 1});
    nodes.append(QList<int>{~0});
    return nodes;
}

#ifdef Q_OS_UNIX
// Gives the path of a character device. Creating one takes root's rights, so other users get the
// system's /dev/null, while root gets a node in folder and whatever is done to that path does not
// hit the system's own. An empty result means the node could not be made.
QString deviceNode(const QString &folder)
{
    if (geteuid() != 0)
        return QStringLiteral("/dev/null");
    const QString node = folder + QStringLiteral("/device.pdf");
    if (mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return QString();
    return node;
}
#endif

// Replaces what was at the path and throws on a short write, so a test does not go on with half a
// file. The path is returned for use in the same expression.
QString writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

namespace {

QByteArray zlibCompressed(const QByteArray &data)
{
    return qCompress(data, 9).mid(4); // qCompress puts a 4-byte length before the zlib stream
}

// LZW as /LZWDecode reads it (early change): 9-bit literal codes only,
// with a clear code often enough that the code width never grows.
QByteArray lzwEncoded(const QByteArray &data)
{
    QByteArray out;
    // Holds the bits still to be written at its low end, count of them. At most 7 are left over
    // before a code of 9 is added, so 32 bits suffice and older ones may fall off the top.
    quint32 bits = 0;
    int count = 0;
    auto put = [&](int code) {
        bits = (bits << 9) | quint32(code);
        count += 9;
        while (count >= 8) {
            out.append(char((bits >> (count - 8)) & 0xff));
            count -= 8;
        }
    };
    // 256 clears the table and 257 below ends the data. As nine bits 256 is 100000000, so the
    // first byte is 0x80 and one zero bit waits for the next code.
    put(256);
    int sinceClear = 0;
    for (char c : data) {
        // A decoder adds a table entry for each code after the first, here up to 199 of them,
        // which reach code 456. That is below the point where codes get ten bits.
        if (sinceClear == 200) {
            put(256);
            sinceClear = 0;
        }
        put(static_cast<unsigned char>(c));
        ++sinceClear;
    }
    put(257);
    // Fills the last byte with zero bits on the right.
    if (count > 0)
        out.append(char((bits << (8 - count)) & 0xff));
    return out;
}

// Turns four bytes into five digits of base 85. A last group of n bytes is filled up with zeros
// and written with n + 1 digits: the single byte "a" gives "@/", followed by the end mark.
QByteArray ascii85Encoded(const QByteArray &data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const qsizetype n = std::min<qsizetype>(4, data.size() - i);
        quint32 value = 0;
        for (qsizetype k = 0; k < 4; ++k)
            value = (value << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
        // The short form holds for a full group of zeros. A shorter group has to be written out,
        // or its length would be lost.
        if (n == 4 && value == 0) {
            out.append('z');
            continue;
        }
        char digits[5];
        // The lowest digit comes first from the division, so the array is filled from its end.
        for (int k = 4; k >= 0; --k) {
            digits[k] = char('!' + value % 85);
            value /= 85;
        }
        out.append(digits, n + 1);
    }
    return out + "~>";
}

// Writes a length byte before each piece: 257 - n for a byte repeated n times, n - 1 for n bytes
// taken as they are, and 128 for the end. A piece covers at most 128 bytes, so the 200 zeros in
// streamSamples() become a run of 128 (129) and one of 72 (185).
QByteArray runLengthEncoded(const QByteArray &data)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < data.size()) {
        qsizetype run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i])
            ++run;
        if (run > 1) {
            out.append(char(257 - run));
            out.append(data[i]);
            i += run;
            continue;
        }
        qsizetype literal = 1;
        // Stops ahead of two equal bytes, which the next pass writes as a run. The last byte has
        // no neighbour to compare with and is taken along.
        while (i + literal < data.size() && literal < 128
               && !(i + literal + 1 < data.size() && data[i + literal] == data[i + literal + 1]))
            ++literal;
        out.append(char(literal - 1));
        out.append(data.mid(i, literal));
        i += literal;
    }
    return out + char(128);
}

// Rows of `columns` bytes, each behind the PNG "Up" filter byte.
QByteArray pngUpEncoded(const QByteArray &data, int columns)
{
    QByteArray out;
    // The first row has none above it and is compared with zeros.
    QByteArray previous(columns, '\0');
    for (qsizetype i = 0; i < data.size(); i += columns) {
        // A short last row is filled with zeros, so decoding would give more than went in; the
        // data should be a multiple of columns long.
        const QByteArray row = data.mid(i, columns).leftJustified(columns, '\0');
        out.append('\x02');
        // The difference wraps at 256. Below the row 0, 0, 100, 255 the row 1, 2, 100, 254 is
        // stored as 1, 2, 0, 255.
        for (int k = 0; k < columns; ++k)
            out.append(char(row[k] - previous[k]));
        previous = row;
    }
    return out;
}

// The bytes come from Qt's own JPEG writer, so the function throws where Qt has no support for the
// format.
QByteArray tinyJpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x66, 0xcc));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG"))
        throw std::runtime_error("cannot make a JPEG");
    return bytes;
}

// Copies the bytes, so the result may outlive the buffer.
QByteArray bytesOf(const std::shared_ptr<Buffer> &buffer)
{
    return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

} // namespace

// Returns one stream for each filter or combination to be tested, as tag, filter, parameters,
// stored bytes and decoded bytes. Tags have to differ, because storedStreams() uses them as keys.
QList<StreamSample> streamSamples()
{
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text +=
            "BT /F1 12 Tf 36 " + QByteArray::number(700 - 12 * i) + " Td (line " + QByteArray::number(i) + ") Tj ET\n";
    QByteArray rows; // 24 rows of 4 bytes that change slowly
    for (int i = 0; i < 24; ++i)
        rows += QByteArray(1, char(i)) + QByteArray(1, char(2 * i)) + QByteArray(1, char(100))
            + QByteArray(1, char(255 - i));
    // Covers the branches of the run-length encoder: a run, a literal piece, a run longer than one
    // piece can hold, and a literal at the very end.
    const QByteArray runs = QByteArray(50, 'a') + "bcdefg" + QByteArray(200, '\0') + "hi";

    QList<StreamSample> samples;
    samples.append({"flate", "/FlateDecode", {}, zlibCompressed(text), text});
    // /Columns has to match the row length given to pngUpEncoded(), or the rows would be cut in
    // the wrong places.
    samples.append({"flate-predictor", "/FlateDecode", "<< /Predictor 12 /Columns 4 >>",
                    zlibCompressed(pngUpEncoded(rows, 4)), rows});
    samples.append({"lzw", "/LZWDecode", {}, lzwEncoded(text), text});
    samples.append({"hex", "/ASCIIHexDecode", {}, text.toHex() + ">", text});
    samples.append({"ascii85", "/ASCII85Decode", {}, ascii85Encoded(text), text});
    samples.append({"runlength", "/RunLengthDecode", {}, runLengthEncoded(runs), runs});
    // The decoded bytes stay empty, as JPEG is lossy and there is no exact result to expect.
    samples.append({"dct", "/DCTDecode", {}, tinyJpeg(), {}});
    // Filters are undone in the order listed, so the data is compressed first and turned to hex
    // last. The null fills the place of the first filter, which takes no parameters.
    samples.append({"array", "[ /ASCIIHexDecode /FlateDecode ]", "[ null << /Predictor 12 /Columns 4 >> ]",
                    zlibCompressed(pngUpEncoded(rows, 4)).toHex() + ">", rows});
    samples.append({"plain", {}, {}, text, text});
    return samples;
}

// Collects the streams that carry a /Tag, wherever they are in the file, in the form
// streamSamples() gives them. Of two with the same tag the later one stays.
QMap<QString, StreamSample> storedStreams(const QString &path, const QString &password)
{
    QMap<QString, StreamSample> result;
    auto pdf = openQuietly(path, password);
    for (QPDFObjectHandle object : pdf->getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Tag").isString())
            continue;
        QPDFObjectHandle dict = object.getDict();
        StreamSample sample;
        sample.tag = QString::fromStdString(dict.getKey("/Tag").getUTF8Value());
        if (dict.hasKey("/Filter"))
            sample.filter = QByteArray::fromStdString(dict.getKey("/Filter").unparseResolved());
        if (dict.hasKey("/DecodeParms"))
            sample.decodeParms = QByteArray::fromStdString(dict.getKey("/DecodeParms").unparseResolved());
        sample.raw = bytesOf(object.getRawStreamData());
        // The decode level includes run-length data, which qpdf's default level leaves alone. JPEG
        // is outside that level, so its decoded bytes stay empty, as in streamSamples().
        if (!dict.getKey("/Filter").isNameAndEquals("/DCTDecode"))
            sample.decoded = bytesOf(object.getStreamData(qpdf_dl_specialized));
        result.insert(sample.tag, sample);
    }
    return result;
}

// Takes number and generation from the cross-reference table, so objects that nothing refers to
// are listed as well.
QList<QPair<int, int>> objectIds(const QString &path)
{
    QList<QPair<int, int>> result;
    auto pdf = openQuietly(path);
    for (const auto &[og, entry] : pdf->getXRefTable())
        result.append({og.getObj(), og.getGen()});
    return result;
}

// Returns an empty string when qpdf finds nothing to report, and otherwise a text for the test's
// failure message.
QString checkProblems(const QString &path, const QString &password)
{
    QStringList arguments{QStringLiteral("--check"), path};
    if (!password.isEmpty())
        arguments.prepend(QStringLiteral("--password=") + password);
    const PdfTools::Run check = PdfTools::run(QStringLiteral("qpdf"), arguments);
    if (!check.finished)
        return QStringLiteral("qpdf --check did not finish");
    // qpdf ends with a code other than 0 for warnings too, so these count as problems. Its
    // messages may go to standard error, which run() does not return, hence the fixed text for an
    // empty output.
    if (check.exitCode != 0)
        return check.output.isEmpty() ? QStringLiteral("qpdf --check failed") : check.output;
    return {};
}

} // namespace TestPdf
