/*
 * Shared ground of the commands: options are taken from the command line, sources are opened with
 * their passwords, and results and messages are printed or gathered for JSON. Option reading
 * consumes the argument list: value() and flag() remove what they match, so positionals() comes
 * last and treats a remaining dash word as unknown. Output functions and callbacks look at one
 * shared report; under JSON they add to it and finishReport writes it as a single document, so
 * setJsonReport has to come before the first output. Sources open in two steps: a first try
 * without a password, which may run on a thread, then a completion on the calling thread that
 * prompts and tells failures.
 */
#include "cli/CliSupport.h"

#include "engine/PdfSharp.h"
#include "engine/Threads.h"
#include "mergemix/OutputNames.h"
#include "mergemix/Warnings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#include <io.h>
#endif

namespace Cli {

namespace {

#ifdef Q_OS_WIN
// A console takes the text as it is; pipes and files get UTF-8, whatever the
// code page, so that every file name comes through.
void writeText(FILE *stream, const QString &text)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds on a console handle alone, which is how a redirected stream is told
    // apart.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // WriteConsoleW goes past the stdio buffer, so text still waiting there has to leave first
        // to keep the order.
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

// What a command told under --json, until finishReport prints it. Only the
// thread that runs the command adds to it (the jobs call their callbacks on
// it, and the sources opened on threads are told of in order afterwards).
struct Report
{
    // Chooses between printing and gathering; read at each output, so a change midway would split
    // the output between the two.
    bool json = false;
    QJsonArray files;
    QJsonArray written;
    // Damage and notes share this list; the "kind" of an entry tells them apart.
    QJsonArray warnings;
    QJsonArray notices;
    QJsonArray errors;
    QJsonArray text;
};

// The one report of the process, created on first use and shared by the functions and callbacks
// here.
Report &report()
{
    static Report gathered;
    return gathered;
}

QJsonObject fileEntry(const QString &path, int pageCount)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("pages"), pageCount}};
}

void printErrLine(const QString &line)
{
    writeText(stderr, line + QLatin1Char('\n'));
}

} // namespace

void printOut(const QString &line)
{
    if (report().json) {
        // One array element per line: "1-3\n4-6" becomes two elements.
        for (const QString &part : line.split(QLatin1Char('\n')))
            report().text.append(part);
        return;
    }
    writeText(stdout, line + QLatin1Char('\n'));
}

// The path in about reaches JSON alone. In plain mode just the line is printed, so a caller who
// wants the file named there has to put it in the line.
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

// Hands exitCode back unchanged, so a caller can return the result directly. Without JSON there is
// nothing left to print, as each line went out when it was told.
int finishReport(const QString &command, int exitCode)
{
    const Report &gathered = report();
    if (!gathered.json)
        return exitCode;
    // QJsonObject keeps its keys sorted, so they are written in alphabetical order, not in this
    // one.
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

// The password files are read through this. An empty file gives an empty string, not an error;
// what that means is left to the caller.
QString firstLineOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    QByteArray line = file.readLine();
    // Only line ends are cut, so "abc \r\n" gives "abc " with its space, which may belong to the
    // password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Returns nullopt when standard input is no terminal, so that nobody can be asked; Enter alone
// gives an empty string instead. The prompt goes to stderr, which keeps it out of redirected
// output.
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
        // TCSAFLUSH also drops what was typed before echo went off, so stray keys do not become
        // part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.push_back(char(c));
    // The echo setting belongs to the terminal, not to the process, and would stay off after the
    // program ends.
    if (haveTerm)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter that ended the input was not echoed, so the line is ended here.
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
    // Line input makes ReadConsoleW wait for Enter; without echo the typed characters stay off the
    // screen.
    SetConsoleMode(input, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::wstring line;
    wchar_t buffer[256];
    DWORD got = 0;
    // A read brings at most 256 characters, so a longer line is put together from several, up to
    // the one with the newline.
    while (line.find(L'\n') == std::wstring::npos && ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0)
        line.append(buffer, got);
    SetConsoleMode(input, saved);
    writeText(stderr, QStringLiteral("\n"));
    const std::size_t end = line.find_first_of(L"\r\n");
    QString typed = QString::fromStdWString(end == std::wstring::npos ? line : line.substr(0, end));
    // Wipes the two working buffers once typed holds its own copy; SecureZeroMemory is not
    // optimized away as a plain memset could be.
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

// Holds back the message that a password is needed, for askPassword to use or drop; others are
// printed at once.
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
    // Taken and cleared in one step, so that a message about one source cannot turn up with the
    // next.
    const QString pending = std::exchange(m_pendingPasswordMessage, QString());
    if (!m_passwordFile.isEmpty()) {
        // Read when a source first needs it, then kept: all sources that ask get the same
        // password, and an unreadable file goes unnoticed when none asks.
        if (!m_filePassword)
            m_filePassword = firstLineOf(m_passwordFile);
        return m_filePassword;
    }
    std::optional<QString> typed = promptHidden(QStringLiteral("Password for %1: ").arg(path));
    // Nobody could be asked, so the message held back is told now, with the option that would
    // help.
    if (!typed && !pending.isEmpty())
        printErr(QStringLiteral("%1: %2 (give it with --password-file)").arg(path, pending), path);
    return typed;
}

Arguments::Arguments(QStringList args)
    : m_args(std::move(args))
{
}

// The short form takes its value from the next argument alone: "-o x" works, while "-o=x" stays in
// the list and is refused by positionals(). take() notices one spelling given twice; the check
// here notices the long and short forms given together.
std::optional<QString> Arguments::value(const QString &name, const QString &shortName)
{
    const QString option = QStringLiteral("--") + name;
    std::optional<QString> found = take(option, true);
    if (!shortName.isEmpty()) {
        std::optional<QString> viaShort = take(QLatin1Char('-') + shortName, false);
        if (found && viaShort)
            throw UsageError{QStringLiteral("%1 given more than once").arg(option)};
        if (viaShort)
            found = std::move(viaShort);
    }
    return found;
}

// Each pass removes one occurrence and the list is scanned again from the start, until a pass
// finds none. With "--dest a --dest b" the first pass keeps a, the second finds b and throws.
std::optional<QString> Arguments::take(const QString &option, bool allowJoined)
{
    std::optional<QString> found;
    while (true) {
        std::optional<QString> next;
        for (qsizetype i = 0; i < m_args.size() && !next; ++i) {
            // Whatever follows "--" is a file name even if it looks like an option; the marker
            // stays in the list for positionals().
            if (m_args[i] == QStringLiteral("--"))
                break;
            if (m_args[i] == option) {
                if (i + 1 >= m_args.size())
                    throw UsageError{QStringLiteral("%1 needs a value").arg(option)};
                // The next argument is the value whatever it looks like, a leading dash included.
                next = m_args[i + 1];
                m_args.remove(i, 2);
            } else if (allowJoined && m_args[i].startsWith(option + QLatin1Char('='))) {
                // "--base=ab" gives "ab", and "--base=" gives an empty value, which is not the
                // same as an absent option.
                next = m_args[i].mid(option.size() + 1);
                m_args.remove(i);
            }
        }
        if (!next)
            return found;
        if (found)
            throw UsageError{QStringLiteral("%1 given more than once").arg(option)};
        found = std::move(next);
    }
}

// Unlike value(), accepts repeats: all copies are removed and count as one.
bool Arguments::flag(const QString &name)
{
    return m_args.removeAll(QStringLiteral("--") + name) > 0;
}

// Call it after the options have been taken, since one still in the list would be refused as
// unknown. The first "--" is dropped and what follows is kept as it is. A lone "-" counts as a
// positional.
QStringList Arguments::positionals()
{
    QStringList rest;
    bool onlyPositionals = false;
    for (const QString &a : std::as_const(m_args)) {
        if (!onlyPositionals && a == QStringLiteral("--")) {
            onlyPositionals = true;
        } else if (!onlyPositionals && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            throw UsageError{QStringLiteral("unknown option %1").arg(a)};
        } else {
            rest.append(a);
        }
    }
    return rest;
}

ProtectionSettings protectionOptions(Arguments &arguments)
{
    ProtectionSettings protection;
    if (const auto file = arguments.value(QStringLiteral("output-password-file"))) {
        // Read while the options are parsed, so a missing or unusable password file stops the
        // command before it opens a source.
        protection.outputPdfPassword = firstLineOf(*file);
        if (protection.outputPdfPassword.isEmpty())
            throw UsageError{QStringLiteral("the first line of %1 is empty: no output password to apply").arg(*file)};
        if (const QString problem = outputPasswordProblem(protection.outputPdfPassword); !problem.isEmpty())
            throw UsageError{QStringLiteral("%1: %2").arg(*file, problem)};
    }
    const auto watermark = arguments.value(QStringLiteral("watermark"));
    const auto position = arguments.value(QStringLiteral("watermark-pos"));
    if (position && !watermark)
        throw UsageError{QStringLiteral("--watermark-pos needs --watermark")};
    if (watermark) {
        if (watermark->isEmpty())
            throw UsageError{QStringLiteral("--watermark needs a picture file")};
        protection.watermarkPath = absolutePath(*watermark);
        protection.watermarkX = QStringLiteral("50");
        protection.watermarkY = QStringLiteral("50");
        if (position) {
            // Split at the first comma, with no check of the parts: "10,20" gives "10" and "20",
            // while "10,20,30" gives "10" and "20,30".
            const qsizetype comma = position->indexOf(QLatin1Char(','));
            if (comma < 0)
                throw UsageError{QStringLiteral("--watermark-pos needs X,Y")};
            protection.watermarkX = position->left(comma);
            protection.watermarkY = position->mid(comma + 1);
        }
    }
    return protection;
}

// Relative paths count from the current folder. The file need not exist, so this serves output
// names as well.
QString absolutePath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

namespace {

// A source opened without a password, or why it did not open.
struct FirstOpening
{
    PdfSharp::PdfDocumentPtr document;
    // Has to be set when document is null, because completeOpening rethrows it then.
    std::exception_ptr failure;
};

// Catches everything, since it may run on a worker thread: the exception is carried as a value to
// the thread that runs the command and dealt with there.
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
    // Opened at the first try, so the password stays empty.
    if (first.document)
        return Jobs::SourceFile{absolute, QString(), first.document};
    try {
        // Thrown again to be sorted by type; anything but an EngineError passes on to the caller.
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
        // Not printed yet: askPassword brings it up if no password can be had.
        passwords.showMessage(e.message());
    }
    const std::optional<QString> password = passwords.askPassword(absolute);
    // Enter alone at the prompt gives the source up, as does having nobody to ask.
    if (!password || password->isEmpty())
        return std::nullopt;
    try {
        // There is one try with the password: a wrong one is told as an error, without asking
        // again.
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

// Keeps the path as typed, so the plain messages and the returned source carry it in that form.
std::optional<Jobs::SourceFile> openSourceAsGiven(const QString &path, SourcePasswords &passwords)
{
    return completeOpening(path, openWithoutPassword(path), passwords);
}

// Returns the sources in the order of paths, or nullopt at the first that cannot be opened; the
// ones after it are then neither asked about nor told of.
std::optional<QList<Jobs::SourceFile>> openSources(const QStringList &paths, SourcePasswords &passwords)
{
    // The first attempts run on threads; what follows (a password asked for,
    // a failure told) goes in the order of the list, as one by one.
    QStringList absolute;
    for (const QString &path : paths)
        absolute.append(absolutePath(path));
    // One slot per source, made before the threads start: each thread writes to slots of its own,
    // so no lock is needed as long as the vector does not grow.
    std::vector<FirstOpening> first(size_t(absolute.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        // The atomic counter hands out each index once; a thread stops when its index is past the
        // end.
        for (qsizetype i = next++; i < absolute.size(); i = next++)
            first[size_t(i)] = openWithoutPassword(absolute[i]);
    };
    // No more threads than sources: 8 cores and 3 files give 3. The loop below reads the slots
    // without a lock, so it counts on the work being finished when this returns.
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

int bookmarkLevel(const QString &option, const QString &text)
{
    // Digits alone are let through, because toInt would also take a sign, as in "+2".
    bool ok = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int level = ok ? text.toInt(&ok) : 0;
    // "0" passes the digit test and is refused here, as is a number too large for int, for which
    // toInt clears ok.
    if (!ok || level < 1)
        throw UsageError{QStringLiteral("--%1 needs a positive whole number, 1 for the top level").arg(option)};
    return level;
}

// Fields stay unset when their option is absent; folderFor and baseNameFor then work from the
// source path, which is not known yet.
Destination destinationOptions(Arguments &arguments)
{
    Destination destination;
    destination.folder = arguments.value(QStringLiteral("dest"));
    destination.baseName = arguments.value(QStringLiteral("base"));
    if (destination.folder && !OutputNames::hasDestination(*destination.folder))
        throw UsageError{OutputNames::noDestinationMessage()};
    return destination;
}

QString Destination::folderFor(const QString &sourcePath) const
{
    return folder ? OutputNames::withTrailingSeparator(QDir::toNativeSeparators(*folder))
                  : OutputNames::folderOf(sourcePath);
}

// Only an absent --base falls back to the source: an empty name counts as given.
QString Destination::baseNameFor(const QString &sourcePath) const
{
    return baseName ? *baseName : OutputNames::baseFileName(sourcePath);
}

// Whether to draw a bar is settled once, here, so the JSON choice has to be made earlier. Outside
// Unix no bar is drawn.
ConsoleCallbacks::ConsoleCallbacks(bool strict)
    : m_strict(strict)
#ifdef Q_OS_UNIX
    , m_terminal(!jsonReport() && isatty(STDERR_FILENO) != 0)
#else
    , m_terminal(false)
#endif
{
}

// Runs as well when an exception leaves the command, so that a message printed further up starts
// on an empty line.
ConsoleCallbacks::~ConsoleCallbacks()
{
    clearBar();
}

// The vector is held through a pointer because a plain static one would be destroyed at exit, and
// its documents with it.
void ConsoleCallbacks::retire(const PdfSharp::PdfDocumentPtr &document)
{
    // Never destroyed, on purpose: the process ends with these still in it.
    static auto *const kept = new std::vector<PdfSharp::PdfDocumentPtr>;
    kept->push_back(document);
}

void ConsoleCallbacks::progress(int percent)
{
    // m_percent changes only where a bar is drawn; the other callbacks test it to know whether to
    // put a bar back. An unchanged percentage is not drawn again.
    if (!m_terminal || percent == m_percent)
        return;
    m_percent = percent;
    drawBar();
}

void ConsoleCallbacks::notice(const QString &message)
{
    if (jsonReport()) {
        report().notices.append(QJsonObject{{QStringLiteral("message"), message}});
        return;
    }
    // The bar's line has no newline, so it is wiped before the message and drawn again below it.
    clearBar();
    printErrLine(message);
    if (m_percent >= 0)
        drawBar();
}

void ConsoleCallbacks::fileWritten(const QString &path, int pageCount)
{
    if (jsonReport()) {
        // As a script reads it, whatever folder the command line named.
        report().written.append(fileEntry(absolutePath(path), pageCount));
        return;
    }
    // The path goes to stdout and the bar to stderr, but both may be the same terminal.
    clearBar();
    printOut(path);
    if (m_percent >= 0)
        drawBar();
}

// The plain form is the count, a tab and the name as given; JSON has the absolute path.
void ConsoleCallbacks::fileCounted(const QString &file, int pageCount)
{
    if (jsonReport())
        report().files.append(fileEntry(absolutePath(file), pageCount));
    else
        printOut(QString::number(pageCount) + QLatin1Char('\t') + file);
}

// The warnings are told before the throw, so the reason for the stop is seen. Under strict it
// throws for an empty list too, so a strict run should come here only with something to tell.
void ConsoleCallbacks::sourceWarnings(const QString &path, const QStringList &warnings)
{
    printWarnings(path, warnings, true);
    if (m_strict)
        throw std::runtime_error(QStringLiteral("%1 is damaged: stopped by --strict").arg(path).toStdString());
}

// Notes do not stop a strict run.
void ConsoleCallbacks::sourceNotes(const QString &path, const QStringList &notes)
{
    printWarnings(path, notes, false);
}

void ConsoleCallbacks::printWarnings(const QString &path, const QStringList &lines, bool damage)
{
    if (jsonReport()) {
        // A script is given every line, not the first few.
        const QString kind = damage ? QStringLiteral("damage") : QStringLiteral("note");
        for (const QString &line : lines)
            report().warnings.append(QJsonObject{{QStringLiteral("path"), absolutePath(path)},
                                                 {QStringLiteral("message"), line},
                                                 {QStringLiteral("kind"), kind}});
        return;
    }
    clearBar();
    // The plain form may show a shortened list and prints notes as warnings too; the kind is told
    // in JSON alone.
    for (const QString &line : Jobs::shownWarnings(lines))
        printErrLine(QStringLiteral("warning: %1: %2").arg(path, line));
    if (m_percent >= 0)
        drawBar();
}

void ConsoleCallbacks::clearBar()
{
    if (!m_barShown)
        return;
    // Back to the first column, then erase to the end of the line. Without a bar shown this is not
    // reached, which keeps the codes out of a redirected stderr.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_barShown = false;
}

void ConsoleCallbacks::drawBar()
{
    if (!m_terminal)
        return;
    constexpr int width = 40;
    // Rounds down: 50 gives 20 marks and 99 gives 39, so the bar is full only at 100. Expects 0 to
    // 100, as more would make the count of dots negative.
    const int filled = m_percent * width / 100;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(width - filled, '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.constData(), m_percent);
    std::fflush(stderr);
    m_barShown = true;
}

} // namespace Cli
