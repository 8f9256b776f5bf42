#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading language files: lines of name=value text.
//
// A file that is valid UTF-8, with or without a byte-order mark, is read as
// UTF-8; any other file as Windows-1252, the 8-bit code page older language
// files were written in. Lines end with LF or CR LF; a stray CR is dropped.
// Empty lines, lines whose very first character is "[" (section headers) and
// lines without "=" are skipped. The name is the text before the first "=",
// the value the text up to the second "=" or the end of the line; both are
// trimmed of characters up to U+0020. There is no quoting, escaping or
// comment syntax.
namespace LanguageFile {

struct Entry
{
    QString name;
    QString value;
    bool operator==(const Entry &) const = default;
};

// The file's bytes as text, by the rule above.
QString decode(const QByteArray &bytes);

// Windows-1252 text as Unicode; the five bytes the code page leaves
// undefined map to the C1 control characters of the same number.
QString fromWindows1252(const QByteArray &bytes);

// The entry a line gives, or nullopt for a line that is skipped.
std::optional<Entry> parseLine(const QString &line);

// The entries of a whole file, in file order.
QList<Entry> parse(const QByteArray &bytes);

// Bounds on what is loaded, far above any real language file (the shipped
// ones are about 3 kB, their longest line 169 characters), so that a damaged
// or hostile file cannot hold up the start or swamp the window's captions.
inline constexpr qint64 MaxFileBytes = 1024 * 1024;
inline constexpr qsizetype MaxTextLength = 16 * 1024; // of a name or a value, in UTF-16 units

// The entries of the language file at path, or nullopt when it is not used:
// it is missing, not a regular file or cannot be read (problem left empty),
// or it is larger than MaxFileBytes or holds a name or value longer than
// MaxTextLength (problem says which, for the user).
std::optional<QList<Entry>> read(const QString &path, QString &problem);

} // namespace LanguageFile
