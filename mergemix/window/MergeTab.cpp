// The Merge tab: the output file's save dialog, the overwrite question and
// the run.
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/window/Dialogs.h"
#include "mergemix/MergeJob.h"

#include <QDir>
#include <QFileInfo>

void TFormTest::cmd_merge_destClick()
{
    if (_mergeSaveFileName.isEmpty()) {
        // In the folder of the output chosen last time, when there is one.
        const QString last = RememberedFolders::folder(RememberedFolders::Folder::MergeOutput);
        _mergeSaveFileName = QStringLiteral("output.pdf");
        if (!last.isEmpty())
            _mergeSaveFileName = QDir::toNativeSeparators(QDir(last).filePath(_mergeSaveFileName));
    }
    const QString chosen = Dialogs::savePdfFile(this, _mergeSaveFileName);
    if (chosen.isEmpty())
        return;
    _mergeSaveFileName = chosen;
    ui->merge_destination_filename->setText(chosen);
    RememberedFolders::remember(RememberedFolders::Folder::MergeOutput,
                                QDir::toNativeSeparators(QFileInfo(chosen).absolutePath()));
}

void TFormTest::cmd_mergeClick()
{
    _runMerge();
}

void TFormTest::_runMerge()
{
    const QString tooFewMessage = _getTranslation(QStringLiteral("MsgErrAdd2files"));
    if (_merge_files_count < 2) {
        Dialogs::information(this, tooFewMessage);
        return;
    }

    Jobs::MergeOptions options;
    for (int row = 1; row <= _merge_files_count; ++row)
        options.sources.append({_merge_list.fullPath(row), _merge_list.password(row)});
    options.destination = ui->merge_destination_filename->text();
    const ProtectionSettings protection = _protection;

    const auto mayReplace = [&] {
        QString question = _getTranslation(QStringLiteral("MsgOverwriteQuestion"));
        question.replace(QLatin1String("%1"), options.destination);
        return Dialogs::question(this, question);
    };
    // Asked before any source is opened: No leaves everything as it was.
    bool replace = ui->chk_merge_ovr->isChecked();
    if (!replace && QFileInfo(options.destination).isFile()) {
        if (!mayReplace())
            return;
        replace = true;
    }
    // Unless replacing was chosen or answered, a file that appears while the
    // merge runs is kept, and the question is asked then.
    options.keepExisting = !replace;

    Jobs::MergeResult result;
    const auto run = [&] {
        _runJob(2, [&](Jobs::JobCallbacks &callbacks) { result = Jobs::_runMerge(options, protection, callbacks); });
    };
    bool appeared = false;
    try {
        run();
    } catch (const PdfSharp::EngineError &e) {
        if (e.kind() != PdfSharp::ErrorKind::FileExists || !options.keepExisting)
            throw;
        appeared = true;
    }
    if (appeared) {
        if (!mayReplace())
            return;
        options.keepExisting = false;
        run();
    }
    if (result.tooFewSources) {
        Dialogs::information(this, tooFewMessage);
        return;
    }
    _showRunDamage();
    _tellCompleted(_getTranslation(QStringLiteral("MsgMergeDone")) + QStringLiteral(" (total pages: ")
                       + QString::number(result.totalPages) + QLatin1Char(')'),
                   QFileInfo(options.destination).absolutePath(), options.destination);
}
