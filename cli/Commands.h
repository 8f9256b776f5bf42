#pragma once

#include <QStringList>

// One function per folidex-cli command. Each takes the arguments after the
// command's name and returns the exit code; a bad command line throws
// Cli::UsageError.
namespace Cli {

struct Command
{
    const char *name;
    const char *summary;
    const char *usage;
    int (*run)(const QStringList &args);
};

int runInfo(const QStringList &args);
int runSplit(const QStringList &args);
int runMerge(const QStringList &args);
int runMix(const QStringList &args);

} // namespace Cli
