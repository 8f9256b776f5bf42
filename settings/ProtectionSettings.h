#pragma once

#include <QString>

#include <stdexcept>

// The output-protection settings, as the user typed them: applied by the
// finishing of every output, edited by the output-protection dialog and kept
// in the settings store.
struct ProtectionSettings
{
    QString outputPdfPassword; // empty: outputs are not protected
    QString watermarkPath;     // empty: no watermark
    QString watermarkX;        // whole numbers as text, read when a watermark is drawn
    QString watermarkY;
};

// Outputs are encrypted with AES-256, whose readers take only the first 127
// bytes of a password's UTF-8 form; a file written from a longer password
// opens for nobody, so such a password is refused wherever one is set.
inline constexpr qsizetype MaxOutputPasswordBytes = 127;

// Why password cannot protect outputs, as a sentence for the user without a
// final full stop: it is longer than MaxOutputPasswordBytes in UTF-8, or it
// holds a NUL character, which the encryption cannot carry. Empty when the
// password is fine (the empty password, meaning none, included).
QString outputPasswordProblem(const QString &password);

// A password that outputPasswordProblem() refuses, met when an output is
// finished (one stored by an older version of the program).
class ProtectionError : public std::runtime_error
{
public:
    explicit ProtectionError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// Throws ProtectionError carrying outputPasswordProblem()'s text, if any.
void requireUsableOutputPassword(const QString &password);
