// Adding source files to the three lists, from the open dialog or by a drop.
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/SourceOpener.h"
#include "app/Utf8Names.h"
#include "app/window/Dialogs.h"
#include "app/window/ErrorDisplay.h"
#include "mergemix/OutputNames.h"

#include <QFileInfo>

namespace {

// What opening a source shows and asks, through the window's dialogs.
class WindowInteraction : public SourceOpener::Interaction
{
public:
    WindowInteraction(QWidget *window, QString title, QString prompt)
        : m_window(window)
        , m_title(std::move(title))
        , m_prompt(std::move(prompt))
    {
    }

    void showMessage(const QString &message) override { Dialogs::information(m_window, message); }

    std::optional<QString> askPassword(const QString & /*path*/) override
    {
        return Dialogs::password(m_window, m_title, m_prompt);
    }

private:
    QWidget *m_window;
    QString m_title;
    QString m_prompt;
};

} // namespace

// On failure both output arguments stay as they were, so the caller presets pageCount to -1 and
// reads that value as "not opened". The user has seen the reason by then, through the interaction.
void TFormTest::_openSourcePdf(const QString &path, QString &password, int &pageCount)
{
    WindowInteraction interaction(this, _getTranslation(QStringLiteral("MsgEnterPassw")),
                                  _getTranslation(QStringLiteral("GridPassword")));
    if (const std::optional<SourceOpener::Opened> opened = SourceOpener::openSourcePdf(path, interaction)) {
        pageCount = opened->pageCount;
        password = opened->password;
    }
}

// Opens the file before touching the list, so a refused or unreadable file leaves the table as it
// was. For lists 2 and 3 the caller must raise the file count first, because the count names the
// row to fill; list 1 has only row 1.
bool TFormTest::_fillListRow(const QString &path, int listNumber)
{
    // A dialog lists a name that is not UTF-8 as one that does not exist.
    if (Utf8Names::lostInDecoding(path)) {
        showErrorDisplay(this, Utf8Names::refusedMessage(path));
        return false;
    }
    QString password;
    int pageCount = -1;
    _openSourcePdf(path, password, pageCount);
    if (pageCount == -1)
        return false;

    const int row = listNumber == 1 ? 1 : _filesCount(listNumber);
    TFileList &list = _list(listNumber);
    list.cell(TFileList::ColFileName, row) = OutputNames::fileNameOf(path);
    list.cell(TFileList::ColFolder, row) = OutputNames::folderOf(path);
    list.cell(TFileList::ColPages, row) = QString::number(pageCount);
    // The list keeps the password itself, for opening the file again; the grid gets only its
    // masked form.
    list.cell(TFileList::ColPassword, row) = password;
    _refreshGrid(listNumber);
    return true;
}

// Does not ask whether a file is listed already: when several files are dropped, each one that
// opens overwrites row 1 and the last of them stays.
void TFormTest::_addSplitFile(const QString &path)
{
    if (!_fillListRow(path, 1))
        return;
    // Bars a second file from the dialog until splitBtnRemoveFileClick enables the button again.
    ui->splitBtnAddFile->setEnabled(false);
    _split_selected_row = 1;
    _split_files_count = 1;
    ui->split_base_filename->setText(OutputNames::baseFileName(path));
    if (ui->split_dest_source->isChecked())
        ui->split_destination_folder->setText(OutputNames::folderOf(path));
}

// Returns false only when the list is full. A file that does not open gives true as well, since
// its own message has been shown and the "list full" message would be wrong for it.
bool TFormTest::_addMergeFile(const QString &path)
{
    if (_merge_files_count >= TFileList::MaxFiles)
        return false;
    // Raised before the file opens because _fillListRow writes to the row the count names; lowered
    // again below when that fails.
    ++_merge_files_count;
    // A grid of 10 rows grows with the 11th file: 11 >= 10 + 1, so it gets 11 rows.
    QTableWidget *grid = ui->MergeStringGrid;
    // The grid's rows as the list counts them include the caption row.
    if (_merge_files_count >= grid->rowCount() + 1)
        grid->setRowCount(_merge_files_count);
    if (!_fillListRow(path, 2)) {
        --_merge_files_count;
        return true;
    }
    // Proposes an output name only while the field is empty, so a name already there survives
    // further files.
    if (ui->merge_destination_filename->text().isEmpty())
        ui->merge_destination_filename->setText(OutputNames::defaultMergeOutput(path));
    return true;
}

// Keeps a batch from repeating the "list full" message; the caller holds toldFull for the whole
// batch. With 48 files listed and five more that open, two are added and the other three cause one
// message.
void TFormTest::_addMergeFileTellingFull(const QString &path, bool &toldFull)
{
    if (!_addMergeFile(path) && !toldFull) {
        Dialogs::information(this, _getTranslation(QStringLiteral("MsgErrMaxFiles")));
        toldFull = true;
    }
}

// Further files are ignored without a message once two are listed. As in the merge list, the count
// goes up before the row is filled and back down on failure.
void TFormTest::_addMixFile(const QString &path)
{
    if (_mix_files_count >= 2)
        return;
    ++_mix_files_count;
    if (!_fillListRow(path, 3)) {
        --_mix_files_count;
        return;
    }
    if (_mix_files_count == 1)
        ui->mix_base_filename->setText(OutputNames::baseFileName(path));
    // Runs for the second file too, so the folder ends up as that of the file added last, while
    // the base name above comes from the first.
    if (ui->mix_dest_source->isChecked())
        ui->mix_destination_folder->setText(OutputNames::folderOf(path));
    if (_mix_files_count == 2)
        ui->mixBtnAddFile->setEnabled(false);
}

void TFormTest::splitBtnAddFileClick()
{
    const QStringList chosen = _chooseSourceFiles();
    if (!chosen.isEmpty())
        _addSplitFile(chosen.constFirst());
}

void TFormTest::mergeBtnAddFileClick()
{
    bool toldFull = false;
    for (const QString &path : _chooseSourceFiles())
        _addMergeFileTellingFull(path, toldFull);
}

void TFormTest::mixBtnAddFileClick()
{
    const QStringList chosen = _chooseSourceFiles();
    if (!chosen.isEmpty())
        _addMixFile(chosen.constFirst());
}

// Sends dropped files to the list of the active tab, chosen once for the whole drop. Each path is
// judged alone, so a rejected one does not stop those after it.
void TFormTest::FormDropFiles(const QStringList &paths, const QStringList &undecodable)
{
    const int listNumber = _activeListNumber();
    if (listNumber == 0) {
        Dialogs::information(this, _getTranslation(QStringLiteral("MsgErrTab")));
        return;
    }
    for (const QString &name : undecodable)
        showErrorDisplay(this, Utf8Names::refusedMessage(name));
    bool toldFull = false;
    for (const QString &path : paths) {
        // The case of the extension does not matter: "A.PDF" passes.
        if (path.right(4).toLower() != QLatin1String(".pdf")) {
            Dialogs::information(this, _getTranslation(QStringLiteral("MsgErrExtension")) + QLatin1Char(' ') + path);
            continue;
        }
        // A folder whose name ends in .pdf, or a file that has gone, is passed over without a
        // message.
        if (!QFileInfo(path).isFile())
            continue;
        if (listNumber == 1)
            _addSplitFile(path);
        else if (listNumber == 2)
            _addMergeFileTellingFull(path, toldFull);
        else
            _addMixFile(path);
    }
}
