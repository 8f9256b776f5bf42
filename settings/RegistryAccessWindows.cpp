#include "settings/RegistryAccess.h"

#include "settings/RegistryAccessShared.h"

#include "engine/WindowsMessage.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

// The settings store on Windows: the registry, and the data-protection calls
// for the current user.

namespace RegistryAccess {

using detail::decimalInteger;
using detail::fromUtf16le;
using detail::upToFirstNul;
using detail::utf16le;

namespace {

constexpr DWORD ErrorCantWrite = 1013; // "The configuration registry key could not be written."

// Falls back to the bare number when no text is found for the code, so an error is never blank:
// 1013 would give "System error 1013".
QString systemMessage(DWORD code)
{
    QString message = PdfSharp::windowsErrorText(code);
    if (message.isEmpty())
        message = QStringLiteral("System error %1").arg(code);
    return message;
}

// The result is a predefined handle that needs no closing, so it is not put in a KeyHandle.
HKEY rootHandle(RegRoot root)
{
    switch (root) {
    case RegRoot::CurrentUser:
        break;
    }
    return HKEY_CURRENT_USER;
}

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// Owns one opened key and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same handle twice.
class KeyHandle
{
public:
    KeyHandle() = default;
    ~KeyHandle()
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    KeyHandle(const KeyHandle &) = delete;
    KeyHandle &operator=(const KeyHandle &) = delete;

    // For the open and create calls to fill in. Use it only while the handle is still null, since
    // an earlier key would be overwritten without being closed.
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The data of a value whose type is `type`, in units of T; false when the
// value cannot be read whole or has changed type meanwhile.
template<typename T>
bool queryData(HKEY key, const std::wstring &name, DWORD type, std::vector<T> &data, DWORD &bytes)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        DWORD actualType = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &actualType, nullptr, &size) != ERROR_SUCCESS
            || actualType != type)
            return false;
        data.assign(size / sizeof(T) + 1, T{});
        bytes = size;
        const LSTATUS rc =
            RegQueryValueExW(key, name.c_str(), nullptr, &actualType, reinterpret_cast<BYTE *>(data.data()), &bytes);
        if (rc == ERROR_MORE_DATA)
            continue; // grown since the size was asked for
        return rc == ERROR_SUCCESS && actualType == type && bytes <= size;
    }
    return false;
}

QByteArray protectBytes(const QByteArray &plain)
{
    static BYTE empty = 0;
    DATA_BLOB in;
    in.cbData = DWORD(plain.size());
    // An empty text still gets a non-null pointer, paired with a length of 0.
    in.pbData = plain.isEmpty() ? &empty : reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()));
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Folidex", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw RegistryError(systemMessage(GetLastError()));
    // Copies the result because the system allocated the output buffer, which must be returned
    // with LocalFree.
    QByteArray block(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return block;
}

bool unprotectBytes(const BYTE *data, DWORD size, QString &text)
{
    static BYTE empty = 0;
    DATA_BLOB in;
    in.cbData = size;
    in.pbData = size == 0 ? &empty : const_cast<BYTE *>(data);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    // UTF-16 units take two bytes each, so an odd length cannot be such text; it is refused and
    // the caller's text stays unchanged.
    const bool whole = out.cbData % 2 == 0;
    if (whole)
        text = fromUtf16le(out.pbData, out.cbData);
    // The buffer holds readable text, so it is wiped before the memory goes back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return whole;
}

} // namespace

SettingValue RegReadValue(RegRoot root, const QString &subKey, const QString &name)
{
    KeyHandle key;
    if (RegOpenKeyExW(rootHandle(root), wide(subKey).c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS)
        return {};
    const std::wstring valueName = wide(name);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return {};

    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::vector<wchar_t> data;
        DWORD bytes = 0;
        if (!queryData(key.get(), valueName, type, data, bytes))
            return {};
        // The byte count includes any stored terminator, which upToFirstNul then cuts. Variables
        // in a REG_EXPAND_SZ text are returned as stored, not expanded.
        return upToFirstNul(QString::fromWCharArray(data.data(), int(bytes / sizeof(wchar_t))));
    }
    case REG_DWORD: {
        std::vector<DWORD> data;
        DWORD bytes = 0;
        // The registry does not tie a type to a data length, so anything but exactly four bytes is
        // rejected.
        if (!queryData(key.get(), valueName, type, data, bytes) || bytes != sizeof(DWORD))
            return {};
        return std::int32_t(data.front());
    }
    case REG_BINARY: {
        std::vector<BYTE> data;
        DWORD bytes = 0;
        if (!queryData(key.get(), valueName, type, data, bytes))
            return {};
        QString text;
        const bool ok = unprotectBytes(data.data(), bytes, text);
        // Data that cannot be unprotected gives an empty text, unlike the default-constructed
        // value returned for a missing one.
        return ok ? text : QString();
    }
    default:
        return {};
    }
}

void RegWriteValue(RegRoot root, const QString &subKey, const QString &name, TRegDataType kind,
                   const SettingValue &value)
{
    KeyHandle key;
    const LSTATUS opened = RegCreateKeyExW(rootHandle(root), wide(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, key.out(), nullptr);
    if (opened != ERROR_SUCCESS)
        throw RegistryError(systemMessage(DWORD(opened)));

    const std::wstring valueName = wide(name);
    LSTATUS stored = ERROR_SUCCESS;
    switch (kind) {
    case rdString:
    case rdExpandString: {
        const std::wstring text = wide(value.toText());
        stored =
            RegSetValueExW(key.get(), valueName.c_str(), 0, kind == rdString ? REG_SZ : REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE *>(text.c_str()), DWORD((text.size() + 1) * sizeof(wchar_t)));
        break;
    }
    case rdInteger: {
        const DWORD number = DWORD(value.isInteger() ? value.integer() : decimalInteger(value.toText()));
        stored = RegSetValueExW(key.get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                                sizeof(number));
        break;
    }
    case rdBinary: {
        QByteArray plain = utf16le(value.toText());
        QByteArray block;
        try {
            block = protectBytes(plain);
        } catch (...) {
            SecureZeroMemory(plain.data(), SIZE_T(plain.size()));
            throw;
        }
        SecureZeroMemory(plain.data(), SIZE_T(plain.size()));
        stored = RegSetValueExW(key.get(), valueName.c_str(), 0, REG_BINARY,
                                reinterpret_cast<const BYTE *>(block.constData()), DWORD(block.size()));
        break;
    }
    default:
        throw RegistryError(systemMessage(ErrorCantWrite));
    }
    if (stored != ERROR_SUCCESS)
        throw RegistryError(systemMessage(DWORD(stored)));
}

void GetExeVersionInfo(std::uint16_t &major, std::uint16_t &minor, std::uint16_t &release, std::uint16_t &build)
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return;
        if (length < path.size())
            break;
        path.resize(path.size() * 2);
    }

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &handle);
    if (size == 0)
        return;
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(path.data(), 0, size, info.data()))
        return;
    void *block = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", &block, &length) || block == nullptr || length < sizeof(VS_FIXEDFILEINFO))
        return;
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(block);
    major = HIWORD(fixed->dwFileVersionMS);
    minor = LOWORD(fixed->dwFileVersionMS);
    release = HIWORD(fixed->dwFileVersionLS);
    build = LOWORD(fixed->dwFileVersionLS);
}

// Values live in the registry here, not in a file, so this and the two path functions below return
// an empty string.
QString setAsideUnreadableSettings()
{
    return {};
}

QString settingsFilePath()
{
    return {};
}

QString protectionKeyPath()
{
    return {};
}

} // namespace RegistryAccess
