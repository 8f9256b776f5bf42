/*
 * Builds the main window, prepares it for its first showing and passes clicks, links and dropped
 * files on to their handlers. The constructor creates the widgets, adjusts them, connects their
 * signals and then loads settings and translations, so each step finds the widgets it works on.
 * The first show event fills in the texts and queues a trial opening of a PDF from the data
 * folder. The clicks, cell changes and links connected here run through runGuarded, so a failure
 * is shown to the user. Dropped files are sorted while the drag lasts and handled from the event
 * loop after it.
 */
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/AppPaths.h"
#include "app/Utf8Names.h"
#include "app/window/ErrorDisplay.h"
#include "i18n/window/UnitLanguages.h"
#include "settings/RegistryAccess.h"
#include "settings/window/UnitSettings.h"
#include "viewer/window/PagesWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

// Edits marked digitsOnly take only digit keystrokes; pasting is not filtered.
class DigitKeysOnly : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key before the edit sees it; anything else goes on as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            for (const QChar c : text) {
                // Control characters are not printable, so Backspace, Enter and Ctrl shortcuts
                // pass, as do arrow keys, whose text is empty. "7" passes, "a" and a space are
                // dropped. The explicit range also drops digits of other scripts, which
                // QChar::isDigit would accept.
                if (c.isPrint() && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
                    return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void setFloatingPointControlWord()
{
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
    // x87: all exceptions masked, 53-bit precision, round to nearest. Other
    // processors have no such word and keep their defaults.
    const unsigned short controlWord = 0x27F;
    // fldcw reads its operand from memory, hence the "m" constraint on a variable. The word
    // belongs to the calling thread.
    __asm__ __volatile__("fldcw %0" : : "m"(controlWord));
#endif
}

// Looks the preferred family up among those installed, ignoring case, and falls back to the
// desktop's general font.
QString uiFontFamily()
{
    const QString preferred = QStringLiteral("Segoe UI");
    if (QFontDatabase::families().contains(preferred, Qt::CaseInsensitive))
        return preferred;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont uiFont(int pixelSize)
{
    QFont font(uiFontFamily());
    font.setPixelSize(pixelSize);
    return font;
}

// Escapes the address before it goes into the markup, so an "&" in it becomes "&amp;" and a quote
// cannot end the href early. The single arg() call fills both %1 places.
QString linkCaption(const char *address)
{
    const QString url = QString::fromUtf8(address).toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(url);
}

// A drop's local files, split by whether their names can be turned into text without loss.
struct Dropped
{
    QStringList paths;
    QStringList undecodable; // names that are not UTF-8, as Utf8Names shows them
    bool isEmpty() const { return paths.isEmpty() && undecodable.isEmpty(); }
};

// Gives an empty result for null data or for a drag without local files, which the drag handlers
// take as a refusal. URLs of other kinds are skipped, so a mixed drop keeps its local files.
Dropped droppedFiles(const QMimeData *mime)
{
    Dropped dropped;
    if (!mime)
        return dropped;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        // The URL carries the name's bytes, which toLocalFile() decodes.
        const QByteArray name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // Tests the raw bytes, because a decoded name may already have lost some. "%C3%A9" is
        // valid UTF-8 and goes to paths; a lone "%E9" is not and goes to undecodable, since its
        // decoded path would not name the file.
        if (Utf8Names::decodesExactly(name))
            dropped.paths.append(QDir::toNativeSeparators(url.toLocalFile()));
        else
            dropped.undecodable.append(Utf8Names::shown(name));
    }
    return dropped;
}

} // namespace

void OpenInShell(const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return;
    QDesktopServices::openUrl(url);
}

TFormTest::TFormTest(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::FormTest>())
{
    // Registers the icons explicitly, as resources linked from a static library may not register
    // themselves; this precedes setupUi so that icons the form refers to can load.
    Q_INIT_RESOURCE(icons);
    ui->setupUi(this);
    setUpControls();
    connectHandlers();
    FormCreate();
}

// Defined here, where Ui::FormTest is a complete type; the header only declares it, and its
// unique_ptr needs the full type to delete it.
TFormTest::~TFormTest() = default;

void TFormTest::setUpControls()
{
    // With CustomizeWindowHint only the listed parts appear, so there is no maximize button, in
    // keeping with the fixed size below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(1100, 575);
    setWindowIcon(QIcon(QStringLiteral(":/icons/folidex.png")));

    // The window's font passes down to its children, so the larger sizes are set on single widgets
    // afterwards.
    setFont(uiFont(11));
    ui->PageControl1->setFont(uiFont(13));
    ui->language_selector->setFont(uiFont(13));
    ui->label_app_name->setFont(uiFont(30));
    ui->StatusBar1->setFont(uiFont(12));
    // Tab headers of 100 x 40 that widen for a longer caption.
    ui->PageControl1->setStyleSheet(
        QStringLiteral("QTabBar::tab { min-width: 84px; height: 40px; padding: 0px 8px; }"));

    _statusPanel = new QLabel(ui->StatusBar1);
    ui->StatusBar1->addWidget(_statusPanel, 1);

    for (QTableWidget *grid : {ui->SplitStringGrid, ui->MergeStringGrid, ui->MixStringGrid}) {
        const int widths[] = {51, 399, 332, 73, 78};
        for (int column = 0; column < 5; ++column)
            grid->setColumnWidth(column, widths[column]);
        grid->horizontalHeader()->setFixedHeight(24);
        grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    auto *digitKeys = new DigitKeysOnly(this);
    const QList<QLineEdit *> edits = findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits) {
        // An edit without the property yields an invalid QVariant, which toBool() reads as false.
        // One filter object, owned by the window, serves every marked edit.
        if (edit->property("digitsOnly").toBool())
            edit->installEventFilter(digitKeys);
        if (edit->isReadOnly()) {
            QPalette palette = edit->palette();
            // Read-only edits take the window's background colour, so they don't look like fields
            // to type in.
            palette.setColor(QPalette::Base, palette.color(QPalette::Window));
            edit->setPalette(palette);
        }
    }

    ui->link_website->setText(linkCaption(FOLIDEX_WEBSITE_URL));
    ui->LinkLabel1->setText(linkCaption(FOLIDEX_SUPPORT_URL));

    // Files may be dropped anywhere on the window, also over edits and grids.
    const QList<QWidget *> children = findChildren<QWidget *>();
    for (QWidget *child : children) {
        // A child that accepts drops, as line edits do by default, would take the drop itself.
        // With all of them refusing, it reaches the window, which accepts drops from the end of
        // FormCreate on.
        child->setAcceptDrops(false);
        fitCaptionWidth(child);
    }

    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    // Centres the window in the area left free by panels. For an area of 1920 x 1080 at 0,0 the
    // centres are 959,539 and 549,287, so the window moves to 410,252.
    if (screen.isValid())
        move(screen.center() - rect().center());
}

void TFormTest::connectHandlers()
{
    auto onClick = [this](QAbstractButton *button, void (TFormTest::*handler)()) {
        _connectGuarded(button, &QAbstractButton::clicked, handler);
    };
    onClick(ui->settingsButton, &TFormTest::settingsButtonClick);
    onClick(ui->glyphLocked, &TFormTest::settingsButtonClick);
    onClick(ui->glyphUnlocked, &TFormTest::settingsButtonClick);
    onClick(ui->splitBtnAddFile, &TFormTest::splitBtnAddFileClick);
    onClick(ui->splitBtnRemoveFile, &TFormTest::splitBtnRemoveFileClick);
    onClick(ui->mergeBtnAddFile, &TFormTest::mergeBtnAddFileClick);
    onClick(ui->mergeBtnRemoveFile, &TFormTest::mergeBtnRemoveFileClick);
    onClick(ui->mergeBtnMoveUp, &TFormTest::mergeBtnMoveUpClick);
    onClick(ui->mergeBtnMoveDown, &TFormTest::mergeBtnMoveDownClick);
    onClick(ui->mixBtnAddFile, &TFormTest::mixBtnAddFileClick);
    onClick(ui->mixBtnRemoveFile, &TFormTest::mixBtnRemoveFileClick);

    auto onSelectCell = [this](QTableWidget *grid, void (TFormTest::*handler)(int, int)) {
        // The row is -1 when the grid loses its current cell, and no handler runs then. Handlers
        // take the column first and count rows from 1: grid row 0, column 2 arrives as (2, 1).
        connect(grid, &QTableWidget::currentCellChanged, this, [this, handler](int row, int column) {
            if (row >= 0)
                runGuarded(this, [&] { (this->*handler)(column, row + 1); });
        });
    };
    onSelectCell(ui->SplitStringGrid, &TFormTest::SplitStringGridSelectCell);
    onSelectCell(ui->MergeStringGrid, &TFormTest::MergeStringGridSelectCell);
    onSelectCell(ui->MixStringGrid, &TFormTest::MixStringGridSelectCell);

    connect(ui->link_website, &QLabel::linkActivated, this,
            [this](const QString &link) { runGuarded(this, [&] { link_websiteLinkClick(link); }); });
    connect(ui->LinkLabel1, &QLabel::linkActivated, this,
            [this](const QString &link) { runGuarded(this, [&] { LinkLabel1LinkClick(link); }); });
    // activated comes only from a choice by the user, so selecting an entry from code does not run
    // the handler.
    connect(ui->language_selector, &QComboBox::activated, this,
            [this] { runGuarded(this, [&] { language_selectorChange(); }); });
    _connectTabHandlers();
    _setUpKeyboard();
    _setUpPages();
}

void TFormTest::FormCreate()
{
    setFloatingPointControlWord();
    // A settings file that cannot be read is moved aside before anything is
    // read or written; the user hears of it once the window is up.
    QString storeProblem;
    try {
        storeProblem = RegistryAccess::setAsideUnreadableSettings();
    } catch (const std::exception &e) {
        // Caught here because the constructor runs outside runGuarded; the message is kept for
        // later and the start goes on.
        storeProblem = QString::fromUtf8(e.what());
    }
    if (!storeProblem.isEmpty())
        QTimer::singleShot(0, this, [this, storeProblem] { showErrorDisplay(this, storeProblem); });
    // This name and the three watermark names below are references into _protection, so the values
    // read here are what protectionSettings() hands out.
    _outputPdfPassword = RegistryAccess::readSettingText(QStringLiteral("outputPdfPassword"));
    setSettingsButtonLocked(!_outputPdfPassword.isEmpty());
    _watermarkPath = RegistryAccess::readSettingText(QStringLiteral("watermarkPath"));
    _watermarkX = RegistryAccess::readSettingText(QStringLiteral("watermarkX"));
    _watermarkY = RegistryAccess::readSettingText(QStringLiteral("watermarkY"));
    _initTranslations();
    // -1 stands for no selected row. Selections and counts are reset before the grids are
    // refreshed.
    _split_selected_row = _merge_selected_row = _mix_selected_row = -1;
    _split_files_count = _merge_files_count = _mix_files_count = 0;
    for (int list = 1; list <= 3; ++list)
        _refreshGrid(list);
    setAcceptDrops(true);
}

void TFormTest::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_shownOnce)
        return;
    // Show events can come again, for instance after hiding the window. The flag is set before
    // FormShow so that a show event arriving during it cannot start it twice.
    _shownOnce = true;
    runGuarded(this, [this] { FormShow(); });
}

void TFormTest::FormShow()
{
    _updateWindowTexts();
    ui->PageControl1->setCurrentWidget(ui->TabSplit);
    // The probe runs once the window has painted, so that a message it shows
    // stands over the window rather than before it.
    QTimer::singleShot(0, this, [this] {
        runGuarded(this, [this] {
            QString password;
            int pageCount = -1;
            // The password and page count are discarded; what matters is whether opening fails,
            // which runGuarded then reports.
            _openSourcePdf(AppPaths::dataFolder() + QStringLiteral("/testFile.pdf"), password, pageCount);
        });
    });
}

// Also returns an empty text while no languages object exists, so it may be called before
// _initTranslations.
QString TFormTest::_getTranslation(const QString &key) const
{
    return _app_languages ? _app_languages->getTranslation(key) : QString();
}

void TFormTest::setSettingsButtonLocked(bool locked)
{
    // The two glyph buttons serve as the store of both icons; the settings button borrows the one
    // that fits.
    ui->settingsButton->setIcon(locked ? ui->glyphLocked->icon() : ui->glyphUnlocked->icon());
}

void TFormTest::_updateButtonHints()
{
    const struct
    {
        QAbstractButton *button;
        const char *key;
    } hints[] = {
        {ui->splitBtnAddFile, "HintAddFile"},       {ui->mergeBtnAddFile, "HintAddFile"},
        {ui->mixBtnAddFile, "HintAddFile"},         {ui->splitBtnRemoveFile, "HintRemoveFile"},
        {ui->mergeBtnRemoveFile, "HintRemoveFile"}, {ui->mixBtnRemoveFile, "HintRemoveFile"},
        {ui->mergeBtnMoveUp, "HintMoveUp"},         {ui->mergeBtnMoveDown, "HintMoveDown"},
        {ui->settingsButton, "HintSettings"},
    };
    for (const auto &hint : hints) {
        // A key the language lacks gives an empty text, which clears the tooltip and name left by
        // the language before.
        const QString text = _getTranslation(QString::fromLatin1(hint.key));
        hint.button->setToolTip(text);
        hint.button->setAccessibleName(text);
    }
}

void TFormTest::settingsButtonClick()
{
    // The dialog is handed over after the window is built; until then a click does nothing.
    if (settingsForm)
        settingsForm->exec();
}

void TFormTest::link_websiteLinkClick(const QString &link)
{
    OpenInShell(link);
}

void TFormTest::LinkLabel1LinkClick(const QString &link)
{
    OpenInShell(link);
}

void TFormTest::dragEnterEvent(QDragEnterEvent *event)
{
    // Without acceptance here Qt sends no move or drop events. A drag holding only undecodable
    // names is accepted too, so that FormDropFiles gets to refuse them.
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TFormTest::dragMoveEvent(QDragMoveEvent *event)
{
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TFormTest::dropEvent(QDropEvent *event)
{
    // Copies the names out now, because the mime data belongs to the drag and may be gone when the
    // timer fires. The outer lambda therefore captures dropped by value, while the inner one runs
    // at once and can use references.
    const Dropped dropped = droppedFiles(event->mimeData());
    if (dropped.isEmpty())
        return;
    event->acceptProposedAction();
    // Handled once the drag has ended: the messages and password prompts of
    // the files must not hold the file manager's drag open.
    QTimer::singleShot(
        0, this, [this, dropped] { runGuarded(this, [&] { FormDropFiles(dropped.paths, dropped.undecodable); }); });
}
