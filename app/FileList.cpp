#include "app/FileList.h"

namespace FileList {

void copyFileList(const TFileList &source, TFileList &destination)
{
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

static qsizetype folderLength(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return i + 1;
    }
    return 0;
}

QString folderOf(const QString &path)
{
    return path.left(folderLength(path));
}

QString fileNameOf(const QString &path)
{
    return path.mid(folderLength(path));
}

QString baseFileName(const QString &path)
{
    QString name = fileNameOf(path);
    name.remove(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    return name + QLatin1Char('_');
}

} // namespace FileList
