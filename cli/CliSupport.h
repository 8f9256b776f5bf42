#pragma once

#include "app/SourceOpener.h"

#include <QString>
#include <QStringList>

#include <optional>

// Pieces every folidex-cli command shares.
namespace Cli {

// Exit codes of every command.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// Raised for a bad command line; main prints it with the usage hint.
struct UsageError
{
    QString message;
};

void printOut(const QString &line);
void printErr(const QString &line);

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
};

// Reads a line from the terminal with echo off; nullopt when standard input is
// not a terminal.
std::optional<QString> promptHidden(const QString &prompt);

// Simple option scanning: "--name value" and "--name=value".
class Arguments
{
public:
    explicit Arguments(QStringList args);
    // The value of --name, or nullopt when absent. Throws UsageError when the
    // option is given without a value.
    std::optional<QString> value(const QString &name);
    bool flag(const QString &name);
    // What is left once options were taken: throws UsageError on an unknown
    // option.
    QStringList positionals();

private:
    QStringList m_args;
};

} // namespace Cli
