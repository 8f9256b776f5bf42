#pragma once

#include <QString>

#include <exception>

class QWidget;

// The program's one error display: a modal error box with the error icon and
// the application title showing the failure's message, with a final "."
// added when the message's last character sorts after ".".
void showErrorDisplay(QWidget *parent, const QString &message);

// The message as the error display shows it.
QString errorDisplayText(const QString &message);

// Runs a window handler and shows any exception it raises in the error
// display; the window stays usable. Every handler that can raise runs
// through here.
template <typename Handler>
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
