// Finding a run's results and the files to work on: the completion message's
// button that opens the outputs' folder, and the add dialog starting in the
// folder files were last added from.
#include "app/window/Main.h"

#include "app/window/Dialogs.h"
#include "app/window/ResultOpener.h"

#include <QDir>
#include <QFileInfo>

void TFormTest::_tellCompleted(const QString &message, const QString &folder, const QString &file)
{
    QString caption = _getTranslation(QStringLiteral("ButtonOpenFolder"));
    if (caption.isEmpty())
        caption = QStringLiteral("Open folder");
    if (!Dialogs::completion(this, message, caption))
        return;
    ResultOpener::Target target;
    target.folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!file.isEmpty())
        target.file = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    ResultOpener::show(target);
}

QStringList TFormTest::_chooseSourceFiles()
{
    QString start = _addFilesFolder;
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = RememberedFolders::folder(RememberedFolders::Folder::AddedFiles);
    const QStringList chosen = Dialogs::openPdfFiles(this, start);
    if (!chosen.isEmpty()) {
        _addFilesFolder = QDir::toNativeSeparators(QFileInfo(chosen.constFirst()).absolutePath());
        RememberedFolders::remember(RememberedFolders::Folder::AddedFiles, _addFilesFolder);
    }
    return chosen;
}
