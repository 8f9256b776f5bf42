#include "TestPdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <QFile>
#include <QRegularExpression>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace TestPdf {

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
    if (!namedStrings.empty()) {
        QPDFObjectHandle leaf = QPDFObjectHandle::newArray();
        for (const auto &[name, dest] : namedStrings) { // std::map keeps the tree's keys sorted
            leaf.appendItem(QPDFObjectHandle::newString(name));
            leaf.appendItem(dest);
        }
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Names", leaf);
        QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
        names.replaceKey("/Dests", pdf.makeIndirectObject(tree));
        pdf.getRoot().replaceKey("/Names", names);
    }
    if (!namedNames.getKeys().empty())
        pdf.getRoot().replaceKey("/Dests", pdf.makeIndirectObject(namedNames));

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

QByteArray handWritten(const QList<QByteArray> &objects, int xrefShift)
{
    QByteArray out("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset + xrefShift).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray labelStream(const QString &label)
{
    const QByteArray content = "BT /F1 24 Tf 36 36 Td (" + label.toLatin1() + ") Tj ET\n";
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

QByteArray pageTree(const QList<QList<int>> &nodes, const QStringList &labels, int rootCount, int xrefShift)
{
    // Objects: the catalog, the nodes, the pages, their contents.
    const auto nodeObject = [](qsizetype n) { return QByteArray::number(n + 2) + " 0 R"; };
    const auto pageObject = [&](qsizetype k) { return QByteArray::number(2 + nodes.size() + k) + " 0 R"; };
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    for (qsizetype n = 0; n < nodes.size(); ++n) {
        QByteArray kids;
        for (int kid : nodes[n])
            kids += (kid >= 0 ? nodeObject(kid) : pageObject(-1 - kid)) + ' ';
        const qsizetype count = n == 0 && rootCount >= 0 ? rootCount : labels.size();
        objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count)
                       + (n == 0 ? QByteArray() : " /Parent 2 0 R") + " >>");
    }
    for (qsizetype k = 0; k < labels.size(); ++k) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 << /Type /Font "
                       "/Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents "
                       + QByteArray::number(2 + nodes.size() + labels.size() + k) + " 0 R >>");
    }
    for (const QString &label : labels)
        objects.append(labelStream(label));
    return handWritten(objects, xrefShift);
}

QString writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

} // namespace TestPdf
