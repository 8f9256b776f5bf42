#pragma once

#include <QString>
#include <QStringList>

// Runs one of the PDF tools that check outputs independently of the engine:
// qpdf, pdfinfo, pdftoppm (poppler). On Linux these are the installed
// programs. Windows has none of them and wine cannot wait for the host's
// Linux programs (it gives no process handle for them), so the Windows test
// programs run qpdf's own job code in the process for "qpdf", read the
// document information with qpdf for "pdfinfo" (the lines Creator, Producer,
// CreationDate, ModDate, Encrypted and Pages, as pdfinfo writes them), and
// have no "pdftoppm": available() says which.
namespace PdfTools {

struct Run
{
    bool finished = false; // false when the tool could not be run at all
    int exitCode = -1;
    QString output; // standard output, UTF-8
};

bool available(const QString &program);

Run run(const QString &program, const QStringList &arguments);

} // namespace PdfTools
