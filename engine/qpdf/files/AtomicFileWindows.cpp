#include "engine/qpdf/files/AtomicFile.h"

#include "engine/CleanupTable.h"
#include "engine/WindowsMessage.h"
#include "engine/qpdf/source/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <io.h>

namespace PdfSharp::Engine {

namespace {

// Room for the saves of many threads at once; a save beyond it still works,
// only its temporary is not removed when a console event ends the process.
CleanupTable<256> temporaries;

// The full path: a file named relative to the working folder is replaced in
// that folder (wine's ReplaceFileW takes full paths only).
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

// A process as the names of its temporaries tell it: its id and, as ids are
// reused, the time it started (the low half of its creation time).
struct Owner
{
    DWORD id = 0;
    DWORD started = 0;
    bool operator==(const Owner &) const = default;
};

std::optional<DWORD> startOf(HANDLE process)
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return std::nullopt;
    return created.dwLowDateTime;
}

const Owner &thisProcess()
{
    static const Owner owner{GetCurrentProcessId(), startOf(GetCurrentProcess()).value_or(0)};
    return owner;
}

// Hidden names beside a target: ".NAME.IIIIIIII-SSSSSSSS-RRRRRRRR" and a
// suffix, of the owner's id and start and a random number, in lowercase hex.
// ".tmp" is a file being written, ".old" a replaced file moved aside.
constexpr int TagLength = 26;
const QString TemporarySuffix = QStringLiteral(".tmp");
const QString AsideSuffix = QStringLiteral(".old");

QString hiddenName(const QString &target, const QString &suffix)
{
    const QFileInfo info(target);
    const Owner &owner = thisProcess();
    return info.absolutePath() + QStringLiteral("/.") + info.fileName()
        + QStringLiteral(".%1-%2-%3")
              .arg(owner.id, 8, 16, QLatin1Char('0'))
              .arg(owner.started, 8, 16, QLatin1Char('0'))
              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
        + suffix;
}

struct Hidden
{
    QString target; // the file name it stands beside
    Owner owner;
    bool aside = false;
};

// What a name made by hiddenName() tells; nothing for any other name.
std::optional<Hidden> parseHidden(const QString &name)
{
    Hidden hidden;
    if (name.endsWith(AsideSuffix))
        hidden.aside = true;
    else if (!name.endsWith(TemporarySuffix))
        return std::nullopt;
    const qsizetype tag = name.size() - TemporarySuffix.size() - TagLength;
    // A dot, a name of at least one character, a dot, the tag.
    if (tag < 3 || !name.startsWith(QLatin1Char('.')) || name[tag - 1] != QLatin1Char('.'))
        return std::nullopt;
    DWORD parts[3] = {};
    for (int part = 0; part < 3; ++part) {
        for (int digit = 0; digit < 8; ++digit) {
            const char16_t c = name[tag + part * 9 + digit].unicode();
            if (c >= u'0' && c <= u'9')
                parts[part] = parts[part] << 4 | DWORD(c - u'0');
            else if (c >= u'a' && c <= u'f')
                parts[part] = parts[part] << 4 | DWORD(c - u'a' + 10);
            else
                return std::nullopt;
        }
        if (part < 2 && name[tag + part * 9 + 8] != QLatin1Char('-'))
            return std::nullopt;
    }
    hidden.target = name.mid(1, tag - 2);
    hidden.owner = {parts[0], parts[1]};
    return hidden;
}

// Whether the process owner names has ended. A process that cannot be looked
// at (another user's, say) is taken to run.
bool hasEnded(const Owner &owner)
{
    if (owner == thisProcess())
        return false;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, owner.id);
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no process of that id
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    if (const std::optional<DWORD> started = startOf(process); !ended && started && *started != owner.started)
        ended = true; // the id is another process's now
    CloseHandle(process);
    return ended;
}

// A run killed outright (by the task manager, say) cannot remove its
// temporaries, and Windows has no file that goes with its process: the first
// save of each process into a folder removes those that processes which have
// ended left there. A replaced file moved aside goes only when its
// replacement took its place; otherwise it is all there is of that file.
void removeLeftovers(const QString &folder)
{
    {
        static std::mutex mutex;
        static QSet<QString> swept;
        const QString key = QDir::cleanPath(folder).toCaseFolded();
        std::lock_guard lock(mutex);
        if (swept.contains(key))
            return;
        swept.insert(key);
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(native(folder + QStringLiteral("/.*")).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const QString name = QString::fromWCharArray(found.cFileName);
        const std::optional<Hidden> hidden = parseHidden(name);
        if (!hidden || !hasEnded(hidden->owner))
            continue;
        if (hidden->aside
            && GetFileAttributesW(native(folder + QLatin1Char('/') + hidden->target).c_str())
                == INVALID_FILE_ATTRIBUTES)
            continue;
        DeleteFileW(native(folder + QLatin1Char('/') + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

[[noreturn]] void failWithCode(const QString &doing, DWORD code)
{
    fail(doing + QStringLiteral(": ") + windowsMessage(code));
}

[[noreturn]] void failExists(const QString &doing)
{
    fail(doing + QStringLiteral(": it already exists"), ErrorKind::FileExists);
}

// What a new file may carry over from the one it replaces; read-only is
// refused before writing, folders are never replaced.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
    | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;

// Puts temporary in the place of target, which exists with attributes.
void replaceExisting(const std::wstring &target, const std::wstring &temporary, DWORD attributes, const QString &aside,
                     const QString &doing)
{
    // A file that another program holds open without letting it go (a viewer,
    // say) cannot be replaced: that is told before anything moves. (ReplaceFileW
    // would find it out too, but under wine it leaves a file of its own then.)
    const HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        failWithCode(doing, GetLastError());
    CloseHandle(probe);

    // ReplaceFileW keeps the replaced file's attributes, security and
    // creation time; the attributes are set beforehand too, for file systems
    // where it does not.
    if (attributes & KeptAttributes)
        SetFileAttributesW(temporary.c_str(), attributes & KeptAttributes);
    if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return;
    DWORD error = GetLastError();
    // The old file went under another name, but the new one did not take its
    // place: it still may.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            failWithCode(doing, GetLastError());
        return;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_UNABLE_TO_REMOVE_REPLACED)
        failWithCode(doing, error);

    // The target is open, most often as a source of this very save: Windows
    // replaces no open file, but lets one be renamed when its readers allow
    // it (the engine's do). So the old file moves aside, under a name of its
    // own, the new one takes its place and the old one goes once it is closed.
    const std::wstring asideName = native(aside);
    if (!ReplaceFileW(target.c_str(), temporary.c_str(), asideName.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr)) {
        error = GetLastError();
        // Moved aside, but the new file could not take its place: put the old
        // one back.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExW(asideName.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        failWithCode(doing, error);
    }
    DeleteFileW(asideName.c_str());
}

} // namespace

AtomicFile::~AtomicFile()
{
    if (m_stream)
        std::fclose(m_stream);
    if (!m_committed && !m_temporary.isEmpty())
        DeleteFileW(native(m_temporary).c_str());
    temporaries.release(m_cleanupSlot);
}

FILE *AtomicFile::open(const QString &doing)
{
    // Writing through a link replaces what it leads to, not the link. (A
    // Windows shortcut, to Qt a link too, is a file like any other here.)
    for (int links = 0;; ++links) {
        const QFileInfo info(m_target);
        if (!info.isSymbolicLink())
            break;
        if (links == 40)
            failWithCode(doing, ERROR_CANT_RESOLVE_FILENAME);
        m_target = info.symLinkTarget();
        if (!QFileInfo(m_target).isSymbolicLink() && !QFileInfo::exists(m_target))
            fail(doing + QStringLiteral(": it is a link to a file that does not exist"));
    }

    const DWORD attributes = GetFileAttributesW(native(m_target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            fail(doing + QStringLiteral(": it is a folder"));
        if (m_existing == Existing::Keep)
            failExists(doing);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            failWithCode(doing, ERROR_ACCESS_DENIED);
        m_replacing = true;
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        // A missing folder is reported by the creation of the temporary file.
        failWithCode(doing, error);
    }

    removeLeftovers(QFileInfo(m_target).absolutePath());
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        m_temporary = temporaryName();
        const std::wstring name = native(m_temporary);
        // FILE_SHARE_DELETE: the console handler's DeleteFileW removes it
        // while it is still open here.
        file = temporaries.addAndCreate(name.c_str(), m_cleanupSlot, [&] {
            return CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        });
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            temporaries.release(std::exchange(m_cleanupSlot, -1));
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                m_temporary.clear();
                failWithCode(doing, error);
            }
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        m_temporary.clear();
        failWithCode(doing, ERROR_FILE_EXISTS);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        failWithErrno(doing, EMFILE);
    }
    m_stream = _fdopen(fd, "wb");
    if (!m_stream) {
        const int error = errno;
        _close(fd);
        failWithErrno(doing, error);
    }
    return buffered();
}

void AtomicFile::restart(const QString &doing)
{
    // What is still buffered goes too, whether or not it can be flushed.
    std::fflush(m_stream);
    if (const errno_t error = _chsize_s(_fileno(m_stream), 0); error != 0)
        failWithErrno(doing, error);
    if (std::fseek(m_stream, 0, SEEK_SET) != 0)
        failWithErrno(doing, errno);
    std::clearerr(m_stream);
}

void AtomicFile::finish(const QString &doing)
{
    if (m_finished)
        return;
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        failWithErrno(doing, errno ? errno : EIO);
    m_finished = true;
}

void AtomicFile::syncData(const QString &doing)
{
    if (!m_replacing || m_synced)
        return;
    // A failed flush is not tried again: the data it could not write may be
    // gone, and a second flush would succeed without it.
    if (m_syncError == 0) {
        const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_stream)));
        if (!FlushFileBuffers(file))
            m_syncError = int(GetLastError());
    }
    if (m_syncError != 0)
        failWithCode(doing, DWORD(m_syncError));
    m_synced = true;
}

void AtomicFile::rename(const QString &doing)
{
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (closed != 0)
        failWithErrno(doing, errno);

    const std::wstring target = native(m_target);
    const std::wstring temporary = native(m_temporary);
    if (m_existing == Existing::Keep) {
        // Without MOVEFILE_REPLACE_EXISTING the move checks that the name is
        // free and takes it in one step.
        if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                failExists(doing);
            failWithCode(doing, error);
        }
    } else {
        const DWORD attributes = m_replacing ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // A new file, or one that went away meanwhile.
            if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                failWithCode(doing, GetLastError());
        } else {
            replaceExisting(target, temporary, attributes, hiddenName(m_target, AsideSuffix), doing);
        }
    }
    m_committed = true;
    temporaries.release(std::exchange(m_cleanupSlot, -1));
}

QString AtomicFile::temporaryName() const
{
    return hiddenName(m_target, TemporarySuffix);
}

void AtomicFile::removeAllTemporaries() noexcept
{
    temporaries.removeAll();
}

} // namespace PdfSharp::Engine
