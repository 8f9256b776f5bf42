#pragma once

// What a run met in its sources, as the front ends are told it: each warning
// once, and the damage gathered to be shown at the end.

#include "mergemix/JobCallbacks.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <utility>

namespace Jobs {

// The damage a run met, gathered to be told once, at its end: each source
// that reported some, in the order they first did, with its lines in order,
// each once (a run made again reports them again).
class DamageLog
{
public:
    struct Source
    {
        QString path;
        QStringList lines;
    };
    void add(const QString &path, const QStringList &lines);
    bool isEmpty() const { return m_sources.isEmpty(); }
    const QList<Source> &sources() const { return m_sources; }
    void clear() { m_sources.clear(); }

private:
    QList<Source> m_sources;
};

// How many warnings of one source a front end shows; the rest are counted.
inline constexpr int MaxWarningsShown = 5;

// The first MaxWarningsShown warnings and, when there are more, a last line
// "N more warnings".
QStringList shownWarnings(const QStringList &warnings);

// Tells a job's callbacks each warning of its source documents once.
class WarningReporter
{
public:
    explicit WarningReporter(JobCallbacks &callbacks)
        : m_callbacks(callbacks)
    {
    }
    // Passes on the warnings and notes of document (the source at path) not
    // passed on before.
    void report(const QString &path, const PdfSharp::PdfDocumentPtr &document);
    // Passes on lines as they are, when there are any: warnings; or notes,
    // each of which is told once.
    void report(const QString &path, const QStringList &lines);
    void reportNotes(const QString &path, const QStringList &lines);
    // Prepares output (see PdfDocument::prepare) and passes on the damage it
    // met in the sources' structure, under each source's path; what concerns
    // the sources as a whole goes under wholePath. The parts of a split meet
    // the same damage again: each warning is told once.
    void reportStructure(const PdfSharp::PdfDocumentPtr &output, const QString &wholePath);
    // The same for warnings taken from an output before.
    void reportStructure(const QList<QPair<QString, QString>> &warnings, const QString &wholePath);

private:
    JobCallbacks &m_callbacks;
    std::map<const PdfSharp::PdfDocument *, qsizetype> m_told;
    std::map<const PdfSharp::PdfDocument *, qsizetype> m_notesTold;
    std::set<std::pair<QString, QString>> m_toldStructure;
    std::set<std::pair<QString, QString>> m_toldNotes;
};

} // namespace Jobs
