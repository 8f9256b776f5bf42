/*
 * Completes a failure message with a full stop and shows it in the error box.
 */
#include "app/window/ErrorDisplay.h"

#include "app/window/Dialogs.h"

QString errorDisplayText(const QString &message)
{
    // Compares character codes: "failed" gains a stop, "(failed)" does not.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showErrorDisplay(QWidget *parent, const QString &message)
{
    Dialogs::error(parent, errorDisplayText(message));
}
