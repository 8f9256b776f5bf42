#pragma once

// The form of an output across its sources. qpdf merges the default
// resources (/DR) of a source whose fields it copies, renaming clashing
// names in the fields' default appearances. Here the resources of every
// source go in, the first source's default appearance (/DA) becomes the
// output's, with its names as they ended up in the output's resources, and
// /NeedAppearances is set when a source with kept fields asks for it.

#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
struct SourceInstance;

void keepFormResources(PdfFile &output, const std::vector<SourceInstance> &instances);

} // namespace PdfSharp::Engine
