/*
 * Finds file names that Qt cannot carry unchanged and makes them readable for a refusal. Off
 * Windows the tests compare a decoded name with its bytes or with the disk; shown walks the raw
 * bytes, since decoding would lose the bad ones.
 */
#include "app/Utf8Names.h"

#include <QFile>
#include <QFileInfo>

namespace Utf8Names {

bool decodesExactly(const QByteArray &name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name);
    return true;
#else
    return QFile::encodeName(QFile::decodeName(name)) == name;
#endif
}

namespace {

// The length of the UTF-8 sequence lead begins; 0 when no sequence begins so.
qsizetype sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    // 0xc0 and 0xc1 could only begin overlong forms; leads above 0xf4 would pass U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

} // namespace

QString shown(const QByteArray &name)
{
    QString text;
    for (qsizetype i = 0; i < name.size();) {
        const auto lead = uchar(name[i]);
        const qsizetype length = sequenceLength(lead);
        // At the end of name, mid returns fewer bytes than asked, hence the size test below.
        const QByteArray sequence = name.mid(i, length);
        const QString decoded = QString::fromUtf8(sequence);
        if (length > 0 && sequence.size() == length && !decoded.contains(QChar::ReplacementCharacter)
            && decoded.toUtf8() == sequence) {
            text += decoded;
            i += length;
        } else {
            text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, u'0');
            ++i;
        }
    }
    return text;
}

bool lostInDecoding(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    // exists follows links, so a dangling link needs its own test.
    return path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
#endif
}

QString refusedMessage(const QString &shownName)
{
    return QStringLiteral("%1: this name is not valid UTF-8 and cannot be used; rename the file").arg(shownName);
}

} // namespace Utf8Names
