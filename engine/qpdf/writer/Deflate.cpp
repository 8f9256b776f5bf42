/*
 * Turns whole buffers into zlib-format data and computes CRC-32 values, with libdeflate or zlib
 * chosen at build time. With libdeflate, a Deflater owns one compressor that its compress calls
 * share; with zlib it keeps only the level. Either way compress grows out to the worst-case size,
 * writes into it and cuts it to the length used.
 */
#include "engine/qpdf/writer/Deflate.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#ifdef FOLIDEX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace PdfSharp::Engine {

#ifdef FOLIDEX_HAVE_LIBDEFLATE

Deflater::Deflater(int level)
    : m_compressor(libdeflate_alloc_compressor(level))
    , m_level(level)
{
    if (!m_compressor)
        throw std::bad_alloc();
}

Deflater::~Deflater()
{
    libdeflate_free_compressor(static_cast<libdeflate_compressor *>(m_compressor));
}

void Deflater::compress(const char *data, size_t size, std::string &out)
{
    auto *compressor = static_cast<libdeflate_compressor *>(m_compressor);
    // The bound covers the worst case for size bytes, so the 0 tested below does not come from a
    // short buffer.
    out.resize(libdeflate_zlib_compress_bound(compressor, size));
    const size_t written = libdeflate_zlib_compress(compressor, data, size, out.data(), out.size());
    if (written == 0)
        throw std::runtime_error("compression failed");
    out.resize(written);
}

std::uint32_t crc32Of(std::uint32_t crc, const char *data, size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

#else

// Levels above 9 exist only in libdeflate, so 12 becomes 9 here.
Deflater::Deflater(int level)
    : m_level(std::min(level, 9))
{
}

Deflater::~Deflater() = default;

void Deflater::compress(const char *data, size_t size, std::string &out)
{
    // uLong has 32 bits on some platforms, such as 64-bit Windows, where the casts below would cut
    // a larger size.
    if (size > std::numeric_limits<uLong>::max())
        throw std::runtime_error("data too large to compress");
    // length goes in as the room in out and comes back as the bytes written.
    uLongf length = compressBound(uLong(size));
    out.resize(length);
    const int result = compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(data),
                                 uLong(size), m_level);
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result != Z_OK)
        throw std::runtime_error("compression failed");
    out.resize(length);
}

std::uint32_t crc32Of(std::uint32_t crc, const char *data, size_t size)
{
    // zlib takes at most a uInt at a time.
    while (size > 0) {
        // With a 32-bit uInt, 5 GiB goes in as 4294967295 bytes and then 1073741825.
        const uInt piece = uInt(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
        crc = std::uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(data), piece));
        data += piece;
        size -= piece;
    }
    return crc;
}

#endif

} // namespace PdfSharp::Engine
