#include "settings/RegistryAccess.h"

#include "settings/RegistryAccessShared.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLockFile>
#include <QSaveFile>
#include <QStringList>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The settings store on systems without a registry: one JSON file per user for
// the program's key, and libsodium's authenticated encryption under a per-user
// key file for protected text.

namespace RegistryAccess {

using detail::decimalInteger;
using detail::fromUtf16le;
using detail::upToFirstNul;
using detail::utf16le;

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

} // namespace RegistryAccess
