#include "app/ExitCleanup.h"
#include "app/FastAllocator.h"
#include "app/Utf8Names.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <iterator>

namespace {

#define PROTECTION_USAGE                                                                                               \
    "PROTECTION: [--output-password-file F] [--watermark IMAGE [--watermark-pos X,Y]]\n"                               \
    "The watermark's position defaults to 50,50 (points from the page's top-left corner).\n"                           \
    "A damaged source is repaired with warnings; --strict makes a warning fail the run."

const Cli::Command commands[] = {
    {"info", "print the page count of PDF files",
     "info FILE... [--password-file F]\n"
     "       folidex-cli info FILE --bookmark-ranges LEVEL [--password-file F]\n"
     "With --bookmark-ranges, prints the parts that split --bookmarks LEVEL writes, as --ranges text.",
     &Cli::runInfo},
    {"split", "split one PDF into several files",
     "split SOURCE [--every N | --group N [--start M] | --each N [--start M] | --ranges TEXT\n"
     "                   | --bookmarks LEVEL] [--dest DIR] [--base NAME] [PROTECTION] [--password-file F]\n"
     "                   [--threads N] [--strict]\n" PROTECTION_USAGE
     "\n--bookmarks LEVEL writes a file for each bookmark at that outline level (1: the top level), from\n"
     "its page to the page before the next bookmark at that level or above, titled after it; pages\n"
     "before the first go into a file of their own.\n"
     "Defaults: --every 1, --start 1, --dest the source's folder, --base the source's file name\n"
     "without .pdf followed by _, --threads 0 (one a processor core). Outputs are replaced.",
     &Cli::runSplit},
    {"merge", "join PDF files into one",
     "merge SOURCE... [-o OUT] [--overwrite] [--bookmarks keep|per-file|none] [PROTECTION]\n"
     "                   [--password-file F] [--strict]\n" PROTECTION_USAGE
     "\nDefaults: -o output.pdf in the first source's folder; an existing OUT is kept unless --overwrite;\n"
     "--bookmarks keep (each source's bookmarks in turn; per-file: one item per source above its own).",
     &Cli::runMerge},
    {"mix", "alternate groups of pages of two PDFs into files",
     "mix FIRST SECOND [--first-group N | --first-each N] [--first-start M]\n"
     "                   [--second-group N | --second-each N] [--second-start M]\n"
     "                   [--dest DIR] [--base NAME] [PROTECTION] [--password-file F] [--strict]\n" PROTECTION_USAGE
     "\nDefaults: groups of 3 from page 1 for both, --dest the first file's folder, --base its file\n"
     "name without .pdf followed by _. Outputs are replaced.",
     &Cli::runMix},
};

void printHelp()
{
    Cli::printOut(QStringLiteral("Usage: folidex-cli COMMAND [OPTIONS]\n\nCommands:"));
    for (const auto &c : commands)
        Cli::printOut(QStringLiteral("  %1  %2").arg(QString::fromUtf8(c.name), -8).arg(QString::fromUtf8(c.summary)));
    Cli::printOut(QStringLiteral(
        "\nRun folidex-cli COMMAND --help for a command's options.\n"
        "Passwords are read from the terminal or from the first line of a file, never from the command line."));
}

} // namespace

int main(int argc, char *argv[])
{
    FastAllocator::restartTuned(argv);
    // Qt would read such an argument as another name.
    for (int i = 1; i < argc; ++i) {
        if (!Utf8Names::decodesExactly(QByteArray(argv[i]))) {
            Cli::printErr(QStringLiteral("folidex-cli: ")
                          + Utf8Names::refusedMessage(Utf8Names::shown(QByteArray(argv[i]))));
            return Cli::ExitUsage;
        }
    }
    ExitCleanup::installHandlers();
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QStringLiteral("--help") || args.first() == QStringLiteral("-h")) {
        printHelp();
        return args.isEmpty() ? Cli::ExitUsage : Cli::ExitOk;
    }
    const QString name = args.takeFirst();
    const auto command = std::find_if(std::begin(commands), std::end(commands),
                                      [&](const Cli::Command &c) { return name == QString::fromUtf8(c.name); });
    if (command == std::end(commands)) {
        Cli::printErr(QStringLiteral("folidex-cli: unknown command %1 (try --help)").arg(name));
        return Cli::ExitUsage;
    }
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        Cli::printOut(QStringLiteral("Usage: folidex-cli ") + QString::fromUtf8(command->usage));
        return Cli::ExitOk;
    }
    try {
        return command->run(args);
    } catch (const Cli::UsageError &e) {
        Cli::printErr(QStringLiteral("folidex-cli %1: %2\nUsage: folidex-cli %3")
                          .arg(name, e.message, QString::fromUtf8(command->usage)));
        return Cli::ExitUsage;
    } catch (const std::exception &e) {
        Cli::printErr(QString::fromUtf8(e.what()));
        return Cli::ExitFailed;
    }
}
