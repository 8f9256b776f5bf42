#pragma once

#include <QString>

#include <optional>

// Opening a source PDF to learn its page count, asking once for its password
// when it needs one. Shared by the window's add routines, its start-up probe
// and folidex-cli.
namespace SourceOpener {

// What the caller shows or asks while a file opens.
class Interaction
{
public:
    virtual ~Interaction() = default;
    // A message for the user; the attempt goes on or ends as the caller of
    // openSourcePdf is told by its result.
    virtual void showMessage(const QString &message) = 0;
    // The file needs a password: the password to try, or nullopt (or an empty
    // text) when the user declines.
    virtual std::optional<QString> askPassword(const QString &path) = 0;
};

struct Opened
{
    int pageCount = -1;
    QString password; // empty when the file needed none
};

// Opens path through the engine. On success returns its page count and, when
// one was needed, the password that opened it. On failure shows the message
// the user must see (the engine-missing text, or the engine's message
// rewritten by rewriteEngineError) and returns nullopt.
std::optional<Opened> openSourcePdf(const QString &path, Interaction &interaction);

// The text shown when the engine module cannot be loaded.
QString engineMissingMessage();

// The engine's failure text as the user sees it: the engine's name replaced by
// the product name, and a hint appended.
QString rewriteEngineError(const QString &message);

} // namespace SourceOpener
