#pragma once

#include <QString>

#include <stdexcept>

namespace PdfSharp {

// What went wrong, so that callers never have to parse a message.
enum class ErrorKind {
    General,          // any other failure: damaged file, failed save, bad page index...
    EngineMissing,    // the engine module could not be loaded
    PasswordRequired, // the file is encrypted and no password was given
    WrongPassword,    // the password given does not open the file
    FileExists,       // a save that must not replace anything found its target taken
    SourcesLetGo,     // a save needs what PdfDocument::settle() let go: run the job again without it
    Stopped,          // the user asked the run to stop; nothing is wrong
};

// Every failure of the engine. what() is the text the user sees, in UTF-8.
// Defined inline so that the module and the program share one definition.
class EngineError : public std::runtime_error
{
public:
    EngineError(ErrorKind kind, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
    {
    }

    ErrorKind kind() const noexcept { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    ErrorKind m_kind;
};

// A failure raised by the engine module itself (as opposed to the loader).
class EOleException : public EngineError
{
public:
    using EngineError::EngineError;
};

inline const char *const StoppedMessage = "The run was stopped";

inline const char *const PasswordRequiredMessage = "A password is required to open the PDF document";

} // namespace PdfSharp
