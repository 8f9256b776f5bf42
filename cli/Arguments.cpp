// The command line's options, read as each command needs them.
#include "cli/Arguments.h"

#include "cli/Sources.h"
#include "cli/Usage.h"
#include "mergemix/OutputNames.h"

#include <QDir>

#include <algorithm>

namespace Cli {

Arguments::Arguments(QStringList args)
    : m_args(std::move(args))
{
}

// The short form must be a separate word: "-d out" is found, while "-dout" stays in the list for
// positionals() to refuse. Giving both forms is an error even when their values agree.
std::optional<QString> Arguments::value(const QString &name, const QString &shortName)
{
    const QString option = QStringLiteral("--") + name;
    std::optional<QString> found = take(option, true);
    if (!shortName.isEmpty()) {
        std::optional<QString> viaShort = take(QLatin1Char('-') + shortName, false);
        if (found && viaShort)
            throw UsageError{QStringLiteral("%1 given more than once").arg(option)};
        if (viaShort)
            found = std::move(viaShort);
    }
    return found;
}

// Finds the option, removes it with its value and searches again, so that a second occurrence is
// noticed. Nothing after a "--" is looked at. The word after the option is its value whatever it
// looks like, and the joined form may carry an empty one, as in "--base=".
std::optional<QString> Arguments::take(const QString &option, bool allowJoined)
{
    std::optional<QString> found;
    while (true) {
        std::optional<QString> next;
        for (qsizetype i = 0; i < m_args.size() && !next; ++i) {
            if (m_args[i] == QStringLiteral("--"))
                break;
            if (m_args[i] == option) {
                if (i + 1 >= m_args.size())
                    throw UsageError{QStringLiteral("%1 needs a value").arg(option)};
                next = m_args[i + 1];
                m_args.remove(i, 2);
            } else if (allowJoined && m_args[i].startsWith(option + QLatin1Char('='))) {
                next = m_args[i].mid(option.size() + 1);
                m_args.remove(i);
            }
        }
        if (!next)
            return found;
        if (found)
            throw UsageError{QStringLiteral("%1 given more than once").arg(option)};
        found = std::move(next);
    }
}

bool Arguments::flag(const QString &name)
{
    // All copies go at once, so a repeated flag means the same as a single one.
    return m_args.removeAll(QStringLiteral("--") + name) > 0;
}

// Call it last: options still in the list at this point count as unknown. A lone "-" is a
// positional, and only the first "--" is dropped, so "a -- -b --" gives "a", "-b" and "--".
QStringList Arguments::positionals()
{
    QStringList rest;
    bool onlyPositionals = false;
    for (const QString &a : std::as_const(m_args)) {
        if (!onlyPositionals && a == QStringLiteral("--")) {
            onlyPositionals = true;
        } else if (!onlyPositionals && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            throw UsageError{QStringLiteral("unknown option %1").arg(a)};
        } else {
            rest.append(a);
        }
    }
    return rest;
}

ProtectionSettings protectionOptions(Arguments &arguments)
{
    ProtectionSettings protection;
    if (const auto file = arguments.value(QStringLiteral("output-password-file"))) {
        protection.outputPdfPassword = firstLineOf(*file);
        if (protection.outputPdfPassword.isEmpty())
            throw UsageError{QStringLiteral("the first line of %1 is empty: no output password to apply").arg(*file)};
        if (const QString problem = outputPasswordProblem(protection.outputPdfPassword); !problem.isEmpty())
            throw UsageError{QStringLiteral("%1: %2").arg(*file, problem)};
    }
    // Both are read before they are judged, so a position without a picture gets its own message
    // and not that of an unknown option.
    const auto watermark = arguments.value(QStringLiteral("watermark"));
    const auto position = arguments.value(QStringLiteral("watermark-pos"));
    if (position && !watermark)
        throw UsageError{QStringLiteral("--watermark-pos needs --watermark")};
    if (watermark) {
        if (watermark->isEmpty())
            throw UsageError{QStringLiteral("--watermark needs a picture file")};
        protection.watermarkPath = absolutePath(*watermark);
        // The coordinates stay text and are not checked as numbers here. Without a position both
        // are 50; "10,20" splits at the first comma into "10" and "20".
        protection.watermarkX = QStringLiteral("50");
        protection.watermarkY = QStringLiteral("50");
        if (position) {
            const qsizetype comma = position->indexOf(QLatin1Char(','));
            if (comma < 0)
                throw UsageError{QStringLiteral("--watermark-pos needs X,Y")};
            protection.watermarkX = position->left(comma);
            protection.watermarkY = position->mid(comma + 1);
        }
    }
    return protection;
}

int bookmarkLevel(const QString &option, const QString &text)
{
    // The digit test comes first because toInt alone would accept "+3" or " 3". toInt then clears
    // ok on overflow, so "99999999999" is refused, as is "0" by the lower bound, while "007" gives
    // 7.
    bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int level = ok ? text.toInt(&ok) : 0;
    if (!ok || level < 1)
        throw UsageError{QStringLiteral("--%1 needs a positive whole number, 1 for the top level").arg(option)};
    return level;
}

Destination destinationOptions(Arguments &arguments)
{
    Destination destination;
    destination.folder = arguments.value(QStringLiteral("dest"));
    destination.baseName = arguments.value(QStringLiteral("base"));
    // Judged only when the option was given; an absent folder is valid and makes folderFor() use
    // the source's own.
    if (destination.folder && !OutputNames::hasDestination(*destination.folder))
        throw UsageError{OutputNames::noDestinationMessage()};
    return destination;
}

QString Destination::folderFor(const QString &sourcePath) const
{
    return folder ? OutputNames::withTrailingSeparator(QDir::toNativeSeparators(*folder))
                  : OutputNames::folderOf(sourcePath);
}

QString Destination::baseNameFor(const QString &sourcePath) const
{
    // Tests whether a name was given, not whether it has text, so an empty base name is returned
    // as it is.
    return baseName ? *baseName : OutputNames::baseFileName(sourcePath);
}

} // namespace Cli
