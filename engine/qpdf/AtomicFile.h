#pragma once

#include <QString>

#include <cstdio>

namespace PdfSharp::Engine {

// Writes a file as a whole or not at all: into a temporary file beside the
// target, renamed over it on commit. Until commit, a file at the target stays
// as it was; without commit, the temporary file is removed.
//
// The data is synced to disk before the rename only when it replaces a file,
// whose contents are then at stake; a new file is left to the system's
// writeback. (QSaveFile syncs every file, which made a split into a thousand
// one-page files spend a third of its time waiting for the disk.) The mode of
// a replaced file is kept; a new file gets the usual mode (0666 less umask).
class AtomicFile
{
public:
    explicit AtomicFile(const QString &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file and returns the stream to write it through.
    // Throws EOleException with doing and the cause.
    FILE *open(const QString &doing);
    // Completes the file and renames it over the target; throws as open().
    void commit(const QString &doing);

private:
    // Shared by the platform parts (AtomicFile<Platform>.cpp).
    [[noreturn]] static void failWithErrno(const QString &doing, int error);
    // A fresh hidden name beside the target; the caller creates it exclusively.
    QString temporaryName() const;

    QString m_target;
    QString m_temporary;
    FILE *m_stream = nullptr;
    bool m_replacing = false;
    bool m_committed = false;
};

} // namespace PdfSharp::Engine
