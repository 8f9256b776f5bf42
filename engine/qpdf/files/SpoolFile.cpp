#include "engine/qpdf/files/SpoolFile.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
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

namespace {

constexpr size_t BufferSize = 1 << 16;
constexpr size_t BlockSize = 64; // of the cipher's key stream

[[noreturn]] void fail(const char *what, int error)
{
    throw std::runtime_error(std::string(what) + std::strerror(error ? error : EIO));
}

bool seekTo(FILE *file, std::uint64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
#endif
}

} // namespace

// In memory that is kept out of swap where the system allows it, and wiped
// when freed.
struct SpoolFile::Secret
{
    unsigned char key[crypto_stream_xchacha20_KEYBYTES];
    unsigned char nonce[crypto_stream_xchacha20_NONCEBYTES];
};

SpoolFile::SpoolFile()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("cannot make a key for the temporary file");
    m_secret = static_cast<Secret *>(sodium_malloc(sizeof(Secret)));
    if (!m_secret)
        throw std::bad_alloc();
    crypto_stream_xchacha20_keygen(m_secret->key);
    randombytes_buf(m_secret->nonce, sizeof m_secret->nonce);
    m_buffer.reset(new (std::nothrow) unsigned char[BufferSize]);
    m_file = m_buffer ? openSpoolFile() : nullptr;
    if (!m_file) {
        const int error = m_buffer ? errno : ENOMEM;
        sodium_memzero(m_secret, sizeof(Secret));
        sodium_free(m_secret);
        fail("cannot make a temporary file: ", error);
    }
    // Whole blocks of the buffer go out at once: the stream needs none of its own.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
}

SpoolFile::~SpoolFile()
{
    std::fclose(m_file);
    sodium_memzero(m_secret, sizeof(Secret));
    sodium_free(m_secret);
}

// The key stream from offset on, laid over bytes: the same call enciphers
// and deciphers. The stream's block counter follows the offset, so any
// stretch of the file can be deciphered alone. Nothing authenticates the
// bytes: only this process reads them back, and whoever could change them
// in its unnamed, unshared file could change the process as well.
void SpoolFile::cipher(std::uint64_t offset, unsigned char *bytes, size_t size) const
{
    std::uint64_t block = offset / BlockSize;
    if (const size_t skip = size_t(offset % BlockSize); skip != 0 && size > 0) {
        // The start of a block: its key stream laid over a block's worth.
        unsigned char part[BlockSize] = {};
        const size_t n = std::min(size, BlockSize - skip);
        std::memcpy(part + skip, bytes, n);
        crypto_stream_xchacha20_xor_ic(part, part, BlockSize, m_secret->nonce, block, m_secret->key);
        std::memcpy(bytes, part + skip, n);
        sodium_memzero(part, sizeof part);
        bytes += n;
        size -= n;
        ++block;
    }
    if (size > 0)
        crypto_stream_xchacha20_xor_ic(bytes, bytes, size, m_secret->nonce, block, m_secret->key);
}

void SpoolFile::append(const char *data, size_t size)
{
    while (size > 0) {
        const size_t n = std::min(size, BufferSize - m_pending);
        std::memcpy(m_buffer.get() + m_pending, data, n);
        m_pending += n;
        data += n;
        size -= n;
        if (m_pending == BufferSize)
            writePending();
    }
}

void SpoolFile::writePending()
{
    if (m_pending == 0)
        return;
    if (!m_atEnd && !seekTo(m_file, m_stored))
        fail("cannot write the temporary file: ", errno);
    m_atEnd = true;
    cipher(m_stored, m_buffer.get(), m_pending);
    if (std::fwrite(m_buffer.get(), 1, m_pending, m_file) != m_pending)
        fail("cannot write the temporary file: ", errno);
    m_stored += m_pending;
    m_pending = 0;
}

void SpoolFile::read(std::uint64_t offset, char *data, size_t size)
{
    if (offset > this->size() || size > this->size() - offset)
        throw std::logic_error("SpoolFile::read past what was written");
    if (size == 0)
        return;
    writePending();
    m_atEnd = false;
    if (!seekTo(m_file, offset))
        fail("cannot read the temporary file: ", errno);
    if (std::fread(data, 1, size, m_file) != size) {
        if (std::ferror(m_file))
            fail("cannot read the temporary file: ", errno);
        throw std::runtime_error("cannot read the temporary file: it ends early");
    }
    cipher(offset, reinterpret_cast<unsigned char *>(data), size);
}

int SpoolFile::descriptor()
{
    writePending();
    m_atEnd = false; // whoever reads through it may move the position
#if defined(_WIN32)
    return _fileno(m_file);
#else
    return fileno(m_file);
#endif
}

} // namespace PdfSharp::Engine
