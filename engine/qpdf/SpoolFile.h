#pragma once

#include <cstdio>

namespace PdfSharp::Engine {

// A new temporary file, open for reading and writing, that goes when it is
// closed or the process ends; null when none can be made (errno says why).
FILE *openSpoolFile();

} // namespace PdfSharp::Engine
