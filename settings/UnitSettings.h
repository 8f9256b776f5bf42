#pragma once

#include <QDialog>

class SettingsHost;

// The output-protection dialog: the password and the watermark applied to
// every produced file. Created once, after the main window, and shown
// modally by its settings button.
class TsettingsForm : public QDialog
{
    Q_OBJECT

public:
    TsettingsForm(SettingsHost &host, QWidget *parent);

private:
    SettingsHost &m_host;
};
