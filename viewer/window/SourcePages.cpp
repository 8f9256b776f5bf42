// The Pages window of the main window's sources: how it is opened from a
// source row, and the plan of the active tab's job that it shows, worked out
// by the same functions the jobs run.
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/SourceOpener.h"
#include "mergemix/MixJob.h"
#include "settings/RegistryAccess.h"
#include "split/BookmarkParts.h"
#include "split/NumberRule.h"
#include "split/PageRange.h"
#include "split/SplitJob.h"
#include "viewer/window/PagesWindow.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>

namespace {

// Both keptPagesSize and keepPagesSize use this name, so renaming it makes a size already stored
// count as missing.
const QString PagesSizeValue = QStringLiteral("pagesWindowSize");

// The Pages window's size as last chosen, "WIDTHxHEIGHT" in the settings
// store; a value missing, malformed or out of reason gives the default.
QSize keptPagesSize()
{
    const QSize fallback(900, 640);
    const QString text = RegistryAccess::readSettingText(PagesSizeValue);
    const QStringList parts = text.split(u'x');
    // A text such as "900x640" splits into exactly two parts. An empty text gives one part and
    // "1x2x3" gives three, so both end at the default.
    if (parts.size() != 2)
        return fallback;
    bool okWidth = false, okHeight = false;
    const int width = parts[0].toInt(&okWidth), height = parts[1].toInt(&okHeight);
    // The limits themselves are accepted: a width of 300 to 20000 and a height of 200 to 20000.
    // This keeps a damaged setting from giving a window too small to use or far larger than a
    // screen.
    if (!okWidth || !okHeight || width < 300 || height < 200 || width > 20000 || height > 20000)
        return fallback;
    return {width, height};
}

// Writes the form that keptPagesSize parses, width first with a single lower-case x, so the two
// must change together.
void keepPagesSize(const QSize &size)
{
    try {
        RegistryAccess::writeSetting(PagesSizeValue, RegistryAccess::rdString,
                                     QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    } catch (const RegistryAccess::RegistryError &) {
        // A convenience only: the next window opens at the default size.
    }
}

// The page count a source row holds (the engine's count, as the job sees
// it); 0 when the row holds none.
int rowPageCount(const TFileList &list, int row)
{
    bool ok = false;
    const int count = list.cell(TFileList::ColPages, row).toInt(&ok);
    return ok ? count : 0;
}

} // namespace

// An empty translation counts as none. The Pages window gets its own texts through this method
// too, by the callback passed in _openPagesWindow.
QString TFormTest::_textOr(const QString &key, const QString &fallback) const
{
    const QString text = _getTranslation(key);
    return text.isEmpty() ? fallback : text;
}

// List numbers run through all the code here: 1 is the split list, 2 the merge list and 3 the mix
// list. Each gets the same two ways in, a double click and a context menu.
void TFormTest::_setUpPages()
{
    for (int listNumber = 1; listNumber <= 3; ++listNumber) {
        QTableWidget *grid = _grid(listNumber);
        // The table counts rows from 0 and the lists from 1, hence the row + 1.
        connect(grid, &QTableWidget::cellDoubleClicked, this,
                [this, listNumber](int row, int) { _showPages(listNumber, row + 1); });
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(grid, &QWidget::customContextMenuRequested, this, [this, listNumber, grid](const QPoint &at) {
            // Below the last row rowAt gives -1, which becomes 0 here and is turned away by the
            // row < 1 test.
            const int row = grid->rowAt(at.y()) + 1; // the list counts from 1
            if (row < 1 || !_list(listNumber).isUsed(row))
                return;
            QMenu menu(this);
            QAction *show = menu.addAction(_textOr(QStringLiteral("pages_show"), QStringLiteral("Show pages")));
            // This action lives only while the menu is open, so outside the menu F3 is served by
            // the QShortcut made below.
            show->setShortcut(QKeySequence(Qt::Key_F3));
            connect(show, &QAction::triggered, this, [this, listNumber, row] { _showPages(listNumber, row); });
            // The position comes in viewport coordinates, so it is mapped from the viewport and
            // not from the table, whose headers would shift the menu.
            menu.exec(grid->viewport()->mapToGlobal(at));
        });
    }
    auto *f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(f3, &QShortcut::activated, this, &TFormTest::_showPagesOfSelection);

    // The plan follows every field that changes it.
    const auto follow = [this](QLineEdit *field) {
        // textChanged also fires when code sets the text, so the fields filled by _addPagesGroup
        // and _fillChapters refresh the plan through this connection.
        connect(field, &QLineEdit::textChanged, this, &TFormTest::_updatePagesPlan);
    };
    for (QLineEdit *field :
         {ui->split_method1_input1, ui->split_method2_input1, ui->split_method3_input1, ui->split_method3_input2,
          ui->split_method4_input1, ui->split_method4_input2, ui->split_base_filename, ui->mix_doc1_method1_input1,
          ui->mix_doc1_method1_input2, ui->mix_doc1_method2_input1, ui->mix_doc1_method2_input2,
          ui->mix_doc2_method1_input1, ui->mix_doc2_method1_input2, ui->mix_doc2_method2_input1,
          ui->mix_doc2_method2_input2, ui->mix_base_filename, ui->merge_destination_filename})
        follow(field);
    // toggled reports a button going off as well as one going on, so one change of method can run
    // the update twice. Each run works from the current state of the form, so the last one
    // decides.
    for (QRadioButton *method : {ui->r_split_method1, ui->r_split_method2, ui->r_split_method3, ui->r_split_method4,
                                 ui->r_mix1_method1, ui->r_mix1_method2, ui->r_mix2_method1, ui->r_mix2_method2})
        connect(method, &QRadioButton::toggled, this, &TFormTest::_updatePagesPlan);
}

void TFormTest::_showPagesOfSelection()
{
    const int listNumber = _activeListNumber();
    if (listNumber == 0)
        return;
    // With no row selected the first row is taken, so F3 works on a list where nothing was
    // clicked.
    const int row = std::max(1, _selectedRow(listNumber));
    if (_list(listNumber).isUsed(row))
        _showPages(listNumber, row);
}

void TFormTest::_showPages(int listNumber, int row)
{
    const TFileList &list = _list(listNumber);
    if (row < 1 || !list.isUsed(row))
        return;
    // On the Merge tab the window shows every source of the list.
    const std::vector<Viewer::PagesWindow::Source> sources = _pagesSources(listNumber, row);
    // The open window is reused while the list and its sources, passwords included, stay the same.
    // On the merge list the row has no part in the sources, so choosing another row there keeps
    // the window.
    if (!_pagesWindow || _pagesList != listNumber || sources != _pagesShown)
        _openPagesWindow(listNumber, sources);
    // The list and row must be stored before _updatePagesPlan, which reads them to find the source
    // and work out its plan.
    _pagesList = listNumber;
    _pagesRow = row;
    _updatePagesPlan();
    // The update above may have closed the window, so it is tested again before use.
    if (!_pagesWindow)
        return;
    _pagesWindow->show();
    _pagesWindow->raise();
    _pagesWindow->activateWindow();
}

std::vector<Viewer::PagesWindow::Source> TFormTest::_pagesSources(int listNumber, int row) const
{
    const TFileList &list = listNumber == 1 ? _split_list : listNumber == 2 ? _merge_list : _mix_list;
    std::vector<Viewer::PagesWindow::Source> sources;
    if (listNumber != 2) {
        if (list.isUsed(row))
            sources.push_back({list.fullPath(row), list.password(row)});
        return sources;
    }
    // Stops at the first unused row. Source i of the window is therefore list row i + 1, which
    // _pagesPlan relies on when it sets the source of an output.
    for (int used = 1; used <= TFileList::MaxFiles && list.isUsed(used); ++used)
        sources.push_back({list.fullPath(used), list.password(used)});
    return sources;
}

// Replaces the current window by one for these sources; an empty list only closes it and leaves
// _pagesWindow null, so callers must test the pointer afterwards.
void TFormTest::_openPagesWindow(int listNumber, const std::vector<Viewer::PagesWindow::Source> &sources)
{
    // Size and visibility are read before the old window is hidden and released, so the new one
    // takes over both. The stored size serves only when no window existed.
    const QSize size = _pagesWindow ? _pagesWindow->size() : keptPagesSize();
    const bool shown = _pagesWindow && _pagesWindow->isVisible();
    if (_pagesWindow) {
        // Not deleted at once: this may run inside one of its signals.
        _pagesWindow->hide();
        _pagesWindow.release()->deleteLater();
    }
    // Kept for the comparisons in _showPages and _updatePagesPlan, which decide by it whether the
    // window still matches its list.
    _pagesShown = sources;
    if (sources.empty())
        return;
    // The form is the window's parent while _pagesWindow owns it. Deleting the window takes it off
    // the parent's list of children, so it is not deleted a second time there.
    _pagesWindow = std::make_unique<Viewer::PagesWindow>(
        sources, [this](const QString &key, const QString &fallback) { return _textOr(key, fallback); }, this);
    _pagesWindow->resize(size);
    _pagesWindow->setPicking(listNumber == 1);
    connect(_pagesWindow.get(), &Viewer::PagesWindow::addGroup, this, &TFormTest::_addPagesGroup);
    connect(_pagesWindow.get(), &Viewer::PagesWindow::chaptersWanted, this, &TFormTest::_fillChapters);
    connect(_pagesWindow.get(), &Viewer::PagesWindow::sizeChosen, this, &keepPagesSize);
    if (shown)
        _pagesWindow->show();
}

// Runs at each change of a connected field or button and after a window is asked for. It first
// brings the window in line with its list, then hands it a newly computed plan.
void TFormTest::_updatePagesPlan()
{
    if (!_pagesWindow)
        return;
    const TFileList &list = _list(_pagesList);
    if (_pagesList == 2) {
        // A merge list changed in any way shows its sources anew; emptied,
        // the window closes.
        const std::vector<Viewer::PagesWindow::Source> sources = _pagesSources(2, 1);
        if (sources != _pagesShown)
            _openPagesWindow(2, sources);
    } else if (!list.isUsed(_pagesRow) || list.fullPath(_pagesRow) != _pagesWindow->path()) {
        // The source may have moved in its list; taken off it, its window
        // closes.
        int found = 0;
        // The lowest matching row wins when the same path stands in the list twice.
        for (int row = 1; row <= TFileList::MaxFiles && found == 0; ++row) {
            if (list.isUsed(row) && list.fullPath(row) == _pagesWindow->path())
                found = row;
        }
        if (found == 0)
            _openPagesWindow(_pagesList, {});
        // This is 0 once the source has left the list; the window is closed by then, so no plan is
        // made for that row.
        _pagesRow = found;
    }
    // Tested anew because both branches above can close or replace the window. One that could open
    // no document is given no plan.
    if (_pagesWindow && !_pagesWindow->failed())
        _pagesWindow->setPlan(_pagesPlan());
}

// Builds the plan from the form's current options and the page counts in the lists, for the list
// and row in _pagesList and _pagesRow. It changes nothing, so it can run at each keystroke.
Viewer::PagePlan TFormTest::_pagesPlan() const
{
    Viewer::PagePlan plan;
    const TFileList &list = _pagesList == 1 ? _split_list : _pagesList == 2 ? _merge_list : _mix_list;
    const int pageCount = rowPageCount(list, _pagesRow);
    const QString filesOfPages =
        _textOr(QStringLiteral("pages_no_output"), QStringLiteral("With these settings no file is written."));
    try {
        if (_pagesList == 1) {
            const Jobs::SplitOptions options = _splitOptions();
            // This callback hands planSplit an empty outline instead of reading the document's
            // own.
            const auto outline = [] { return PdfSharp::PdfOutline{}; };
            const std::vector<Jobs::SplitPlanOutput> outputs = Jobs::planSplit(options, pageCount, outline);
            const QStringList groups = PageRange::_readRangeGroups(options.rangeText);
            for (const Jobs::SplitPlanOutput &output : outputs) {
                if (output.failure) {
                    // The run stops at this group, keeping the files before it.
                    try {
                        // The failure is held as an exception pointer, so its text can be had only
                        // by throwing it again. Another type than ConvertError leaves the message
                        // empty.
                        std::rethrow_exception(output.failure);
                    } catch (const NumberRule::ConvertError &e) {
                        plan.message = e.message();
                    } catch (...) {
                    }
                    break;
                }
                if (!output.hasPages)
                    continue;
                Viewer::PlannedOutput shown;
                shown.name = QFileInfo(Jobs::splitOutputPath(options, output.fileNumber, pageCount)).fileName();
                shown.pages = output.pages();
                // Files count from 1 and groups from 0, so file 3 belongs to groups[2].
                const qsizetype group = qsizetype(output.fileNumber) - 1;
                // The title is looked up by the group's own text, trimmed as in _fillChapters. A
                // group edited by hand no longer matches its key and loses its title.
                if (options.method == Jobs::SplitMethod::Ranges && group < groups.size())
                    shown.title = _chapterTitles.value(groups[group].trimmed());
                plan.outputs.push_back(std::move(shown));
            }
            if (options.method == Jobs::SplitMethod::Ranges) {
                // The fault offsets below count in this exact text, so it must be passed on
                // untrimmed.
                plan.text = options.rangeText;
                for (const PageRange::Fault &fault : PageRange::faultsOf(options.rangeText, pageCount)) {
                    const QString item = options.rangeText.mid(fault.span.offset, fault.span.length).trimmed();
                    QString message;
                    switch (fault.kind) {
                    case PageRange::Fault::Skipped:
                        message = _textOr(QStringLiteral("pages_fault_skipped"),
                                          QStringLiteral("%1 is reversed or lacks a bound: it is skipped"))
                                      .arg(item);
                        break;
                    case PageRange::Fault::NotANumber:
                        message = fault.message;
                        break;
                    case PageRange::Fault::BeyondEnd:
                        // For the item "4-12" and a count of 10 the message reads "4-12: the
                        // document has 10 pages".
                        message = _textOr(QStringLiteral("pages_fault_beyond"),
                                          QStringLiteral("%1: the document has %2 pages"))
                                      .arg(item)
                                      .arg(pageCount);
                        break;
                    case PageRange::Fault::NoPage:
                        message = _textOr(QStringLiteral("pages_fault_nopage"),
                                          QStringLiteral("%1 takes no page: no file is written for it"))
                                      .arg(item);
                        break;
                    }
                    plan.faults.push_back({fault.span.offset, fault.span.length, message});
                }
            }
            // A failure message set in the loop takes precedence over this general one.
            if (plan.outputs.empty() && plan.message.isEmpty())
                plan.message = filesOfPages;
        } else if (_pagesList == 3) {
            // A mix needs both files; until then the plan stays empty and the window shows every
            // page.
            if (!_mix_list.isUsed(1) || !_mix_list.isUsed(2))
                return plan;
            const Jobs::MixOptions options = _mixOptions();
            const int firstCount = rowPageCount(_mix_list, 1);
            const int secondCount = rowPageCount(_mix_list, 2);
            const bool showsSecond = _pagesRow == 2;
            for (const Jobs::MixPlanOutput &output : Jobs::planMix(options, firstCount, secondCount)) {
                Viewer::PlannedOutput shown;
                shown.name = QFileInfo(Jobs::mixOutputPath(options, output.fileNumber, firstCount)).fileName();
                for (const Jobs::MixPlanPage &page : output.pages) {
                    // Pages of the other file are only counted, as this window cannot draw them.
                    // If an output takes first 0, second 0, first 1 and the first file is shown,
                    // pages becomes 0, 1 and otherPages 1.
                    if (page.second == showsSecond)
                        shown.pages.push_back(page.index);
                    else
                        ++shown.otherPages;
                }
                if (shown.otherPages > 0)
                    shown.note = (showsSecond ? _textOr(QStringLiteral("pages_from_first"),
                                                        QStringLiteral("%1 of them from the first file"))
                                              : _textOr(QStringLiteral("pages_from_second"),
                                                        QStringLiteral("%1 of them from the second file")))
                                     .arg(shown.otherPages);
                plan.outputs.push_back(std::move(shown));
            }
            if (plan.outputs.empty())
                plan.message = filesOfPages;
        } else if (_pagesList == 2) {
            // The merge takes every page of each source in list order: each
            // source with its first pages and where they fall in the output.
            constexpr int PagesShown = 8;
            const QString destination = ui->merge_destination_filename->text();
            const QString output =
                destination.isEmpty() ? QStringLiteral("output.pdf") : QFileInfo(destination).fileName();
            // Pages of the sources already passed. With sources of 3 and 12 pages the notes say 1
            // to 3, then 4 to 15; the second shows 8 pages and counts 4 as others.
            int before = 0;
            for (int row = 1; row <= TFileList::MaxFiles && _merge_list.isUsed(row); ++row) {
                const int count = rowPageCount(_merge_list, row);
                Viewer::PlannedOutput shown;
                shown.source = row - 1;
                shown.name = QStringLiteral("%1. %2").arg(row).arg(_merge_list.cell(TFileList::ColFileName, row));
                for (int page = 0; page < std::min(count, PagesShown); ++page)
                    shown.pages.push_back(page);
                shown.otherPages = count - int(shown.pages.size());
                // Without a page count there is no span to give: the note would end before it
                // starts.
                if (count > 0)
                    shown.note = _textOr(QStringLiteral("pages_in_merge"), QStringLiteral("pages %1 to %2 of %3"))
                                     .arg(before + 1)
                                     .arg(before + count)
                                     .arg(output);
                before += count;
                plan.outputs.push_back(std::move(shown));
            }
            plan.restShown = false;
        }
    } catch (const NumberRule::ConvertError &e) {
        // Outputs gathered so far are dropped here, unlike a failure tied to one output, which
        // keeps those before it.
        plan = {};
        plan.message = e.message();
    }
    return plan;
}

// Appends to the ranges already typed: "1-3" and a picked "4-12,15" become "1-3;4-12,15;". A
// semicolon already at the end is not doubled.
void TFormTest::_addPagesGroup(const QString &rangeText)
{
    QString text = ui->split_method2_input1->text().trimmed();
    if (!text.isEmpty() && !text.endsWith(u';'))
        text += u';';
    ui->split_method2_input1->setText(text + rangeText + u';');
    ui->r_split_method2->setChecked(true);
}

void TFormTest::_fillChapters(int level)
{
    if (_pagesList != 1 || !_split_list.isUsed(1))
        return;
    try {
        const PdfSharp::PdfDocumentPtr source =
            Jobs::openSource(PdfSharp::CoPdfReaderClass(), {_split_list.fullPath(1), _split_list.password(1)});
        const std::vector<BookmarkParts::Part> parts =
            BookmarkParts::partsAt(source->outline().items, source->pageCount(), level);
        if (parts.empty()) {
            // Returns before the titles and the range field are touched, so what the user had
            // typed stays.
            _pagesWindow->setPlan({{},
                                   {},
                                   {},
                                   _textOr(QStringLiteral("pages_no_chapters"),
                                           QStringLiteral("This document has no bookmarks at level %1."))
                                       .arg(level)});
            return;
        }
        // The titles must be in place before setText below, whose textChanged signal works out the
        // plan at once and looks them up.
        _chapterTitles.clear();
        // The groups are read back from the same text that goes into the field, so the keys match
        // those _pagesPlan later splits from it.
        const QStringList groups = PageRange::_readRangeGroups(BookmarkParts::rangeText(parts));
        for (size_t i = 0; i < parts.size() && qsizetype(i) < groups.size(); ++i) {
            if (parts[i].titled)
                _chapterTitles.insert(groups[qsizetype(i)].trimmed(), parts[i].title);
        }
        ui->split_method2_input1->setText(BookmarkParts::rangeText(parts));
        ui->r_split_method2->setChecked(true);
        // If the field already held this text and the method was already chosen, neither call
        // above sends a signal; this call still brings in the new titles.
        _updatePagesPlan();
    } catch (const PdfSharp::EngineError &e) {
        // An engine error, such as one from opening the source, is shown in the window in place of
        // a plan.
        _pagesWindow->setPlan({{}, {}, {}, SourceOpener::rewriteEngineError(e.message())});
    }
}
