/*
 * Merges two or more sources into one file. The whole command line is checked first, then the
 * target, and only then are the sources opened and handed to the job with the options. An existing
 * target is refused without --overwrite, both here and when the job saves.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "mergemix/MergeJob.h"
#include "mergemix/OutputNames.h"

#include <QDir>
#include <QFileInfo>

namespace Cli {

int runMerge(const QStringList &args)
{
    Arguments arguments(args);
    const auto output = arguments.value(QStringLiteral("output"), QStringLiteral("o"));
    const bool overwrite = arguments.flag(QStringLiteral("overwrite"));
    const QString passwordFile = arguments.value(QStringLiteral("password-file")).value_or(QString());
    const bool strict = arguments.flag(QStringLiteral("strict"));
    const QString bookmarks = arguments.value(QStringLiteral("bookmarks")).value_or(QStringLiteral("keep"));
    const ProtectionSettings protection = protectionOptions(arguments);
    const QStringList sources = arguments.positionals();
    if (sources.size() < 2)
        throw UsageError{QStringLiteral("merge needs at least two SOURCE files")};
    if (output && output->isEmpty())
        throw UsageError{QStringLiteral("-o needs a file name")};

    Jobs::MergeOptions options;
    if (bookmarks == QLatin1String("keep"))
        options.bookmarks = PdfSharp::BookmarkMode::Keep;
    else if (bookmarks == QLatin1String("per-file"))
        options.bookmarks = PdfSharp::BookmarkMode::PerFile;
    else if (bookmarks == QLatin1String("none"))
        options.bookmarks = PdfSharp::BookmarkMode::None;
    else
        throw UsageError{QStringLiteral("--bookmarks must be keep, per-file or none, not \"%1\"").arg(bookmarks)};
    // Without -o the name is derived from the first source, made absolute.
    options.destination =
        output ? QDir::toNativeSeparators(*output) : OutputNames::defaultMergeOutput(absolutePath(sources.first()));
    // A script cannot answer the window's question, so replacing is asked
    // for. Checked here to fail early, and by the save, for a file that
    // appears meanwhile (another run's).
    const QString existsMessage =
        QStringLiteral("%1 already exists; give --overwrite to replace it").arg(options.destination);
    const QFileInfo target(options.destination);
    // exists() follows a link and is false when its target is gone, so isSymLink() is asked too: a
    // dangling link also counts as something in the way.
    if (!overwrite && (target.exists() || target.isSymLink())) {
        printErr(existsMessage, absolutePath(options.destination));
        return ExitFailed;
    }
    // Carries the refusal into the job, as the check above cannot see a file created after it.
    options.keepExisting = !overwrite;

    SourcePasswords passwords(passwordFile);
    // Comes after the target check, so nobody types a password for a merge that would be refused
    // anyway.
    const auto opened = openSources(sources, passwords);
    if (!opened)
        return ExitFailed;
    options.sources = *opened;

    ConsoleCallbacks callbacks(strict);
    try {
        Jobs::_runMerge(options, protection, callbacks);
    } catch (const PdfSharp::EngineError &e) {
        // The same message as the early check, so both cases read alike; other engine errors go on
        // to the caller.
        if (e.kind() != PdfSharp::ErrorKind::FileExists)
            throw;
        printErr(existsMessage, absolutePath(options.destination));
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace Cli
