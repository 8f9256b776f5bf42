#pragma once

#include <QString>
#include <QStringList>

// Test PDFs made with qpdf directly, so the engine under test is not used to
// build its own fixtures. Every page carries a label drawn as text, which
// pageLabels() reads back: pages are compared by their labels, not by bytes.
namespace TestPdf {

enum class Encryption { None, Rc4_40, Rc4_128, Aes128, Aes256 };

struct Options
{
    Encryption encryption = Encryption::None;
    QString userPassword;
    QString ownerPassword;
    int rotate = 0;               // /Rotate of every page
    double width = 612, height = 792;
};

// Writes a PDF with one page per label. Throws std::runtime_error on failure.
void make(const QString &path, const QStringList &labels, const Options &options = {});

// Labels "<prefix>1" ... "<prefix><count>".
QStringList labels(const QString &prefix, int count);

// Shorthand: make(path, labels(prefix, count)) and return path.
QString makeNumbered(const QString &path, const QString &prefix, int count);

// The labels of a PDF's pages, in order; an empty list when it cannot be read.
QStringList pageLabels(const QString &path, const QString &password = {});

// Whether opening needs a password (qpdf reports a password error without one).
bool needsPassword(const QString &path);

} // namespace TestPdf
