/*
 * Brings a source's XMP packet in line with the output's document information. writeMetadata drops
 * the output's /Metadata and, given a packet, has metadataInLine copy it token by token. On the
 * way, properties that replaced names are left out, and writeDescription adds fresh ones from the
 * /Info dictionary before the RDF element closes. The trailer's /Info must therefore be complete
 * before writeMetadata is called.
 */
#include "engine/qpdf/structure/Metadata.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <set>

namespace PdfSharp::Engine {

namespace {

// Properties are matched by namespace address, because a packet may bind any prefix to it.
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
    // Compared by its beginning, so that it matches whatever follows in the address.
    if (uri.startsWith(u"http://prismstandard.org/namespaces/basic/"))
        return name == u"pageCount" || name == u"pageRange" || name == u"startingPage" || name == u"endingPage";
    // These namespaces go as a whole, whatever the property is called.
    return uri == u"http://www.aiim.org/pdfa/ns/id/" || uri == u"http://www.aiim.org/pdfua/ns/id/"
        || uri == u"http://www.npes.org/pdfx/ns/id/" || uri == u"http://ns.adobe.com/pdfx/1.3/"
        || uri == u"http://ns.adobe.com/xap/1.0/t/pg/";
}

QString text(QPDFObjectHandle info, const char *key)
{
    // A missing key, a value that is no string and an absent /Info all give an empty string, which
    // the writers below take as nothing to write.
    QPDFObjectHandle value = info.isDictionary() ? info.getKey(key) : QPDFObjectHandle::newNull();
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

// A PDF date (D:YYYYMMDDHHmmSS+HH'mm') as XMP writes dates; empty when it
// is not one. Read by hand rather than by QRegularExpression, as Errors.cpp
// says why.
QString isoDate(const QString &pdf)
{
    qsizetype at = 0;
    // Reads exactly count digits and moves on past them. On a shortage or another character it
    // returns an empty string and leaves the position alone, so the caller can try something else
    // there.
    const auto digits = [&](qsizetype count) -> QString {
        if (at + count > pdf.size())
            return {};
        for (qsizetype k = at; k < at + count; ++k) {
            if (pdf[k] < u'0' || pdf[k] > u'9')
                return {};
        }
        at += count;
        return pdf.mid(at - count, count);
    };
    if (!pdf.startsWith(QLatin1String("D:")))
        return {};
    at = 2;
    const QString year = digits(4);
    if (year.isEmpty())
        return {};
    // Month, day, hour, minute, second: each may be left out, with all after it.
    QString parts[5];
    const char *otherwise[5] = {"01", "01", "00", "00", "00"};
    bool going = true;
    for (int n = 0; n < 5; ++n) {
        // After the first missing part the rest are not read and take their defaults: D:202403
        // becomes 2024-03-01T00:00:00.
        if (going)
            parts[n] = digits(2);
        going = going && !parts[n].isEmpty();
        if (parts[n].isEmpty())
            parts[n] = QString::fromLatin1(otherwise[n]);
    }
    QString iso = year + QLatin1Char('-') + parts[0] + QLatin1Char('-') + parts[1] + QLatin1Char('T') + parts[2]
        + QLatin1Char(':') + parts[3] + QLatin1Char(':') + parts[4];
    if (at < pdf.size() && pdf[at] == u'Z') {
        iso += QLatin1Char('Z');
    } else if (at < pdf.size() && (pdf[at] == u'+' || pdf[at] == u'-')) {
        // D:20240305101500+02'30' ends as 2024-03-05T10:15:00+02:30, and +02 alone gives +02:00.
        // Without two digits for the hours, the date is written with no zone.
        const QChar sign = pdf[at++];
        const QString hours = digits(2);
        if (!hours.isEmpty()) {
            if (at < pdf.size() && pdf[at] == u'\'')
                ++at;
            QString minutes = digits(2);
            if (minutes.isEmpty())
                minutes = QStringLiteral("00");
            iso += sign + hours + QLatin1Char(':') + minutes;
        }
    }
    return iso;
}

void writeDescription(QXmlStreamWriter &out, QPDFObjectHandle info)
{
    out.writeStartElement(QStringLiteral("rdf:Description"));
    // An empty rdf:about means the description is about the document that holds the packet.
    out.writeAttribute(QStringLiteral("rdf:about"), QString());
    out.writeNamespace(Rdf, QStringLiteral("rdf"));
    out.writeNamespace(Dc, QStringLiteral("dc"));
    out.writeNamespace(Xmp, QStringLiteral("xmp"));
    out.writeNamespace(Pdf, QStringLiteral("pdf"));
    // XMP stores title and description as language alternatives, so the one value is written as
    // the x-default entry.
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
    // dc:creator is an ordered list in XMP; the whole /Author string becomes its single item, even
    // if it names several people.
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
    // There is no separate date for the metadata in /Info, so it takes the modification date.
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
            // The outermost element is exempt, so that the result keeps a root. skipCurrentElement
            // also consumes the end tag, which is why depth stays unchanged and no end is written.
            if (depth > 0 && replaced(in.namespaceUri(), in.name())) {
                in.skipCurrentElement();
                continue;
            }
            ++depth;
            out.writeStartElement(in.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration &ns : in.namespaceDeclarations())
                out.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
            // XMP allows simple properties as attributes of rdf:Description, so these need the
            // same filter as elements.
            for (const QXmlStreamAttribute &attribute : in.attributes()) {
                if (!replaced(attribute.namespaceUri(), attribute.name()))
                    out.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Writes the new description as the last child of the first rdf:RDF to close;
            // described keeps a second one from getting another.
            if (in.namespaceUri() == Rdf && in.name() == u"RDF" && !described) {
                writeDescription(out, info);
                described = true;
            }
            --depth;
            out.writeEndElement();
            break;
        // Nothing is written for these, so the result has no XML declaration.
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::Invalid:
            break;
        // Text, comments and processing instructions, among them the xpacket markers around a
        // packet, pass through unchanged.
        default:
            out.writeCurrentToken(in);
            break;
        }
    }
    // A packet that is not well-formed, or has no rdf:RDF to put the description in, gives nothing
    // rather than a partial result.
    if (in.hasError() || !described)
        return std::nullopt;
    return result.toStdString();
}

void writeMetadata(QPDF &output, const std::optional<std::string> &packet)
{
    QPDFObjectHandle root = output.getRoot();
    // Removed before anything can fail, so that a missing or unreadable packet leaves the output
    // without metadata instead of with outdated metadata.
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
