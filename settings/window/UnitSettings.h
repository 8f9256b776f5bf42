#pragma once

#include <QDialog>

#include <memory>

class SettingsHost;

namespace Ui {
class settingsForm;
}

// The output-protection dialog: the password and the watermark applied to
// every produced file. Created once, after the main window, and shown
// modally by its settings button. Every opening takes the settings and the
// texts afresh from the host; only OK writes anything back, to the host and
// to the settings store.
class TsettingsForm : public QDialog
{
    Q_OBJECT

public:
    TsettingsForm(SettingsHost &host, QWidget *parent);
    ~TsettingsForm() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    // Stores the watermark settings, and the password when both entries
    // agree. A failed write throws RegistryError and leaves the rest undone.
    // Agreeing entries that outputs cannot be protected with store nothing
    // and keep the dialog open: false then, else true.
    bool Command2Click();
    void cmd_select_watermarkClick();
    void cmd_no_watermarkClick();
    void centreOnParent();

    std::unique_ptr<Ui::settingsForm> ui;
    SettingsHost &m_host;
};
