// What a command prints, plainly or gathered into the JSON document of
// --json.
#include "cli/Report.h"

#include "cli/Sources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#include <io.h>
#endif

namespace Cli {

#ifdef Q_OS_WIN
// A console takes the text as it is; pipes and files get UTF-8, whatever the
// code page, so that every file name comes through.
void writeText(FILE *stream, const QString &text)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        DWORD written = 0;
        WriteConsoleW(handle, text.utf16(), DWORD(text.size()), &written, nullptr);
        return;
    }
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}
#else
void writeText(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
#endif

namespace {

// What a command told under --json, until finishReport prints it. Only the
// thread that runs the command adds to it (the jobs call their callbacks on
// it, and the sources opened on threads are told of in order afterwards).
struct Report
{
    bool json = false;
    QJsonArray files;
    QJsonArray written;
    QJsonArray warnings;
    QJsonArray notices;
    QJsonArray errors;
    QJsonArray text;
};

Report &report()
{
    static Report gathered;
    return gathered;
}

QJsonObject fileEntry(const QString &path, int pageCount)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("pages"), pageCount}};
}

} // namespace

void printErrLine(const QString &line)
{
    writeText(stderr, line + QLatin1Char('\n'));
}

void reportNotice(const QString &message)
{
    report().notices.append(QJsonObject{{QStringLiteral("message"), message}});
}

void reportWritten(const QString &path, int pageCount)
{
    // As a script reads it, whatever folder the command line named.
    report().written.append(fileEntry(absolutePath(path), pageCount));
}

void reportCounted(const QString &file, int pageCount)
{
    report().files.append(fileEntry(absolutePath(file), pageCount));
}

void reportWarning(const QString &path, const QString &message, bool damage)
{
    report().warnings.append(
        QJsonObject{{QStringLiteral("path"), absolutePath(path)},
                    {QStringLiteral("message"), message},
                    {QStringLiteral("kind"), damage ? QStringLiteral("damage") : QStringLiteral("note")}});
}

void printOut(const QString &line)
{
    if (report().json) {
        for (const QString &part : line.split(QLatin1Char('\n')))
            report().text.append(part);
        return;
    }
    writeText(stdout, line + QLatin1Char('\n'));
}

void printErr(const QString &line, const QString &about)
{
    if (report().json) {
        QJsonObject error{{QStringLiteral("message"), line}};
        if (!about.isEmpty())
            error.insert(QStringLiteral("path"), absolutePath(about));
        report().errors.append(error);
        return;
    }
    printErrLine(line);
}

void setJsonReport(bool json)
{
    report().json = json;
}

bool jsonReport()
{
    return report().json;
}

int finishReport(const QString &command, int exitCode)
{
    const Report &gathered = report();
    if (!gathered.json)
        return exitCode;
    const QJsonObject document{
        {QStringLiteral("command"), command},
        {QStringLiteral("exitCode"), exitCode},
        {QStringLiteral("files"), gathered.files},
        {QStringLiteral("written"), gathered.written},
        {QStringLiteral("warnings"), gathered.warnings},
        {QStringLiteral("notices"), gathered.notices},
        {QStringLiteral("errors"), gathered.errors},
        {QStringLiteral("text"), gathered.text},
    };
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
#ifdef Q_OS_WIN
    writeText(stdout, QString::fromUtf8(bytes));
#else
    // JSON is UTF-8, whatever the locale.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
#endif
    return exitCode;
}

} // namespace Cli
