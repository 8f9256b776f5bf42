#pragma once

#include "engine/PdfSharp.h"

namespace PdfSharp::Engine {

XGraphicsClassPtr makeGraphicsClass();

// The matrix that draws the unit square of an image (width w, height h in
// user space units) upright with its top-left corner at (x, y), measured
// from the top-left corner of the page as it is seen: box is the crop box
// (llx, lly, urx, ury), rotate the page's /Rotate (0, 90, 180 or 270).
struct Matrix
{
    double a, b, c, d, e, f;
};
Matrix placement(const double box[4], int rotate, double x, double y, double w, double h);

} // namespace PdfSharp::Engine
