/*
 * Shows where outputs are by handing a folder, and where possible one file in it, to the desktop's
 * file manager. show() decides the route: a live Recorder takes the target and ends the call, a
 * target without an existing file goes to openFolder(), and otherwise the platform's own way of
 * selecting a file is tried with the folder as fallback. The recorder is found through one pointer
 * shared by the namespace, set and cleared by its constructor and destructor.
 */
#include "app/window/ResultOpener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QProcess>

#include <windows.h>
#endif

#ifdef FOLIDEX_HAVE_DBUS
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace ResultOpener {

namespace {

Recorder *activeRecorder = nullptr;

void openFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

#ifdef Q_OS_WIN
// Explorer from the Windows folder, never one found in the current folder.
bool startExplorerSelecting(const QString &file)
{
    const QString arguments = explorerArguments(file);
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // GetWindowsDirectoryW returns 0 on failure and the size it needs when the buffer is too
    // small, so both ends are tested before length is used as a character count.
    if (arguments.isEmpty() || length == 0 || length >= MAX_PATH)
        return false;
    QProcess explorer;
    explorer.setProgram(QString::fromWCharArray(windows, int(length)) + QStringLiteral("\\explorer.exe"));
    // Passed verbatim, because QProcess's own quoting would wrap the whole text and break the form
    // /select,"path".
    explorer.setNativeArguments(arguments);
    return explorer.startDetached();
}
#endif

#ifdef FOLIDEX_HAVE_DBUS
// Asks the file manager to show file; the folder is opened when no file
// manager answers.
void showOverDBus(const QString &file, const QString &folder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // The answer comes after this function has returned, so folder is captured by value and the
    // watcher belongs to the application object.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            openFolder(folder);
        finished->deleteLater();
    });
}
#endif

} // namespace

Recorder::Recorder()
{
    Q_ASSERT(!activeRecorder);
    activeRecorder = this;
}

Recorder::~Recorder()
{
    activeRecorder = nullptr;
}

QString explorerArguments(const QString &file)
{
    const QString path = QDir::toNativeSeparators(file);
    if (path.contains(QLatin1Char('"')) || path.contains(QChar(u'\0')) || !QDir::isAbsolutePath(file))
        return {};
    return QStringLiteral("/select,\"") + path + QLatin1Char('"');
}

void show(const Target &target)
{
    if (activeRecorder) {
        activeRecorder->shown.append(target);
        return;
    }
    if (target.file.isEmpty() || !QFileInfo(target.file).isFile()) {
        openFolder(target.folder);
        return;
    }
#if defined(Q_OS_WIN)
    if (!startExplorerSelecting(target.file))
        openFolder(target.folder);
#elif defined(FOLIDEX_HAVE_DBUS)
    showOverDBus(target.file, target.folder);
#else
    openFolder(target.folder);
#endif
}

} // namespace ResultOpener
