// Choosing the interface language and the window texts no language file can
// reach by a control name.
#include "app/window/Main.h"
#include "ui_Main.h"

#include "app/AppPaths.h"
#include "app/window/ErrorDisplay.h"
#include "i18n/window/UnitLanguages.h"
#include "settings/RegistryAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <algorithm>

namespace {

const QString LanguageValue = QStringLiteral("Language");
const QString FallbackLanguage = QStringLiteral("English");

// A stored or chosen language is only ever a file name inside the languages
// folder: a value holding a folder separator is not looked up at all.
bool isPlainName(const QString &language)
{
    return !language.isEmpty() && !language.contains(u'/') && !language.contains(u'\\')
        && !language.contains(QChar(u'\0'));
}

void storeLanguage(const QString &language)
{
    RegistryAccess::writeSetting(LanguageValue, RegistryAccess::rdString, language);
}

// The language names of the *.ini files in folder, sorted by name without
// regard to letter case. A name is the file name up to its first ".".
QStringList listLanguages(const QString &folder)
{
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.ini")});
#ifdef Q_OS_WIN
    dir.setFilter(QDir::Files);
#else
    // A file the loader would look for under another letter case is not
    // offered: on this file system X.INI is not X.ini.
    dir.setFilter(QDir::Files | QDir::CaseSensitive);
#endif
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    QStringList names;
    for (const QString &file : dir.entryList())
        names.append(file.left(file.indexOf(u'.')));
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

// Replaces Qt's translation of its own texts by the one for the language
// file's QtLocale code (such as "de"), when Qt ships one; without a code, or
// without a translation, Qt's texts are English.
void installQtTranslation(QObject *owner, QTranslator *&current, const QString &code)
{
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    if (code.isEmpty())
        return;
    auto *translator = new QTranslator(owner);
    // The file name comes from the parsed locale, never from the code itself.
    const QLocale locale(code);
    if (locale.language() == QLocale::C
        || !translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    current = translator;
}

} // namespace

void TFormTest::_initTranslations()
{
    _languages_folder = AppPaths::dataFolder() + QStringLiteral("/languages/");
    _app_languages = std::make_unique<TAppLanguages>(this);
    _selected_language = RegistryAccess::readSettingText(LanguageValue);
    if (_selected_language.isEmpty()) {
        _selected_language = FallbackLanguage;
        // The window is being built: a failed write is shown, and the start
        // goes on.
        runGuarded(this, [this] { storeLanguage(_selected_language); });
    }

    ui->language_selector->clear();
    int current = -1;
    const QStringList names = listLanguages(_languages_folder);
    for (const QString &name : names) {
        ui->language_selector->addItem(name);
        if (name == _selected_language)
            current = ui->language_selector->count() - 1;
    }
    // A name stored in another letter case (by hand, or on a system whose
    // file names ignore case) means the listed file of that name.
    for (int i = 0; current < 0 && i < names.size(); ++i) {
        if (names.at(i).compare(_selected_language, Qt::CaseInsensitive) == 0) {
            current = i;
            _selected_language = names.at(i);
        }
    }
    ui->language_selector->setCurrentIndex(current);
    _applyLanguage(_selected_language);
}

void TFormTest::language_selectorChange()
{
    _selected_language = ui->language_selector->currentText();
    storeLanguage(_selected_language);
    _applyLanguage(_selected_language);
}

void TFormTest::_applyLanguage(const QString &language)
{
    QString path = _languages_folder + language + QStringLiteral(".ini");
    if (!isPlainName(language) || !QFileInfo(path).isFile()) {
        _selected_language = FallbackLanguage;
        path = _languages_folder + _selected_language + QStringLiteral(".ini");
        // English is loaded whether or not the store takes the fallback; a
        // failed write is shown.
        runGuarded(this, [this] { storeLanguage(_selected_language); });
        ui->language_selector->hide();
    }
    _app_languages->LoadTranslations(path);
    installQtTranslation(this, _qtTranslator, _getTranslation(QStringLiteral("QtLocale")));

    const QStringList headers = {
        QStringLiteral("#"),
        _getTranslation(QStringLiteral("GridFilename")),
        _getTranslation(QStringLiteral("GridPath")),
        _getTranslation(QStringLiteral("GridPages")),
        _getTranslation(QStringLiteral("GridPassword")),
    };
    for (int list = 1; list <= 3; ++list)
        _grid(list)->setHorizontalHeaderLabels(headers);
    _updateButtonHints();
    _updateAccessibleNames();
    _updateWindowTexts();
    // An open Pages window takes the language's texts too.
    if (_pagesWindow)
        _openPagesWindow(_pagesList, _pagesShown);
    _updatePagesPlan();
}

void TFormTest::_updateWindowTexts()
{
    const QString product = QStringLiteral("Folidex");
    QGuiApplication::setApplicationDisplayName(product);
    ui->label_app_name->setText(product + QStringLiteral(" ") + RegistryAccess::GetAppVersion());
    _statusPanel->setText(product + QStringLiteral(" ") + _getTranslation(QStringLiteral("Statustext2")));
    setWindowTitle(product);
}
