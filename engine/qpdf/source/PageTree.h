#pragma once

// The pages of a file as qpdf's page walk finds them (and repairs them), read
// once per file. The walk's failure is kept: qpdf leaves a half-filled page
// list behind when its walk throws, which a second call would return as if
// it were the whole document.

#include "engine/qpdf/Limits.h"
#include "engine/qpdf/source/PdfFile.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <vector>

namespace PdfSharp::Engine {

// The pages of file, in order; the caller holds file's lock. Before qpdf sees
// the tree it is walked here without recursion; a tree that contains itself,
// lists a part of itself twice or is nested more than MaxPageTreeDepth levels
// deep throws EOleException naming the file, now and on every later call.
const std::vector<QPDFObjectHandle> &allPages(PdfFile &file);

// Calls visit once for every indirect dictionary, array and stream that the
// values reach, passing over pages and page tree nodes (which it does not
// enter either). Resolving them has qpdf parse them.
void forEachReached(std::vector<QPDFObjectHandle> pending, const std::function<void(QPDFObjectHandle)> &visit);

} // namespace PdfSharp::Engine
