#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// The texts of the loaded language files: name=value entries in the order
// they were first set, names compared without regard to letter case.
class TranslationTable
{
public:
    // A non-empty value replaces the entry of that name in place (the name
    // taking this call's letter case) or is appended. An empty value deletes
    // the entry, so no entry ever holds an empty value.
    void set(const QString &name, const QString &value);

    // The value of the entry of that name; empty when there is none.
    QString get(const QString &name) const;

    // The entries as "name=value", in table order.
    QStringList entries() const;

private:
    // Entries in table order; a deleted one keeps its slot with an empty
    // value, so that every change takes constant time whatever the file.
    QList<QPair<QString, QString>> m_entries;
    // Case-folded name to the slot of its live entry.
    QHash<QString, qsizetype> m_index;
};
