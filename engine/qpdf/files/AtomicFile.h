#pragma once

#include <QString>

#include <cstdio>
#include <memory>
#include <vector>

namespace PdfSharp::Engine {

// Writes a file as a whole or not at all: into a temporary file beside the
// target, put in its place on commit. Until commit, a file at the target stays
// as it was; without commit, the temporary file is removed.
//
// On Linux the temporary file has no name until the commit gives it the
// target's (or, to replace a file, a hidden name for the moment of the
// rename), so a process killed while writing leaves nothing. Where the file
// system cannot make such a file, and on Windows, it is a hidden file named
// after the target; on Windows that name carries the writing process, and the
// first save of a process into a folder removes those of processes that have
// ended.
//
// Only a regular file is replaced; through a symbolic link (or a chain of
// them) the regular file it leads to is replaced and the links stay. Anything
// else at the target (a folder, a device, a named pipe, a link to nothing)
// makes open() fail. With Existing::Keep nothing at all is replaced: the
// temporary file takes the target's name only if that name is still free at
// commit, in one step, so that of several writers exactly one gets it.
//
// The data is synced to disk before the rename only when it replaces a file,
// whose contents are then at stake: a crash leaves the old file or the new
// one, never a torn one. A new file is left to the system's writeback.
// (QSaveFile syncs every file, which made a split into a thousand one-page
// files spend a third of its time waiting for the disk.) Syncing files one by
// one costs the disk a commit each; commitAll() syncs several together. The
// mode of a replaced file is kept; a new file gets the usual mode (0666 less
// umask).
class AtomicFile
{
public:
    enum class Existing {
        Replace,
        Keep
    };

    explicit AtomicFile(const QString &path, Existing existing = Existing::Replace);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file and returns the stream to write it through.
    // Throws EOleException with doing and the cause; of kind FileExists when
    // Existing::Keep finds the target taken.
    FILE *open(const QString &doing);
    // Empties the temporary file and puts the stream back at its start, to
    // write it anew. Throws as open().
    void restart(const QString &doing);
    // Whether the file takes the place of one that exists (known once open).
    bool replaces() const { return m_replacing; }
    // Flushes what was written through the stream, which stays open; the
    // data of a file that replaces another starts on its way to the disk.
    // Throws as open(). Files may be finished on several threads at once.
    void finish(const QString &doing);
    // Completes the file (finish(), then its data synced when it replaces a
    // file) and renames it over the target; throws as open().
    void commit(const QString &doing);
    bool committed() const { return m_committed; }

    struct Pending
    {
        AtomicFile *file;
        QString doing;
    };
    // Commits files in order, as commit() does each, but syncs the data of
    // all those that replace a file together first (on several threads), so
    // that the disk commits them at once. At the first failure it throws as
    // commit(): the files before it are in place, it and the later ones are
    // not (their temporaries go when they are destroyed), and whatever was
    // there before them is untouched.
    static void commitAll(const std::vector<Pending> &files);

    // Removes the temporary files of every AtomicFile not yet committed or
    // destroyed, for a process about to end. Async-signal-safe.
    static void removeAllTemporaries() noexcept;

private:
    // Shared by the platform parts (AtomicFile<Platform>.cpp).
    [[noreturn]] static void failWithErrno(const QString &doing, int error);
    // Gives the new stream its buffer, and returns it.
    FILE *buffered();
    // A fresh hidden name beside the target; the caller creates it exclusively.
    QString temporaryName() const;
    // The steps of commit(), platform by platform.
    void syncData(const QString &doing);
    void rename(const QString &doing);
    // rename() for a file without a name (Linux).
    void linkInPlace(const QString &doing);

    QString m_target;
    QString m_temporary;
    FILE *m_stream = nullptr;
    std::unique_ptr<char[]> m_buffer; // the stream's, freed after it is closed
    Existing m_existing;
    bool m_replacing = false;
    bool m_unnamed = false; // no name until the commit gives it one
    bool m_finished = false;
    bool m_synced = false;
    int m_syncError = 0; // a failed sync is not tried again: its data is lost
    bool m_committed = false;
    int m_cleanupSlot = -1; // the temporary's, for removeAllTemporaries()
};

} // namespace PdfSharp::Engine
