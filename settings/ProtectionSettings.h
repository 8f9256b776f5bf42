#pragma once

#include <QString>

// The output-protection settings, as the user typed them: applied by the
// finishing of every output, edited by the output-protection dialog and kept
// in the settings store.
struct ProtectionSettings
{
    QString outputPdfPassword; // empty: outputs are not protected
    QString watermarkPath;     // empty: no watermark
    QString watermarkX;        // whole numbers as text, read when a watermark is drawn
    QString watermarkY;
};
