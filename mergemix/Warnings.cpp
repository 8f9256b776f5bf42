/*
 * Keeps repeated warnings from reaching the user twice. DamageLog gathers lines by source path,
 * while WarningReporter forwards new ones to the job's callbacks. It remembers how many lines of
 * each document were told, and which pairs of path and text were told for notes and structural
 * damage.
 */
#include "mergemix/Warnings.h"

#include <algorithm>

namespace Jobs {

void DamageLog::add(const QString &path, const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    auto source = std::find_if(m_sources.begin(), m_sources.end(), [&](const Source &s) { return s.path == path; });
    if (source == m_sources.end()) {
        m_sources.append({path, {}});
        source = m_sources.end() - 1;
    }
    for (const QString &line : lines) {
        if (!source->lines.contains(line))
            source->lines.append(line);
    }
}

QStringList shownWarnings(const QStringList &warnings)
{
    // With 7 warnings the list holds the first five and "2 more warnings".
    QStringList shown = warnings.mid(0, MaxWarningsShown);
    const qsizetype rest = warnings.size() - shown.size();
    if (rest == 1)
        shown.append(QStringLiteral("1 more warning"));
    else if (rest > 1)
        shown.append(QStringLiteral("%1 more warnings").arg(rest));
    return shown;
}

void WarningReporter::report(const QString &path, const PdfSharp::PdfDocumentPtr &document)
{
    const QStringList notes = document->notes();
    // A document not met before starts at 0, so all its notes count as new; later calls look only
    // past this count.
    qsizetype &notesTold = m_notesTold[document.get()];
    if (notes.size() > notesTold) {
        reportNotes(path, notes.mid(notesTold));
        notesTold = notes.size();
    }
    const QStringList all = document->warnings();
    qsizetype &told = m_told[document.get()];
    if (all.size() <= told)
        return;
    const QStringList fresh = all.mid(told);
    // Advanced before the callback runs, so these lines are not sent again even if it throws.
    told = all.size();
    m_callbacks.sourceWarnings(path, fresh);
}

void WarningReporter::report(const QString &path, const QStringList &lines)
{
    if (!lines.isEmpty())
        m_callbacks.sourceWarnings(path, lines);
}

void WarningReporter::reportNotes(const QString &path, const QStringList &lines)
{
    // qpdf remarks on a form each time it walks it (every output that takes
    // the fields, each round of a merge): a remark is told once.
    QStringList fresh;
    for (const QString &line : lines) {
        if (m_toldNotes.emplace(path, line).second)
            fresh.append(line);
    }
    if (!fresh.isEmpty())
        m_callbacks.sourceNotes(path, fresh);
}

void WarningReporter::reportStructure(const PdfSharp::PdfDocumentPtr &output, const QString &wholePath)
{
    // Must come first: preparing the output is what meets the damage collected on the next line.
    output->prepare();
    reportStructure(output->takeSourceWarnings(), wholePath);
}

void WarningReporter::reportStructure(const QList<QPair<QString, QString>> &warnings, const QString &wholePath)
{
    QString path;
    QStringList lines;
    for (const auto &[source, text] : warnings) {
        const QString about = source.isEmpty() ? wholePath : source;
        if (!m_toldStructure.emplace(about, text).second)
            continue;
        // Neighbouring lines about one source go out in one call; sources A, A, B make two. On the
        // first change lines is still empty, so nothing is sent.
        if (about != path) {
            report(path, lines);
            path = about;
            lines.clear();
        }
        lines.append(text);
    }
    // The last source's lines have no change of path after them to send them.
    report(path, lines);
}

} // namespace Jobs
