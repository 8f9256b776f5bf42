/*
 * Pairs an ordered list with a hash of case-folded names to list slots, which set() must change
 * together.
 */
#include "i18n/TranslationTable.h"

#include <QStringList>

void TranslationTable::set(const QString &name, const QString &value)
{
    const QString key = name.toCaseFolded();
    const auto found = m_index.constFind(key);
    if (value.isEmpty()) {
        if (found != m_index.constEnd()) {
            // Removing the slot would shift later ones and leave their numbers in m_index wrong.
            m_entries[found.value()] = {};
            m_index.erase(found);
        }
    } else if (found != m_index.constEnd()) {
        m_entries[found.value()] = {name, value};
    } else {
        // The size before the append is the new entry's slot, so this comes first.
        m_index.insert(key, m_entries.size());
        m_entries.append({name, value});
    }
}

QString TranslationTable::get(const QString &name) const
{
    const qsizetype slot = m_index.value(name.toCaseFolded(), -1);
    return slot >= 0 ? m_entries.at(slot).second : QString();
}

QStringList TranslationTable::entries() const
{
    QStringList list;
    for (const auto &[name, value] : m_entries) {
        if (!value.isEmpty())
            list.append(name + QLatin1Char('=') + value);
    }
    return list;
}
