#pragma once

#include <QString>

#include <array>

// The table behind one source grid: 5 columns by 51 rows of text, the string
// of column c and row r stored at c * 51 + r. Rows 1 to 50 hold files; row 0
// and column 0 are never filled (the grid draws its caption row and the row
// numbers itself).
struct TFileList
{
    static constexpr int Columns = 5;
    static constexpr int Rows = 51;
    static constexpr int MaxFiles = Rows - 1;

    enum Column {
        ColNumber = 0,
        ColFileName = 1,
        ColFolder = 2,
        ColPages = 3,
        ColPassword = 4
    };

    std::array<QString, Columns * Rows> cells;

    QString &cell(int column, int row) { return cells.at(std::size_t(column * Rows + row)); }
    const QString &cell(int column, int row) const { return cells.at(std::size_t(column * Rows + row)); }

    // A row counts as used while its file name is not empty.
    bool isUsed(int row) const { return !cell(ColFileName, row).isEmpty(); }
    // The folder (ending in its separator) followed by the file name.
    QString fullPath(int row) const { return cell(ColFolder, row) + cell(ColFileName, row); }
    QString password(int row) const { return cell(ColPassword, row); }
};

namespace FileList {

// Writes into destination a copy of source in which the used rows close up
// in their order; everything else of destination is emptied.
void copyFileList(const TFileList &source, TFileList &destination);

// One "*" per UTF-16 code unit of text.
QString maskPassword(const QString &text);

} // namespace FileList
