/*
 * Carries out AtomicFile with POSIX calls. open() checks the target, creates the temporary file
 * exclusively and wraps its descriptor in a stream; commit() flushes, closes and renames, in that
 * order. m_temporary and m_committed tell the destructor whether a file is left to remove, so a
 * failing step can simply throw. commit() uses m_stream unchecked and closes it, so it needs a
 * successful open() before it and runs once.
 */
#include "engine/qpdf/AtomicFile.h"

#include "engine/qpdf/Errors.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PdfSharp::Engine {

AtomicFile::~AtomicFile()
{
    if (m_stream)
        std::fclose(m_stream);
    if (!m_committed && !m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
}

FILE *AtomicFile::open(const QString &doing)
{
    const QByteArray target = QFile::encodeName(m_target);
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            fail(doing + QStringLiteral(": it is a folder"));
        // rename() needs write permission on the folder only, so without this check a read-only
        // file would be replaced.
        if (::access(target.constData(), W_OK) != 0)
            failWithErrno(doing, errno);
        m_replacing = true;
    } else if (errno != ENOENT) {
        failWithErrno(doing, errno);
    }

    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        m_temporary = temporaryName();
        // 0666: the umask applies, as for any new file.
        fd = ::open(QFile::encodeName(m_temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            const int error = errno;
            m_temporary.clear();
            failWithErrno(doing, error);
        }
    }
    if (fd < 0) {
        // The last name tried belongs to a file that was already there; once cleared, the
        // destructor does not unlink it.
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
        // Saved first, since close() may change errno. m_temporary stays set, so the destructor
        // removes the file just created.
        const int error = errno;
        ::close(fd);
        failWithErrno(doing, error);
    }
    // qpdf writes in small pieces.
    std::setvbuf(m_stream, nullptr, _IOFBF, 1 << 16);
    return m_stream;
}

void AtomicFile::commit(const QString &doing)
{
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        failWithErrno(doing, errno ? errno : EIO);
    if (m_replacing && ::fdatasync(fileno(m_stream)) != 0)
        failWithErrno(doing, errno);
    const int closed = std::fclose(m_stream);
    // fclose() ends the stream even when it fails, so the destructor must not close it again.
    m_stream = nullptr;
    if (closed != 0)
        failWithErrno(doing, errno);
    if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0)
        failWithErrno(doing, errno);
    m_committed = true;
}

} // namespace PdfSharp::Engine
