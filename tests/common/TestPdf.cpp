#include "TestPdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QRegularExpression>

#include <memory>
#include <stdexcept>

namespace TestPdf {

void make(const QString &path, const QStringList &labels, const Options &options)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper pages(pdf);
    for (const QString &label : labels) {
        const std::string content = "BT /F1 24 Tf 36 36 Td (" + label.toStdString() + ") Tj ET\n";
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, options.width, options.height)));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        if (options.rotate)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(options.rotate));
        pages.addPage(QPDFPageObjectHelper(page), false);
    }

    QPDFWriter writer(pdf, path.toStdString().c_str());
    writer.setStaticID(true);
    const std::string user = options.userPassword.toStdString();
    const std::string owner = options.ownerPassword.toStdString();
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

} // namespace TestPdf
