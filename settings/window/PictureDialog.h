#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The picture-open dialog of the output-protection dialog: one existing file
// of any format the PDF engine can read (the formats QImageReader offers),
// with a preview of the picture under the cursor beside the file list.
namespace PictureDialog {

// The chosen file's full path; empty when the user cancels.
QString choose(QWidget *parent);

// The name filters the dialog offers: all readable pictures first, then
// each format on its own.
QStringList nameFilters();

} // namespace PictureDialog
