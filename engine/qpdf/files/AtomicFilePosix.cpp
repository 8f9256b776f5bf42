#include "engine/qpdf/files/AtomicFile.h"

#include "engine/CleanupTable.h"
#include "engine/qpdf/source/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PdfSharp::Engine {

namespace {

// Room for the saves of many threads at once; a save beyond it still works,
// only its temporary is not removed when a signal ends the process.
CleanupTable<256> temporaries;

[[noreturn]] void failExists(const QString &doing)
{
    fail(doing + QStringLiteral(": it already exists"), ErrorKind::FileExists);
}

// Why a file of this type is not written over; empty for a regular file.
QString refusal(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a named pipe, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

// Whether an unnamed file can be given a name at commit: through its entry in
// /proc, which is missing where /proc is not mounted.
bool canBeNamed(int fd)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    struct stat viaProc
    {
    };
    struct stat direct
    {
    };
    return ::stat(self, &viaProc) == 0 && ::fstat(fd, &direct) == 0 && viaProc.st_dev == direct.st_dev
        && viaProc.st_ino == direct.st_ino;
}

} // namespace

AtomicFile::~AtomicFile()
{
    if (m_stream)
        std::fclose(m_stream);
    if (!m_committed && !m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    temporaries.release(m_cleanupSlot);
}

FILE *AtomicFile::open(const QString &doing)
{
    // Follow links to what they lead to: only a regular file (or nothing) may
    // be written there.
    QByteArray target = QFile::encodeName(m_target);
    struct stat existing
    {
    };
    bool exists = false;
    for (int links = 0;; ++links) {
        if (::lstat(target.constData(), &existing) != 0) {
            if (errno != ENOENT)
                failWithErrno(doing, errno);
            if (links > 0)
                fail(doing + QStringLiteral(": it is a link to a file that does not exist"));
            break;
        }
        if (!S_ISLNK(existing.st_mode)) {
            if (const QString why = refusal(existing.st_mode); !why.isEmpty())
                fail(doing + QStringLiteral(": ") + why);
            exists = true;
            break;
        }
        if (links == 40)
            failWithErrno(doing, ELOOP);
        QByteArray next(qsizetype(existing.st_size > 0 ? existing.st_size : 4095) + 1, '\0');
        const ssize_t length = ::readlink(target.constData(), next.data(), size_t(next.size()));
        if (length < 0)
            failWithErrno(doing, errno);
        if (length >= next.size())
            failWithErrno(doing, ENAMETOOLONG);
        next.truncate(length);
        if (!next.startsWith('/'))
            next.prepend(target.left(target.lastIndexOf('/') + 1));
        target = next;
    }
    if (exists && m_existing == Existing::Keep)
        failExists(doing);
    m_target = QFile::decodeName(target);
    if (QFile::encodeName(m_target) != target)
        fail(doing + QStringLiteral(": it is a link to a name that is not valid UTF-8"));
    if (exists) {
        if (::access(target.constData(), W_OK) != 0)
            failWithErrno(doing, errno);
        m_replacing = true;
    }

    // Written as a file without a name in the target's folder, it leaves
    // nothing behind if the process dies before the commit names it. Some
    // file systems cannot make one (and old kernels take the flag for a
    // folder opened to write); a named temporary does there.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_target).absolutePath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (canBeNamed(fd)) {
            m_unnamed = true;
        } else {
            ::close(fd);
            fd = -1;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        failWithErrno(doing, errno);
    }
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        m_temporary = temporaryName();
        const QByteArray name = QFile::encodeName(m_temporary);
        fd = temporaries.addAndCreate(name.constData(), m_cleanupSlot, [&] {
            // 0666: the umask applies, as for any new file.
            return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        });
        if (fd < 0) {
            const int error = errno;
            temporaries.release(std::exchange(m_cleanupSlot, -1));
            if (error != EEXIST) {
                m_temporary.clear();
                failWithErrno(doing, error);
            }
        }
    }
    if (fd < 0) {
        m_temporary.clear();
        failWithErrno(doing, EEXIST);
    }
    if (m_replacing) {
        // Keep the replaced file's mode and, where allowed, its owner.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only root may give a file away; the group alone may still work.
            [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        }
        ::fchmod(fd, existing.st_mode & 07777);
    }
    m_stream = ::fdopen(fd, "wb");
    if (!m_stream) {
        const int error = errno;
        ::close(fd);
        failWithErrno(doing, error);
    }
    return buffered();
}

void AtomicFile::restart(const QString &doing)
{
    // What is still buffered goes too, whether or not it can be flushed.
    std::fflush(m_stream);
    if (::ftruncate(fileno(m_stream), 0) != 0 || std::fseek(m_stream, 0, SEEK_SET) != 0)
        failWithErrno(doing, errno);
    std::clearerr(m_stream);
}

void AtomicFile::finish(const QString &doing)
{
    if (m_finished)
        return;
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        failWithErrno(doing, errno ? errno : EIO);
#if defined(__linux__)
    // Starts the writeback now, so that a later sync mostly waits for what
    // is under way; no more than a hint.
    if (m_replacing)
        ::sync_file_range(fileno(m_stream), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    m_finished = true;
}

void AtomicFile::syncData(const QString &doing)
{
    if (!m_replacing || m_synced)
        return;
    // After a failed sync the system may have dropped the data it could not
    // write, and a second sync would succeed without it.
    if (m_syncError == 0 && ::fdatasync(fileno(m_stream)) != 0)
        m_syncError = errno;
    if (m_syncError != 0)
        failWithErrno(doing, m_syncError);
    m_synced = true;
}

void AtomicFile::rename(const QString &doing)
{
    if (m_unnamed) {
        linkInPlace(doing);
        return;
    }
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (closed != 0)
        failWithErrno(doing, errno);
    const QByteArray temporary = QFile::encodeName(m_temporary);
    const QByteArray target = QFile::encodeName(m_target);
    if (m_existing == Existing::Replace) {
        if (::rename(temporary.constData(), target.constData()) != 0)
            failWithErrno(doing, errno);
    } else if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            failExists(doing);
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            failWithErrno(doing, errno);
        // A file system without that rename: a second name for the file is
        // made only where there is none either.
        if (::link(temporary.constData(), target.constData()) != 0) {
            if (errno == EEXIST)
                failExists(doing);
            failWithErrno(doing, errno);
        }
        ::unlink(temporary.constData());
    }
    m_committed = true;
    temporaries.release(std::exchange(m_cleanupSlot, -1));
}

void AtomicFile::linkInPlace(const QString &doing)
{
    // The stream is closed first, so that whatever closing reports comes
    // before the file has a name; a second descriptor keeps the file alive.
    const int fd = ::fcntl(fileno(m_stream), F_DUPFD_CLOEXEC, 0);
    const int dupError = errno;
    const int closed = std::fclose(m_stream);
    const int closeError = errno;
    m_stream = nullptr;
    if (fd < 0)
        failWithErrno(doing, dupError);
    struct Close
    {
        int fd;
        ~Close() { ::close(fd); }
    } keep{fd};
    if (closed != 0)
        failWithErrno(doing, closeError);

    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const auto linkTo = [&](const char *name) { return ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW); };
    const QByteArray target = QFile::encodeName(m_target);
    if (!m_replacing || m_existing == Existing::Keep) {
        // A name that is free takes the file in one step; of several writers
        // to one free name exactly one gets it.
        if (linkTo(target.constData()) == 0) {
            m_committed = true;
            return;
        }
        if (errno != EEXIST)
            failWithErrno(doing, errno);
        if (m_existing == Existing::Keep)
            failExists(doing);
        // Taken meanwhile: replaced like any other file.
    }

    // A link cannot take the place of a file: the file gets a hidden name of
    // its own for the moment of the rename, held for removeAllTemporaries().
    int linked = -1;
    for (int attempt = 0; linked != 0 && attempt < 100; ++attempt) {
        m_temporary = temporaryName();
        const QByteArray name = QFile::encodeName(m_temporary);
        linked = temporaries.addAndCreate(name.constData(), m_cleanupSlot, [&] { return linkTo(name.constData()); });
        if (linked != 0) {
            const int error = errno;
            temporaries.release(std::exchange(m_cleanupSlot, -1));
            m_temporary.clear();
            if (error != EEXIST)
                failWithErrno(doing, error);
        }
    }
    if (linked != 0)
        failWithErrno(doing, EEXIST);
    const QByteArray temporary = QFile::encodeName(m_temporary);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        m_temporary.clear();
        temporaries.release(std::exchange(m_cleanupSlot, -1));
        failWithErrno(doing, error);
    }
    m_committed = true;
    temporaries.release(std::exchange(m_cleanupSlot, -1));
}

QString AtomicFile::temporaryName() const
{
    const QFileInfo info(m_target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName()
        + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

void AtomicFile::removeAllTemporaries() noexcept
{
    temporaries.removeAll();
}

} // namespace PdfSharp::Engine
