/*
 * Mixes the pages of two files, FIRST and SECOND. Each has its own mode, count and start, read by
 * the same function under a different prefix; the destination and base name come from the options
 * or else from FIRST. The files are opened one after the other and passed to the job.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "mergemix/MixJob.h"

namespace Cli {

namespace {

// --<which>-group N | --<which>-each N, and --<which>-start M for the chosen mode.
Jobs::MixDocumentOptions documentOptions(Arguments &arguments, const QString &which)
{
    Jobs::MixDocumentOptions options;
    const auto group = arguments.value(which + QStringLiteral("-group"));
    const auto each = arguments.value(which + QStringLiteral("-each"));
    const auto start = arguments.value(which + QStringLiteral("-start"));
    if (group && each)
        throw UsageError{QStringLiteral("give only one of --%1-group and --%1-each").arg(which)};
    // Group is the mode when neither option is given. The start goes to the chosen mode, and
    // value_or keeps the default already in options for what was not given: "--first-each 2" alone
    // sets eachCount to "2" and leaves eachStart as it was.
    if (each) {
        options.mode = Jobs::MixMode::Each;
        options.eachCount = *each;
        options.eachStart = start.value_or(options.eachStart);
    } else {
        options.mode = Jobs::MixMode::Group;
        options.groupCount = group.value_or(options.groupCount);
        options.groupStart = start.value_or(options.groupStart);
    }
    return options;
}

} // namespace

int runMix(const QStringList &args)
{
    Arguments arguments(args);
    Jobs::MixOptions options;
    options.firstOptions = documentOptions(arguments, QStringLiteral("first"));
    options.secondOptions = documentOptions(arguments, QStringLiteral("second"));
    options.secondReversed = arguments.flag(QStringLiteral("second-reverse"));
    options.singleFile = arguments.flag(QStringLiteral("single"));
    const QString passwordFile = arguments.value(QStringLiteral("password-file")).value_or(QString());
    const bool strict = arguments.flag(QStringLiteral("strict"));
    const ProtectionSettings protection = protectionOptions(arguments);
    const Destination destination = destinationOptions(arguments);
    const QStringList sources = arguments.positionals();
    if (sources.size() != 2)
        throw UsageError{QStringLiteral("mix needs exactly two files, FIRST and SECOND")};
    // Made absolute first, so that a bare file name still yields a folder.
    const QString firstPath = absolutePath(sources[0]);
    options.destinationFolder = destination.folderFor(firstPath);
    options.baseName = destination.baseNameFor(firstPath);

    SourcePasswords passwords(passwordFile);
    const auto first = openSource(sources[0], passwords);
    if (!first)
        return ExitFailed;
    // Opened only once FIRST is, with the same passwords object, so one password file serves both.
    const auto second = openSource(sources[1], passwords);
    if (!second)
        return ExitFailed;
    options.first = *first;
    options.second = *second;

    ConsoleCallbacks callbacks(strict);
    Jobs::_runMix(options, protection, callbacks);
    return ExitOk;
}

} // namespace Cli
