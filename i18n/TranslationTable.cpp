#include "i18n/TranslationTable.h"

#include <QStringList>

qsizetype TranslationTable::indexOf(const QString &name) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TranslationTable::set(const QString &name, const QString &value)
{
    const qsizetype index = indexOf(name);
    if (value.isEmpty()) {
        if (index >= 0)
            m_entries.removeAt(index);
    } else if (index >= 0) {
        m_entries[index] = {name, value};
    } else {
        m_entries.append({name, value});
    }
}

QString TranslationTable::get(const QString &name) const
{
    const qsizetype index = indexOf(name);
    return index >= 0 ? m_entries.at(index).second : QString();
}

QStringList TranslationTable::entries() const
{
    QStringList list;
    for (const auto &[name, value] : m_entries)
        list.append(name + QLatin1Char('=') + value);
    return list;
}
