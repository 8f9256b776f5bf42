#include "mergemix/JobCallbacks.h"

#include <algorithm>

namespace Jobs {

void JobCallbacks::progress(int) {}

void JobCallbacks::notice(const QString &) {}

void JobCallbacks::fileWritten(const QString &, int) {}

void JobCallbacks::sourceWarnings(const QString &, const QStringList &) {}

void JobCallbacks::sourceNotes(const QString &, const QStringList &) {}

void JobCallbacks::retire(const PdfSharp::PdfDocumentPtr &) {}

void JobCallbacks::checkStop() const
{
    if (stopRequested())
        throw PdfSharp::EngineError(PdfSharp::ErrorKind::Stopped, QString::fromLatin1(PdfSharp::StoppedMessage));
}

PdfSharp::PdfDocument::StopCheck JobCallbacks::stopCheck() const
{
    return [stop = m_stop] { return stop->load(std::memory_order_relaxed); };
}

RetireOnFailure::~RetireOnFailure()
{
    if (std::uncaught_exceptions() <= m_exceptions)
        return;
    for (const PdfSharp::PdfDocumentPtr &document : m_held) {
        try {
            m_callbacks.retire(document);
        } catch (...) {
            // Not retired: it goes here after all.
        }
    }
}

bool isStopped(const std::exception &error)
{
    const auto *engine = dynamic_cast<const PdfSharp::EngineError *>(&error);
    return engine && engine->kind() == PdfSharp::ErrorKind::Stopped;
}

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
    qsizetype &notesTold = m_notesTold[document.get()];
    if (notes.size() > notesTold) {
        // Each output that takes the source's fields meets the same remarks
        // again: a remark is told once.
        QStringList fresh;
        for (const QString &note : notes.mid(notesTold)) {
            if (m_toldNotes.emplace(path, note).second)
                fresh.append(note);
        }
        reportNotes(path, fresh);
        notesTold = notes.size();
    }
    const QStringList all = document->warnings();
    qsizetype &told = m_told[document.get()];
    if (all.size() <= told)
        return;
    const QStringList fresh = all.mid(told);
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
    if (!lines.isEmpty())
        m_callbacks.sourceNotes(path, lines);
}

void WarningReporter::reportStructure(const PdfSharp::PdfDocumentPtr &output, const QString &wholePath)
{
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
        if (about != path) {
            report(path, lines);
            path = about;
            lines.clear();
        }
        lines.append(text);
    }
    report(path, lines);
}

PdfSharp::PdfDocumentPtr openSource(const PdfSharp::PdfReaderClassPtr &reader, const SourceFile &source)
{
    if (source.opened)
        return source.opened;
    if (source.password.isEmpty())
        return reader->open(source.path, PdfSharp::OpenModeImport);
    return reader->open(source.path, source.password, PdfSharp::OpenModeImport);
}

int progressPercent(std::int64_t done, std::int64_t total)
{
    if (total <= 0 || done <= 0)
        return 0;
    const std::int64_t scaled = done * 100;
    std::int64_t quotient = scaled / total;
    const std::int64_t twiceRest = (scaled % total) * 2;
    if (twiceRest > total || (twiceRest == total && quotient % 2 != 0))
        ++quotient;
    return int(std::min<std::int64_t>(quotient, 100));
}

} // namespace Jobs
