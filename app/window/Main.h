#pragma once

#include "app/FileList.h"
#include "app/window/ErrorDisplay.h"
#include "mergemix/Warnings.h"
#include "settings/RememberedFolders.h"
#include "settings/SettingsHost.h"
#include "viewer/window/PagesWindow.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class DocumentReleaser;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTranslator;
class TAppLanguages;
class TsettingsForm;

namespace Ui {
class FormTest;
}

namespace Jobs {
struct SplitOptions;
struct MixOptions;
} // namespace Jobs

namespace Viewer {
struct PagePlan;
} // namespace Viewer

// Asks the desktop to open an http or https address in its web browser. Any
// other kind of target is refused: captions come from language files, and
// nothing they hold may start a program. A failure is ignored.
void OpenInShell(const QString &target);

// The main window: the Split, Merge, Mix and About tabs, the three source
// lists, and the program's working state.
class TFormTest : public QWidget, public SettingsHost
{
    Q_OBJECT

public:
    explicit TFormTest(QWidget *parent = nullptr);
    ~TFormTest() override;

    // The output-protection dialog, created after the window; shown by the
    // settings button.
    void setSettingsForm(TsettingsForm *form) { settingsForm = form; }

    // The active language's text for a translation key; empty when undefined.
    QString _getTranslation(const QString &key) const override;

    ProtectionSettings &protectionSettings() override { return _protection; }
    void setSettingsButtonLocked(bool locked) override;

    void _initTranslations();

private:
    ProtectionSettings _protection;

public:
    // The output-protection settings under the names the window's own
    // routines (reading them at start) and its tests use; the dialog and the
    // finishing reach them through protectionSettings().
    QString &_outputPdfPassword = _protection.outputPdfPassword;
    QString &_watermarkPath = _protection.watermarkPath;
    QString &_watermarkX = _protection.watermarkX;
    QString &_watermarkY = _protection.watermarkY;

protected:
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // While a run goes on, closing asks whether to stop it, and closes once
    // it has stopped (mergemix/TabRun.cpp).
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TestMainWindow;
    friend class TestTabs;
    friend class TestKeyboard;
    friend class TestResults;
    friend class TestPages;
    friend class ScreenshotMaker; // tools/Screenshots.cpp, the documentation's pictures

    void setUpControls();
    void connectHandlers();
    // Connects signal of sender to handler, run through the guard that shows
    // a handler's failure in the error display.
    template<typename Sender, typename Signal>
    void _connectGuarded(Sender *sender, Signal signal, void (TFormTest::*handler)());
    void FormCreate();
    void FormShow();

    // Language selection and window texts (i18n/LanguageSelection.cpp).
    void language_selectorChange();
    void _applyLanguage(const QString &language);
    void _updateWindowTexts();
    // Tooltips and accessible names of the picture buttons.
    void _updateButtonHints();

    // Keyboard and screen-reader access (app/window/Keyboard.cpp): Tab out
    // of the grids, the shortcuts, and the controls' accessible names, which
    // follow the captions of the loaded language.
    void _setUpKeyboard();
    void _updateAccessibleNames();
    // The list of the active tab: 1 split, 2 merge, 3 mix; 0 on About.
    int _activeListNumber() const;

    // Source lists (app/FileLists.cpp).
    TFileList &_list(int listNumber);
    QTableWidget *_grid(int listNumber) const;
    int &_filesCount(int listNumber);
    int &_selectedRow(int listNumber);
    void _refreshGrid(int listNumber);
    static void _copyFileList(const TFileList &source, TFileList &destination);
    void _removeListRow(int row, int listNumber);
    static QString _maskPassword(const QString &text);
    void _selectListCell(int row, int listNumber);
    void _moveMergeRow(int by);
    void SplitStringGridSelectCell(int column, int row);
    void MergeStringGridSelectCell(int column, int row);
    void MixStringGridSelectCell(int column, int row);
    void splitBtnRemoveFileClick();
    void mergeBtnRemoveFileClick();
    void mixBtnRemoveFileClick();
    void mergeBtnMoveUpClick();
    void mergeBtnMoveDownClick();

    // Adding source files (app/AddFiles.cpp).
    void _openSourcePdf(const QString &path, QString &password, int &pageCount);
    bool _fillListRow(const QString &path, int listNumber);
    void _addSplitFile(const QString &path);
    // False, with nothing attempted, when the merge list is already full.
    bool _addMergeFile(const QString &path);
    void _addMixFile(const QString &path);
    // _addMergeFile, telling the user once per add or drop (toldFull) that
    // the list is full.
    void _addMergeFileTellingFull(const QString &path, bool &toldFull);
    // The open dialog of the add buttons, starting in the folder files were
    // last added from (app/window/Results.cpp).
    QStringList _chooseSourceFiles();
    void splitBtnAddFileClick();
    void mergeBtnAddFileClick();
    void mixBtnAddFileClick();
    // undecodable: dropped names that are not UTF-8, refused before the rest.
    void FormDropFiles(const QStringList &paths, const QStringList &undecodable = {});

    // The Split tab (split/SplitTab.cpp).
    void split_method1_input1Change();
    void split_method3_input1Change();
    void split_method3_input2Change();
    void split_method4_input1Change();
    void split_method4_input2Change();
    void split_method2_input1Change();
    void cmd_split_destClick();
    void cmd_split_runClick();
    // The Split tab's fields as the split's options.
    Jobs::SplitOptions _splitOptions() const;
    void _runSplit();
    // The folder chooser of the Split and Mix tabs: a confirmed folder goes
    // into folderEdit with a trailing separator and checks otherFolder, and
    // is remembered as remembered for the next start.
    void _chooseDestinationFolder(QLineEdit *folderEdit, QRadioButton *otherFolder,
                                  RememberedFolders::Folder remembered);

    // The Merge tab (mergemix/MergeTab.cpp).
    void cmd_merge_destClick();
    void cmd_mergeClick();
    void _runMerge();

    // The Mix tab (mergemix/MixTab.cpp).
    void cmd_mix_destClick();
    void cmd_mix_runClick();
    Jobs::MixOptions _mixOptions() const;
    void _runMix();

    // The message that a run has ended, with a button that opens folder (and
    // selects file in it, when given) in the file manager (app/window/Results.cpp).
    void _tellCompleted(const QString &message, const QString &folder, const QString &file = QString());

    // Runs of the three tabs (mergemix/TabRun.cpp).
    void _connectTabHandlers();
    // Runs job for the tab of listNumber on a thread of its own while the
    // window takes no input but keeps painting. The tab's progress bar (the
    // Merge tab has none) is shown at 0, follows the job and is hidden again
    // however the run ends; the tab's stop control stands in for its run
    // button meanwhile, and it and the Escape key stop the job. Notices are
    // shown here while the job waits. Returns when the job has ended; a
    // failure of the job (a stop too) is raised again here.
    void _runJob(int listNumber, const std::function<void(Jobs::JobCallbacks &)> &job);
    // Asks the running job, if any, to stop.
    void _requestStop();
    // Shows the damage the run met so far, if any, in one warning box, and
    // forgets it.
    void _showRunDamage();
    // Closes the window when the user asked for it during the run that has
    // just ended.
    void _closeIfAskedDuringRun();

    // The Pages window of a source row (viewer/window/SourcePages.cpp):
    // opened by double-click, F3 or the row's context menu on every tab, it
    // shows the plan of the tab's job as its fields are edited.
    void _setUpPages();
    void _showPages(int listNumber, int row);
    // The documents the window shows for a row: the row's, or on the Merge
    // tab every source of the list.
    std::vector<Viewer::PagesWindow::Source> _pagesSources(int listNumber, int row) const;
    void _openPagesWindow(int listNumber, const std::vector<Viewer::PagesWindow::Source> &sources);
    void _showPagesOfSelection();
    void _updatePagesPlan();
    Viewer::PagePlan _pagesPlan() const;
    void _addPagesGroup(const QString &rangeText);
    void _fillChapters(int level);
    // The window's text for key, or fallback when the language has none.
    QString _textOr(const QString &key, const QString &fallback) const;

    void settingsButtonClick();
    void link_websiteLinkClick(const QString &link);
    void LinkLabel1LinkClick(const QString &link);

    std::unique_ptr<Ui::FormTest> ui;
    QLabel *_statusPanel = nullptr;
    TsettingsForm *settingsForm = nullptr;
    bool _shownOnce = false;

    std::unique_ptr<Viewer::PagesWindow> _pagesWindow;
    int _pagesList = 0; // the list and row whose source it shows
    int _pagesRow = 0;
    std::vector<Viewer::PagesWindow::Source> _pagesShown;
    // Chapter titles of the range text's groups the Chapters button wrote.
    QHash<QString, QString> _chapterTitles;

    TFileList _split_list;
    TFileList _merge_list;
    TFileList _mix_list;
    int _split_selected_row = -1;
    int _split_files_count = 0;
    int _merge_selected_row = -1;
    int _merge_files_count = 0;
    int _mix_selected_row = -1;
    int _mix_files_count = 0;
    bool _runActive = false;
    bool _closeAfterRun = false;
    bool _askingToStop = false;
    // The callbacks of the running job, while one runs.
    Jobs::JobCallbacks *_runCallbacks = nullptr;
    // The stop controls of the Split, Merge and Mix tabs.
    QPushButton *_stopButtons[3] = {};
    // The damage the sources of the current run reported.
    Jobs::DamageLog _runDamage;
    // Lets go of what stopped runs held (mergemix/TabRun.cpp).
    std::shared_ptr<DocumentReleaser> _releaser;
    // The merge save dialog's file name, kept from one Browse to the next.
    QString _mergeSaveFileName;
    // The folder files were last added from in this run.
    QString _addFilesFolder;
    QString _languages_folder;
    std::unique_ptr<TAppLanguages> _app_languages;
    QString _selected_language;
    // Qt's own texts (standard buttons, file dialogs) in the active language.
    QTranslator *_qtTranslator = nullptr;
};

template<typename Sender, typename Signal>
void TFormTest::_connectGuarded(Sender *sender, Signal signal, void (TFormTest::*handler)())
{
    connect(sender, signal, this, [this, handler] { runGuarded(this, [&] { (this->*handler)(); }); });
}
