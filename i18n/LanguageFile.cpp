/*
 * Turns the raw bytes of a language file into a list of name and value pairs. Reading limits the
 * size first; the bytes are then decoded as a whole, split into lines and parsed line by line, and
 * text lengths are checked on the finished entries. The functions share no state, so each can be
 * called alone.
 */
#include "i18n/LanguageFile.h"

#include "app/Trim.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace LanguageFile {

namespace {

// Unicode for the bytes 0x80 to 0x9F; every other byte is its own code point.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString fromWindows1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // char may be signed: without the cast, byte 0xE9 would be negative, fail the range test
        // and come out as U+FFE9. With it, 0xE9 stays U+00E9, and 0x80 takes table entry 0,
        // U+20AC.
        const auto code = static_cast<unsigned char>(byte);
        text.append(code >= 0x80 && code < 0xA0 ? QChar(Windows1252High[code - 0x80]) : QChar(char16_t(code)));
    }
    return text;
}

QString decode(const QByteArray &bytes)
{
    const QByteArray bom("\xEF\xBB\xBF", 3);
    const QByteArray body = bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes;
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // kept for a later call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding runs only on this conversion to QString, so hasError() has to be asked afterwards.
    const QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    return fromWindows1252(bytes);
}

std::optional<Entry> parseLine(const QString &line)
{
    if (line.isEmpty() || line.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype first = line.indexOf(QLatin1Char('='));
    if (first < 0)
        return std::nullopt;
    const qsizetype second = line.indexOf(QLatin1Char('='), first + 1);
    // For "Open=Datei=x", first is 4 and second is 10, which leaves the 5 characters "Datei" as
    // the value.
    const qsizetype valueEnd = second < 0 ? line.size() : second;
    return Entry{trimmedOfControls(line.left(first)), trimmedOfControls(line.mid(first + 1, valueEnd - first - 1))};
}

QList<Entry> parse(const QByteArray &bytes)
{
    QList<Entry> entries;
    const QString text = decode(bytes);
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        if (const std::optional<Entry> entry = parseLine(line))
            entries.append(*entry);
    }
    return entries;
}

std::optional<QList<Entry>> read(const QString &path, QString &problem)
{
    problem.clear();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file that grows while it is read is cut at the limit and refused.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    // A failed read can still return some bytes, so the error is checked before they are parsed.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (bytes.size() > MaxFileBytes) {
        problem = QStringLiteral("the file is larger than %1 bytes").arg(MaxFileBytes);
        return std::nullopt;
    }
    QList<Entry> entries = parse(bytes);
    for (const Entry &entry : std::as_const(entries)) {
        if (entry.name.size() > MaxTextLength || entry.value.size() > MaxTextLength) {
            problem = QStringLiteral("it holds a text longer than %1 characters").arg(MaxTextLength);
            return std::nullopt;
        }
    }
    return entries;
}

} // namespace LanguageFile
