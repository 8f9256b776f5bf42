#pragma once

#include "engine/PdfSharp.h"
#include "settings/ProtectionSettings.h"

#include <QString>

namespace Jobs {

// The creator text of every output: the product name and, in parentheses, the
// maker's host name (set when the program is built).
QString creatorText();

// Finishes an output right before it is saved: sets its creator text and its
// creation and modification dates; when protection.outputPdfPassword is not
// empty, sets it as the user and the owner password; when
// protection.watermarkPath is not empty and the document has pages, loads that
// picture once and draws it at its own size on every page, its top-left corner
// at (watermarkX, watermarkY) from the page's top-left corner. The positions
// are read by the number rule for every page, after the picture has loaded.
//
// Throws ProtectionError for a password that cannot protect outputs (see
// outputPasswordProblem), PdfSharp::EngineError for a picture that cannot be
// read or a drawing that fails, and NumberRule::ConvertError ("'<text>' is
// not a valid integer value for Integer type") for a position that is not a
// whole number.
void _finishDocument(const PdfSharp::PdfDocumentPtr &document, const ProtectionSettings &protection);

} // namespace Jobs
