/*
 * Turns what a job tells into lines for a person or, under --json, into entries of the report. The
 * bar is drawn without a line end and may share its terminal with the text, so notices, warnings
 * and written paths first erase it and then draw it again from m_percent. That field stays -1
 * until a percentage has been drawn, which keeps the redraw from happening where there is no bar.
 */
#include "cli/ConsoleCallbacks.h"

#include "cli/Report.h"
#include "mergemix/Warnings.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace Cli {

// The report mode is read once here to decide on the bar, so setJsonReport must be called before
// this object is made.
ConsoleCallbacks::ConsoleCallbacks(bool strict)
    : m_strict(strict)
#ifdef Q_OS_UNIX
    , m_terminal(!jsonReport() && isatty(STDERR_FILENO) != 0)
#else
    , m_terminal(false)
#endif
{
}

ConsoleCallbacks::~ConsoleCallbacks()
{
    clearBar();
}

void ConsoleCallbacks::retire(const PdfSharp::PdfDocumentPtr &document)
{
    // Never destroyed, on purpose: the process ends with these still in it.
    static auto *const kept = new std::vector<PdfSharp::PdfDocumentPtr>;
    kept->push_back(document);
}

void ConsoleCallbacks::progress(int percent)
{
    if (!m_terminal || percent == m_percent)
        return;
    m_percent = percent;
    drawBar();
}

void ConsoleCallbacks::notice(const QString &message)
{
    if (jsonReport()) {
        reportNotice(message);
        return;
    }
    clearBar();
    printErrLine(message);
    if (m_percent >= 0)
        drawBar();
}

void ConsoleCallbacks::fileWritten(const QString &path, int pageCount)
{
    if (jsonReport()) {
        reportWritten(path, pageCount);
        return;
    }
    clearBar();
    printOut(path);
    if (m_percent >= 0)
        drawBar();
}

void ConsoleCallbacks::fileCounted(const QString &file, int pageCount)
{
    if (jsonReport())
        reportCounted(file, pageCount);
    else
        printOut(QString::number(pageCount) + QLatin1Char('\t') + file);
}

void ConsoleCallbacks::sourceWarnings(const QString &path, const QStringList &warnings)
{
    // Printed before the throw, so that the reasons are seen ahead of the stop. The exception's
    // text is UTF-8, which is how runCommand in main.cpp decodes what().
    printWarnings(path, warnings, true);
    if (m_strict)
        throw std::runtime_error(QStringLiteral("%1 is damaged: stopped by --strict").arg(path).toStdString());
}

void ConsoleCallbacks::sourceNotes(const QString &path, const QStringList &notes)
{
    printWarnings(path, notes, false);
}

void ConsoleCallbacks::printWarnings(const QString &path, const QStringList &lines, bool damage)
{
    if (jsonReport()) {
        // A script is given every line, not the first few.
        for (const QString &line : lines)
            reportWarning(path, line, damage);
        return;
    }
    clearBar();
    for (const QString &line : Jobs::shownWarnings(lines))
        printErrLine(QStringLiteral("warning: %1: %2").arg(path, line));
    if (m_percent >= 0)
        drawBar();
}

void ConsoleCallbacks::clearBar()
{
    if (!m_barShown)
        return;
    // Back to the first column, then erase to the end of the line; a shorter text would otherwise
    // leave the bar's tail behind it.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_barShown = false;
}

void ConsoleCallbacks::drawBar()
{
    if (!m_terminal)
        return;
    constexpr int width = 40;
    // Integer division rounds down: 50 gives 20 of the 40 marks and 99 gives 39, so the bar is
    // full only at 100.
    const int filled = m_percent * width / 100;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(width - filled, '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.constData(), m_percent);
    std::fflush(stderr);
    m_barShown = true;
}

} // namespace Cli
