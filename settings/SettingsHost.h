#pragma once

#include "settings/ProtectionSettings.h"

#include <QString>

// What the output-protection dialog needs of the main window: the settings it
// edits, the texts of the active language, and the settings button's picture.
class SettingsHost
{
public:
    virtual ~SettingsHost() = default;
    virtual ProtectionSettings &protectionSettings() = 0;
    virtual QString _getTranslation(const QString &key) const = 0;
    // Shows the locked picture on the settings button when locked, else the
    // unlocked picture.
    virtual void setSettingsButtonLocked(bool locked) = 0;
};
