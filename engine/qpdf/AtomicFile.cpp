#include "engine/qpdf/AtomicFile.h"

#include "engine/CleanupTable.h"
#include "engine/qpdf/Errors.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cstring>

// The part every platform shares; the file work itself is in the platform's
// own file (AtomicFilePosix.cpp).

namespace PdfSharp::Engine {

namespace {

// Room for the saves of many threads at once; a save beyond it still works,
// only its temporary is not removed when a signal ends the process.
CleanupTable<256> temporaries;

} // namespace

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

void AtomicFile::holdForCleanup(const char *name)
{
    releaseFromCleanup();
    m_cleanupSlot = temporaries.add(name);
}

void AtomicFile::releaseFromCleanup()
{
    temporaries.release(m_cleanupSlot);
    m_cleanupSlot = -1;
}

void AtomicFile::removeAllTemporaries() noexcept
{
    temporaries.removeAll();
}

} // namespace PdfSharp::Engine
