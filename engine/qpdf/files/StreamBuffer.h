#pragma once

#include <cstdio>
#include <memory>

namespace PdfSharp::Engine {

// Gives a stream just opened a 64 kB buffer, for files written in small
// pieces; the caller keeps what is returned until the stream is closed. The
// buffer is given: glibc ignores the size asked for without one and keeps
// its 4 kB.
inline std::unique_ptr<char[]> giveBuffer(FILE *stream)
{
    constexpr size_t BufferSize = 1 << 16;
    std::unique_ptr<char[]> buffer(new char[BufferSize]);
    std::setvbuf(stream, buffer.get(), _IOFBF, BufferSize);
    return buffer;
}

} // namespace PdfSharp::Engine
