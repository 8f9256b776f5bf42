#pragma once

#include <QString>

// How file names are taken apart and output file names made from what the
// user chose, shared by the window and folidex-cli. Folders are separated by
// "/" only, and on Windows also by "\" and a drive's ":"; elsewhere those are
// characters of a name like any other.
namespace OutputNames {

// Everything of path up to and including its last separator; empty when path
// has none.
QString folderOf(const QString &path);

// The part of path after its folder.
QString fileNameOf(const QString &path);

// The file name of path without its folder, every ".pdf" removed (letter case
// ignored), then "_": "Report.PDF" gives "Report_", "scan.pdfx.pdf" "scanx_".
QString baseFileName(const QString &path);

// folder with the platform's separator appended unless it already ends in
// one; an empty text stays empty.
QString withTrailingSeparator(const QString &folder);

// The number of decimal digits of pageCount, the width outputs are numbered to.
int paddingWidth(int pageCount);

// folder + baseName + number zero-padded to width + ".pdf". A number already
// width digits or longer is written in full.
QString outputFileName(const QString &folder, const QString &baseName, qint64 number, int width);

// The merge's default output: the folder of the first source and "output.pdf".
QString defaultMergeOutput(const QString &firstSourcePath);

// Whether a destination folder was given (a split's or a mix's), and what
// the window and folidex-cli both say when none was.
bool hasDestination(const QString &folder);
QString noDestinationMessage();

} // namespace OutputNames
