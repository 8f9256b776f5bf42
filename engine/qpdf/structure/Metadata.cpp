#include "engine/qpdf/structure/Metadata.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <set>

namespace PdfSharp::Engine {

namespace {

const QString Rdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QString Dc = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString Xmp = QStringLiteral("http://ns.adobe.com/xap/1.0/");
const QString Pdf = QStringLiteral("http://ns.adobe.com/pdf/1.3/");
const QString XmpMM = QStringLiteral("http://ns.adobe.com/xap/1.0/mm/");

// The properties the output's information stands for, and those that no
// longer hold for a part of the source (its ids, page count, version,
// thumbnails, the standards it met): all are taken out, the first written
// anew.
bool replaced(QStringView uri, QStringView name)
{
    if (uri == Dc)
        return name == u"title" || name == u"creator" || name == u"description" || name == u"date";
    if (uri == Xmp) {
        return name == u"CreatorTool" || name == u"CreateDate" || name == u"ModifyDate" || name == u"MetadataDate"
            || name == u"Thumbnails";
    }
    if (uri == Pdf)
        return name == u"Keywords" || name == u"Producer" || name == u"PDFVersion" || name == u"Trapped";
    if (uri == XmpMM) {
        return name == u"DocumentID" || name == u"InstanceID" || name == u"VersionID" || name == u"History"
            || name == u"DerivedFrom";
    }
    if (uri.startsWith(u"http://prismstandard.org/namespaces/basic/"))
        return name == u"pageCount" || name == u"pageRange" || name == u"startingPage" || name == u"endingPage";
    return uri == u"http://www.aiim.org/pdfa/ns/id/" || uri == u"http://www.aiim.org/pdfua/ns/id/"
        || uri == u"http://www.npes.org/pdfx/ns/id/" || uri == u"http://ns.adobe.com/pdfx/1.3/"
        || uri == u"http://ns.adobe.com/xap/1.0/t/pg/";
}

QString text(QPDFObjectHandle info, const char *key)
{
    QPDFObjectHandle value = info.isDictionary() ? info.getKey(key) : QPDFObjectHandle::newNull();
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

// A PDF date (D:YYYYMMDDHHmmSS+HH'mm') as XMP writes dates; empty when it
// is not one.
QString isoDate(const QString &pdf)
{
    static const QRegularExpression date(QStringLiteral(
        "^D:(\\d{4})(\\d{2})?(\\d{2})?(\\d{2})?(\\d{2})?(\\d{2})?(?:(Z)|([+-])(\\d{2})'?(\\d{2})?'?)?"));
    const QRegularExpressionMatch m = date.match(pdf);
    if (!m.hasMatch())
        return {};
    const auto part = [&](int n, const char *otherwise) {
        return m.captured(n).isEmpty() ? QString::fromLatin1(otherwise) : m.captured(n);
    };
    QString iso = m.captured(1) + QLatin1Char('-') + part(2, "01") + QLatin1Char('-') + part(3, "01") + QLatin1Char('T')
        + part(4, "00") + QLatin1Char(':') + part(5, "00") + QLatin1Char(':') + part(6, "00");
    if (!m.captured(7).isEmpty())
        iso += QLatin1Char('Z');
    else if (!m.captured(8).isEmpty())
        iso += m.captured(8) + m.captured(9) + QLatin1Char(':') + part(10, "00");
    return iso;
}

void writeDescription(QXmlStreamWriter &out, QPDFObjectHandle info)
{
    out.writeStartElement(QStringLiteral("rdf:Description"));
    out.writeAttribute(QStringLiteral("rdf:about"), QString());
    out.writeNamespace(Rdf, QStringLiteral("rdf"));
    out.writeNamespace(Dc, QStringLiteral("dc"));
    out.writeNamespace(Xmp, QStringLiteral("xmp"));
    out.writeNamespace(Pdf, QStringLiteral("pdf"));
    const auto alternative = [&](const char *property, const QString &value) {
        if (value.isEmpty())
            return;
        out.writeStartElement(QLatin1String(property));
        out.writeStartElement(QStringLiteral("rdf:Alt"));
        out.writeStartElement(QStringLiteral("rdf:li"));
        out.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("x-default"));
        out.writeCharacters(value);
        out.writeEndElement();
        out.writeEndElement();
        out.writeEndElement();
    };
    const auto simple = [&](const char *property, const QString &value) {
        if (!value.isEmpty())
            out.writeTextElement(QLatin1String(property), value);
    };
    alternative("dc:title", text(info, "/Title"));
    const QString author = text(info, "/Author");
    if (!author.isEmpty()) {
        out.writeStartElement(QStringLiteral("dc:creator"));
        out.writeStartElement(QStringLiteral("rdf:Seq"));
        out.writeTextElement(QStringLiteral("rdf:li"), author);
        out.writeEndElement();
        out.writeEndElement();
    }
    alternative("dc:description", text(info, "/Subject"));
    simple("pdf:Keywords", text(info, "/Keywords"));
    simple("xmp:CreatorTool", text(info, "/Creator"));
    simple("xmp:CreateDate", isoDate(text(info, "/CreationDate")));
    simple("xmp:ModifyDate", isoDate(text(info, "/ModDate")));
    simple("xmp:MetadataDate", isoDate(text(info, "/ModDate")));
    out.writeEndElement();
}

} // namespace

std::optional<std::string> metadataInLine(const std::string &packet, QPDFObjectHandle info)
{
    QXmlStreamReader in(QByteArray::fromStdString(packet));
    QByteArray result;
    QXmlStreamWriter out(&result);
    bool described = false;
    int depth = 0;
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (depth > 0 && replaced(in.namespaceUri(), in.name())) {
                in.skipCurrentElement();
                continue;
            }
            ++depth;
            out.writeStartElement(in.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration &ns : in.namespaceDeclarations())
                out.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
            for (const QXmlStreamAttribute &attribute : in.attributes()) {
                if (!replaced(attribute.namespaceUri(), attribute.name()))
                    out.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (in.namespaceUri() == Rdf && in.name() == u"RDF" && !described) {
                writeDescription(out, info);
                described = true;
            }
            --depth;
            out.writeEndElement();
            break;
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::Invalid:
            break;
        default:
            out.writeCurrentToken(in);
            break;
        }
    }
    if (in.hasError() || !described)
        return std::nullopt;
    return result.toStdString();
}

void writeMetadata(QPDF &output, const std::optional<std::string> &packet)
{
    QPDFObjectHandle root = output.getRoot();
    root.removeKey("/Metadata");
    if (!packet)
        return;
    const std::optional<std::string> inLine = metadataInLine(*packet, output.getTrailer().getKey("/Info"));
    if (!inLine)
        return;
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&output, *inLine);
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", stream);
}

} // namespace PdfSharp::Engine
