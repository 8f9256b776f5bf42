// The three source lists of the main window: drawing, selection, removal and
// reordering. A grid's row r (1-based, as the lists count) is row r - 1 of
// its QTableWidget; the caption row is the horizontal header.
#include "app/window/Main.h"
#include "ui_Main.h"

#include <QItemSelection>

namespace {

// Creates the cell's item on first use, since a table cell starts without one. The flags leave out
// editing, so the user cannot type over text that belongs to the list.
void setCellText(QTableWidget *grid, int row, int column, const QString &text)
{
    QTableWidgetItem *item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid->setItem(row, column, item);
    }
    item->setText(text);
}

} // namespace

// 1 is the split list, 2 the merge list and any other number the mix list. The grid, count and
// selection accessors below choose the same way, so one number always names matching parts.
TFileList &TFormTest::_list(int listNumber)
{
    return listNumber == 1 ? _split_list : listNumber == 2 ? _merge_list : _mix_list;
}

QTableWidget *TFormTest::_grid(int listNumber) const
{
    return listNumber == 1 ? ui->SplitStringGrid : listNumber == 2 ? ui->MergeStringGrid : ui->MixStringGrid;
}

int &TFormTest::_filesCount(int listNumber)
{
    return listNumber == 1 ? _split_files_count : listNumber == 2 ? _merge_files_count : _mix_files_count;
}

int &TFormTest::_selectedRow(int listNumber)
{
    return listNumber == 1 ? _split_selected_row : listNumber == 2 ? _merge_selected_row : _mix_selected_row;
}

void TFormTest::_copyFileList(const TFileList &source, TFileList &destination)
{
    FileList::copyFileList(source, destination);
}

QString TFormTest::_maskPassword(const QString &text)
{
    return FileList::maskPassword(text);
}

// Redraws a grid from its list and then updates the pages plan. Call it after each change to a
// list: it also closes the gap that a removed row leaves in the merge and mix lists. The split
// list uses a single row and has no gap to close.
void TFormTest::_refreshGrid(int listNumber)
{
    TFileList &list = _list(listNumber);
    QTableWidget *grid = _grid(listNumber);
    if (listNumber != 1)
        _copyFileList(TFileList(list), list);

    // Blanks the whole grid first, so rows that no longer hold a file do not keep their old text.
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < TFileList::Columns; ++column)
            setCellText(grid, row, column, QString());
    }
    // The split row is looked at whatever its count says, because _addSplitFile sets the count
    // only after this refresh. After a removal the other counts are still one too high here;
    // isUsed skips the row left empty.
    const int lastRow = listNumber == 1 ? 1 : std::min(_filesCount(listNumber), TFileList::MaxFiles);
    for (int r = 1; r <= lastRow && r <= grid->rowCount(); ++r) {
        if (!list.isUsed(r))
            continue;
        setCellText(grid, r - 1, 0, QString::number(r));
        for (int column = TFileList::ColFileName; column <= TFileList::ColPages; ++column)
            setCellText(grid, r - 1, column, list.cell(column, r));
        setCellText(grid, r - 1, TFileList::ColPassword, _maskPassword(list.password(r)));
    }
    _updatePagesPlan();
}

// Clears one row and lets the refresh close the gap. The caller lowers the file count afterwards,
// not before, because the row is limited to the count as it was. Removing row 2 of 3 moves the
// third file to row 2, and the caller then sets the count to 2.
void TFormTest::_removeListRow(int row, int listNumber)
{
    TFileList &list = _list(listNumber);
    if (listNumber == 1) {
        _split_selected_row = -1;
    } else {
        // A selection left past the end stands for the last file: with row 4 selected and 3 files,
        // row 3 is cleared. With no files the row becomes 0, which the range test below turns
        // away.
        row = std::min(row, _filesCount(listNumber));
    }
    if (row >= 1 && row <= TFileList::MaxFiles) {
        for (int column = TFileList::ColFileName; column < TFileList::Columns; ++column)
            list.cell(column, row).clear();
    }
    _refreshGrid(listNumber);
}

// Takes a 1-based row and keeps the stored selection on a file where it can. In an empty list, a
// click on a row leaves the selection unchanged.
void TFormTest::_selectListCell(int row, int listNumber)
{
    const int count = _filesCount(listNumber);
    if (row <= count) {
        _selectedRow(listNumber) = row;
    } else if (count >= 1) {
        // A row below the last file stands for the last file.
        QTableWidget *grid = _grid(listNumber);
        // The grid counts rows from 0, and its current column is -1 while no cell is current,
        // hence the lower limit.
        grid->setCurrentCell(count - 1, std::max(grid->currentColumn(), 0));
        _selectedRow(listNumber) = count;
    }
}

void TFormTest::SplitStringGridSelectCell(int /*column*/, int row)
{
    _split_selected_row = row;
}

void TFormTest::MergeStringGridSelectCell(int /*column*/, int row)
{
    _selectListCell(row, 2);
}

void TFormTest::MixStringGridSelectCell(int /*column*/, int row)
{
    _selectListCell(row, 3);
}

void TFormTest::splitBtnRemoveFileClick()
{
    // -1 means nothing is selected. _removeListRow sets it again for this list, so a second click
    // does nothing.
    if (_split_selected_row == -1)
        return;
    _removeListRow(_split_selected_row, 1);
    _split_files_count = 0;
    ui->splitBtnAddFile->setEnabled(true);
}

void TFormTest::mergeBtnRemoveFileClick()
{
    if (_merge_selected_row == -1 || _merge_files_count == 0)
        return;
    // The selected row number is kept, so once the rows close up it names the file that followed,
    // and repeated clicks remove one file after another.
    _removeListRow(_merge_selected_row, 2);
    _merge_files_count = std::max(_merge_files_count - 1, 0);
}

void TFormTest::mixBtnRemoveFileClick()
{
    if (_mix_selected_row == -1)
        return;
    _removeListRow(_mix_selected_row, 3);
    _mix_files_count = std::max(_mix_files_count - 1, 0);
    // One of the two places is free again, so this undoes the disabling done by _addMixFile.
    ui->mixBtnAddFile->setEnabled(true);
}

// Swaps the selected file with its neighbour; by is +1 or -1. The callers have checked that the
// target row lies within the list. The selection follows the file, so repeated clicks carry it
// further.
void TFormTest::_moveMergeRow(int by)
{
    const int from = _merge_selected_row;
    const int to = from + by;
    for (int column = TFileList::ColFileName; column < TFileList::Columns; ++column)
        std::swap(_merge_list.cell(column, from), _merge_list.cell(column, to));
    _refreshGrid(2);

    QTableWidget *grid = ui->MergeStringGrid;
    // List row to is grid row to - 1. The number and file name cells are then highlighted
    // together, as setCurrentCell alone picks a single cell.
    grid->setCurrentCell(to - 1, 0);
    grid->selectionModel()->select(QItemSelection(grid->model()->index(to - 1, 0), grid->model()->index(to - 1, 1)),
                                   QItemSelectionModel::ClearAndSelect);
    grid->setFocus();
    _merge_selected_row = to;
}

void TFormTest::mergeBtnMoveDownClick()
{
    // The last file cannot move down: with 3 files, row 3 stops here. The >= also covers a
    // selection left past the end by a removal.
    if (_merge_selected_row == -1 || _merge_files_count == 0 || _merge_selected_row >= _merge_files_count)
        return;
    _moveMergeRow(+1);
}

void TFormTest::mergeBtnMoveUpClick()
{
    if (_merge_selected_row == -1 || _merge_files_count == 0 || _merge_selected_row <= 1)
        return;
    _moveMergeRow(-1);
}
