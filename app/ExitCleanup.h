#pragma once

#include <QString>

// Files that must not outlive a process ended by a signal: the temporary
// outputs of the jobs, and through the engine module the temporary files of
// its saves.
namespace ExitCleanup {

// Holds path while it lives, for removeAll(); the file itself is never
// touched by the holder. Thread-safe, and may be made before the file exists.
class Held
{
public:
    Held() = default;
    explicit Held(const QString &path);
    ~Held();
    Held(Held &&other) noexcept;
    Held &operator=(Held &&other) noexcept;
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    int m_slot = -1;
};

// Removes every held file and the engine's temporaries. Async-signal-safe.
void removeAll() noexcept;

// Makes SIGINT, SIGTERM and SIGHUP (those not ignored from the start) call
// removeAll() and end the process with exit code 128 + the signal's number; a
// normal exit calls removeAll() too. On Windows the console's Ctrl+C,
// Ctrl+Break and close events do so instead, ending the process with
// STATUS_CONTROL_C_EXIT. For the program's main(), once.
void installHandlers();

} // namespace ExitCleanup
