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
    ConsoleCallbacks callbacks;
    Jobs::WarningReporter warnings(callbacks);
    int exitCode = ExitOk;
    for (const QString &file : files) {
        // Opened as the window adds a file; what reading it met is told as a
        // job tells it.
        const auto opened = openSourceAsGiven(file, passwords);
        if (!opened) {
            exitCode = ExitFailed;
            continue;
        }
        try {
            const int pageCount = opened->opened->pageCount();
            warnings.report(opened->path, opened->opened);
            callbacks.fileCounted(file, pageCount);
        } catch (const PdfSharp::EngineError &e) {
            printErr(SourceOpener::rewriteEngineError(e.message()), opened->path);
            exitCode = ExitFailed;
        }
    }
    return exitCode;
}

} // namespace Cli
