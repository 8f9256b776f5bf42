/*
 * Names the dialog and keeps a reference to its settings host.
 */
#include "settings/UnitSettings.h"

#include "settings/SettingsHost.h"

TsettingsForm::TsettingsForm(SettingsHost &host, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
{
    setObjectName(QStringLiteral("settingsForm"));
}
