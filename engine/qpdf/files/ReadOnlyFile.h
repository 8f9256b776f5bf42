#pragma once

// The system calls behind reading a source file: one file per platform
// (ReadOnlyFilePosix.cpp, ReadOnlyFileWindows.cpp).

#include "engine/qpdf/source/PdfFile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace PdfSharp::Engine::ReadOnlyFile {

// Opens path for reading at any offset when it is a regular file, and fills
// in its identity (its size included). Opening never waits: a named pipe or a
// device is refused, not opened. The file stays open to others, and on
// Windows also to renames and deletion, so that a save can replace a file
// that is being read. Returns the descriptor, or -1 with the reason in cause
// ("the file does not exist", "it is a folder, not a file", "it is not a
// regular file", or the system's words).
int open(const QString &path, FileIdentity &identity, QString &cause);

// The identity of the open file now, as open() gave it; false when the
// system cannot tell.
bool currentIdentity(int fd, FileIdentity &identity);

// Reads up to length bytes from offset into into: the count read, 0 at the
// end of the file. Throws an exception naming name when reading fails.
std::size_t readAt(int fd, char *into, std::size_t length, std::int64_t offset, const std::string &name);

void close(int fd);

} // namespace PdfSharp::Engine::ReadOnlyFile
