#include "cli/CliSupport.h"

#include <QFile>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace Cli {

void printOut(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printErr(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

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
    termios saved {};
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
    printErr(message);
}

std::optional<QString> SourcePasswords::askPassword(const QString &path)
{
    if (!m_passwordFile.isEmpty()) {
        if (!m_filePassword)
            m_filePassword = firstLineOf(m_passwordFile);
        return m_filePassword;
    }
    return promptHidden(QStringLiteral("Password for %1: ").arg(path));
}

Arguments::Arguments(QStringList args)
    : m_args(std::move(args))
{
}

std::optional<QString> Arguments::value(const QString &name)
{
    const QString option = QStringLiteral("--") + name;
    for (qsizetype i = 0; i < m_args.size(); ++i) {
        if (m_args[i] == QStringLiteral("--"))
            break;
        if (m_args[i] == option) {
            if (i + 1 >= m_args.size())
                throw UsageError{QStringLiteral("%1 needs a value").arg(option)};
            const QString v = m_args[i + 1];
            m_args.remove(i, 2);
            return v;
        }
        if (m_args[i].startsWith(option + QLatin1Char('='))) {
            const QString v = m_args[i].mid(option.size() + 1);
            m_args.remove(i);
            return v;
        }
    }
    return std::nullopt;
}

bool Arguments::flag(const QString &name)
{
    return m_args.removeAll(QStringLiteral("--") + name) > 0;
}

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

} // namespace Cli
