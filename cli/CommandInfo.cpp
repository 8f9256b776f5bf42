/*
 * Tells the page count of each file, or the page ranges that a split by bookmarks would give for a
 * single file. Options are read first, then the files are opened one after another with one shared
 * SourcePasswords. In the counting form a file that fails is told and passed over, and the exit
 * code remembers it; in the ranges form it ends the command.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "mergemix/Warnings.h"
#include "split/BookmarkParts.h"

namespace Cli {

namespace {

// The parts a split by bookmarks at level would write, as range text.
int printBookmarkRanges(const QString &file, int level, SourcePasswords &passwords)
{
    const auto source = openSource(file, passwords);
    if (!source)
        return ExitFailed;
    const PdfSharp::PdfDocumentPtr document = source->opened;
    const int pageCount = document->pageCount();
    const PdfSharp::PdfOutline outline = document->outline();
    ConsoleCallbacks callbacks;
    // Told before the parts are worked out, so problems in the outline are seen even when no
    // bookmark is found. These callbacks are not strict, so an empty list does no harm here.
    callbacks.sourceWarnings(source->path, document->warnings() + outline.problems);
    const std::vector<BookmarkParts::Part> parts = BookmarkParts::partsAt(outline.items, pageCount, level);
    if (parts.empty())
        throw BookmarkParts::NoBookmarks(source->path, level);
    printOut(BookmarkParts::rangeText(parts));
    return ExitOk;
}

} // namespace

int runInfo(const QStringList &args)
{
    Arguments arguments(args);
    const QString passwordFile = arguments.value(QStringLiteral("password-file")).value_or(QString());
    const auto ranges = arguments.value(QStringLiteral("bookmark-ranges"));
    const QStringList files = arguments.positionals();
    if (files.isEmpty())
        throw UsageError{QStringLiteral("info needs at least one FILE")};

    SourcePasswords passwords(passwordFile);
    if (ranges) {
        // The level and the number of files are checked before anything is opened.
        const int level = bookmarkLevel(QStringLiteral("bookmark-ranges"), *ranges);
        if (files.size() != 1)
            throw UsageError{QStringLiteral("--bookmark-ranges goes with exactly one FILE")};
        return printBookmarkRanges(files.first(), level, passwords);
    }
    ConsoleCallbacks callbacks;
    Jobs::WarningReporter warnings(callbacks);
    int exitCode = ExitOk;
    for (const QString &file : files) {
        // Opened as the window adds a file; what reading it met is told as a
        // job tells it.
        const auto opened = openSourceAsGiven(file, passwords);
        if (!opened) {
            // Stays failed even if the files after this one succeed.
            exitCode = ExitFailed;
            continue;
        }
        try {
            // Counted before the warnings are told: if counting throws, the file gets an error and
            // no count.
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
