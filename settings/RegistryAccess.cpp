/*
 * Converts settings values to and from text and bytes, independently of where they are stored. The
 * detail functions serve the back ends, while GetAppVersion() formats the numbers that a back
 * end's GetExeVersionInfo() supplies.
 */
#include "settings/RegistryAccess.h"

#include "settings/RegistryAccessShared.h"

// What both back ends share. The store itself is in RegistryAccessWindows.cpp
// (the registry) or RegistryAccessFile.cpp (a per-user file); CMake picks one.

namespace RegistryAccess {

QString SettingValue::toText() const
{
    if (isInteger())
        return QString::number(std::get<std::int32_t>(m_value));
    return std::get<QString>(m_value);
}

namespace detail {

QString upToFirstNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

std::int32_t decimalInteger(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // toInt() tolerates blanks around a number, so " 5" must be refused by checking both ends.
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        throw RegistryError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return number;
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // Low byte first whatever the machine's own byte order, so stored blocks read back alike:
        // U+20AC becomes AC 20.
        bytes[2 * i] = char(unit & 0xff);
        bytes[2 * i + 1] = char(unit >> 8);
    }
    return bytes;
}

QString fromUtf16le(const unsigned char *bytes, std::size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    // An odd last byte is dropped: 5 bytes give 2 characters.
    for (std::size_t i = 0; i < size / 2; ++i)
        text[qsizetype(i)] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return text;
}

} // namespace detail

QString GetAppVersion()
{
    // Zero is needed as the start value, since GetExeVersionInfo() may leave these untouched.
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;
    GetExeVersionInfo(major, minor, release, build);
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

} // namespace RegistryAccess
