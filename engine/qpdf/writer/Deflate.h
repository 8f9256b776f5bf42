#pragma once

// Whole-buffer compression in the zlib format that /FlateDecode reads:
// libdeflate where the build found it, zlib otherwise.

#include <cstddef>
#include <cstdint>
#include <string>

namespace PdfSharp::Engine {

// One compressor; use it from one thread at a time.
class Deflater
{
public:
    // level: 1 (fastest) to 9 (smallest) for zlib, up to 12 for libdeflate.
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Replaces out with the compressed data. Throws std::bad_alloc or
    // std::runtime_error.
    void compress(const char *data, size_t size, std::string &out);

private:
    void *m_compressor = nullptr;
    [[maybe_unused]] int m_level; // zlib takes it per call
};

// The CRC-32 of data, continuing from crc (0 to start).
std::uint32_t crc32Of(std::uint32_t crc, const char *data, size_t size);

} // namespace PdfSharp::Engine
