#include "TestPdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace TestPdf {

namespace {

QPDFObjectHandle fileSpec(QPDF &pdf, const QString &name, const QByteArray &contents)
{
    QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, contents.toStdString());
    file.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
    QPDFObjectHandle spec = QPDFObjectHandle::parse("<< /Type /Filespec >>");
    spec.replaceKey("/F", QPDFObjectHandle::newString(name.toStdString()));
    spec.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(name.toStdString()));
    QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
    ef.replaceKey("/F", file);
    spec.replaceKey("/EF", ef);
    return pdf.makeIndirectObject(spec);
}

// Visible descendants of an open item, or of a closed one once opened.
int visibleBelow(const std::vector<Bookmark> &kids)
{
    int count = 0;
    for (const Bookmark &kid : kids)
        count += 1 + (kid.open ? visibleBelow(kid.kids) : 0);
    return count;
}

void linkOutline(QPDF &pdf, QPDFObjectHandle parent, const std::vector<QPDFObjectHandle> &pages,
                 const std::vector<Bookmark> &items, std::map<std::string, QPDFObjectHandle> &names)
{
    QPDFObjectHandle previous;
    for (const Bookmark &item : items) {
        QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        node.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.title.toStdString()));
        node.replaceKey("/Parent", parent);
        if (!item.uri.isEmpty()) {
            QPDFObjectHandle action = QPDFObjectHandle::parse("<< /S /URI >>");
            action.replaceKey("/URI", QPDFObjectHandle::newString(item.uri.toStdString()));
            node.replaceKey("/A", action);
        } else if (item.page >= 0) {
            QPDFObjectHandle dest = QPDFObjectHandle::newArray({pages.at(size_t(item.page)), QPDFObjectHandle::newName("/Fit")});
            if (item.named) {
                const std::string name = "dest" + std::to_string(item.page + 1);
                names[name] = dest;
                node.replaceKey("/Dest", QPDFObjectHandle::newString(name));
            } else {
                node.replaceKey("/Dest", dest);
            }
        }
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", node);
            node.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", node);
        }
        parent.replaceKey("/Last", node);
        if (!item.kids.empty()) {
            linkOutline(pdf, node, pages, item.kids, names);
            const int below = visibleBelow(item.kids);
            node.replaceKey("/Count", QPDFObjectHandle::newInteger(item.open ? below : -below));
        }
        previous = node;
    }
}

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

void make(const QString &path, const QStringList &labels, const Options &options)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper pages(pdf);
    std::vector<QPDFObjectHandle> pageObjects;
    for (const QString &label : labels) {
        const std::string content =
            options.contentPrefix.toStdString() + "BT /F1 24 Tf 36 36 Td (" + label.toStdString() + ") Tj ET\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, options.width, options.height)));
        if (options.cropBox.size() == 4) {
            const auto &c = options.cropBox;
            page.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(c[0], c[1], c[2], c[3])));
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
        if (options.fastCompressedContent) {
            // qCompress: a 4-byte length, then a zlib stream as /FlateDecode reads it.
            const QByteArray packed = qCompress(QByteArray::fromStdString(content), 1).mid(4);
            contents.replaceStreamData(packed.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                                       QPDFObjectHandle::newNull());
            contents.setFilterOnWrite(false);
        }
        page.replaceKey("/Contents", contents);
        if (options.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(options.rotate));
        pages.addPage(QPDFPageObjectHelper(page), false);
        pageObjects.push_back(page);
    }

    auto annotate = [](QPDFObjectHandle page, QPDFObjectHandle annot) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) {
            annots = QPDFObjectHandle::newArray();
            page.replaceKey("/Annots", annots);
        }
        annots.appendItem(annot);
    };
    std::map<std::string, QPDFObjectHandle> namedStrings;
    QPDFObjectHandle namedNames = QPDFObjectHandle::newDictionary();
    for (const Link &link : options.links) {
        QPDFObjectHandle target = pageObjects.at(size_t(link.to));
        QPDFObjectHandle dest = QPDFObjectHandle::newArray({target, QPDFObjectHandle::newName("/Fit")});
        const std::string name = "dest" + std::to_string(link.to + 1);
        QPDFObjectHandle annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Border [0 0 0] >>");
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
        }
        annotate(pageObjects.at(size_t(link.from)), pdf.makeIndirectObject(annot));
    }
    for (auto it = options.destinations.begin(); it != options.destinations.end(); ++it) {
        namedStrings[it.key().toStdString()] = QPDFObjectHandle::newArray(
            {pageObjects.at(size_t(it.value())), QPDFObjectHandle::newName("/XYZ"), QPDFObjectHandle::newInteger(0),
             QPDFObjectHandle::newInteger(500), QPDFObjectHandle::newNull()});
    }
    QPDFObjectHandle outlineRoot;
    if (!options.bookmarks.empty())
        outlineRoot = makeOutline(pdf, pageObjects, options.bookmarks, namedStrings, options.loopingOutline);

    QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
    if (!namedStrings.empty()) {
        QPDFObjectHandle leaf = QPDFObjectHandle::newArray();
        for (const auto &[name, dest] : namedStrings) { // std::map keeps the tree's keys sorted
            leaf.appendItem(QPDFObjectHandle::newString(name));
            leaf.appendItem(dest);
        }
        QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (options.namesInKids) {
            QPDFObjectHandle kid = QPDFObjectHandle::newDictionary();
            kid.replaceKey("/Names", leaf);
            kid.replaceKey("/Limits", QPDFObjectHandle::newArray({QPDFObjectHandle::newString(namedStrings.begin()->first),
                                                                  QPDFObjectHandle::newString(namedStrings.rbegin()->first)}));
            QPDFObjectHandle kids = QPDFObjectHandle::newArray({pdf.makeIndirectObject(kid)});
            if (options.loopingNames)
                kids.appendItem(tree);
            tree.replaceKey("/Kids", kids);
        } else {
            tree.replaceKey("/Names", leaf);
        }
        names.replaceKey("/Dests", tree);
    }
    if (!options.attachments.isEmpty()) {
        QPDFObjectHandle leaf = QPDFObjectHandle::newArray();
        for (auto it = options.attachments.begin(); it != options.attachments.end(); ++it) {
            leaf.appendItem(QPDFObjectHandle::newUnicodeString(it.key().toStdString()));
            leaf.appendItem(fileSpec(pdf, it.key(), it.value()));
        }
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Names", leaf);
        names.replaceKey("/EmbeddedFiles", pdf.makeIndirectObject(tree));
    }
    if (!names.getKeys().empty())
        pdf.getRoot().replaceKey("/Names", names);
    if (!namedNames.getKeys().empty())
        pdf.getRoot().replaceKey("/Dests", pdf.makeIndirectObject(namedNames));
    if (outlineRoot.isInitialized())
        pdf.getRoot().replaceKey("/Outlines", outlineRoot);
    if (options.attachmentAnnotationPage >= 0) {
        const int page = options.attachmentAnnotationPage;
        QPDFObjectHandle annot = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /FileAttachment /Rect [300 300 320 320] /Name /PushPin >>");
        const QString name = QStringLiteral("note%1.txt").arg(page + 1);
        annot.replaceKey("/FS", fileSpec(pdf, name, QStringLiteral("annotation on page %1").arg(page + 1).toUtf8()));
        annotate(pageObjects.at(size_t(page)), pdf.makeIndirectObject(annot));
    }
    if (!options.labelRanges.isEmpty()) {
        QPDFObjectHandle nums = QPDFObjectHandle::newArray();
        for (const LabelRange &range : options.labelRanges) {
            QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
            if (!range.style.isEmpty())
                label.replaceKey("/S", QPDFObjectHandle::newName("/" + range.style.toStdString()));
            if (!range.prefix.isEmpty())
                label.replaceKey("/P", QPDFObjectHandle::newUnicodeString(range.prefix.toStdString()));
            if (range.first != 1)
                label.replaceKey("/St", QPDFObjectHandle::newInteger(range.first));
            nums.appendItem(QPDFObjectHandle::newInteger(range.start));
            nums.appendItem(label);
        }
        QPDFObjectHandle labels = QPDFObjectHandle::newDictionary();
        labels.replaceKey("/Nums", nums);
        pdf.getRoot().replaceKey("/PageLabels", pdf.makeIndirectObject(labels));
    }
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
    if (!options.pageMode.isEmpty())
        pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName(options.pageMode.toStdString()));

    if (options.radios) {
        QPDFObjectHandle fieldList = QPDFObjectHandle::newArray();
        QPDFObjectHandle on = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 0 0 10 10 re f\n");
        QPDFObjectHandle off = QPDFObjectHandle::newStream(&pdf, "0 g 0 0 10 10 re S\n");
        for (QPDFObjectHandle stream : {on, off}) {
            stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            stream.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 10, 10)));
        }
        auto button = [&](QPDFObjectHandle page, QPDFObjectHandle parent, const std::string &state, bool chosen, int x) {
            QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /F 4 >>"));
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
        auto group = [&](const std::string &name, const std::string &value) {
            QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Btn /Ff 49152 >>"));
            field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
            field.replaceKey("/V", QPDFObjectHandle::newName(value));
            field.replaceKey("/Kids", QPDFObjectHandle::newArray());
            fieldList.appendItem(field);
            return field;
        };
        QPDFObjectHandle across = group("across", "/p" + std::to_string(pageObjects.size()));
        for (size_t i = 0; i < pageObjects.size(); ++i) {
            QPDFObjectHandle field = group("radio" + labels.at(qsizetype(i)).toStdString(), "/b");
            for (const char *state : {"/a", "/b", "/c"}) {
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

    if (options.fields) {
        QPDFObjectHandle fieldList = QPDFObjectHandle::newArray();
        for (size_t i = 0; i < pageObjects.size(); ++i) {
            QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [36 100 236 130] /F 4 >>"));
            widget.replaceKey("/T", QPDFObjectHandle::newUnicodeString("field" + labels.at(qsizetype(i)).toStdString()));
            widget.replaceKey("/V", QPDFObjectHandle::newUnicodeString(labels.at(qsizetype(i)).toStdString()));
            widget.replaceKey("/P", pageObjects[i]);
            annotate(pageObjects[i], widget);
            fieldList.appendItem(widget);
        }
        QPDFObjectHandle form = QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>");
        form.replaceKey("/Fields", fieldList);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    }

    QPDFWriter writer(pdf, path.toStdString().c_str());
    writer.setStaticID(true);
    std::string user = options.userPassword.toStdString();
    std::string owner = options.ownerPassword.toStdString();
    if (options.pdfDocPasswords) {
        QUtil::utf8_to_pdf_doc(options.userPassword.toStdString(), user);
        QUtil::utf8_to_pdf_doc(options.ownerPassword.toStdString(), owner);
    }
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
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
        break;
    }
    writer.write();
}

QStringList labels(const QString &prefix, int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

QString makeNumbered(const QString &path, const QString &prefix, int count)
{
    make(path, labels(prefix, count));
    return path;
}

QStringList pageLabels(const QString &path, const QString &password)
{
    QStringList result;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.toStdString().c_str(), password.toStdString().c_str());
        static const QRegularExpression text(QStringLiteral("\\(([^)]*)\\)\\s*Tj"));
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            Pl_Buffer buffer("page contents");
            page.pipeContents(&buffer);
            std::unique_ptr<Buffer> bytes(buffer.getBuffer());
            const QString content = QString::fromLatin1(reinterpret_cast<const char *>(bytes->getBuffer()),
                                                        qsizetype(bytes->getSize()));
            const auto match = text.match(content);
            result.append(match.hasMatch() ? match.captured(1) : QString());
        }
    } catch (const std::exception &) {
        return {};
    }
    return result;
}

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
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.toStdString().c_str(), password.toStdString().c_str());
    return pdf;
}

QString labelOf(QPDFObjectHandle page)
{
    Pl_Buffer buffer("page contents");
    QPDFPageObjectHelper(page).pipeContents(&buffer);
    std::unique_ptr<Buffer> bytes(buffer.getBuffer());
    static const QRegularExpression text(QStringLiteral("\\(([^)]*)\\)\\s*Tj"));
    const auto match = text.match(QString::fromLatin1(reinterpret_cast<const char *>(bytes->getBuffer()),
                                                      qsizetype(bytes->getSize())));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QList<QPair<QString, QString>> links(const QString &path)
{
    QList<QPair<QString, QString>> result;
    auto pdf = openQuietly(path);
    QPDFObjectHandle root = pdf->getRoot();
    std::unique_ptr<QPDFNameTreeObjectHelper> tree;
    if (root.getKey("/Names").getKey("/Dests").isDictionary())
        tree = std::make_unique<QPDFNameTreeObjectHelper>(root.getKey("/Names").getKey("/Dests"), *pdf);
    std::map<QPDFObjGen, QString> labelOfPage;
    const std::vector<QPDFObjectHandle> &pages = pdf->getAllPages();
    for (QPDFObjectHandle page : pages)
        labelOfPage[page.getObjGen()] = labelOf(page);
    for (QPDFObjectHandle page : pages) {
        for (auto &annot : QPDFPageObjectHelper(page).getAnnotations("/Link")) {
            QPDFObjectHandle a = annot.getObjectHandle();
            QPDFObjectHandle dest = a.hasKey("/Dest") ? a.getKey("/Dest") : a.getKey("/A").getKey("/D");
            if (dest.isString() && tree) {
                QPDFObjectHandle found;
                dest = tree->findObject(dest.getUTF8Value(), found) ? found : QPDFObjectHandle::newNull();
            } else if (dest.isName()) {
                dest = root.getKey("/Dests").getKey(dest.getName());
            }
            QString target;
            if (dest.isArray() && dest.getArrayNItems() > 0) {
                QPDFObjectHandle to = dest.getArrayItem(0);
                if (to.isIndirect() && labelOfPage.count(to.getObjGen()))
                    target = labelOfPage[to.getObjGen()];
            }
            result.append({labelOfPage[page.getObjGen()], target});
        }
    }
    return result;
}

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
            if (!value.isNull())
                field.value = QString::fromStdString(value.isString() ? value.getUTF8Value() : value.unparse());
            QPDFObjectHandle state = widget.getObjectHandle().getKey("/AS");
            if (state.isName())
                field.state = QString::fromStdString(state.getName());
            // Kids of a radio group are terminal fields of their own.
            QPDFObjectHandle group = owner.getObjectHandle();
            if (!group.getKey("/Kids").isArray() && group.getKey("/Parent").isDictionary())
                group = group.getKey("/Parent");
            field.kids = group.getKey("/Kids").isArray() ? group.getKey("/Kids").getArrayNItems() : 1;
            result.append(field);
        }
    }
    return result;
}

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

QString infoEntry(const QString &path, const QString &key, const QString &password)
{
    auto pdf = openQuietly(path, password);
    QPDFObjectHandle value = pdf->getTrailer().getKey("/Info").getKey((QByteArray("/") + key.toUtf8()).toStdString());
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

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

QList<ImageInfo> images(const QString &path, const QString &password)
{
    QList<ImageInfo> result;
    auto pdf = openQuietly(path, password);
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
        info.filter = dict.getKey("/Filter").isName() ? QString::fromStdString(dict.getKey("/Filter").getName()) : QString();
        info.colorSpace =
            dict.getKey("/ColorSpace").isName() ? QString::fromStdString(dict.getKey("/ColorSpace").getName()) : QString();
        info.width = dict.getKey("/Width").getIntValueAsInt();
        info.height = dict.getKey("/Height").getIntValueAsInt();
        info.softMask = dict.getKey("/SMask").isStream();
        std::shared_ptr<Buffer> raw = object.getRawStreamData();
        info.raw = QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
        result.append(info);
    }
    return result;
}

FileFacts facts(const QString &path, const QString &password)
{
    FileFacts result;
    auto pdf = openQuietly(path, password);
    result.version = QString::fromStdString(pdf->getPDFVersion());
    if (pdf->getExtensionLevel() > 0)
        result.version += QLatin1Char('.') + QString::number(pdf->getExtensionLevel());
    int r = 0, p = 0;
    if (pdf->isEncrypted(r, p))
        result.encryptionRevision = r;
    for (QPDFObjectHandle object : pdf->getAllObjects()) {
        if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/ObjStm"))
            result.objectStreams = true;
    }
    // Objects inside object streams do not show the streams themselves once
    // resolved; the cross-reference table tells.
    for (const auto &[og, entry] : pdf->getXRefTable()) {
        if (entry.getType() == 2)
            result.objectStreams = true;
    }
    return result;
}

namespace {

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
    if (dest.isString()) {
        QPDFObjectHandle tree = root.getKey("/Names").getKey("/Dests");
        QPDFObjectHandle found;
        if (!tree.isDictionary() || !QPDFNameTreeObjectHelper(tree, pdf).findObject(dest.getUTF8Value(), found))
            return -1;
        dest = found;
    } else if (dest.isName()) {
        dest = root.getKey("/Dests").getKey(dest.getName());
    }
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() == 0 || !dest.getArrayItem(0).isIndirect())
        return -1;
    const auto found = pages.find(dest.getArrayItem(0).getObjGen());
    return found == pages.end() ? -1 : found->second;
}

QString nameOf(QPDFObjectHandle dest)
{
    if (dest.isString())
        return QString::fromStdString(dest.getUTF8Value());
    if (dest.isName())
        return QString::fromStdString(dest.getName());
    return {};
}

QByteArray streamData(QPDFObjectHandle spec)
{
    QPDFObjectHandle file = spec.getKey("/EF").getKey("/F");
    if (!file.isStream())
        return {};
    std::shared_ptr<Buffer> data = file.getStreamData();
    return QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
}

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

QList<OutlineEntry> outline(const QString &path)
{
    QList<OutlineEntry> result;
    auto pdf = openQuietly(path);
    const std::map<QPDFObjGen, int> pages = pageIndexes(*pdf);
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle item, int depth) {
        for (; item.isDictionary() && seen.insert(item.getObjGen()).second; item = item.getKey("/Next")) {
            OutlineEntry entry;
            entry.depth = depth;
            entry.title = QString::fromStdString(item.getKey("/Title").getUTF8Value());
            QPDFObjectHandle dest = item.getKey("/Dest");
            QPDFObjectHandle action = item.getKey("/A");
            if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
                entry.uri = QString::fromStdString(action.getKey("/URI").getUTF8Value());
            else if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
                dest = action.getKey("/D");
            entry.page = destinationPage(*pdf, dest, pages);
            entry.name = nameOf(dest);
            entry.open = !(item.getKey("/Count").isInteger() && item.getKey("/Count").getIntValue() < 0);
            result.append(entry);
            walk(item.getKey("/First"), depth + 1);
        }
    };
    walk(pdf->getRoot().getKey("/Outlines").getKey("/First"), 0);
    return result;
}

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
        for (const auto &[name, dest] : dests.ditems())
            result[QString::fromStdString(name.substr(1))] = destinationPage(*pdf, dest, pages);
    }
    return result;
}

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
        auto range = ranges.upper_bound(page);
        if (range == ranges.begin()) {
            result.append(QString());
            continue;
        }
        --range;
        QPDFObjectHandle label = range->second;
        const int first = label.getKey("/St").isInteger() ? label.getKey("/St").getIntValueAsInt() : 1;
        const int n = first + page - range->first;
        QString text = label.getKey("/P").isString() ? QString::fromStdString(label.getKey("/P").getUTF8Value()) : QString();
        const std::string style = label.getKey("/S").isName() ? label.getKey("/S").getName() : std::string();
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

QMap<QString, QByteArray> attachments(const QString &path)
{
    QMap<QString, QByteArray> result;
    auto pdf = openQuietly(path);
    QPDFObjectHandle tree = pdf->getRoot().getKey("/Names").getKey("/EmbeddedFiles");
    if (tree.isDictionary()) {
        for (const auto &[name, spec] : QPDFNameTreeObjectHelper(tree, *pdf))
            result[QString::fromStdString(name)] = streamData(spec);
    }
    return result;
}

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

QString catalogEntry(const QString &path, const QString &key)
{
    auto pdf = openQuietly(path);
    QPDFObjectHandle value = pdf->getRoot().getKey("/" + key.toStdString());
    return value.isNull() ? QString() : QString::fromStdString(value.unparse());
}

void breakXref(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype at = bytes.lastIndexOf("startxref");
    if (at < 0)
        throw std::runtime_error("no startxref in " + path.toStdString());
    // Point the last cross-reference offset into the middle of the file.
    bytes.replace(at, bytes.size() - at, "startxref\n" + QByteArray::number(bytes.size() / 2) + "\n%%EOF\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace TestPdf
