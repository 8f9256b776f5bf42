/*
 * Gives tests a settings store apart from the user's and reads it back raw, with one
 * implementation for the Windows registry and one for a JSON file found through environment
 * variables. On Windows, isolate() and useFresh() both redirect HKEY_CURRENT_USER to a new scratch
 * key, and the readers then open the program's key through that redirection. scratchPath remembers
 * the key between calls, so release() must come last to delete it. Elsewhere the process
 * environment is the only shared state.
 */
#include "TestStore.h"

#include "settings/RegistryAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN

#include <QCoreApplication>
#include <QRandomGenerator>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t *const ScratchParent = L"Software\\Folidex tests";
std::wstring scratchPath;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// The override is lifted first because scratchPath is relative to the real HKEY_CURRENT_USER;
// under the override the deletion would look inside the scratch key itself. With no scratch key
// made yet, only the override is reset.
void dropScratch()
{
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (!scratchPath.empty()) {
        RegDeleteTreeW(HKEY_CURRENT_USER, scratchPath.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, ScratchParent); // when no other test holds one
        scratchPath.clear();
    }
}

void newScratch()
{
    // Without this the new key would be created inside the previous scratch key.
    dropScratch();
    scratchPath = std::wstring(ScratchParent) + L"\\"
        + wide(QStringLiteral("%1-%2").arg(GetCurrentProcessId()).arg(QRandomGenerator::global()->generate()));
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, scratchPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            != ERROR_SUCCESS
        || RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
        qFatal("cannot set up a scratch registry key");
    // The override keeps its own reference to the key, so it outlasts this handle.
    RegCloseKey(key);
}

// Returns null on any failure to open, not just a missing key; otherwise the caller must close the
// handle.
HKEY openProgramKey()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(RegistryAccess::FolidexKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

} // namespace

namespace TestStore {

void isolate(const QString &)
{
    newScratch();
}

void release()
{
    dropScratch();
}

void useFresh(const QString &, const QString &)
{
    newScratch();
}

QString kind(const QString &name)
{
    const HKEY key = openProgramKey();
    if (!key)
        return {};
    DWORD type = 0;
    const bool found = RegQueryValueExW(key, wide(name).c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!found)
        return {};
    switch (type) {
    case REG_SZ:
        return QStringLiteral("string");
    case REG_EXPAND_SZ:
        return QStringLiteral("expandString");
    case REG_DWORD:
        return QStringLiteral("integer");
    case REG_BINARY:
        return QStringLiteral("binary");
    default:
        return QStringLiteral("type %1").arg(type);
    }
}

QByteArray allBytes()
{
    QByteArray bytes;
    const HKEY key = openProgramKey();
    if (!key)
        return bytes;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        DWORD size = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(size);
        DWORD type = 0;
        // The first call replaced the buffer size with the name's length without its terminator. A
        // name such as "Theme" leaves 5 where 6 are needed, so the second call would fail and end
        // the loop.
        nameLength = 256;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        bytes += QString::fromWCharArray(name, int(nameLength)).toUtf8() + '=';
        // Data is appended as stored, so registry strings appear here as UTF-16, unlike the UTF-8
        // names.
        bytes += QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(size)) + '\n';
    }
    RegCloseKey(key);
    return bytes;
}

bool exists()
{
    const HKEY key = openProgramKey();
    if (key)
        RegCloseKey(key);
    return key != nullptr;
}

QString blockWrites(const QString &)
{
    // The program's key cannot be made under a volatile parent.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vorteka");
    HKEY parent = nullptr;
    // The volatile option is ignored for a key that already exists, hence the deletion before it.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vorteka", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &parent, nullptr)
        != ERROR_SUCCESS)
        qFatal("cannot make a volatile key");
    RegCloseKey(parent);
    return QStringLiteral("volatile");
}

} // namespace TestStore

#else

#include <QJsonDocument>
#include <QJsonObject>

namespace TestStore {

void isolate(const QString &home)
{
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.toLocal8Bit());
}

void release() {}

// Creates and empties nothing: a fresh store depends on the caller passing unused folders.
void useFresh(const QString &configFolder, const QString &dataFolder)
{
    qputenv("XDG_CONFIG_HOME", configFolder.toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataFolder.toLocal8Bit());
}

QString kind(const QString &name)
{
    // A missing file or invalid JSON becomes an empty object, so the result is an empty string.
    // With {"a":{"kind":"binary"}}, kind("a") gives "binary".
    const QJsonObject values = QJsonDocument::fromJson(allBytes()).object();
    return values.value(name).toObject().value(QStringLiteral("kind")).toString();
}

QByteArray allBytes()
{
    QFile file(RegistryAccess::settingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exists()
{
    return QFileInfo::exists(RegistryAccess::settingsFilePath());
}

QString blockWrites(const QString &folder)
{
    QFile blocker(folder + QStringLiteral("/blocker"));
    if (!blocker.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(blocker.fileName()));
    blocker.close();
    // A regular file stands where a folder is needed, so creating blocker/config fails with
    // ENOTDIR, whose text is returned below.
    qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/blocker/config")).toLocal8Bit());
    return QStringLiteral("Not a directory");
}

} // namespace TestStore

#endif
