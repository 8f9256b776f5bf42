#pragma once

// Optional content (layers) in an output. Each source gives the layers its
// kept pages use, through the optional-content properties of their resources
// and XObjects (also inside form XObjects) and their annotations' /OC,
// membership dictionaries included. The output lists them with each source's
// default visibility, locks, order and radio groups, pruned to the kept
// layers. Layers of different sources are different objects, whatever their
// names.

#include <memory>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
struct SourceInstance;

struct LayerIndex;

void keepLayers(PdfFile &output, const std::vector<SourceInstance> &instances);

} // namespace PdfSharp::Engine
