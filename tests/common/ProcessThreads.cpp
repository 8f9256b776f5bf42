#include "ProcessThreads.h"

#include <QDeadlineTimer>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <QDir>
#endif

namespace ProcessThreads {

QSet<quint64> running()
{
    QSet<quint64> ids;
#ifdef Q_OS_WIN
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self)
            ids.insert(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
#else
    // Linux lists a process's threads as the folders of /proc/self/task.
    for (const QString &name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toULongLong());
#endif
    return ids;
}

QSet<quint64> startedSince(const QSet<quint64> &before, int timeoutMs)
{
    // A thread joined a moment ago may still be listed while the system
    // takes it down.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QSet<quint64> left = running() - before;
        if (left.isEmpty() || deadline.hasExpired())
            return left;
        QThread::msleep(10);
    }
}

} // namespace ProcessThreads
