#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace PdfSharp::Engine {

// A new temporary file, open for reading and writing, that goes when it is
// closed or the process ends; null when none can be made (errno says why).
FILE *openSpoolFile();

// What is written ahead of a save, in a file of openSpoolFile's: bytes go on
// at the end and are read back from any offset. They are kept enciphered on
// disk, under a key made for this file alone that never leaves memory and
// is wiped when the file closes, so what was written ahead cannot be read
// from the disk, during the run or after it. Not for use by two threads at
// once. A file that cannot be written or read throws std::runtime_error
// naming the system's reason.
class SpoolFile
{
public:
    SpoolFile();
    ~SpoolFile();
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    void append(const char *data, size_t size);
    // size bytes from offset, which must all have been appended.
    void read(std::uint64_t offset, char *data, size_t size);
    // The bytes appended so far.
    std::uint64_t size() const { return m_stored + m_pending; }

    // The file's descriptor, for a look at the bytes on disk; what is still
    // held in memory is written out first.
    int descriptor();

private:
    struct Secret;

    void writePending();
    void cipher(std::uint64_t offset, unsigned char *bytes, size_t size) const;

    FILE *m_file = nullptr;
    Secret *m_secret = nullptr;
    std::unique_ptr<unsigned char[]> m_buffer; // bytes not written out yet
    size_t m_pending = 0;
    std::uint64_t m_stored = 0; // bytes in the file
    bool m_atEnd = true;        // the file's position is at its end
};

} // namespace PdfSharp::Engine
