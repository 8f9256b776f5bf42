/*
 * Lets the user edit the output password and the watermark's path and position, and saves them on
 * OK. The constructor does the lasting set-up once; showEvent then refills entries and texts at
 * each showing, before the window is centred. The watermark buttons change only the path entry.
 * Command2Click checks the passwords, then writes values to the settings store before changing
 * them in the host's settings, and its result decides whether the dialog closes.
 */
#include "settings/window/UnitSettings.h"
#include "ui_UnitSettings.h"

#include "app/window/Dialogs.h"
#include "app/window/ErrorDisplay.h"
#include "settings/RegistryAccess.h"
#include "settings/SettingsHost.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

QFont dialogFont()
{
    // Segoe UI where it is installed, else the desktop's own face, at a fixed
    // pixel size that does not follow the screen's text scaling.
    const QString preferred = QStringLiteral("Segoe UI");
    QFont font(QFontDatabase::families().contains(preferred, Qt::CaseInsensitive)
                   ? preferred
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPixelSize(13);
    return font;
}

} // namespace

TsettingsForm::TsettingsForm(SettingsHost &host, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::settingsForm>())
    , m_host(host)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(891, 294);
    setFont(dialogFont());

    for (QLineEdit *edit : {ui->passwordEdit1, ui->passwordEdit2})
        edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    QPalette palette = ui->editWatermarkPath->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    ui->editWatermarkPath->setPalette(palette);
    // An empty entry passes too. The validator checks typing only: text put in with setText is
    // shown as it is.
    const QRegularExpression digits(QStringLiteral("[0-9]*"));
    for (QLineEdit *edit : {ui->editWatermarkX, ui->editWatermarkY})
        edit->setValidator(new QRegularExpressionValidator(digits, edit));

    // The dialog has no default and no cancel button: Enter presses neither.
    for (QPushButton *button : {ui->Command2, ui->Command3}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(ui->Command2, &QPushButton::clicked, this, [this] {
        // Only a false result keeps the dialog open. If Command2Click throws and runGuarded
        // returns normally, close is still true and the dialog is accepted.
        bool close = true;
        runGuarded(this, [this, &close] { close = Command2Click(); });
        if (close)
            accept();
    });
    connect(ui->Command3, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->cmd_select_watermark, &QPushButton::clicked, this,
            [this] { runGuarded(this, [this] { cmd_select_watermarkClick(); }); });
    connect(ui->cmd_no_watermark, &QPushButton::clicked, this,
            [this] { runGuarded(this, [this] { cmd_no_watermarkClick(); }); });
}

TsettingsForm::~TsettingsForm() = default;

void TsettingsForm::showEvent(QShowEvent *event)
{
    // Filling comes first, so the window does not appear with old contents; passwords and a path
    // typed before a cancel are replaced here.
    FormShow();
    centreOnParent();
    QDialog::showEvent(event);
}

void TsettingsForm::centreOnParent()
{
    // The parent may be a widget inside a window, while the centre wanted is that of the whole
    // window. Without a parent the position is left alone.
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;
    // Frame rectangles include the title bar, and move takes the frame's corner for a window, so
    // both are measured alike.
    const QRect area = owner->frameGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void TsettingsForm::FormShow()
{
    const ProtectionSettings &settings = m_host.protectionSettings();
    // Both entries start with the stored password, so OK without any typing finds them equal.
    ui->passwordEdit1->setText(settings.outputPdfPassword);
    ui->passwordEdit2->setText(settings.outputPdfPassword);
    ui->editWatermarkPath->setText(settings.watermarkPath);
    // An empty position keeps what the entry shows: "50" at the first
    // opening, else what was last typed there.
    if (!settings.watermarkX.isEmpty())
        ui->editWatermarkX->setText(settings.watermarkX);
    if (!settings.watermarkY.isEmpty())
        ui->editWatermarkY->setText(settings.watermarkY);

    auto text = [this](const char *key) { return m_host._getTranslation(QString::fromLatin1(key)); };
    ui->LabelPass->setText(text("LabelPass"));
    ui->LabelPassConfirm->setText(text("LabelPassConfirm"));
    ui->Command2->setText(text("Command2"));
    ui->Command3->setText(text("Command3"));
    ui->SettingsIntro->setText(text("settingsIntro"));
    setWindowTitle(text("ProtectDocuments"));
    ui->groupBoxWatermark->setTitle(text("groupBoxWatermark"));
    ui->watemarkIntro->setText(text("watemarkIntro"));
    ui->cmd_select_watermark->setText(text("cmd_select_watermark"));
    ui->cmd_no_watermark->setText(text("cmd_no_watermark"));
    ui->labelPosition->setText(text("labelPosition"));
    // Named by their labels; a screen reader would otherwise read the
    // entries of a group by the group's title.
    ui->passwordEdit1->setAccessibleName(ui->LabelPass->text());
    ui->passwordEdit2->setAccessibleName(ui->LabelPassConfirm->text());
    ui->editWatermarkPath->setAccessibleName(ui->groupBoxWatermark->title());
    ui->editWatermarkX->setAccessibleName(ui->labelPosition->text() + QStringLiteral(" X"));
    ui->editWatermarkY->setAccessibleName(ui->labelPosition->text() + QStringLiteral(" Y"));
}

bool TsettingsForm::Command2Click()
{
    using namespace RegistryAccess;
    ProtectionSettings &settings = m_host.protectionSettings();

    const QString password = ui->passwordEdit1->text();
    const bool agree = password == ui->passwordEdit2->text();
    // The problem is told only when both entries agree; differing entries get the message below
    // instead. The return comes before every write, so the watermark is not stored either.
    if (const QString problem = outputPasswordProblem(password); agree && !problem.isEmpty()) {
        Dialogs::information(this, problem + QLatin1Char('.'));
        return false;
    }
    if (!agree) {
        // The old password stays in force, yet the watermark below is still stored and the dialog
        // may close.
        Dialogs::information(this, m_host._getTranslation(QStringLiteral("MsgPasswordsNotMatch")));
    } else {
        // The store comes first: if this write throws, the password in memory and the button's
        // lock stay as they were.
        writeSetting(QStringLiteral("outputPdfPassword"), rdBinary, password);
        settings.outputPdfPassword = password;
        m_host.setSettingsButtonLocked(!settings.outputPdfPassword.isEmpty());
    }

    const QString path = ui->editWatermarkPath->text();
    const QString x = ui->editWatermarkX->text();
    const QString y = ui->editWatermarkY->text();
    // All three writes precede the changes in memory. If the one for watermarkX throws, the new
    // path is already in the store while the host's settings keep all three old values.
    writeSetting(QStringLiteral("watermarkPath"), rdString, path);
    writeSetting(QStringLiteral("watermarkX"), rdString, x);
    writeSetting(QStringLiteral("watermarkY"), rdString, y);
    settings.watermarkPath = path;
    settings.watermarkX = x;
    settings.watermarkY = y;
    return true;
}

void TsettingsForm::cmd_select_watermarkClick()
{
    const QString chosen = Dialogs::openPicture(this);
    if (!chosen.isEmpty())
        ui->editWatermarkPath->setText(chosen);
}

void TsettingsForm::cmd_no_watermarkClick()
{
    // Changes the entry only; the empty path is stored on OK.
    ui->editWatermarkPath->clear();
}
