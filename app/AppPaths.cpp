/*
 * Looks for the program's data and engine module, starting from the folder of the running program
 * file. Nothing is remembered between calls: each lookup asks for that folder again and tests the
 * disk. A copy beside the program wins over an installed one.
 */
#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>

#include <vector>
#endif

namespace AppPaths {

QString programFolder()
{
    // applicationDirPath() needs an application object; tools and tests that
    // run without one ask the system for the program file.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_WIN
    // MAX_PATH is only a first size; the loop doubles the buffer until the whole path fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        // A cut path is reported with the buffer's full size as its length, so only a smaller
        // length is complete: in 260 elements, 259 characters fit beside the final null.
        if (length < path.size())
            return QFileInfo(QString::fromWCharArray(path.data(), int(length))).absolutePath();
        path.resize(path.size() * 2);
    }
#else
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
#endif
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
    // Returned even though neither place was found, so a caller gets a folder that may lack the
    // data.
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
