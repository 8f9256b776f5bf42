/*
 * Opens, reads and closes files through Windows handles wrapped in C runtime descriptors, so that
 * callers hold a plain int. The descriptor owns the handle once the wrapping has worked; before
 * that, the failing paths close the handle themselves. Reads go back to the handle to pass an
 * explicit offset.
 */
#include "engine/qpdf/ReadOnlyFile.h"

#include "engine/qpdf/WindowsMessage.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <stdexcept>

namespace PdfSharp::Engine::ReadOnlyFile {

namespace {

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

int open(const QString &path, FileIdentity &identity, QString &cause)
{
    // FILE_SHARE_DELETE lets a save rename a new file over this one while it
    // is read (the reading goes on in the old file).
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        cause = windowsMessage(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        cause = windowsMessage(GetLastError());
        CloseHandle(file);
        return -1;
    }
    // From here on closing the descriptor closes the handle too, so the handle must not be closed
    // separately after success.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        cause = QStringLiteral("too many open files");
        CloseHandle(file);
        return -1;
    }
    // Puts the two 32-bit halves together: high 1 and low 5 give 4294967301.
    const auto join = [](DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; };
    // The write time counts 100 ns steps.
    identity = FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                            std::int64_t(join(info.nFileSizeHigh, info.nFileSizeLow)),
                            std::int64_t(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))
                                * 100};
    return fd;
}

std::size_t readAt(int fd, char *into, std::size_t length, std::int64_t offset, const std::string &name)
{
    // A read at an offset that leaves no position behind for others.
    OVERLAPPED at{};
    // The offset is split the other way round: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A longer request comes back
    // short.
    const DWORD wanted = DWORD(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(handleOf(fd), into, wanted, &got, &at)) {
        const DWORD error = GetLastError();
        // Reading at or past the end is reported as 0 bytes, not as a failure.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        throw std::runtime_error(name + ": read failed: " + windowsMessage(error).toStdString());
    }
    return got;
}

void close(int fd)
{
    _close(fd);
}

} // namespace PdfSharp::Engine::ReadOnlyFile
