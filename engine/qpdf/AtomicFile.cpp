#include "engine/qpdf/AtomicFile.h"

#include "engine/qpdf/Errors.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cstring>

// The part every platform shares; the file work itself is in the platform's
// own file (AtomicFilePosix.cpp, AtomicFileWindows.cpp).

namespace PdfSharp::Engine {

void AtomicFile::failWithErrno(const QString &doing, int error)
{
    fail(doing + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

AtomicFile::AtomicFile(const QString &path, Existing existing)
    : m_target(path)
    , m_existing(existing)
{
}

QString AtomicFile::temporaryName() const
{
    const QFileInfo info(m_target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName()
        + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

} // namespace PdfSharp::Engine
