// Reaching the window by keyboard and screen reader: Tab leaves the grids,
// the shortcuts of the lists and the runs, and a name of its own for every
// control, built from the captions the language file gave.
#include "app/window/Main.h"
#include "ui_Main.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>

#include <functional>

namespace {

// A link label is one stop like any other control: entered by Tab or
// Shift+Tab it selects its link at once (by itself it would first be entered
// with nothing selected), and Tab or Shift+Tab leave it, whichever link was
// selected before. Each of these labels holds one link.
class LinkStop : public QObject
{
public:
    LinkStop(QObject *parent, std::function<void(bool)> moveFocus)
        : QObject(parent)
        , m_moveFocus(std::move(moveFocus))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *label = qobject_cast<QLabel *>(watched);
        if (!label || m_selecting)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
                const QString text = label->text();
                label->setText(QString()); // forgets the link selected before
                label->setText(text);
                static_cast<QObject *>(label)->event(event);
                // The label's own Tab selects its first link.
                m_selecting = true;
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QCoreApplication::sendEvent(label, &key);
                m_selecting = false;
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
                && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
                m_moveFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> m_moveFocus;
    bool m_selecting = false;
};

// Runs action when one of keys is pressed within context's scope.
void onKeys(QWidget *context, Qt::ShortcutContext scope, const QList<QKeySequence> &keys,
            const std::function<void()> &action)
{
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, context);
        shortcut->setContext(scope);
        QObject::connect(shortcut, &QShortcut::activated, context, action);
    }
}

// A caption joined to the context it stands in, such as the document group a
// mix option belongs to.
QString within(const QString &context, const QString &caption)
{
    return context.isEmpty() ? caption : context + QStringLiteral(": ") + caption;
}

// The field after a label in a method row: the row's option followed by that
// label, as the row reads ("Every group of" ... "pages, starting with page").
QString rowText(const QAbstractButton *option, const QLabel *label)
{
    return option->text() + QLatin1Char(' ') + label->text();
}

} // namespace

int TFormTest::_activeListNumber() const
{
    const QWidget *tab = ui->PageControl1->currentWidget();
    return tab == ui->TabSplit ? 1 : tab == ui->TabMerge ? 2 : tab == ui->TabMix ? 3 : 0;
}

void TFormTest::_setUpKeyboard()
{
    // Tab moves on to the next control; the arrow keys move between cells.
    for (int list = 1; list <= 3; ++list)
        _grid(list)->setTabKeyNavigation(false);
    auto *linkStop = new LinkStop(this, [this](bool next) { focusNextPrevChild(next); });
    ui->link_website->installEventFilter(linkStop);
    ui->LinkLabel1->installEventFilter(linkStop);

    // The buttons' own click handlers run, so that a disabled button (the
    // split list holding its file) does nothing here either.
    const auto clickForList = [this](QAbstractButton *split, QAbstractButton *merge, QAbstractButton *mix) {
        return [this, split, merge, mix] {
            QAbstractButton *const buttons[] = {nullptr, split, merge, mix};
            if (QAbstractButton *button = buttons[_activeListNumber()])
                button->click();
        };
    };
    onKeys(this, Qt::WindowShortcut, {QKeySequence(Qt::CTRL | Qt::Key_O)},
           clickForList(ui->splitBtnAddFile, ui->mergeBtnAddFile, ui->mixBtnAddFile));
    onKeys(this, Qt::WindowShortcut, {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
           clickForList(ui->cmd_split_run, ui->cmd_merge, ui->cmd_mix_run));

    // Delete belongs to the edits everywhere else.
    const struct
    {
        QTableWidget *grid;
        QAbstractButton *remove;
    } removals[] = {
        {ui->SplitStringGrid, ui->splitBtnRemoveFile},
        {ui->MergeStringGrid, ui->mergeBtnRemoveFile},
        {ui->MixStringGrid, ui->mixBtnRemoveFile},
    };
    for (const auto &removal : removals) {
        onKeys(removal.grid, Qt::WidgetShortcut, {QKeySequence(Qt::Key_Delete)},
               [button = removal.remove] { button->click(); });
    }
    onKeys(ui->TabMerge, Qt::WidgetWithChildrenShortcut, {QKeySequence(Qt::ALT | Qt::Key_Up)},
           [this] { ui->mergeBtnMoveUp->click(); });
    onKeys(ui->TabMerge, Qt::WidgetWithChildrenShortcut, {QKeySequence(Qt::ALT | Qt::Key_Down)},
           [this] { ui->mergeBtnMoveDown->click(); });

    // For the whole window, whichever control has the focus, a grid included.
    const auto nextTab = [this](int by) {
        return [this, by] {
            QTabWidget *tabs = ui->PageControl1;
            tabs->setCurrentIndex((tabs->currentIndex() + by + tabs->count()) % tabs->count());
        };
    };
    onKeys(this, Qt::WindowShortcut, {QKeySequence(Qt::CTRL | Qt::Key_Tab)}, nextTab(+1));
    onKeys(this, Qt::WindowShortcut,
           {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)},
           nextTab(-1));
}

void TFormTest::_updateAccessibleNames()
{
    const QTabWidget *tabs = ui->PageControl1;
    ui->SplitStringGrid->setAccessibleName(tabs->tabText(tabs->indexOf(ui->TabSplit)));
    ui->MergeStringGrid->setAccessibleName(tabs->tabText(tabs->indexOf(ui->TabMerge)));
    ui->MixStringGrid->setAccessibleName(tabs->tabText(tabs->indexOf(ui->TabMix)));
    ui->ProgressBarSplit->setAccessibleName(tabs->tabText(tabs->indexOf(ui->TabSplit)));
    ui->ProgressBarMix->setAccessibleName(tabs->tabText(tabs->indexOf(ui->TabMix)));

    // Without a name of its own, a field is read by the title of its group.
    ui->split_method1_input1->setAccessibleName(ui->r_split_method1->text());
    ui->split_method3_input1->setAccessibleName(ui->r_split_method3->text());
    ui->split_method3_input2->setAccessibleName(rowText(ui->r_split_method3, ui->Label14));
    ui->split_method4_input1->setAccessibleName(ui->r_split_method4->text());
    ui->split_method4_input2->setAccessibleName(rowText(ui->r_split_method4, ui->Label15));
    ui->split_method2_input1->setAccessibleName(ui->r_split_method2->text());
    ui->split_base_filename->setAccessibleName(ui->lbl_split_basefilename->text());
    ui->split_destination_folder->setAccessibleName(ui->lbl_split_dest->text());
    ui->merge_destination_filename->setAccessibleName(ui->lbl_mfile->text());
    ui->mix_base_filename->setAccessibleName(ui->lbl_mix_basefilename->text());
    ui->mix_destination_folder->setAccessibleName(ui->lbl_mix_dest->text());

    // The two documents' options read alike: each is named with its group.
    const struct
    {
        QGroupBox *document;
        QRadioButton *group;
        QLineEdit *groupCount;
        QLabel *groupLabel;
        QLineEdit *groupStart;
        QRadioButton *each;
        QLineEdit *eachCount;
        QLabel *eachLabel;
        QLineEdit *eachStart;
    } documents[] = {
        {ui->frm_mix_meth_doc1, ui->r_mix1_method1, ui->mix_doc1_method1_input1, ui->r_mix1_method1_lbl2,
         ui->mix_doc1_method1_input2, ui->r_mix1_method2, ui->mix_doc1_method2_input1, ui->r_mix1_method2_lbl2,
         ui->mix_doc1_method2_input2},
        {ui->frm_mix_meth_doc2, ui->r_mix2_method1, ui->mix_doc2_method1_input1, ui->r_mix2_method1_lbl2,
         ui->mix_doc2_method1_input2, ui->r_mix2_method2, ui->mix_doc2_method2_input1, ui->r_mix2_method2_lbl2,
         ui->mix_doc2_method2_input2},
    };
    for (const auto &d : documents) {
        const QString title = d.document->title();
        d.group->setAccessibleName(within(title, d.group->text()));
        d.groupCount->setAccessibleName(within(title, d.group->text()));
        d.groupStart->setAccessibleName(within(title, rowText(d.group, d.groupLabel)));
        d.each->setAccessibleName(within(title, d.each->text()));
        d.eachCount->setAccessibleName(within(title, d.each->text()));
        d.eachStart->setAccessibleName(within(title, rowText(d.each, d.eachLabel)));
    }

    ui->link_website->setAccessibleName(ui->ab_lb4a->text());
    ui->LinkLabel1->setAccessibleName(ui->ab_lb5a->text());
    const QString language = _getTranslation(QStringLiteral("HintLanguage"));
    ui->language_selector->setAccessibleName(language.isEmpty() ? QStringLiteral("Language") : language);
}
