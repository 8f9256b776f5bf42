#include "engine/qpdf/files/ReadOnlyFile.h"

#include "engine/WindowsMessage.h"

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

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    const auto join = [](DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; };
    // The write time counts 100 ns steps.
    return FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                        std::int64_t(join(info.nFileSizeHigh, info.nFileSizeLow)),
                        std::int64_t(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))
                            * 100};
}

bool isFolder(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

int open(const QString &path, FileIdentity &identity, QString &cause)
{
    const auto *name = reinterpret_cast<const wchar_t *>(path.utf16());
    // FILE_SHARE_DELETE lets a save rename a new file over this one while it
    // is read (the reading goes on in the old file). A folder does not open
    // without FILE_FLAG_BACKUP_SEMANTICS, so it is told by its attributes.
    const HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (isFolder(name))
            cause = QStringLiteral("it is a folder, not a file");
        else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            cause = QStringLiteral("the file does not exist");
        else
            cause = windowsMessage(error);
        return -1;
    }
    // Opening a named pipe or a device does not wait, reading it might: only
    // a file on a disk is read.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        cause = QStringLiteral("it is not a regular file");
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        cause = windowsMessage(GetLastError());
        CloseHandle(file);
        return -1;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(file);
        cause = QStringLiteral("it is a folder, not a file");
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        cause = QStringLiteral("too many open files");
        CloseHandle(file);
        return -1;
    }
    identity = identityOf(info);
    return fd;
}

bool currentIdentity(int fd, FileIdentity &identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(fd), &info))
        return false;
    identity = identityOf(info);
    return true;
}

std::size_t readAt(int fd, char *into, std::size_t length, std::int64_t offset, const std::string &name)
{
    // A read at an offset that leaves no position behind for others.
    OVERLAPPED at{};
    at.Offset = DWORD(std::uint64_t(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(std::uint64_t(offset) >> 32);
    DWORD got = 0;
    const DWORD wanted = DWORD(std::min<std::size_t>(length, 1u << 30));
    if (!ReadFile(handleOf(fd), into, wanted, &got, &at)) {
        const DWORD error = GetLastError();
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
