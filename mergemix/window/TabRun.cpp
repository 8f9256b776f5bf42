// The runs of the Split, Merge and Mix tabs: the wiring of their controls,
// and the job working on a thread of its own while the window stays on
// screen and paints, but takes no input.
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/window/Dialogs.h"
#include "app/window/ErrorDisplay.h"
#include "mergemix/JobCallbacks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace {

// While it exists, the user's input to one window and its controls is
// swallowed. Other windows, such as a message box standing over it, still
// take theirs.
class InputBlocker : public QObject
{
public:
    explicit InputBlocker(QWidget *window)
        : m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isUserInput(event->type()))
            return false;
        // Input from the window system reaches the window's QWindow first,
        // where a press would already move the focus; input sent to a
        // control directly is caught at the control.
        if (watched->isWidgetType())
            return static_cast<QWidget *>(watched)->window() == m_window;
        return watched == m_window->windowHandle();
    }

private:
    static bool isUserInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

    QWidget *m_window;
};

// What the job tells, carried over to the user-interface thread. Progress is
// posted without waiting; a notice or a damaged source's warnings are shown
// while the job waits, since the user must have read them before the run
// goes on. Everything is posted to context, so that whatever is still queued
// when the run ends is dropped with it.
class WindowCallbacks : public Jobs::JobCallbacks
{
public:
    WindowCallbacks(QObject *context, QWidget *window, QProgressBar *progressBar)
        : m_context(context)
        , m_window(window)
        , m_progressBar(progressBar)
    {
    }

    void progress(int percent) override
    {
        if (!m_progressBar || percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        QMetaObject::invokeMethod(
            m_context, [bar = m_progressBar, percent] { bar->setValue(percent); }, Qt::QueuedConnection);
    }

    void notice(const QString &message) override
    {
        showAndWait([window = m_window, message] { Dialogs::information(window, message); });
    }

    // One error box per report, listing the first few warnings.
    void sourceWarnings(const QString &path, const QStringList &warnings) override
    {
        const QString text =
            QStringLiteral("%1 is damaged:\n%2")
                .arg(QDir::toNativeSeparators(path), Jobs::shownWarnings(warnings).join(QLatin1Char('\n')));
        showAndWait([window = m_window, text] { showErrorDisplay(window, text); });
    }

    void abandon() { m_abandoned = true; }

private:
    // Shows a box on the user-interface thread and waits until it is closed.
    void showAndWait(const std::function<void()> &show)
    {
        auto shown = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            m_context,
            [show, shown] {
                show();
                shown->release();
            },
            Qt::QueuedConnection);
        // Once the window has stopped waiting for the run (the application is
        // ending), the box may never be shown: the job goes on without it.
        while (!shown->tryAcquire(1, 100)) {
            if (m_abandoned)
                return;
        }
    }

    QObject *m_context;
    QWidget *m_window;
    QProgressBar *m_progressBar;
    int m_lastPercent = -1; // touched by the job's thread only
    std::atomic<bool> m_abandoned = false;
};

} // namespace

void TFormTest::_connectTabHandlers()
{
    auto onChange = [this](QLineEdit *edit, void (TFormTest::*handler)()) {
        _connectGuarded(edit, &QLineEdit::textChanged, handler);
    };
    onChange(ui->split_method1_input1, &TFormTest::split_method1_input1Change);
    onChange(ui->split_method3_input1, &TFormTest::split_method3_input1Change);
    onChange(ui->split_method3_input2, &TFormTest::split_method3_input2Change);
    onChange(ui->split_method4_input1, &TFormTest::split_method4_input1Change);
    onChange(ui->split_method4_input2, &TFormTest::split_method4_input2Change);
    onChange(ui->split_method2_input1, &TFormTest::split_method2_input1Change);

    auto onClick = [this](QAbstractButton *button, void (TFormTest::*handler)()) {
        _connectGuarded(button, &QAbstractButton::clicked, handler);
    };
    onClick(ui->cmd_split_dest, &TFormTest::cmd_split_destClick);
    onClick(ui->cmd_merge_dest, &TFormTest::cmd_merge_destClick);
    onClick(ui->cmd_mix_dest, &TFormTest::cmd_mix_destClick);

    // A close asked for during a run is carried out once the run, with its
    // closing message or its error display, is over.
    auto onRunClick = [this](QAbstractButton *button, void (TFormTest::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] {
            _closeAfterRun = false;
            runGuarded(this, [&] { (this->*handler)(); });
            _closeIfAskedDuringRun();
        });
    };
    onRunClick(ui->cmd_split_run, &TFormTest::cmd_split_runClick);
    onRunClick(ui->cmd_merge, &TFormTest::cmd_mergeClick);
    onRunClick(ui->cmd_mix_run, &TFormTest::cmd_mix_runClick);
}

void TFormTest::_runJob(QProgressBar *progressBar, const std::function<void(Jobs::JobCallbacks &)> &job)
{
    QObject context;
    WindowCallbacks callbacks(&context, this, progressBar);
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            job(callbacks);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);

    const InputBlocker blocker(this);
    setCursor(Qt::BusyCursor);
    _runActive = true;
    if (progressBar) {
        progressBar->setValue(0);
        progressBar->show();
    }
    // The bar is hidden again however the run ends.
    const auto ended = qScopeGuard([this, progressBar] {
        _runActive = false;
        unsetCursor();
        if (progressBar) {
            progressBar->hide();
            progressBar->setValue(0);
        }
    });
    thread->start();
    loop.exec();
    // The loop also ends when the application is quitting. The job cannot be
    // stopped half-way, so it is waited for, without its notices.
    if (!thread->isFinished())
        callbacks.abandon();
    thread->wait();
    if (failure)
        std::rethrow_exception(failure);
}

void TFormTest::closeEvent(QCloseEvent *event)
{
    if (_runActive) {
        _closeAfterRun = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TFormTest::_closeIfAskedDuringRun()
{
    if (!_closeAfterRun)
        return;
    _closeAfterRun = false;
    close();
}
