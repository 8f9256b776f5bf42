#pragma once

#include "i18n/TranslationTable.h"

#include <QString>

class QObject;
class QWidget;

// Left-aligned labels that do not wrap, check boxes and radio buttons are
// sized to their caption, as the font and the language need: they grow to
// show it whole, keeping their place, and never shrink.
void fitCaptionWidth(QWidget *control);

// The translation engine: the texts of the loaded language files, and the
// captions of the owner's controls named in them.
class TAppLanguages
{
public:
    // The owner (not owned) is the window whose controls receive captions.
    explicit TAppLanguages(QWidget *AOwner);

    // Reads a language file into the table, without clearing it first, and
    // after each line sets the caption of the owner's control of that name
    // to the table's value for it. A missing or unreadable file shows
    // "Unable to load language file <path>" and changes nothing; so does one
    // over the bounds of LanguageFile::read, the message then saying which.
    void LoadTranslations(const QString &AFileName);

    // The loaded text for key; empty when no loaded file defined it.
    QString getTranslation(const QString &key) const;

    // Sets the caption of the owner's control called name, if there is one,
    // to the table's value for name.
    void updateFormElement(const QString &name);

    // The first object below AOwner whose object name equals strName,
    // letters a to z compared without regard to case; nullptr when AOwner is
    // null or nothing matches. Widgets of other windows parented to AOwner
    // (its dialogs) are not looked at.
    static QObject *FindComponent(QObject *AOwner, const QString &strName);

    // Sets a property of AComponent from text. "Caption" (any letter case)
    // is the visible text of a label, button, check box, radio button or
    // link label, the title of a group box and the tab text of a tab page;
    // other names are Qt property names, set as integers when the property
    // is one. Nothing happens when AComponent is null or has no such
    // property. A caption set widens its control by fitCaptionWidth.
    static void SetProperty(QObject *AComponent, const QString &strProperty, const QString &strValue);

    const TranslationTable &table() const { return FProperties; }

private:
    QWidget *_owner;
    TranslationTable FProperties;
};
