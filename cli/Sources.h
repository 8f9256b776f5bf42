#pragma once

#include "app/SourceOpener.h"
#include "mergemix/SourceFile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Cli {

// The first line of a file, without its line ending; for --password-file and
// --output-password-file. Throws UsageError when the file cannot be read.
QString firstLineOf(const QString &path);

// Where source passwords come from: a prompt without echo while standard input
// is a terminal, else the first line of --password-file (read once). Passwords
// are never taken from the command line and never printed.
class SourcePasswords : public SourceOpener::Interaction
{
public:
    explicit SourcePasswords(QString passwordFile);
    void showMessage(const QString &message) override;
    std::optional<QString> askPassword(const QString &path) override;

private:
    QString m_passwordFile;
    std::optional<QString> m_filePassword;
    QString m_pendingPasswordMessage;
};

// Reads a line from the terminal with echo off; nullopt when standard input is
// not a terminal.
std::optional<QString> promptHidden(const QString &prompt);

// The absolute form of a file named on the command line, in the system's
// own spelling (backslashes on Windows), as outputs and messages show it.
QString absolutePath(const QString &path);

// Opens a source as the window does when a file is added (asking for its
// password when it needs one) and returns it with its absolute path and that
// password; nullopt, after the reason was printed, when it does not open. The
// pages are not counted here.
std::optional<Jobs::SourceFile> openSource(const QString &path, SourcePasswords &passwords);
// The same, the file opened and named as given (info names files so).
std::optional<Jobs::SourceFile> openSourceAsGiven(const QString &path, SourcePasswords &passwords);
// The same for several sources, opened side by side: nullopt after the
// first (in list order) that does not open, the reason printed.
std::optional<QList<Jobs::SourceFile>> openSources(const QStringList &paths, SourcePasswords &passwords);

} // namespace Cli
