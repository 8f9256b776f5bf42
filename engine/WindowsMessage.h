#pragma once

// The system's own words for a Windows error code.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QString>

namespace PdfSharp {

// As FormatMessageW gives them, trimmed; empty when the system has none.
inline QString windowsErrorText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString message;
    if (length != 0 && buffer != nullptr)
        message = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer != nullptr)
        LocalFree(buffer);
    return message;
}

namespace Engine {

// For the engine's messages, which go on after the cause: no closing full
// stop, and a number where the system has no words.
inline QString windowsMessage(DWORD code)
{
    QString message = windowsErrorText(code);
    while (message.endsWith(u'.'))
        message.chop(1);
    if (message.isEmpty())
        message = QStringLiteral("system error %1").arg(code);
    return message;
}

} // namespace Engine
} // namespace PdfSharp
