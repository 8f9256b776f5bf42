// The Split tab: its method fields, the folder chooser, the start checks and
// the run.
#include "app/window/Main.h"
#include "mergemix/OutputNames.h"
#include "ui_Main.h"

#include "app/window/Dialogs.h"
#include "split/SplitJob.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Typing into a method's field selects that method; emptying it changes
// nothing.
void selectWhenFilled(const QLineEdit *field, QRadioButton *method)
{
    if (!field->text().isEmpty())
        method->setChecked(true);
}

} // namespace

void TFormTest::split_method1_input1Change()
{
    selectWhenFilled(ui->split_method1_input1, ui->r_split_method1);
}

void TFormTest::split_method3_input1Change()
{
    selectWhenFilled(ui->split_method3_input1, ui->r_split_method3);
}

void TFormTest::split_method3_input2Change()
{
    selectWhenFilled(ui->split_method3_input2, ui->r_split_method3);
}

void TFormTest::split_method4_input1Change()
{
    selectWhenFilled(ui->split_method4_input1, ui->r_split_method4);
}

void TFormTest::split_method4_input2Change()
{
    selectWhenFilled(ui->split_method4_input2, ui->r_split_method4);
}

void TFormTest::split_method2_input1Change()
{
    selectWhenFilled(ui->split_method2_input1, ui->r_split_method2);
}

void TFormTest::_chooseDestinationFolder(QLineEdit *folderEdit, QRadioButton *otherFolder,
                                         RememberedFolders::Folder remembered)
{
    QString start = folderEdit->text();
    // A folder the user chose stays where the chooser starts; the source's
    // folder gives way to the one chosen last time.
    const QString last = RememberedFolders::folder(remembered);
    if (!last.isEmpty() && !(otherFolder->isChecked() && QFileInfo(start).isDir()))
        start = last;
    // A folder that does not exist (any more) is not offered.
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::currentPath();
    const QString chosen = Dialogs::existingFolder(this, start);
    if (chosen.isEmpty())
        return;
    folderEdit->setText(chosen + QLatin1Char('/'));
    otherFolder->setChecked(true);
    RememberedFolders::remember(remembered, folderEdit->text());
}

void TFormTest::cmd_split_destClick()
{
    _chooseDestinationFolder(ui->split_destination_folder, ui->split_dest_other,
                             RememberedFolders::Folder::SplitDestination);
}

void TFormTest::cmd_split_runClick()
{
    if (_split_files_count == 0) {
        Dialogs::information(this, _getTranslation(QStringLiteral("MsgSplitAddFile")));
        return;
    }
    if (!OutputNames::hasDestination(ui->split_destination_folder->text())) {
        Dialogs::information(this, OutputNames::noDestinationMessage());
        return;
    }
    _runSplit();
}

Jobs::SplitOptions TFormTest::_splitOptions() const
{
    Jobs::SplitOptions options;
    options.source = {_split_list.fullPath(1), _split_list.password(1)};
    if (ui->r_split_method3->isChecked())
        options.method = Jobs::SplitMethod::Groups;
    else if (ui->r_split_method4->isChecked())
        options.method = Jobs::SplitMethod::Each;
    else if (ui->r_split_method2->isChecked())
        options.method = Jobs::SplitMethod::Ranges;
    else
        options.method = Jobs::SplitMethod::Files;
    options.filesCount = ui->split_method1_input1->text();
    options.groupsCount = ui->split_method3_input1->text();
    options.groupsStart = ui->split_method3_input2->text();
    options.eachCount = ui->split_method4_input1->text();
    options.eachStart = ui->split_method4_input2->text();
    options.rangeText = ui->split_method2_input1->text();
    options.destinationFolder = ui->split_destination_folder->text();
    options.baseName = ui->split_base_filename->text();
    return options;
}

void TFormTest::_runSplit()
{
    const Jobs::SplitOptions options = _splitOptions();
    const ProtectionSettings protection = _protection;

    _runJob(1, [&](Jobs::JobCallbacks &callbacks) { Jobs::_runSplit(options, protection, callbacks); });
    _showRunDamage();
    _tellCompleted(_getTranslation(QStringLiteral("MsgSplitDone")), options.destinationFolder);
}
