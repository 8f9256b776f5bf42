/*
 * Prints the page count and name of each given file, separated by a tab, and asks for passwords
 * through one shared SourcePasswords.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"

namespace Cli {

int runInfo(const QStringList &args)
{
    Arguments arguments(args);
    const QString passwordFile = arguments.value(QStringLiteral("password-file")).value_or(QString());
    const QStringList files = arguments.positionals();
    if (files.isEmpty())
        throw UsageError{QStringLiteral("info needs at least one FILE")};

    SourcePasswords passwords(passwordFile);
    int exitCode = ExitOk;
    for (const QString &file : files) {
        // A file that does not open only changes the exit code; the files after it are still
        // listed.
        const auto opened = SourceOpener::openSourcePdf(file, passwords);
        if (opened)
            printOut(QString::number(opened->pageCount) + QLatin1Char('\t') + file);
        else
            exitCode = ExitFailed;
    }
    return exitCode;
}

} // namespace Cli
