#pragma once

#include <QString>

#include <exception>

class QWidget;

// Shows a failure's message in the program's error box (error icon, program
// title). A full stop is added unless the message ends in "." or in a
// character that sorts before it, such as "!" or ")".
void showErrorDisplay(QWidget *parent, const QString &message);

// The message as the error display shows it.
QString errorDisplayText(const QString &message);

// Runs a window handler and shows any exception it raises in the error
// display; the window stays usable. Every handler that can raise runs
// through here.
template<typename Handler>
void runGuarded(QWidget *parent, Handler &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &e) {
        showErrorDisplay(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorDisplay(parent, QStringLiteral("An unexpected error has occurred"));
    }
}
