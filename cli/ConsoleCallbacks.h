#pragma once

#include "mergemix/JobCallbacks.h"

#include <QString>
#include <QStringList>

namespace Cli {

// Prints each file written on standard output and notices on standard error,
// with a progress bar on standard error while it is a terminal. A damaged
// source's warnings go to standard error as "warning: FILE: TEXT", the first
// few of them; with strict they then stop the run. Notes on a sound file's
// form fields are printed alike but never stop it. Under --json all of it
// goes into the report instead (see printOut), without the bar.
class ConsoleCallbacks : public Jobs::JobCallbacks
{
public:
    explicit ConsoleCallbacks(bool strict = false);
    ~ConsoleCallbacks() override;
    ConsoleCallbacks(const ConsoleCallbacks &) = delete;
    ConsoleCallbacks &operator=(const ConsoleCallbacks &) = delete;

    void progress(int percent) override;
    void notice(const QString &message) override;
    void fileWritten(const QString &path, int pageCount) override;
    void sourceWarnings(const QString &path, const QStringList &warnings) override;
    void sourceNotes(const QString &path, const QStringList &notes) override;
    // Kept until the process ends, which follows the run.
    void retire(const PdfSharp::PdfDocumentPtr &document) override;
    // A file info counted, as named on the command line (the plain list
    // shows it so, the JSON document by its absolute path).
    void fileCounted(const QString &file, int pageCount);

private:
    void printWarnings(const QString &path, const QStringList &lines, bool damage);
    void clearBar();
    void drawBar();
    bool m_strict;
    bool m_terminal;
    bool m_barShown = false;
    int m_percent = -1;
};

} // namespace Cli
