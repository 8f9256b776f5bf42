#include "engine/qpdf/SpoolFile.h"

#if defined(_WIN32)
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <windows.h>

#    include <atomic>
#    include <cerrno>
#    include <cwchar>

#    include <fcntl.h>
#    include <io.h>
#endif

namespace PdfSharp::Engine {

#if defined(_WIN32)

// Not tmpfile(): msvcrt makes its file in the root of the drive, where users
// may not write, and under wine it fails when several processes ask at once.
FILE *openSpoolFile()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return nullptr;
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[MAX_PATH + 64];
        std::swprintf(name, sizeof name / sizeof name[0], L"%lsfolidex-%lu-%u-%lu.tmp", folder,
                      static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1),
                      static_cast<unsigned long>(GetTickCount()));
        // Not shared, and deleted by the system once its handle closes.
        const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_DISK_FULL ? ENOSPC : EIO;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            return nullptr;
        }
        FILE *file = _fdopen(fd, "w+b");
        if (!file)
            _close(fd);
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

#else

// glibc's makes an unnamed file (O_TMPFILE) where the system allows it.
FILE *openSpoolFile()
{
    return std::tmpfile();
}

#endif

} // namespace PdfSharp::Engine
