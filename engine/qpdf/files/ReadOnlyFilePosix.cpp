/*
 * Reads regular files through plain POSIX descriptors, keeping no state between calls. open()
 * examines the descriptor it has just opened, not the path, so the file tested is the file later
 * read. currentIdentity() builds its result with the same helper, so the two can be compared. The
 * caller owns the descriptor until close().
 */
#include "engine/qpdf/files/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PdfSharp::Engine::ReadOnlyFile {

namespace {

FileIdentity identityOf(const struct stat &info)
{
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    return FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
                        std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

int open(const QString &path, FileIdentity &identity, QString &cause)
{
    // O_NONBLOCK: a FIFO would block open() until a writer comes, a device
    // may never answer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved first, since building the text may change errno.
        const int error = errno;
        cause =
            error == ENOENT ? QStringLiteral("the file does not exist") : QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        cause = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        cause = S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder, not a file")
                                      : QStringLiteral("it is not a regular file");
        return -1;
    }
    // Reads of a regular file never wait anyway; the flag goes for clarity.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only on success: a failed open leaves the caller's identity untouched.
    identity = identityOf(info);
    return fd;
}

bool currentIdentity(int fd, FileIdentity &identity)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return false;
    identity = identityOf(info);
    return true;
}

std::size_t readAt(int fd, char *into, std::size_t length, std::int64_t offset, const std::string &name)
{
    for (;;) {
        // pread leaves the descriptor's own position alone, so reads at different offsets do not
        // disturb each other. A short count is returned as it is; only a call interrupted by a
        // signal is repeated.
        const ssize_t n = ::pread(fd, into, length, off_t(offset));
        if (n >= 0)
            return std::size_t(n);
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), name + ": read failed");
    }
}

void close(int fd)
{
    ::close(fd);
}

} // namespace PdfSharp::Engine::ReadOnlyFile
