/*
 * Works on paths purely as text, never looking at the disk. folderOf keeps the closing separator,
 * so a folder and a name join by plain concatenation, as fileNameOf, outputFileName and
 * defaultMergeOutput rely on. A folder from elsewhere needs withTrailingSeparator first.
 */
#include "mergemix/OutputNames.h"

#include <QDir>

namespace OutputNames {

namespace {

bool isSeparator(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\' || c == u':';
#else
    return c == u'/';
#endif
}

} // namespace

QString folderOf(const QString &path)
{
    // i is one past the character tested, so left(i) keeps the separator: "a/b.pdf" matches at i =
    // 2 and gives "a/".
    for (qsizetype i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1]))
            return path.left(i);
    }
    return QString();
}

QString fileNameOf(const QString &path)
{
    return path.mid(folderOf(path).size());
}

QString baseFileName(const QString &path)
{
    QString name = fileNameOf(path);
    name.remove(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    return name + QLatin1Char('_');
}

QString withTrailingSeparator(const QString &folder)
{
    if (folder.isEmpty() || isSeparator(folder.back()))
        return folder;
    return folder + QDir::separator();
}

int paddingWidth(int pageCount)
{
    return int(QString::number(pageCount).size());
}

QString outputFileName(const QString &folder, const QString &baseName, qint64 number, int width)
{
    // Only the number passes through arg, so a "%1" in folder or baseName stays as it is.
    return folder + baseName + QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0')) + QStringLiteral(".pdf");
}

QString defaultMergeOutput(const QString &firstSourcePath)
{
    return folderOf(firstSourcePath) + QStringLiteral("output.pdf");
}

bool hasDestination(const QString &folder)
{
    return !folder.isEmpty();
}

QString noDestinationMessage()
{
    return QStringLiteral("You did not enter a valid destination folder!");
}

} // namespace OutputNames
