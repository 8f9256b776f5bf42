#pragma once

// Writing a document: the structure it takes from its sources brought in,
// then the engine's own writer, or QPDFWriter for what that writer refuses.

#include "engine/qpdf/save/StagedSave.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/writer/Writer.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace PdfSharp::Engine {

// What the output takes from its sources beside the pages (annotations and
// fields, navigation, the structure tree and layers), once for the pages
// added since it last did. The caller holds the locks of file and its
// sources.
void completeStructure(PdfFile &file);

// Writes file into stream, staged's temporary file at path. With writeNow
// the file is written here, as the sources are read, and null is returned;
// otherwise the engine's writer is returned with all it read of the document
// and its sources, to write the file later (StagedSave::write), or null when
// QPDFWriter wrote it instead. Throws what the save throws, starting with
// staged.doing(). The caller holds the locks of file and its sources.
std::unique_ptr<PdfWriter> writeDocument(PdfFile &file, StagedSave &staged, const QString &path, FILE *stream,
                                         bool writeNow);

} // namespace PdfSharp::Engine
