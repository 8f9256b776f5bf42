/*
 * Opens a source PDF in at most two tries and turns the engine's errors into text for the user.
 * openSourcePdf tries first without a password; when the engine asks for one, the same reader is
 * tried again with the caller's answer. Any other engine error ends the attempt after one message.
 */
#include "app/SourceOpener.h"

#include "engine/PdfSharp.h"

namespace SourceOpener {

QString engineMissingMessage()
{
    return QStringLiteral("An error has occured while loading the PDF library. Please make sure the file %1 "
                          "exists in the application folder or contact us for support.")
        .arg(PdfSharp::engineModuleFileName());
}

QString rewriteEngineError(const QString &message)
{
    QString text = message;
    // Case is ignored, so "pdfsharp: bad token" becomes "Folidex: bad token" before the hint is
    // added.
    text.replace(QStringLiteral("PDFSharp"), QStringLiteral("Folidex"), Qt::CaseInsensitive);
    return text + QStringLiteral("; Please save the file with a different encoding and then retry.");
}

std::optional<Opened> openSourcePdf(const QString &path, Interaction &interaction)
{
    using namespace PdfSharp;
    // Declared outside the try block because the second attempt reuses it.
    PdfReaderClassPtr reader;
    try {
        reader = CoPdfReaderClass();
        Opened opened;
        opened.pageCount = reader->open(path, OpenModeImport)->pageCount();
        return opened;
    } catch (const EngineError &e) {
        if (e.kind() == ErrorKind::EngineMissing) {
            interaction.showMessage(engineMissingMessage());
            return std::nullopt;
        }
        if (e.kind() != ErrorKind::PasswordRequired) {
            interaction.showMessage(rewriteEngineError(e.message()));
            return std::nullopt;
        }
        // Only a missing password falls through to the question below.
        interaction.showMessage(e.message());
    }

    const std::optional<QString> password = interaction.askPassword(path);
    if (!password || password->isEmpty())
        return std::nullopt;
    try {
        Opened opened;
        opened.pageCount = reader->open(path, *password, OpenModeImport)->pageCount();
        opened.password = *password;
        return opened;
    } catch (const EngineError &e) {
        interaction.showMessage(rewriteEngineError(e.message()));
        return std::nullopt;
    }
}

} // namespace SourceOpener
