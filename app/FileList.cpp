/*
 * Closes the gaps in a file list and masks passwords for display.
 */
#include "app/FileList.h"

namespace FileList {

void copyFileList(const TFileList &source, TFileList &destination)
{
    // Built apart from destination, so both arguments may be one list. Files in rows 1 and 3 end
    // in rows 1 and 2.
    TFileList copy;
    int next = 1;
    for (int row = 1; row < TFileList::Rows; ++row) {
        if (!source.isUsed(row))
            continue;
        for (int column = TFileList::ColFileName; column < TFileList::Columns; ++column)
            copy.cell(column, next) = source.cell(column, row);
        ++next;
    }
    destination = copy;
}

QString maskPassword(const QString &text)
{
    return QString(text.size(), QLatin1Char('*'));
}

} // namespace FileList
