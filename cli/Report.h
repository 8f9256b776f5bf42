#pragma once

#include <QString>

#include <cstdio>

namespace Cli {

// Where a command's text goes. Plainly, as it comes: printOut on standard
// output, printErr (an error; about is the file it concerns, when there is
// one) on standard error. Under --json (setJsonReport) both, and what the
// ConsoleCallbacks are told, are gathered instead, and finishReport prints
// them as one JSON document on standard output; standard error is left to
// prompts. The document:
//   {"command": NAME, "exitCode": N,
//    "files":    [{"path": P, "pages": N}...],   what info counted
//    "written":  [{"path": P, "pages": N}...],   the outputs, in order
//    "warnings": [{"path": P, "message": T, "kind": "damage" | "note"}...],
//    "notices":  [{"message": T}...],
//    "errors":   [{"message": T, "path": P (when there is one)}...],
//    "text":     [T...]}                          any other printOut line
// Every key is always there. Paths are absolute; every warning is listed.
void printOut(const QString &line);
void printErr(const QString &line, const QString &about = {});
void setJsonReport(bool json);
bool jsonReport();
// Prints the JSON document of the command run (under --json) and returns
// exitCode, which the document also holds.
int finishReport(const QString &command, int exitCode);

// Writes text to stream: on a Windows console as the console takes it,
// elsewhere as UTF-8 (Windows) or in the locale's encoding.
void writeText(FILE *stream, const QString &text);
// A line on standard error, whatever the report.
void printErrLine(const QString &line);

// What the console callbacks tell under --json, into the document.
void reportNotice(const QString &message);
void reportWritten(const QString &path, int pageCount);
void reportCounted(const QString &file, int pageCount);
void reportWarning(const QString &path, const QString &message, bool damage);

} // namespace Cli
