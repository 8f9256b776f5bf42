#pragma once

#include <QString>

// The folders the window's dialogs last went to, kept in the settings store
// across restarts so that the next start offers them again: where source
// files were last added from, and the destinations last chosen for a split,
// a mix and a merge's output.
namespace RememberedFolders {

enum class Folder {
    AddedFiles,
    SplitDestination,
    MixDestination,
    MergeOutput,
};

// The settings value each folder is kept under.
QString valueName(Folder which);

// The folder remembered for which, when it is a full path of a folder that
// exists; empty otherwise (never remembered, not text, not a full path, or
// gone since), and the caller then does what it does without one.
QString folder(Folder which);

// Remembers folder for which. A convenience only: a failed write is not
// reported, and nothing is stored for an empty or relative path.
void remember(Folder which, const QString &folder);

} // namespace RememberedFolders
