#include "settings/RegistryAccess.h"

#include "settings/RegistryAccessShared.h"

#include <QByteArray>
#include <QDateTime>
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
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

const QString NotRegularText = QStringLiteral("Not a regular file");

enum class Opened {
    Regular,
    Missing,
    NotRegular,
    Refused
};

// Opens path for reading when it is a regular file (or a link to one). Other
// kinds are refused before they are opened, and the open itself never waits,
// so a FIFO or a device at the place cannot hold the program up. problem
// receives the reason when the file is not opened.
Opened openRegularFile(const QString &path, int &fd, QString &problem)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0) {
        problem = errnoMessage(errno);
        return errno == ENOENT ? Opened::Missing : Opened::Refused;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = NotRegularText;
        return Opened::NotRegular;
    }
    fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = errnoMessage(errno);
        return errno == ENOENT ? Opened::Missing : Opened::Refused;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        problem = NotRegularText;
        return Opened::NotRegular;
    }
    return Opened::Regular;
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

enum class KeyFile {
    Read,
    Missing,
    Unusable
};

// Reads the key file; problem receives the reason when it is unusable.
KeyFile readKeyFile(const QString &path, ProtectionKey &key, QString &problem)
{
    int fd = -1;
    switch (openRegularFile(path, fd, problem)) {
    case Opened::Missing:
        return KeyFile::Missing;
    case Opened::NotRegular:
    case Opened::Refused:
        return KeyFile::Unusable;
    case Opened::Regular:
        break;
    }
    KeyFile result = KeyFile::Unusable;
    problem = errnoMessage(EINVAL);
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_size == off_t(KeySize)) {
        std::size_t got = 0;
        while (got < KeySize) {
            const ssize_t n = ::read(fd, key.bytes + got, KeySize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                problem = errnoMessage(n < 0 ? errno : EINVAL);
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

[[noreturn]] void throwKeyError(const QString &path, const QString &problem)
{
    throw RegistryError(
        QStringLiteral("Cannot use the protection key file %1: %2").arg(QDir::toNativeSeparators(path), problem));
}

[[noreturn]] void throwKeyError(const QString &path, int code)
{
    throwKeyError(path, errnoMessage(code));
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
    QString problem;
    switch (readKeyFile(path, key, problem)) {
    case KeyFile::Read:
        return;
    case KeyFile::Unusable:
        throwKeyError(path, problem);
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
    int code = errno;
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
    if (readKeyFile(path, key, problem) != KeyFile::Read)
        throwKeyError(path, problem);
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
    QString problem;
    if (readKeyFile(protectionKeyPath(), key, problem) != KeyFile::Read)
        return false;

    QByteArray plain(qsizetype(size - 1 - NonceSize - TagSize), Qt::Uninitialized);
    unsigned long long plainSize = 0;
    const bool opened =
        crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(plain.data()), &plainSize, nullptr,
                                                   in + 1 + NonceSize, size - 1 - NonceSize, in, 1, in + 1, key.bytes)
        == 0;
    const bool whole = opened && plainSize % 2 == 0;
    if (whole)
        text = fromUtf16le(reinterpret_cast<const unsigned char *>(plain.constData()), std::size_t(plainSize));
    sodium_memzero(plain.data(), std::size_t(plain.size()));
    return whole;
}

// --- the settings file -----------------------------------------------------

// What the settings file holds.
struct StoredValues
{
    enum State {
        Missing,    // no file: no values
        Read,       // values holds them
        Unreadable, // a regular file that cannot be read or is not a JSON object
        NotAFile,   // something else at the file's place
    };
    State state = Missing;
    QJsonObject values;
    QString problem; // why it cannot be used

    bool unusable() const { return state == Unreadable || state == NotAFile; }
};

StoredValues loadValues(const QString &path)
{
    StoredValues stored;
    int fd = -1;
    switch (openRegularFile(path, fd, stored.problem)) {
    case Opened::Missing:
        return stored;
    case Opened::NotRegular:
        stored.state = StoredValues::NotAFile;
        return stored;
    case Opened::Refused:
        stored.state = StoredValues::Unreadable;
        return stored;
    case Opened::Regular:
        break;
    }

    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            stored.state = StoredValues::Unreadable;
            stored.problem = errnoMessage(errno);
            ::close(fd);
            return stored;
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    ::close(fd);

    // A file of blanks only (an emptied file) holds no values and loses none.
    if (content.trimmed().isEmpty()) {
        stored.state = StoredValues::Read;
        return stored;
    }
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &parsed);
    stored.state = StoredValues::Unreadable;
    if (parsed.error != QJsonParseError::NoError)
        stored.problem = QStringLiteral("%1 at byte %2").arg(parsed.errorString()).arg(parsed.offset);
    else if (!document.isObject())
        stored.problem = QStringLiteral("it does not hold a JSON object");
    else
        stored.state = StoredValues::Read;
    stored.values = document.object();
    return stored;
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
        const auto block =
            QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QString text;
        if (!block || !unprotectText(*block, text))
            return {};
        return text;
    }
    return {};
}

[[noreturn]] void throwFileError(const QString &path, const QString &osMessage)
{
    throw RegistryError(
        QStringLiteral("Cannot write the settings file %1: %2").arg(QDir::toNativeSeparators(path), osMessage));
}

// Takes the lock that all copies of the program hold while they change the
// file. A lock file that is not a regular file is refused up front, since
// QLockFile would read it and could wait for ever.
void lockStore(QLockFile &lock, const QString &path)
{
    const QString lockPath = path + QLatin1StringView(".lock");
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(lockPath).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        throwFileError(path,
                       QStringLiteral("its lock file %1: %2").arg(QDir::toNativeSeparators(lockPath), NotRegularText));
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
}

// Renames the settings file to a name beside it that says it could not be
// read, and returns that name. Throws RegistryError when it cannot.
QString keepAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString aside = attempt == 1 ? stem : stem + u'-' + QString::number(attempt);
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(aside).constData(), &info) == 0)
            continue;
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
            return aside;
        break;
    }
    throw RegistryError(QStringLiteral("Cannot keep the unreadable settings file %1 aside: %2")
                            .arg(QDir::toNativeSeparators(path), errnoMessage(errno)));
}

// Replaces one value of the file under the lock, so that concurrent writers
// keep each other's values; readers need no lock since the file is only ever
// replaced whole. A file that cannot be read is never written over: it is
// kept aside first.
void storeEntry(const QString &name, const QJsonObject &entry)
{
    const QString path = settingsFilePath();
    if (const int failed = makeFolders(QFileInfo(path).path()))
        throwFileError(path, errnoMessage(failed));

    QLockFile lock(path + QLatin1StringView(".lock"));
    lockStore(lock, path);

    StoredValues stored = loadValues(path);
    if (stored.state == StoredValues::NotAFile)
        throwFileError(path, stored.problem);
    if (stored.state == StoredValues::Unreadable) {
        keepAside(path);
        stored.values = QJsonObject();
    }
    QJsonObject &values = stored.values;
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
    const StoredValues stored = loadValues(settingsFilePath());
    if (stored.state != StoredValues::Read)
        return {};
    const QString spelling = storedName(stored.values, name);
    return spelling.isEmpty() ? SettingValue() : readEntry(stored.values.value(spelling));
}

void RegWriteValue(RegRoot root, const QString &subKey, const QString &name, TRegDataType kind,
                   const SettingValue &value)
{
    if (!isProgramKey(root, subKey)) {
        throw RegistryError(
            QStringLiteral("Cannot write the settings key %1: only %2 is kept on this system").arg(subKey, FolidexKey));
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

QString setAsideUnreadableSettings()
{
    QStringList problems;
    const QString path = settingsFilePath();
    if (loadValues(path).unusable()) {
        QLockFile lock(path + QLatin1StringView(".lock"));
        lockStore(lock, path);
        // Another copy of the program may have dealt with it meanwhile.
        const StoredValues stored = loadValues(path);
        if (stored.unusable()) {
            const QString aside = keepAside(path);
            problems.append(QStringLiteral("The settings file %1 could not be read: %2. It was kept as %3, "
                                           "and the program starts with default settings")
                                .arg(QDir::toNativeSeparators(path), stored.problem, QDir::toNativeSeparators(aside)));
        }
    }

    const QString keyPath = protectionKeyPath();
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(keyPath).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        problems.append(QStringLiteral("The protection key file %1 is not a regular file: the stored output "
                                       "password cannot be read, and no new one can be stored")
                            .arg(QDir::toNativeSeparators(keyPath)));
    }
    return problems.join(u'\n');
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
