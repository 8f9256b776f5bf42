#include "engine/qpdf/AtomicFile.h"

#include "engine/qpdf/Errors.h"
#include "engine/qpdf/WindowsMessage.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace PdfSharp::Engine {

namespace {

// The full path: a file named relative to the working folder is replaced in
// that folder (wine's ReplaceFileW takes full paths only).
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

[[noreturn]] void failWithCode(const QString &doing, DWORD code)
{
    fail(doing + QStringLiteral(": ") + windowsMessage(code));
}

// What a new file may carry over from the one it replaces; read-only is
// refused before writing, folders are never replaced.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
                                 | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;

} // namespace

AtomicFile::~AtomicFile()
{
    if (m_stream)
        std::fclose(m_stream);
    if (!m_committed && !m_temporary.isEmpty())
        DeleteFileW(native(m_temporary).c_str());
}

FILE *AtomicFile::open(const QString &doing)
{
    const DWORD attributes = GetFileAttributesW(native(m_target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            fail(doing + QStringLiteral(": it is a folder"));
        if (attributes & FILE_ATTRIBUTE_READONLY)
            failWithCode(doing, ERROR_ACCESS_DENIED);
        m_replacing = true;
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        // A missing folder is reported by the creation of the temporary file.
        failWithCode(doing, error);
    }

    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        m_temporary = temporaryName();
        file = CreateFileW(native(m_temporary).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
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
    // qpdf writes in small pieces.
    std::setvbuf(m_stream, nullptr, _IOFBF, 1 << 16);
    return m_stream;
}

void AtomicFile::commit(const QString &doing)
{
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        failWithErrno(doing, errno ? errno : EIO);
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_stream)));
    if (m_replacing && !FlushFileBuffers(file))
        failWithCode(doing, GetLastError());
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (closed != 0)
        failWithErrno(doing, errno);

    const std::wstring target = native(m_target);
    const std::wstring temporary = native(m_temporary);
    const DWORD attributes = m_replacing ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A new file, or one that went away meanwhile.
        if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            failWithCode(doing, GetLastError());
        m_committed = true;
        return;
    }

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
    if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        m_committed = true;
        return;
    }
    DWORD error = GetLastError();
    // The old file went under another name, but the new one did not take its
    // place: it still may.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            failWithCode(doing, GetLastError());
        m_committed = true;
        return;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_UNABLE_TO_REMOVE_REPLACED)
        failWithCode(doing, error);

    // The target is open, most often as a source of this very save: Windows
    // replaces no open file, but lets one be renamed when its readers allow
    // it (the engine's do). So the old file moves aside, under a name of its
    // own, the new one takes its place and the old one goes once it is closed.
    const std::wstring aside = native(temporaryName());
    if (!ReplaceFileW(target.c_str(), temporary.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr)) {
        error = GetLastError();
        // Moved aside, but the new file could not take its place: put the old
        // one back.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        failWithCode(doing, error);
    }
    m_committed = true;
    DeleteFileW(aside.c_str());
}

} // namespace PdfSharp::Engine
