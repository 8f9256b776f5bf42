#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AppPaths {

QString programFolder()
{
    // applicationDirPath() needs an application object; tools and tests that
    // run without one fall back to the executable's link in /proc.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString dataFolder()
{
    const QString chosen = qEnvironmentVariable("FOLIDEX_DATA_DIR");
    if (!chosen.isEmpty())
        return QDir::cleanPath(chosen);
    const QString own = programFolder();
    if (QFileInfo(own + QStringLiteral("/languages")).isDir())
        return own;
    const QString installed = QDir::cleanPath(own + QLatin1Char('/') + QStringLiteral(FOLIDEX_DATADIR_FROM_BIN));
    if (QFileInfo(installed).isDir())
        return installed;
    return own;
}

QString engineModulePath()
{
    const QString name = QStringLiteral(FOLIDEX_ENGINE_MODULE);
    const QString own = programFolder();
    const QString candidates[] = {
        own + QLatin1Char('/') + name,
        QDir::cleanPath(own + QLatin1Char('/') + QStringLiteral(FOLIDEX_LIBDIR_FROM_BIN)) + QLatin1Char('/') + name,
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

} // namespace AppPaths
