#pragma once

#include "settings/ProtectionSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace Cli {

// Simple option scanning: "--name value" and "--name=value".
class Arguments
{
public:
    explicit Arguments(QStringList args);
    // The value of --name (or of -shortName), or nullopt when absent. Throws
    // UsageError when the option is given without a value or more than once.
    std::optional<QString> value(const QString &name, const QString &shortName = {});
    bool flag(const QString &name);
    // What is left once options were taken: throws UsageError on an unknown
    // option.
    QStringList positionals();

private:
    std::optional<QString> take(const QString &option, bool allowJoined);
    QStringList m_args;
};

// The output-protection options shared by split, merge and mix:
// --output-password-file F, --watermark IMAGE, --watermark-pos X,Y (default
// 50,50). The positions stay text, read when the watermark is drawn.
ProtectionSettings protectionOptions(Arguments &arguments);

// --dest DIR and --base NAME of split and mix. DIR gets a trailing separator;
// an empty DIR is refused.
struct Destination
{
    std::optional<QString> folder;
    std::optional<QString> baseName;
    // The folder to write to: DIR, else the folder of sourcePath.
    QString folderFor(const QString &sourcePath) const;
    // NAME, else the base file name of sourcePath.
    QString baseNameFor(const QString &sourcePath) const;
};
Destination destinationOptions(Arguments &arguments);

// The outline level given to option (--bookmarks, --bookmark-ranges): a
// whole number from 1 (the top level). Throws UsageError otherwise.
int bookmarkLevel(const QString &option, const QString &text);

} // namespace Cli
