/*
 * Stamps a document in memory with its creator and dates, then applies the optional password and
 * picture. It saves nothing, so callers run it just before their save; an exception here means
 * that save is not reached.
 */
#include "mergemix/Finishing.h"

#include "split/NumberRule.h"

#include <QDateTime>

namespace Jobs {

QString creatorText()
{
    // The macro must expand to a quoted literal, as QStringLiteral accepts nothing else.
    return QStringLiteral("Folidex (") + QStringLiteral(FOLIDEX_MAKER_HOST) + QLatin1Char(')');
}

void _finishDocument(const PdfSharp::PdfDocumentPtr &document, const ProtectionSettings &protection)
{
    document->info()->setCreator(creatorText());
    document->info()->setCreationDate(QDateTime::currentDateTime());
    document->info()->setModificationDate(QDateTime::currentDateTime());

    if (!protection.outputPdfPassword.isEmpty()) {
        // Checked before either password is set, because it throws for one that cannot be used.
        requireUsableOutputPassword(protection.outputPdfPassword);
        document->securitySettings()->setUserPassword(protection.outputPdfPassword);
        document->securitySettings()->setOwnerPassword(protection.outputPdfPassword);
    }

    if (protection.watermarkPath.isEmpty())
        return;
    const int pageCount = document->pageCount();
    // Without pages the picture is not opened and the positions are not parsed, so bad values
    // there raise no error.
    if (pageCount < 1)
        return;
    const PdfSharp::XImagePtr image = PdfSharp::CoXImageClass()->fromFile(protection.watermarkPath);
    const PdfSharp::XGraphicsClassPtr graphicsClass = PdfSharp::CoXGraphicsClass();
    for (int index = 0; index < pageCount; ++index) {
        const PdfSharp::PdfPagePtr page = document->pages()->item(index);
        const PdfSharp::XGraphicsPtr graphics = graphicsClass->fromPdfPage(page);
        const int x = NumberRule::toIntegerValue(protection.watermarkX);
        const int y = NumberRule::toIntegerValue(protection.watermarkY);
        graphics->drawImage(image, x, y);
    }
}

} // namespace Jobs
