#pragma once

#include <QSet>

// The threads of the test process, to tell those a piece of code started and
// left running.
namespace ProcessThreads {

// The system's ids of the threads this process runs at the moment.
QSet<quint64> running();

// Waits up to timeoutMs for every thread not in before to end; the ids of
// those still running then.
QSet<quint64> startedSince(const QSet<quint64> &before, int timeoutMs = 5000);

} // namespace ProcessThreads
