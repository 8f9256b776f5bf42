/*
 * Checks whether a password can protect an output. outputPasswordProblem() words the finding, and
 * requireUsableOutputPassword() throws that same text, so both keep to one rule.
 */
#include "settings/ProtectionSettings.h"

QString outputPasswordProblem(const QString &password)
{
    if (password.contains(QChar(u'\0')))
        return QStringLiteral("The output password holds a NUL character, which a PDF password cannot carry");
    // Bytes count here, not characters: 64 letters "é" take 128 bytes and are refused.
    const qsizetype bytes = password.toUtf8().size();
    if (bytes > MaxOutputPasswordBytes) {
        return QStringLiteral("The output password is too long: it takes %1 bytes in UTF-8, and PDF readers use "
                              "at most %2. Choose a shorter password")
            .arg(bytes)
            .arg(MaxOutputPasswordBytes);
    }
    return {};
}

void requireUsableOutputPassword(const QString &password)
{
    const QString problem = outputPasswordProblem(password);
    if (!problem.isEmpty())
        throw ProtectionError(problem);
}
