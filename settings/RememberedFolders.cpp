#include "settings/RememberedFolders.h"

#include "settings/RegistryAccess.h"

#include <QDir>
#include <QFileInfo>

namespace RememberedFolders {

namespace {

bool usable(const QString &path)
{
    return !path.isEmpty() && !path.contains(QChar(u'\0')) && QDir::isAbsolutePath(path);
}

} // namespace

QString valueName(Folder which)
{
    switch (which) {
    case Folder::AddedFiles:
        return QStringLiteral("addFilesFolder");
    case Folder::SplitDestination:
        return QStringLiteral("splitDestinationFolder");
    case Folder::MixDestination:
        return QStringLiteral("mixDestinationFolder");
    case Folder::MergeOutput:
        return QStringLiteral("mergeOutputFolder");
    }
    return {};
}

QString folder(Folder which)
{
    const RegistryAccess::SettingValue value = RegistryAccess::RegReadValue(
        RegistryAccess::RegRoot::CurrentUser, RegistryAccess::FolidexKey, valueName(which));
    if (value.isInteger())
        return {};
    const QString path = value.toText();
    if (!usable(path) || !QFileInfo(path).isDir())
        return {};
    return path;
}

void remember(Folder which, const QString &folder)
{
    if (!usable(folder))
        return;
    try {
        RegistryAccess::writeSetting(valueName(which), RegistryAccess::rdString, folder);
    } catch (const RegistryAccess::RegistryError &) {
        // The dialog then starts where it would have without one.
    }
}

} // namespace RememberedFolders
