#include "app/ExitCleanup.h"

#include "engine/PdfSharp.h"

#include <csignal>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ExitCleanup {

namespace {

#ifdef Q_OS_WIN
// Runs on a thread the system starts for the event. Ctrl+C, Ctrl+Break and
// the closing of the console end the process as Windows' own handler would,
// with the exit code of an interrupted console program.
BOOL WINAPI onControlEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    removeAll();
    TerminateProcess(GetCurrentProcess(), DWORD(STATUS_CONTROL_C_EXIT));
    return TRUE;
}
#else
void onSignal(int signal)
{
    removeAll();
    ::_exit(128 + signal);
}
#endif

void atExit()
{
    removeAll();
}

} // namespace

void removeAll() noexcept
{
    PdfSharp::removeEngineTemporaries();
}

void installHandlers()
{
#ifdef Q_OS_WIN
    // A console that ignores Ctrl+C (inherited from the parent) does not
    // deliver it to this handler either.
    SetConsoleCtrlHandler(onControlEvent, TRUE);
#else
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second signal while the first is handled waits; the process ends
    // before it is delivered.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start (nohup, a background job) stays so.
        struct sigaction before
        {
        };
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
#endif
    std::atexit(atExit);
}

} // namespace ExitCleanup
