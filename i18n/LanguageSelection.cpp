// Choosing the interface language and the window texts no language file can
// reach by a control name.
#include "app/Main.h"
#include "ui_Main.h"

#include "app/AppPaths.h"
#include "i18n/UnitLanguages.h"

#include <QGuiApplication>
#include <QLabel>

// The folder and the translations object must be set before _applyLanguage, which uses both. The
// selector starts with English as its single entry.
void TFormTest::_initTranslations()
{
    _languages_folder = AppPaths::dataFolder() + QStringLiteral("/languages/");
    _app_languages = std::make_unique<TAppLanguages>(this);
    _selected_language = QStringLiteral("English");
    ui->language_selector->clear();
    ui->language_selector->addItem(_selected_language);
    ui->language_selector->setCurrentIndex(0);
    _applyLanguage(_selected_language);
}

void TFormTest::language_selectorChange()
{
    _selected_language = ui->language_selector->currentText();
    _applyLanguage(_selected_language);
}

// The language name doubles as the file name: "English" loads English.ini from the languages
// folder. Loading comes first, so that the texts fetched below are looked up after the switch.
void TFormTest::_applyLanguage(const QString &language)
{
    _app_languages->LoadTranslations(_languages_folder + language + QStringLiteral(".ini"));
    const QStringList headers = {
        QStringLiteral("#"),
        _getTranslation(QStringLiteral("GridFilename")),
        _getTranslation(QStringLiteral("GridPath")),
        _getTranslation(QStringLiteral("GridPages")),
        _getTranslation(QStringLiteral("GridPassword")),
    };
    // Labels go to columns by position, so the order of the list above is the column order in all
    // three grids.
    for (int list = 1; list <= 3; ++list)
        _grid(list)->setHorizontalHeaderLabels(headers);
    _updateButtonHints();
    _updateWindowTexts();
}

void TFormTest::_updateWindowTexts()
{
    const QString product = QStringLiteral("Folidex");
    QGuiApplication::setApplicationDisplayName(product);
    // FOLIDEX_VERSION must expand to a string literal, because QStringLiteral takes nothing else.
    ui->label_app_name->setText(product + QStringLiteral(" ") + QStringLiteral(FOLIDEX_VERSION));
    // This suffix is the one translated text here, so the panel has to be set again after each
    // language change.
    _statusPanel->setText(product + QStringLiteral(" ") + _getTranslation(QStringLiteral("Statustext2")));
    setWindowTitle(product);
}
