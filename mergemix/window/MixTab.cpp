// The Mix tab: the folder chooser, the start checks and the run. Its count
// and start fields select nothing: the radio buttons alone choose the modes.
#include "app/window/Main.h"
#include "mergemix/OutputNames.h"
#include "ui_Main.h"

#include "app/window/Dialogs.h"
#include "mergemix/MixJob.h"

namespace {

// Both pairs of fields are copied as typed, whichever mode is chosen; no number is parsed or
// checked here.
Jobs::MixDocumentOptions documentOptions(const QRadioButton *groupMode, const QLineEdit *groupCount,
                                         const QLineEdit *groupStart, const QLineEdit *eachCount,
                                         const QLineEdit *eachStart)
{
    Jobs::MixDocumentOptions options;
    // Only the group button is read, so Each also results when neither button is checked.
    options.mode = groupMode->isChecked() ? Jobs::MixMode::Group : Jobs::MixMode::Each;
    options.groupCount = groupCount->text();
    options.groupStart = groupStart->text();
    options.eachCount = eachCount->text();
    options.eachStart = eachStart->text();
    return options;
}

} // namespace

void TFormTest::cmd_mix_destClick()
{
    _chooseDestinationFolder(ui->mix_destination_folder, ui->mix_dest_other, RememberedFolders::Folder::MixDestination);
}

void TFormTest::cmd_mix_runClick()
{
    // _mixOptions() reads rows 1 and 2 without looking at the count, so 0 or 1 files must be
    // turned away here.
    if (_mix_files_count < 2) {
        Dialogs::information(this, _getTranslation(QStringLiteral("MsgErrMixAdd2files")));
        return;
    }
    if (!OutputNames::hasDestination(ui->mix_destination_folder->text())) {
        Dialogs::information(this, OutputNames::noDestinationMessage());
        return;
    }
    _runMix();
}

// Reads the widgets, so it has to run on the user-interface thread, before the job starts. Rows
// count from 1, and a third would be ignored.
Jobs::MixOptions TFormTest::_mixOptions() const
{
    Jobs::MixOptions options;
    options.first = {_mix_list.fullPath(1), _mix_list.password(1)};
    options.second = {_mix_list.fullPath(2), _mix_list.password(2)};
    options.firstOptions = documentOptions(ui->r_mix1_method1, ui->mix_doc1_method1_input1, ui->mix_doc1_method1_input2,
                                           ui->mix_doc1_method2_input1, ui->mix_doc1_method2_input2);
    options.secondOptions =
        documentOptions(ui->r_mix2_method1, ui->mix_doc2_method1_input1, ui->mix_doc2_method1_input2,
                        ui->mix_doc2_method2_input1, ui->mix_doc2_method2_input2);
    options.destinationFolder = ui->mix_destination_folder->text();
    options.baseName = ui->mix_base_filename->text();
    return options;
}

void TFormTest::_runMix()
{
    // The job's thread works from these local copies and touches neither the controls nor
    // _protection.
    const Jobs::MixOptions options = _mixOptions();
    const ProtectionSettings protection = _protection;

    // The 3 picks this tab's progress bar and _stopButtons[2]. The call returns only after the
    // thread has ended, so capturing locals by reference holds; a failure is rethrown here and
    // skips the closing message.
    _runJob(3, [&](Jobs::JobCallbacks &callbacks) { Jobs::_runMix(options, protection, callbacks); });
    _showRunDamage();
    _tellCompleted(_getTranslation(QStringLiteral("MsgMixDone")), options.destinationFolder);
}
