#pragma once

#include <QString>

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

} // namespace Cli
