/*
 * Declares the function that hands callers a reader as a PdfReaderClassPtr.
 */
#pragma once

#include "engine/PdfSharp.h"

namespace PdfSharp::Engine {

PdfReaderClassPtr makeReader();

} // namespace PdfSharp::Engine
