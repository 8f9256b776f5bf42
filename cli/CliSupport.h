#pragma once

#include "app/SourceOpener.h"
#include "mergemix/JobCallbacks.h"
#include "settings/ProtectionSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// Pieces every folidex-cli command shares.
namespace Cli {

// Exit codes of every command.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2
};

// Raised for a bad command line; main prints it with the usage hint.
struct UsageError
{
    QString message;
};

// Where a command's text goes. Plainly, as it comes: printOut on standard
// output, printErr (an error; about is the file it concerns, when there is
// one) on standard error. Under --json (setJsonReport) both, and what the
// ConsoleCallbacks are told, are gathered instead, and finishReport prints
// them as one JSON document on standard output; standard error is left to
// prompts. The document:
//   {"command": NAME, "exitCode": N,
//    "files":    [{"path": P, "pages": N}...],   what info counted
//    "written":  [{"path": P, "pages": N}...],   the outputs, in order
//    "warnings": [{"path": P, "message": T, "kind": "damage" | "note"}...],
//    "notices":  [{"message": T}...],
//    "errors":   [{"message": T, "path": P (when there is one)}...],
//    "text":     [T...]}                          any other printOut line
// Every key is always there. Paths are absolute; every warning is listed.
void printOut(const QString &line);
void printErr(const QString &line, const QString &about = {});
void setJsonReport(bool json);
bool jsonReport();
// Prints the JSON document of the command run (under --json) and returns
// exitCode, which the document also holds.
int finishReport(const QString &command, int exitCode);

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

// Simple option scanning: "--name value" and "--name=value".
class Arguments
{
public:
    explicit Arguments(QStringList args);
    // The value of --name (or of -shortName), or nullopt when absent. Throws
    // UsageError when the option is given without a value or more than once.
    std::optional<QString> value(const QString &name, const QString &shortName = {});
    bool flag(const QString &name);
    // What is left once options were taken: throws UsageError on an unknown
    // option.
    QStringList positionals();

private:
    std::optional<QString> take(const QString &option, bool allowJoined);
    QStringList m_args;
};

// The output-protection options shared by split, merge and mix:
// --output-password-file F, --watermark IMAGE, --watermark-pos X,Y (default
// 50,50). The positions stay text, read when the watermark is drawn.
ProtectionSettings protectionOptions(Arguments &arguments);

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

// --dest DIR and --base NAME of split and mix. DIR gets a trailing separator;
// an empty DIR is refused.
struct Destination
{
    std::optional<QString> folder;
    std::optional<QString> baseName;
    // The folder to write to: DIR, else the folder of sourcePath.
    QString folderFor(const QString &sourcePath) const;
    // NAME, else the base file name of sourcePath.
    QString baseNameFor(const QString &sourcePath) const;
};
Destination destinationOptions(Arguments &arguments);

// The outline level given to option (--bookmarks, --bookmark-ranges): a
// whole number from 1 (the top level). Throws UsageError otherwise.
int bookmarkLevel(const QString &option, const QString &text);

// Prints each file written on standard output and notices on standard error,
// with a progress bar on standard error while it is a terminal. A damaged
// source's warnings go to standard error as "warning: FILE: TEXT", the first
// few of them; with strict they then stop the run. Notes on a sound file's
// form fields are printed alike but never stop it. Under --json all of it
// goes into the report instead (see printOut), without the bar.
class ConsoleCallbacks : public Jobs::JobCallbacks
{
public:
    explicit ConsoleCallbacks(bool strict = false);
    ~ConsoleCallbacks() override;
    ConsoleCallbacks(const ConsoleCallbacks &) = delete;
    ConsoleCallbacks &operator=(const ConsoleCallbacks &) = delete;

    void progress(int percent) override;
    void notice(const QString &message) override;
    void fileWritten(const QString &path, int pageCount) override;
    void sourceWarnings(const QString &path, const QStringList &warnings) override;
    void sourceNotes(const QString &path, const QStringList &notes) override;
    // Kept until the process ends, which follows the run.
    void retire(const PdfSharp::PdfDocumentPtr &document) override;
    // A file info counted, as named on the command line (the plain list
    // shows it so, the JSON document by its absolute path).
    void fileCounted(const QString &file, int pageCount);

private:
    void printWarnings(const QString &path, const QStringList &lines, bool damage);
    void clearBar();
    void drawBar();
    bool m_strict;
    bool m_terminal;
    bool m_barShown = false;
    int m_percent = -1;
};

} // namespace Cli
