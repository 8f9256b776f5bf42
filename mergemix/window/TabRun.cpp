// The runs of the Split, Merge and Mix tabs: the wiring of their controls,
// and the job working on a thread of its own while the window stays on
// screen and paints, but takes no input.
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/window/Dialogs.h"
#include "app/window/ErrorDisplay.h"
#include "engine/Threads.h"
#include "mergemix/JobCallbacks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// While it exists, the user's input to one window and its controls is
// swallowed, but for the stop control and the Escape key, which asks for a
// stop (onStop). Other windows, such as a message box standing over it,
// still take theirs.
class InputBlocker : public QObject
{
public:
    InputBlocker(QWidget *window, QWidget *stopControl, std::function<void()> onStop)
        : m_window(window)
        , m_stopControl(stopControl)
        , m_onStop(std::move(onStop))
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
        const bool toWindow = watched->isWidgetType() ? static_cast<QWidget *>(watched)->window() == m_window
                                                      : watched == m_window->windowHandle();
        if (!toWindow)
            return false;
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                if (!key->isAutoRepeat())
                    m_onStop();
                return true;
            }
        }
        return !reachesStopControl(watched, event);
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

    // Whether event goes to the stop control: a click on it (seen at the
    // window by where it falls, then at the control), or a key it has the
    // focus for, Tab aside, which would take the focus where nothing answers.
    bool reachesStopControl(QObject *watched, QEvent *event) const
    {
        if (!m_stopControl || !m_stopControl->isVisible() || !m_stopControl->isEnabled())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            if (watched == m_stopControl)
                return true;
            if (watched != m_window->windowHandle())
                return false;
            const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
            return m_stopControl->rect().contains(m_stopControl->mapFrom(m_window, at));
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            const bool toStop =
                watched->isWidgetType() ? watched == m_stopControl : QApplication::focusWidget() == m_stopControl;
            return toStop && key != Qt::Key_Tab && key != Qt::Key_Backtab;
        }
        default:
            return false;
        }
    }

    QWidget *m_window;
    QWidget *m_stopControl;
    std::function<void()> m_onStop;
};

} // namespace

// Lets go of documents on a thread of its own, so that a stopped run is over
// without waiting for its sources to be taken apart. Those still queued when
// it goes are let go before it has gone.
class DocumentReleaser
{
public:
    DocumentReleaser()
    {
        m_thread.start(1, [this] { work(); });
    }
    ~DocumentReleaser()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    DocumentReleaser(const DocumentReleaser &) = delete;
    DocumentReleaser &operator=(const DocumentReleaser &) = delete;

    // Without its thread, the caller lets go of document itself.
    void release(const PdfSharp::PdfDocumentPtr &document)
    {
        if (m_thread.size() == 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(document);
        }
        m_changed.notify_all();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            PdfSharp::PdfDocumentPtr document = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            document.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<PdfSharp::PdfDocumentPtr> m_queue;
    bool m_ending = false;
    PdfSharp::ThreadGroup m_thread;
};

namespace {

// What the job tells, carried over to the user-interface thread. Progress is
// posted without waiting; a notice is shown while the job waits, since the
// user must have read it before the run goes on. The damage of the sources
// goes into damage, which the window reads once the job has ended; notes on
// sound files' fields are no damage and are not shown. Everything is posted
// to context, so that whatever is still queued when the run ends is dropped
// with it.
class WindowCallbacks : public Jobs::JobCallbacks
{
public:
    WindowCallbacks(QObject *context, QWidget *window, QProgressBar *progressBar, Jobs::DamageLog &damage,
                    DocumentReleaser &releaser)
        : m_context(context)
        , m_window(window)
        , m_progressBar(progressBar)
        , m_damage(damage)
        , m_releaser(releaser)
    {
    }

    // Once a stop was asked for, what the job lets go of goes elsewhere.
    void retire(const PdfSharp::PdfDocumentPtr &document) override
    {
        if (stopRequested())
            m_releaser.release(document);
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

    void sourceWarnings(const QString &path, const QStringList &warnings) override { m_damage.add(path, warnings); }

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
    Jobs::DamageLog &m_damage; // touched by the job's thread only while it runs
    DocumentReleaser &m_releaser;
    int m_lastPercent = -1; // touched by the job's thread only
    std::atomic<bool> m_abandoned = false;
};

// The damage box's text: the introduction, then each source by its file
// name (by its whole path where two share a name) with its first lines.
QString damageText(const Jobs::DamageLog &damage, const QString &introduction, const QString &moreLines)
{
    QStringList names;
    for (const Jobs::DamageLog::Source &source : damage.sources())
        names.append(QFileInfo(source.path).fileName());
    QString text = introduction;
    for (qsizetype i = 0; i < damage.sources().size(); ++i) {
        const Jobs::DamageLog::Source &source = damage.sources().at(i);
        const bool shared = names.count(names.at(i)) > 1 || names.at(i).isEmpty();
        text +=
            QStringLiteral("\n\n") + (shared ? QDir::toNativeSeparators(source.path) : names.at(i)) + QLatin1Char(':');
        const QStringList &lines = source.lines;
        const qsizetype shown = std::min<qsizetype>(lines.size(), Jobs::MaxWarningsShown);
        for (qsizetype k = 0; k < shown; ++k)
            text += QStringLiteral("\n\u2022 ") + lines.at(k);
        if (lines.size() > shown) {
            QString more = moreLines;
            text +=
                QStringLiteral("\n\u2022 ") + more.replace(QLatin1String("%1"), QString::number(lines.size() - shown));
        }
    }
    return text;
}

} // namespace

void TFormTest::_showRunDamage()
{
    if (_runDamage.isEmpty())
        return;
    const QString text = damageText(_runDamage, _getTranslation(QStringLiteral("MsgRunWarnings")),
                                    _getTranslation(QStringLiteral("MsgRunWarningsMore")));
    _runDamage.clear();
    Dialogs::warning(this, text);
}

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

    // Each run button has a stop control in its place, shown instead of it
    // while its run goes; the language files caption them by their names.
    const struct
    {
        QPushButton *run;
        const char *name;
    } stops[] = {
        {ui->cmd_split_run, "cmd_split_stop"}, {ui->cmd_merge, "cmd_merge_stop"}, {ui->cmd_mix_run, "cmd_mix_stop"}};
    for (int list = 1; list <= 3; ++list) {
        QPushButton *run = stops[list - 1].run;
        auto *stop = new QPushButton(QStringLiteral("Stop"), run->parentWidget());
        stop->setObjectName(QString::fromLatin1(stops[list - 1].name));
        stop->setGeometry(run->geometry());
        stop->setFont(run->font());
        stop->hide();
        connect(stop, &QAbstractButton::clicked, this, &TFormTest::_requestStop);
        _stopButtons[list - 1] = stop;
    }

    // The damage a run met is told once, before its closing message (the
    // tabs show it then) or its failure; a stopped run ends quietly but for
    // that. A close asked for and agreed to during a run is carried out
    // once the run is over, without the box.
    auto onRunClick = [this](QAbstractButton *button, void (TFormTest::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] {
            _closeAfterRun = false;
            _runDamage.clear();
            runGuarded(this, [&] {
                try {
                    (this->*handler)();
                } catch (const std::exception &e) {
                    if (!_closeAfterRun)
                        _showRunDamage();
                    if (!Jobs::isStopped(e))
                        throw;
                }
            });
            if (!_closeAfterRun)
                _showRunDamage();
            _runDamage.clear();
            _closeIfAskedDuringRun();
        });
    };
    onRunClick(ui->cmd_split_run, &TFormTest::cmd_split_runClick);
    onRunClick(ui->cmd_merge, &TFormTest::cmd_mergeClick);
    onRunClick(ui->cmd_mix_run, &TFormTest::cmd_mix_runClick);
}

void TFormTest::_requestStop()
{
    if (!_runCallbacks)
        return;
    _runCallbacks->requestStop();
    // The stop is on its way: nothing more to press.
    for (QPushButton *stop : _stopButtons)
        stop->setEnabled(false);
}

void TFormTest::_runJob(int listNumber, const std::function<void(Jobs::JobCallbacks &)> &job)
{
    QProgressBar *progressBar = listNumber == 1 ? ui->ProgressBarSplit : listNumber == 3 ? ui->ProgressBarMix : nullptr;
    QPushButton *runButton = listNumber == 1 ? ui->cmd_split_run : listNumber == 3 ? ui->cmd_mix_run : ui->cmd_merge;
    QPushButton *stopButton = _stopButtons[listNumber - 1];
    QObject context;
    if (!_releaser)
        _releaser = std::make_shared<DocumentReleaser>();
    WindowCallbacks callbacks(&context, this, progressBar, _runDamage, *_releaser);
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

    const InputBlocker blocker(this, stopButton, [this] { _requestStop(); });
    setCursor(Qt::BusyCursor);
    _runActive = true;
    _runCallbacks = &callbacks;
    if (progressBar) {
        progressBar->setValue(0);
        progressBar->show();
    }
    const bool runHadFocus = runButton->hasFocus();
    stopButton->setEnabled(true);
    stopButton->show();
    runButton->hide();
    stopButton->setFocus();
    // The bar and the stop control are hidden again however the run ends.
    const auto ended = qScopeGuard([&] {
        _runActive = false;
        _runCallbacks = nullptr;
        unsetCursor();
        if (progressBar) {
            progressBar->hide();
            progressBar->setValue(0);
        }
        runButton->show();
        stopButton->hide();
        if (runHadFocus)
            runButton->setFocus();
    });
    thread->start();
    loop.exec();
    // The loop also ends when the application is quitting: the job is
    // stopped and waited for, without its notices.
    if (!thread->isFinished()) {
        callbacks.requestStop();
        callbacks.abandon();
    }
    thread->wait();
    if (failure)
        std::rethrow_exception(failure);
}

void TFormTest::closeEvent(QCloseEvent *event)
{
    if (!_runActive) {
        QWidget::closeEvent(event);
        return;
    }
    // The window closes only once the run is over; the user decides whether
    // that is now, the run stopped, or not at all.
    event->ignore();
    if (_closeAfterRun || _askingToStop)
        return;
    _askingToStop = true;
    const bool stop = Dialogs::question(this, _getTranslation(QStringLiteral("MsgStopQuestion")));
    _askingToStop = false;
    if (!stop || !_runActive)
        return;
    _closeAfterRun = true;
    _requestStop();
}

void TFormTest::_closeIfAskedDuringRun()
{
    if (!_closeAfterRun)
        return;
    _closeAfterRun = false;
    close();
}
