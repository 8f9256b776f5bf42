// The Merge tab: the output file's save dialog, the overwrite question and
// the run.
#include "app/Main.h"
#include "ui_Main.h"

#include "app/Dialogs.h"
#include "mergemix/MergeJob.h"

#include <QFileInfo>

// The name kept in _mergeSaveFileName seeds the dialog, so it reopens at the last choice.
// Cancelling returns an empty path and leaves both that name and the field unchanged.
void TFormTest::cmd_merge_destClick()
{
    if (_mergeSaveFileName.isEmpty())
        _mergeSaveFileName = QStringLiteral("output.pdf");
    const QString chosen = Dialogs::savePdfFile(this, _mergeSaveFileName);
    if (chosen.isEmpty())
        return;
    _mergeSaveFileName = chosen;
    ui->merge_destination_filename->setText(chosen);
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
    // Rows count from 1, so the last one is _merge_files_count itself.
    for (int row = 1; row <= _merge_files_count; ++row)
        options.sources.append({_merge_list.fullPath(row), _merge_list.password(row)});
    // The field's text decides where the merge goes; _mergeSaveFileName only seeds the save
    // dialog.
    options.destination = ui->merge_destination_filename->text();
    const ProtectionSettings protection = _protection;

    // Asked before any source is opened: No leaves everything as it was.
    if (!ui->chk_merge_ovr->isChecked() && QFileInfo(options.destination).isFile()) {
        QString question = _getTranslation(QStringLiteral("MsgOverwriteQuestion"));
        question.replace(QLatin1String("%1"), options.destination);
        if (!Dialogs::question(this, question))
            return;
    }

    Jobs::MergeResult result;
    // The lambda writes result and reads options and protection by reference, so it must have
    // finished before _runJob returns: result is read right after.
    _runJob(nullptr, [&](Jobs::JobCallbacks &callbacks) { result = Jobs::_runMerge(options, protection, callbacks); });
    // The row count checked above does not settle it: the job can still report too few sources,
    // and then no page total is shown.
    if (result.tooFewSources) {
        Dialogs::information(this, tooFewMessage);
        return;
    }
    Dialogs::information(this, _getTranslation(QStringLiteral("MsgMergeDone")) + QStringLiteral(" (total pages: ")
                                   + QString::number(result.totalPages) + QLatin1Char(')'));
}
