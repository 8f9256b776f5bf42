#pragma once

// What must not outlive a process ended by a signal: the temporary files of
// the saves under way, which the engine module keeps (see
// PdfSharpModule::removeTemporaries).
namespace ExitCleanup {

// Removes the temporary files of the engine's saves under way.
// Async-signal-safe.
void removeAll() noexcept;

// Makes SIGINT, SIGTERM and SIGHUP (those not ignored from the start) call
// removeAll() and end the process with exit code 128 + the signal's number; a
// normal exit calls removeAll() too. On Windows the console's Ctrl+C,
// Ctrl+Break and close events do so instead, ending the process with
// STATUS_CONTROL_C_EXIT. For the program's main(), once.
void installHandlers();

} // namespace ExitCleanup
