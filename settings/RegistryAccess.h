#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <variant>

// The program's few persistent settings, kept as named values under one
// per-user key, plus the program's version number. Every call opens the
// store, handles one value and closes it again; nothing is cached, so copies
// of the program running side by side see each other's writes.
//
// On Windows the key is a registry key (RegistryAccessWindows.cpp). Elsewhere
// (RegistryAccessFile.cpp) it is the JSON file settingsFilePath(), one object
// member per value holding its kind and data, for example
//
//     { "Language":          { "kind": "string",  "data": "English" },
//       "outputPdfPassword": { "kind": "binary",  "data": "<base64>" } }
//
// with the kinds "string", "expandString", "integer" and "binary". Names are
// matched ignoring letter case, as the registry does, and only the program's
// own key exists there.
namespace RegistryAccess {

// The root of a key path. Only the current user's settings are used.
enum class RegRoot {
    CurrentUser,
};

// The program's one settings key under RegRoot::CurrentUser.
inline const QString FolidexKey = QStringLiteral("Software\\Vorteka\\Folidex");

// Value kinds, in the registry's terms.
enum TRegDataType {
    rdUnknown,      // not writable; what any other stored kind, and a missing value, reads as
    rdString,       // text (REG_SZ), read up to its first NUL character
    rdExpandString, // text (REG_EXPAND_SZ); environment references are never expanded
    rdInteger,      // 32-bit signed integer (REG_DWORD)
    rdBinary,       // text protected for the current user (REG_BINARY holding the protected block)
};

// What is read and written: text (possibly empty) or a 32-bit signed integer.
class SettingValue
{
public:
    SettingValue() = default;
    SettingValue(const QString &text)
        : m_value(text)
    {
    }
    SettingValue(std::int32_t number)
        : m_value(number)
    {
    }

    bool isInteger() const { return std::holds_alternative<std::int32_t>(m_value); }
    // The integer; 0 for a text value.
    std::int32_t integer() const { return isInteger() ? std::get<std::int32_t>(m_value) : 0; }
    // Text unchanged; an integer as its decimal digits, with "-" when negative.
    QString toText() const;

    friend bool operator==(const SettingValue &, const SettingValue &) = default;

private:
    std::variant<QString, std::int32_t> m_value;
};

// A write that failed. what() is the text the user sees, in UTF-8; it carries
// the operating system's message.
class RegistryError : public std::runtime_error
{
public:
    explicit RegistryError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// The value's data as its kind reads back. Never fails: a missing key, a
// missing value, a value of another kind, a protected value that cannot be
// unprotected (another user's, damaged, or its key gone) and any read failure
// give empty text. Reading never creates anything.
SettingValue RegReadValue(RegRoot root, const QString &subKey, const QString &name);

// Stores the value with the given kind, creating the key when needed:
// rdString and rdExpandString store value.toText(); rdInteger stores the
// integer, or the decimal integer a text value holds; rdBinary protects
// value.toText() for the current user. Throws RegistryError on any failure,
// including kind rdUnknown; nothing is stored then.
void RegWriteValue(RegRoot root, const QString &subKey, const QString &name, TRegDataType kind,
                   const SettingValue &value);

// The program's own settings value (under FolidexKey) as text; empty when
// it is not set.
inline QString readSettingText(const QString &name)
{
    return RegReadValue(RegRoot::CurrentUser, FolidexKey, name).toText();
}

// Stores one of the program's own settings values; throws RegistryError.
inline void writeSetting(const QString &name, TRegDataType kind, const SettingValue &value)
{
    RegWriteValue(RegRoot::CurrentUser, FolidexKey, name, kind, value);
}

// The file version of the running program: from its version resource on
// Windows, elsewhere the version the build gives the program. Outputs are left
// untouched when there is no version to read.
void GetExeVersionInfo(std::uint16_t &major, std::uint16_t &minor, std::uint16_t &release, std::uint16_t &build);

// "Major.Minor.Release.Build", such as "3.0.1.29"; "0.0.0.0" without version.
QString GetAppVersion();

// Run once at start, before anything is read. A settings file that cannot be
// read (not a regular file, unreadable, or not a JSON object; trailing blanks
// are fine) is renamed to "<file>.unreadable-YYYYMMDD-HHMMSS" beside it, so
// that the program starts with defaults and nothing in it is lost; a write
// meeting such a file does the same before writing. Returns what was wrong,
// for the user, or empty text when all is well (always on Windows). Throws
// RegistryError when the file cannot be moved or the store's lock taken.
QString setAsideUnreadableSettings();

// Where the file back end keeps the program's key and the key that protects
// its binary values. Empty on Windows.
QString settingsFilePath();
QString protectionKeyPath();

} // namespace RegistryAccess
