// Source files on the command line: their passwords and their opening.
#include "cli/Sources.h"

#include "cli/Report.h"
#include "cli/Usage.h"
#include "engine/Threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <utility>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Cli {

QString firstLineOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

std::optional<QString> promptHidden(const QString &prompt)
{
#ifdef Q_OS_UNIX
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerm = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.push_back(char(c));
    if (haveTerm)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line);
#elif defined(Q_OS_WIN)
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved))
        return std::nullopt;
    writeText(stderr, prompt);
    SetConsoleMode(input, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::wstring line;
    wchar_t buffer[256];
    DWORD got = 0;
    while (line.find(L'\n') == std::wstring::npos && ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0)
        line.append(buffer, got);
    SetConsoleMode(input, saved);
    writeText(stderr, QStringLiteral("\n"));
    const std::size_t end = line.find_first_of(L"\r\n");
    QString typed = QString::fromStdWString(end == std::wstring::npos ? line : line.substr(0, end));
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    SecureZeroMemory(buffer, sizeof buffer);
    return typed;
#else
    Q_UNUSED(prompt);
    return std::nullopt;
#endif
}

SourcePasswords::SourcePasswords(QString passwordFile)
    : m_passwordFile(std::move(passwordFile))
{
}

void SourcePasswords::showMessage(const QString &message)
{
    // That a password is needed matters only when none can be had.
    if (message == QLatin1String(PdfSharp::PasswordRequiredMessage)) {
        m_pendingPasswordMessage = message;
        return;
    }
    printErr(message);
}

std::optional<QString> SourcePasswords::askPassword(const QString &path)
{
    const QString pending = std::exchange(m_pendingPasswordMessage, QString());
    if (!m_passwordFile.isEmpty()) {
        if (!m_filePassword)
            m_filePassword = firstLineOf(m_passwordFile);
        return m_filePassword;
    }
    std::optional<QString> typed = promptHidden(QStringLiteral("Password for %1: ").arg(path));
    if (!typed && !pending.isEmpty())
        printErr(QStringLiteral("%1: %2 (give it with --password-file)").arg(path, pending), path);
    return typed;
}

QString absolutePath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

namespace {

// A source opened without a password, or why it did not open.
struct FirstOpening
{
    PdfSharp::PdfDocumentPtr document;
    std::exception_ptr failure;
};

FirstOpening openWithoutPassword(const QString &absolute)
{
    try {
        return {PdfSharp::CoPdfReaderClass()->open(absolute, PdfSharp::OpenModeImport), nullptr};
    } catch (...) {
        return {nullptr, std::current_exception()};
    }
}

// The source of a first opening; a source that needs a password has it
// asked for and is opened again with it.
std::optional<Jobs::SourceFile> completeOpening(const QString &absolute, const FirstOpening &first,
                                                SourcePasswords &passwords)
{
    using namespace PdfSharp;
    if (first.document)
        return Jobs::SourceFile{absolute, QString(), first.document};
    try {
        std::rethrow_exception(first.failure);
    } catch (const EngineError &e) {
        if (e.kind() == ErrorKind::EngineMissing) {
            printErr(SourceOpener::engineMissingMessage());
            return std::nullopt;
        }
        if (e.kind() != ErrorKind::PasswordRequired) {
            printErr(SourceOpener::rewriteEngineError(e.message()), absolute);
            return std::nullopt;
        }
        passwords.showMessage(e.message());
    }
    const std::optional<QString> password = passwords.askPassword(absolute);
    if (!password || password->isEmpty())
        return std::nullopt;
    try {
        return Jobs::SourceFile{absolute, *password, CoPdfReaderClass()->open(absolute, *password, OpenModeImport)};
    } catch (const EngineError &e) {
        printErr(SourceOpener::rewriteEngineError(e.message()), absolute);
        return std::nullopt;
    }
}

} // namespace

std::optional<Jobs::SourceFile> openSource(const QString &path, SourcePasswords &passwords)
{
    // As the window's adding of a file, except that the page count is left to
    // the job: counting the pages of a large file takes as long as opening it
    // many times over. The job takes the opened document.
    const QString absolute = absolutePath(path);
    return completeOpening(absolute, openWithoutPassword(absolute), passwords);
}

std::optional<Jobs::SourceFile> openSourceAsGiven(const QString &path, SourcePasswords &passwords)
{
    return completeOpening(path, openWithoutPassword(path), passwords);
}

std::optional<QList<Jobs::SourceFile>> openSources(const QStringList &paths, SourcePasswords &passwords)
{
    // The first attempts run on threads; what follows (a password asked for,
    // a failure told) goes in the order of the list, as one by one.
    QStringList absolute;
    for (const QString &path : paths)
        absolute.append(absolutePath(path));
    std::vector<FirstOpening> first(size_t(absolute.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < absolute.size(); i = next++)
            first[size_t(i)] = openWithoutPassword(absolute[i]);
    };
    PdfSharp::runOnThreads(int(std::min<qsizetype>(PdfSharp::availableCores(), absolute.size())), work);

    QList<Jobs::SourceFile> sources;
    for (qsizetype i = 0; i < absolute.size(); ++i) {
        std::optional<Jobs::SourceFile> source = completeOpening(absolute[i], first[size_t(i)], passwords);
        if (!source)
            return std::nullopt;
        sources.append(std::move(*source));
    }
    return sources;
}

} // namespace Cli
