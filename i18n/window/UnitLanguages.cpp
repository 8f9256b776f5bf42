/*
 * Puts the texts of a language file on a window: entries go into a table, and a control whose
 * object name matches an entry's name gets the table's text as its caption. LoadTranslations does
 * this for a whole file through one lookup map, while updateFormElement redoes a single control by
 * searching the object tree. Both end in SetProperty, which hands captions to setCaption and, for
 * labels and buttons, on to fitCaptionWidth. The table is kept between loads, so a later file
 * overlays an earlier one.
 */
#include "i18n/window/UnitLanguages.h"

#include "app/window/Dialogs.h"
#include "i18n/LanguageFile.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMetaProperty>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>

namespace {

// Only a to z change, so "b" and "B" match as control names while "ä" and "Ä" do not.
char16_t upperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

QString upperAsciiName(const QString &name)
{
    QString upper = name;
    for (QChar &c : upper)
        c = QChar(upperAscii(c.unicode()));
    return upper;
}

bool sameName(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (upperAscii(a.at(i).unicode()) != upperAscii(b.at(i).unicode()))
            return false;
    }
    return true;
}

bool setCaption(QObject *component, const QString &text)
{
    // A tab page's parent is the stacked widget inside its QTabWidget, hence the two steps up.
    // This test comes first because a page may itself be a group box or label, which would
    // otherwise take the text in place of the tab.
    if (auto *page = qobject_cast<QWidget *>(component)) {
        auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget());
        auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(page) >= 0) {
            tabs->setTabText(tabs->indexOf(page), text);
            return true;
        }
    }
    if (auto *group = qobject_cast<QGroupBox *>(component)) {
        group->setTitle(text);
        return true;
    }
    if (auto *label = qobject_cast<QLabel *>(component)) {
        label->setText(text);
        fitCaptionWidth(label);
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(component)) {
        button->setText(text);
        fitCaptionWidth(button);
        return true;
    }
    return false;
}

} // namespace

void fitCaptionWidth(QWidget *control)
{
    bool fits = false;
    if (auto *label = qobject_cast<QLabel *>(control)) {
        const Qt::Alignment horizontal = label->alignment() & Qt::AlignHorizontal_Mask;
        // A centred or right-aligned label would shift its text by growing to the right. No
        // horizontal flag counts as left.
        fits = !label->wordWrap() && (horizontal == 0 || horizontal == Qt::AlignLeft);
    } else {
        fits = qobject_cast<QCheckBox *>(control) || qobject_cast<QRadioButton *>(control);
    }
    const int wanted = control->sizeHint().width();
    // At a width of 80, a hint of 120 widens the control to 120, and a hint of 60 leaves it at 80.
    if (fits && wanted > control->width())
        control->resize(wanted, control->height());
}

TAppLanguages::TAppLanguages(QWidget *AOwner)
    : _owner(AOwner)
{
}

void TAppLanguages::LoadTranslations(const QString &AFileName)
{
    QString problem;
    const std::optional<QList<LanguageFile::Entry>> entries = LanguageFile::read(AFileName, problem);
    if (!entries) {
        Dialogs::information(_owner,
                             QStringLiteral("Unable to load language file ") + AFileName
                                 + (problem.isEmpty() ? QString() : QStringLiteral(": ") + problem));
        return;
    }
    // The components by name, looked up once for the whole file rather than
    // once a line; the first of a name wins, as with FindComponent.
    QHash<QString, QObject *> components;
    if (_owner) {
        const QList<QObject *> all = _owner->findChildren<QObject *>();
        for (QObject *component : all) {
            auto *widget = qobject_cast<QWidget *>(component);
            if (widget && widget->window() != _owner)
                continue;
            // Keys are folded exactly as the entry names are at the lookup below; the two must
            // stay alike or controls go unfound.
            const QString key = upperAsciiName(component->objectName());
            if (!key.isEmpty() && !components.contains(key))
                components.insert(key, component);
        }
    }
    for (const LanguageFile::Entry &entry : *entries) {
        FProperties.set(entry.name, entry.value);
        // The text is read back from the table because an empty value deletes the entry, which
        // clears the caption. An entry matching no control still serves getTranslation().
        if (QObject *component = components.value(upperAsciiName(entry.name)))
            SetProperty(component, QStringLiteral("Caption"), getTranslation(entry.name));
    }
}

QString TAppLanguages::getTranslation(const QString &key) const
{
    return FProperties.get(key);
}

void TAppLanguages::updateFormElement(const QString &name)
{
    // A name the table lacks gives an empty text, so the control's caption is cleared.
    if (QObject *component = FindComponent(_owner, name))
        SetProperty(component, QStringLiteral("Caption"), getTranslation(name));
}

QObject *TAppLanguages::FindComponent(QObject *AOwner, const QString &strName)
{
    // Unnamed objects have an empty object name, so an empty strName would match the first of
    // them.
    if (!AOwner || strName.isEmpty())
        return nullptr;
    // Dialogs parented to the window are windows of their own: their
    // controls take their texts when they open, not from here.
    auto *window = qobject_cast<QWidget *>(AOwner);
    const QList<QObject *> components = AOwner->findChildren<QObject *>();
    for (QObject *component : components) {
        auto *widget = qobject_cast<QWidget *>(component);
        if (window && widget && widget->window() != window)
            continue;
        if (sameName(component->objectName(), strName))
            return component;
    }
    return nullptr;
}

void TAppLanguages::SetProperty(QObject *AComponent, const QString &strProperty, const QString &strValue)
{
    if (!AComponent)
        return;
    // Captions branch off before the property lookup, since the target differs by control: a
    // title, a text or a tab's text.
    if (strProperty.compare(QStringLiteral("Caption"), Qt::CaseInsensitive) == 0) {
        setCaption(AComponent, strValue);
        return;
    }
    const QMetaObject *meta = AComponent->metaObject();
    const int index = meta->indexOfProperty(strProperty.toLatin1().constData());
    if (index < 0)
        return;
    const QMetaProperty property = meta->property(index);
    // Text that is no number is written as 0, so "12" gives 12 and "abc" gives 0.
    if (property.typeId() == QMetaType::Int)
        property.write(AComponent, strValue.toInt());
    else
        property.write(AComponent, strValue);
}
