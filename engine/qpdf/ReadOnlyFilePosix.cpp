/*
 * Opens, reads and closes files through POSIX descriptors. The identity is taken from the open
 * descriptor, not from the path, so it belongs to the file that later reads see. Reads carry their
 * own offset and leave the descriptor's position alone.
 */
#include "engine/qpdf/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PdfSharp::Engine::ReadOnlyFile {

int open(const QString &path, FileIdentity &identity, QString &cause)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        cause = QString::fromLocal8Bit(std::strerror(errno));
        // The cause is taken from errno first, as closing may change it.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    identity = FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
                            std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    return fd;
}

std::size_t readAt(int fd, char *into, std::size_t length, std::int64_t offset, const std::string &name)
{
    for (;;) {
        const ssize_t n = ::pread(fd, into, length, off_t(offset));
        if (n >= 0)
            return std::size_t(n);
        // A signal that interrupts the read before any byte arrived only starts it again; other
        // errors are thrown.
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), name + ": read failed");
    }
}

void close(int fd)
{
    ::close(fd);
}

} // namespace PdfSharp::Engine::ReadOnlyFile
