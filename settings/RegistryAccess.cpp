#include "settings/RegistryAccess.h"

#include <QStringList>

#include <optional>

#ifdef Q_OS_WIN
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <windows.h>
#    include <wincrypt.h>

#    include <vector>
#else
#    include <QByteArray>
#    include <QDir>
#    include <QFile>
#    include <QFileInfo>
#    include <QJsonDocument>
#    include <QJsonObject>
#    include <QJsonParseError>
#    include <QJsonValue>
#    include <QLockFile>
#    include <QSaveFile>
#    include <QtEndian>

#    include <sodium.h>

#    include <algorithm>
#    include <cerrno>
#    include <cmath>
#    include <fcntl.h>
#    include <sys/stat.h>
#    include <unistd.h>
#endif

namespace RegistryAccess {

QString SettingValue::toText() const
{
    if (isInteger())
        return QString::number(std::get<std::int32_t>(m_value));
    return std::get<QString>(m_value);
}

namespace {

// The text stored under rdString and rdExpandString ends at its first NUL.
QString upToFirstNul(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

// The integer rdInteger stores for a text value: decimal digits with an
// optional sign, nothing else.
std::int32_t decimalInteger(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        throw RegistryError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return number;
}

// UTF-16 code units in little-endian order, without a terminating NUL: what
// protected text holds.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[2 * i] = char(unit & 0xff);
        bytes[2 * i + 1] = char(unit >> 8);
    }
    return bytes;
}

QString fromUtf16le(const unsigned char *bytes, std::size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < size / 2; ++i)
        text[qsizetype(i)] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return text;
}

} // namespace

#ifdef Q_OS_WIN

// ---------------------------------------------------------------------------
// Windows: the registry, and the data-protection calls for the current user.

namespace {

constexpr DWORD ErrorCantWrite = 1013; // "The configuration registry key could not be written."

QString systemMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString message;
    if (length != 0 && buffer != nullptr)
        message = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer != nullptr)
        LocalFree(buffer);
    if (message.isEmpty())
        message = QStringLiteral("System error %1").arg(code);
    return message;
}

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
        const LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &actualType,
                                            reinterpret_cast<BYTE *>(data.data()), &bytes);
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
    in.pbData = plain.isEmpty() ? &empty : reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()));
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Folidex", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw RegistryError(systemMessage(GetLastError()));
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
    const bool whole = out.cbData % 2 == 0;
    if (whole)
        text = fromUtf16le(out.pbData, out.cbData);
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
        return upToFirstNul(QString::fromWCharArray(data.data(), int(bytes / sizeof(wchar_t))));
    }
    case REG_DWORD: {
        std::vector<DWORD> data;
        DWORD bytes = 0;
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
    const LSTATUS opened = RegCreateKeyExW(rootHandle(root), wide(subKey).c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                                           nullptr, key.out(), nullptr);
    if (opened != ERROR_SUCCESS)
        throw RegistryError(systemMessage(DWORD(opened)));

    const std::wstring valueName = wide(name);
    LSTATUS stored = ERROR_SUCCESS;
    switch (kind) {
    case rdString:
    case rdExpandString: {
        const std::wstring text = wide(value.toText());
        stored = RegSetValueExW(key.get(), valueName.c_str(), 0, kind == rdString ? REG_SZ : REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE *>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t)));
        break;
    }
    case rdInteger: {
        const DWORD number = DWORD(value.isInteger() ? value.integer() : decimalInteger(value.toText()));
        stored = RegSetValueExW(key.get(), valueName.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE *>(&number), sizeof(number));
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
    if (!VerQueryValueW(info.data(), L"\\", &block, &length) || block == nullptr
        || length < sizeof(VS_FIXEDFILEINFO))
        return;
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(block);
    major = HIWORD(fixed->dwFileVersionMS);
    minor = LOWORD(fixed->dwFileVersionMS);
    release = HIWORD(fixed->dwFileVersionLS);
    build = LOWORD(fixed->dwFileVersionLS);
}

QString settingsFilePath()
{
    return {};
}

QString protectionKeyPath()
{
    return {};
}

#else // !Q_OS_WIN

// ---------------------------------------------------------------------------
// Elsewhere: one JSON file per user for the key, and libsodium's authenticated
// encryption under a per-user key file for protected text.

namespace {

constexpr char ProtectedFormat = 1; // first byte of every protected block
constexpr std::size_t KeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t NonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

QString errnoMessage(int code)
{
    return qt_error_string(code);
}

// A base folder of the XDG layout: the variable when it holds an absolute
// path, else the fallback under the home folder.
QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + fallback;
}

bool isProgramKey(RegRoot root, const QString &subKey)
{
    return root == RegRoot::CurrentUser && subKey.compare(FolidexKey, Qt::CaseInsensitive) == 0;
}

// Creates a folder and its missing parents with mode 0700, as the XDG layout
// asks of folders it creates. 0 on success, else the errno.
int makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// --- protected text --------------------------------------------------------

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Holds the key and wipes it when it goes.
struct ProtectionKey
{
    unsigned char bytes[KeySize];
    ProtectionKey() = default;
    ProtectionKey(const ProtectionKey &) = delete;
    ProtectionKey &operator=(const ProtectionKey &) = delete;
    ~ProtectionKey() { sodium_memzero(bytes, sizeof bytes); }
};

enum class KeyFile { Read, Missing, Unusable };

// Reads the key file; errorCode receives the errno when it is unusable.
KeyFile readKeyFile(const QString &path, ProtectionKey &key, int &errorCode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorCode = errno;
        return errno == ENOENT ? KeyFile::Missing : KeyFile::Unusable;
    }
    KeyFile result = KeyFile::Unusable;
    errorCode = EINVAL;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == off_t(KeySize)) {
        std::size_t got = 0;
        while (got < KeySize) {
            const ssize_t n = ::read(fd, key.bytes + got, KeySize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                errorCode = n < 0 ? errno : EINVAL;
                break;
            }
            got += std::size_t(n);
        }
        if (got == KeySize)
            result = KeyFile::Read;
    }
    ::close(fd);
    return result;
}

[[noreturn]] void throwKeyError(const QString &path, int code)
{
    throw RegistryError(QStringLiteral("Cannot use the protection key file %1: %2")
                            .arg(QDir::toNativeSeparators(path), errnoMessage(code)));
}

// Writes all of data to fd; false with errno set on failure.
bool writeAll(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The current user's key, made on first use. A new key is written whole to a
// private temporary file and then linked into place, which fails when another
// process got there first; that process's key is then used. The key file is
// never replaced: a damaged one is reported.
void loadOrCreateKey(ProtectionKey &key)
{
    const QString path = protectionKeyPath();
    int code = 0;
    switch (readKeyFile(path, key, code)) {
    case KeyFile::Read:
        return;
    case KeyFile::Unusable:
        throwKeyError(path, code);
    case KeyFile::Missing:
        break;
    }

    if (const int failed = makeFolders(QFileInfo(path).path()))
        throwKeyError(path, failed);
    ProtectionKey fresh;
    crypto_aead_xchacha20poly1305_ietf_keygen(fresh.bytes);

    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        throwKeyError(path, errno);
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, fresh.bytes, KeySize) && ::fsync(fd) == 0;
    code = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        throwKeyError(path, code);
    }
    const bool linked = ::link(temp.constData(), QFile::encodeName(path).constData()) == 0;
    code = errno;
    ::unlink(temp.constData());
    if (linked) {
        std::copy(std::begin(fresh.bytes), std::end(fresh.bytes), key.bytes);
        return;
    }
    if (code != EEXIST)
        throwKeyError(path, code);
    if (readKeyFile(path, key, code) != KeyFile::Read)
        throwKeyError(path, code);
}

QByteArray protectText(const QString &text)
{
    if (!sodiumReady())
        throw RegistryError(QStringLiteral("The encryption library could not be initialised"));
    ProtectionKey key;
    loadOrCreateKey(key);

    QByteArray plain = utf16le(text);
    QByteArray block(qsizetype(1 + NonceSize + plain.size() + TagSize), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(block.data());
    out[0] = ProtectedFormat;
    randombytes_buf(out + 1, NonceSize);
    unsigned long long cipherSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + NonceSize, &cipherSize,
                                               reinterpret_cast<const unsigned char *>(plain.constData()),
                                               std::size_t(plain.size()), out, 1, nullptr, out + 1, key.bytes);
    sodium_memzero(plain.data(), std::size_t(plain.size()));
    return block;
}

// False when the block is not one this user's key made, or the key is gone.
bool unprotectText(const QByteArray &block, QString &text)
{
    const auto *in = reinterpret_cast<const unsigned char *>(block.constData());
    const std::size_t size = std::size_t(block.size());
    if (size < 1 + NonceSize + TagSize || in[0] != ProtectedFormat || !sodiumReady())
        return false;
    ProtectionKey key;
    int code = 0;
    if (readKeyFile(protectionKeyPath(), key, code) != KeyFile::Read)
        return false;

    QByteArray plain(qsizetype(size - 1 - NonceSize - TagSize), Qt::Uninitialized);
    unsigned long long plainSize = 0;
    const bool opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
                            reinterpret_cast<unsigned char *>(plain.data()), &plainSize, nullptr,
                            in + 1 + NonceSize, size - 1 - NonceSize, in, 1, in + 1, key.bytes)
                        == 0;
    const bool whole = opened && plainSize % 2 == 0;
    if (whole)
        text = fromUtf16le(reinterpret_cast<const unsigned char *>(plain.constData()), std::size_t(plainSize));
    sodium_memzero(plain.data(), std::size_t(plain.size()));
    return whole;
}

// --- the settings file -----------------------------------------------------

// The file's values, or nothing when it is missing, unreadable or malformed.
std::optional<QJsonObject> loadValues(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The spelling under which the file holds a value name, letter case ignored;
// empty when it holds none.
QString storedName(const QJsonObject &values, const QString &name)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return {};
}

SettingValue readEntry(const QJsonValue &entry)
{
    const QJsonObject object = entry.toObject();
    const QString kind = object.value(QLatin1StringView("kind")).toString();
    const QJsonValue data = object.value(QLatin1StringView("data"));

    if (kind == QLatin1StringView("string") || kind == QLatin1StringView("expandString"))
        return data.isString() ? upToFirstNul(data.toString()) : QString();
    if (kind == QLatin1StringView("integer")) {
        const double number = data.toDouble(0.5);
        if (!data.isDouble() || std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
            return {};
        return std::int32_t(number);
    }
    if (kind == QLatin1StringView("binary")) {
        if (!data.isString())
            return {};
        const auto block = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        QString text;
        if (!block || !unprotectText(*block, text))
            return {};
        return text;
    }
    return {};
}

[[noreturn]] void throwFileError(const QString &path, const QString &osMessage)
{
    throw RegistryError(QStringLiteral("Cannot write the settings file %1: %2")
                            .arg(QDir::toNativeSeparators(path), osMessage));
}

// Replaces one value of the file under the lock that all copies of the
// program take for writing, so that concurrent writers keep each other's
// values; readers need no lock since the file is only ever replaced whole.
void storeEntry(const QString &name, const QJsonObject &entry)
{
    const QString path = settingsFilePath();
    if (const int failed = makeFolders(QFileInfo(path).path()))
        throwFileError(path, errnoMessage(failed));

    QLockFile lock(path + QLatin1StringView(".lock"));
    if (!lock.tryLock(10000)) {
        switch (lock.error()) {
        case QLockFile::PermissionError:
            throwFileError(path, errnoMessage(EACCES));
        case QLockFile::LockFailedError:
            throwFileError(path, QStringLiteral("another program holds its lock file"));
        default:
            throwFileError(path, QStringLiteral("its lock file cannot be created"));
        }
    }

    // A file that cannot be read or understood is replaced by this write.
    QJsonObject values = loadValues(path).value_or(QJsonObject());
    const QString existing = storedName(values, name);
    values.insert(existing.isEmpty() ? name : existing, entry);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throwFileError(path, file.errorString());
    const QByteArray content = QJsonDocument(values).toJson(QJsonDocument::Indented);
    if (file.write(content) != content.size() || !file.commit())
        throwFileError(path, file.errorString());
}

} // namespace

SettingValue RegReadValue(RegRoot root, const QString &subKey, const QString &name)
{
    if (!isProgramKey(root, subKey))
        return {};
    const std::optional<QJsonObject> values = loadValues(settingsFilePath());
    if (!values)
        return {};
    const QString stored = storedName(*values, name);
    return stored.isEmpty() ? SettingValue() : readEntry(values->value(stored));
}

void RegWriteValue(RegRoot root, const QString &subKey, const QString &name, TRegDataType kind,
                   const SettingValue &value)
{
    if (!isProgramKey(root, subKey)) {
        throw RegistryError(QStringLiteral("Cannot write the settings key %1: only %2 is kept on this system")
                                .arg(subKey, FolidexKey));
    }

    QJsonObject entry;
    switch (kind) {
    case rdString:
        entry.insert(QLatin1StringView("kind"), QLatin1StringView("string"));
        entry.insert(QLatin1StringView("data"), value.toText());
        break;
    case rdExpandString:
        entry.insert(QLatin1StringView("kind"), QLatin1StringView("expandString"));
        entry.insert(QLatin1StringView("data"), value.toText());
        break;
    case rdInteger:
        entry.insert(QLatin1StringView("kind"), QLatin1StringView("integer"));
        entry.insert(QLatin1StringView("data"),
                     qint64(value.isInteger() ? value.integer() : decimalInteger(value.toText())));
        break;
    case rdBinary:
        entry.insert(QLatin1StringView("kind"), QLatin1StringView("binary"));
        entry.insert(QLatin1StringView("data"), QString::fromLatin1(protectText(value.toText()).toBase64()));
        break;
    default:
        throw RegistryError(QStringLiteral("The configuration registry key could not be written."));
    }
    storeEntry(name, entry);
}

void GetExeVersionInfo(std::uint16_t &major, std::uint16_t &minor, std::uint16_t &release, std::uint16_t &build)
{
    // The build's version: up to four numbers joined by ".".
    const QStringList parts = QStringLiteral(FOLIDEX_VERSION).split(u'.');
    std::uint16_t *outputs[] = {&major, &minor, &release, &build};
    std::uint16_t numbers[4] = {};
    if (parts.size() > 4)
        return;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toUShort(&ok, 10);
        if (!ok)
            return;
    }
    for (qsizetype i = 0; i < parts.size(); ++i)
        *outputs[i] = numbers[i];
}

QString settingsFilePath()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Vorteka/Folidex.conf");
}

QString protectionKeyPath()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"))
           + QStringLiteral("/Vorteka/Folidex/protection.key");
}

#endif // Q_OS_WIN

QString GetAppVersion()
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;
    GetExeVersionInfo(major, minor, release, build);
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

} // namespace RegistryAccess
