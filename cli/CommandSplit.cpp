/*
 * Splits one source by the single method chosen on the command line. Each option is read and
 * checked before the source is opened; then the job gets the options, the protection and the
 * callbacks. Counts, starts and ranges are handed over as text, while the bookmark level and the
 * thread count are turned into numbers here.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "split/SplitJob.h"

namespace Cli {

int runSplit(const QStringList &args)
{
    using Jobs::SplitMethod;
    Arguments arguments(args);
    Jobs::SplitOptions options;

    const auto every = arguments.value(QStringLiteral("every"));
    const auto group = arguments.value(QStringLiteral("group"));
    const auto each = arguments.value(QStringLiteral("each"));
    const auto ranges = arguments.value(QStringLiteral("ranges"));
    const auto bookmarks = arguments.value(QStringLiteral("bookmarks"));
    const auto start = arguments.value(QStringLiteral("start"));
    // Adds up how many methods were given: "--every 2 --each 3" makes 2 and is refused. None at
    // all is accepted and means the Files method below.
    if (int(every.has_value()) + int(group.has_value()) + int(each.has_value()) + int(ranges.has_value())
            + int(bookmarks.has_value())
        > 1)
        throw UsageError{QStringLiteral("give only one of --every, --group, --each, --ranges and --bookmarks")};
    // Refused rather than ignored, since the other methods have no start to set.
    if (start && !group && !each)
        throw UsageError{QStringLiteral("--start goes with --group or --each")};
    if (group) {
        options.method = SplitMethod::Groups;
        options.groupsCount = *group;
        // Without --start the default held by options stays in place.
        options.groupsStart = start.value_or(options.groupsStart);
    } else if (each) {
        options.method = SplitMethod::Each;
        options.eachCount = *each;
        options.eachStart = start.value_or(options.eachStart);
    } else if (ranges) {
        options.method = SplitMethod::Ranges;
        options.rangeText = *ranges;
    } else if (bookmarks) {
        options.method = SplitMethod::Bookmarks;
        options.bookmarkLevel = bookmarkLevel(QStringLiteral("bookmarks"), *bookmarks);
    } else {
        options.method = SplitMethod::Files;
        // Reached with --every or with no method at all; in the second case the default count
        // applies.
        options.filesCount = every.value_or(options.filesCount);
    }

    if (const auto threads = arguments.value(QStringLiteral("threads"))) {
        bool ok = false;
        options.threads = threads->toInt(&ok);
        // "abc" fails the conversion and "-1" the range test, while 0 is let through with a
        // meaning of its own. Without the option the default in options stands.
        if (!ok || options.threads < 0)
            throw UsageError{QStringLiteral("--threads needs a whole number, 0 for one a processor core")};
    }

    const QString passwordFile = arguments.value(QStringLiteral("password-file")).value_or(QString());
    const bool strict = arguments.flag(QStringLiteral("strict"));
    const ProtectionSettings protection = protectionOptions(arguments);
    const Destination destination = destinationOptions(arguments);
    const QStringList sources = arguments.positionals();
    if (sources.size() != 1)
        throw UsageError{QStringLiteral("split needs exactly one SOURCE")};
    // The folder and base name are worked out from this, so it is made absolute first; openSource
    // doing so again changes nothing.
    const QString sourcePath = absolutePath(sources.first());
    options.destinationFolder = destination.folderFor(sourcePath);
    options.baseName = destination.baseNameFor(sourcePath);

    SourcePasswords passwords(passwordFile);
    const auto source = openSource(sourcePath, passwords);
    if (!source)
        return ExitFailed;
    options.source = *source;

    ConsoleCallbacks callbacks(strict);
    Jobs::_runSplit(options, protection, callbacks);
    return ExitOk;
}

} // namespace Cli
