#include "app/ExitCleanup.h"

#include "engine/CleanupTable.h"
#include "engine/PdfSharp.h"

#include <QFile>

#include <csignal>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace ExitCleanup {

namespace {

// A threaded split holds a few outputs a thread ahead of the one it names.
PdfSharp::CleanupTable<1024> held;

void onSignal(int signal)
{
    removeAll();
    ::_exit(128 + signal);
}

void atExit()
{
    removeAll();
}

} // namespace

Held::Held(const QString &path)
    : m_slot(held.add(QFile::encodeName(path).constData()))
{
}

Held::~Held()
{
    held.release(m_slot);
}

Held::Held(Held &&other) noexcept
    : m_slot(std::exchange(other.m_slot, -1))
{
}

Held &Held::operator=(Held &&other) noexcept
{
    if (this != &other) {
        held.release(m_slot);
        m_slot = std::exchange(other.m_slot, -1);
    }
    return *this;
}

void removeAll() noexcept
{
    // The engine's first: a save that completes meanwhile has renamed its
    // temporary to a name held here.
    PdfSharp::removeEngineTemporaries();
    held.removeAll();
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second signal while the first is handled waits; the process ends
    // before it is delivered.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start (nohup, a background job) stays so.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    std::atexit(atExit);
}

} // namespace ExitCleanup
