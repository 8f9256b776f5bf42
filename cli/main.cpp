/*
 * Looks up the command named by the first argument in a table, runs it on the remaining arguments
 * and turns exceptions into exit codes. The report mode is settled from the raw arguments before
 * anything can be printed, then the arguments are checked, and only then does Qt decode them. Each
 * return from main goes through finishReport, so that --json yields its document for help and
 * refused command lines as well as for a command that ran.
 */
#include "app/ExitCleanup.h"
#include "app/FastAllocator.h"
#include "app/Utf8Names.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <iterator>

namespace {

// A macro rather than a constant, because the table below joins it to its neighbours as adjacent
// string literals. It ends without a line break, so the text that follows it has to begin with
// one.
#define PROTECTION_USAGE                                                                                               \
    "PROTECTION: [--output-password-file F] [--watermark IMAGE [--watermark-pos X,Y]]\n"                               \
    "The watermark's position defaults to 50,50 (points from the page's top-left corner).\n"                           \
    "A damaged source is repaired with warnings; --strict makes a warning fail the run."

#define JSON_USAGE                                                                                                     \
    "--json prints one JSON document on standard output instead of the plain list, such as\n"                          \
    "  {\"command\": \"split\", \"exitCode\": 0, \"written\": [{\"path\": \"/d/a_1.pdf\", \"pages\": 3}],\n"           \
    "   \"files\": [], \"warnings\": [{\"path\": \"/d/a.pdf\", \"message\": \"...\", \"kind\": \"damage\"}],\n"        \
    "   \"notices\": [], \"errors\": [], \"text\": []}\n"                                                              \
    "\"files\" holds what info counted ({\"path\", \"pages\"}); a warning's \"kind\" is \"damage\" or \"note\";\n"     \
    "an error has a \"message\" and, when it concerns a file, its \"path\"; \"text\" holds any other line.\n"          \
    "Every key is always there, paths are absolute, every warning is listed, the exit code is\n"                       \
    "unchanged; standard error is left to password prompts."

// The order here is the order in the help. A usage text starts with the command's own name, since
// it is printed straight after "Usage: folidex-cli ", and has no final line break because printOut
// and printErr add it.
const Cli::Command commands[] = {
    {"info", "print the page count of PDF files",
     "info FILE... [--password-file F] [--json]\n"
     "       folidex-cli info FILE --bookmark-ranges LEVEL [--password-file F] [--json]\n"
     "With --bookmark-ranges, prints the parts that split --bookmarks LEVEL writes, as --ranges text.\n" JSON_USAGE,
     &Cli::runInfo},
    {"split", "split one PDF into several files",
     "split SOURCE [--every N | --group N [--start M] | --each N [--start M] | --ranges TEXT\n"
     "                   | --bookmarks LEVEL] [--dest DIR] [--base NAME] [PROTECTION] [--password-file F]\n"
     "                   [--threads N] [--strict] [--json]\n" PROTECTION_USAGE
     "\n--bookmarks LEVEL writes a file for each bookmark at that outline level (1: the top level), from\n"
     "its page to the page before the next bookmark at that level or above, titled after it; pages\n"
     "before the first go into a file of their own.\n"
     "Defaults: --every 1, --start 1, --dest the source's folder, --base the source's file name\n"
     "without .pdf followed by _, --threads 0 (one a processor core). Outputs are replaced.\n" JSON_USAGE,
     &Cli::runSplit},
    {"merge", "join PDF files into one",
     "merge SOURCE... [-o OUT] [--overwrite] [--bookmarks keep|per-file|none] [PROTECTION]\n"
     "                   [--password-file F] [--strict] [--json]\n" PROTECTION_USAGE
     "\nDefaults: -o output.pdf in the first source's folder; an existing OUT is kept unless --overwrite;\n"
     "--bookmarks keep (each source's bookmarks in turn; per-file: one item per source above its own).\n" JSON_USAGE,
     &Cli::runMerge},
    {"mix", "alternate groups of pages of two PDFs into files",
     "mix FIRST SECOND [--first-group N | --first-each N] [--first-start M]\n"
     "                   [--second-group N | --second-each N] [--second-start M] [--second-reverse]\n"
     "                   [--single] [--dest DIR] [--base NAME] [PROTECTION] [--password-file F] "
     "[--strict] [--json]\n" PROTECTION_USAGE
     "\nDefaults: groups of 3 from page 1 for both, --dest the first file's folder, --base its file\n"
     "name without .pdf followed by _. Outputs are replaced.\n"
     "--second-reverse takes SECOND's pages from its last to its first (the backs of a two-sided\n"
     "scan); its group, each and start options count in that order: --second-start 1 is its last\n"
     "page, 2 the one before it. --single writes the whole mix into one file, named as the first\n"
     "file the same mix would write without it (NAME and that file's number).\n" JSON_USAGE,
     &Cli::runMix},
};

void printHelp()
{
    Cli::printOut(QStringLiteral("Usage: folidex-cli COMMAND [OPTIONS]\n\nCommands:"));
    // The width of -8 pads the name on the right: "info" gets four spaces, so the summaries line
    // up as long as no name is longer than eight characters.
    for (const auto &c : commands)
        Cli::printOut(QStringLiteral("  %1  %2").arg(QString::fromUtf8(c.name), -8).arg(QString::fromUtf8(c.summary)));
    Cli::printOut(QStringLiteral(
        "\nRun folidex-cli COMMAND --help for a command's options.\n"
        "Passwords are read from the terminal or from the first line of a file, never from the command line.\n"
        "Every command takes --json: see its --help."));
}

// --json anywhere before a "--" (it goes with every command).
bool takeJson(QStringList &args)
{
    // What follows a "--" is left alone, so a file named --json can still be given. For info
    // --json a.pdf -- --json, end is 3: the flag at index 1 is removed and the last argument
    // stays. The "--" itself is kept for the command to see.
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    bool json = false;
    // Backwards, so that a removal shifts only arguments already looked at. An empty list starts
    // at -1 and skips the loop.
    for (qsizetype i = (end < 0 ? args.size() : end) - 1; i >= 0; --i) {
        if (args[i] == QStringLiteral("--json")) {
            args.remove(i);
            json = true;
        }
    }
    return json;
}

int runCommand(const Cli::Command &command, const QString &name, const QStringList &args)
{
    // UsageError does not derive from std::exception, so it needs a handler of its own. It gives
    // exit code 2, while a failure during the run, such as the stop by --strict, gives 1.
    try {
        return command.run(args);
    } catch (const Cli::UsageError &e) {
        // A script reads the message; a person is shown the usage too.
        const QString message = QStringLiteral("folidex-cli %1: %2").arg(name, e.message);
        Cli::printErr(Cli::jsonReport()
                          ? message
                          : message + QStringLiteral("\nUsage: folidex-cli ") + QString::fromUtf8(command.usage));
        return Cli::ExitUsage;
    } catch (const std::exception &e) {
        Cli::printErr(QString::fromUtf8(e.what()));
        return Cli::ExitFailed;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    FastAllocator::restartTuned(argv);
    // Known before anything is told, also a name refused below.
    QList<QByteArray> raw;
    // Copied before QCoreApplication is made, as that may take options of its own out of argv. The
    // program's name at index 0 is left out.
    for (int i = 1; i < argc; ++i)
        raw.append(QByteArray(argv[i]));
    const qsizetype end = raw.indexOf("--");
    // The same limit at "--" as in takeJson. The two must agree, or the report mode could be on
    // while the command is still handed the flag, or the reverse.
    Cli::setJsonReport(raw.mid(0, end < 0 ? raw.size() : end).contains("--json"));
    // Qt would read such an argument as another name.
    for (const QByteArray &arg : std::as_const(raw)) {
        // No command has been picked out yet, so the report carries an empty command name.
        if (!Utf8Names::decodesExactly(arg)) {
            Cli::printErr(QStringLiteral("folidex-cli: ") + Utf8Names::refusedMessage(Utf8Names::shown(arg)));
            return Cli::finishReport(QString(), Cli::ExitUsage);
        }
    }
    // Ahead of any command, so that the handlers are in place before one starts writing files.
    ExitCleanup::installHandlers();
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    // Only the removal matters here, as the mode is already set. It has to come before the first
    // argument is looked at: --json info a.pdf then finds info, and --json alone counts as no
    // arguments.
    takeJson(args);
    // The same help either way, but asking for it succeeds with 0, while giving no command is a
    // usage error with 2.
    if (args.isEmpty() || args.first() == QStringLiteral("--help") || args.first() == QStringLiteral("-h")) {
        printHelp();
        return Cli::finishReport(QString(), args.isEmpty() ? Cli::ExitUsage : Cli::ExitOk);
    }
    const QString name = args.takeFirst();
    // The match is exact, case included. The name was taken off the list above, so the command
    // sees only what follows it.
    const auto command = std::find_if(std::begin(commands), std::end(commands),
                                      [&](const Cli::Command &c) { return name == QString::fromUtf8(c.name); });
    if (command == std::end(commands)) {
        Cli::printErr(QStringLiteral("folidex-cli: unknown command %1 (try --help)").arg(name));
        return Cli::finishReport(name, Cli::ExitUsage);
    }
    // Tested before the command reads its arguments, so help wins over mistakes in them: split
    // --every --help prints the usage and returns 0.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        Cli::printOut(QStringLiteral("Usage: folidex-cli ") + QString::fromUtf8(command->usage));
        return Cli::finishReport(name, Cli::ExitOk);
    }
    // The command runs while this call's arguments are being evaluated, so all it gathered,
    // including an error caught by runCommand, is in the report before finishReport prints it.
    return Cli::finishReport(name, runCommand(*command, name, args));
}
