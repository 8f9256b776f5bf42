/*
 * Carries a save from an opened temporary file to its place on disk. The stream from open() must
 * exist before write(), which runs once, with or without a writer set, and only a save whose
 * write() came to its end is accepted by commitAll().
 */
#include "engine/qpdf/save/StagedSave.h"

#include "engine/qpdf/source/Errors.h"

#include <QDir>

namespace PdfSharp::Engine {

StagedSave::StagedSave(PdfFilePtr document, const QString &path, AtomicFile::Existing existing)
    : m_document(std::move(document))
    , m_file(path, existing)
    , m_doing(QStringLiteral("Cannot save %1").arg(QDir::toNativeSeparators(path)))
{
}

FILE *StagedSave::open()
{
    m_stream = m_file.open(m_doing);
    return m_stream;
}

void StagedSave::restart()
{
    m_file.restart(m_doing);
}

void StagedSave::setWriter(std::unique_ptr<PdfWriter> writer)
{
    m_writer = std::move(writer);
}

void StagedSave::write(int threads)
{
    if (m_writeBegun || !m_stream)
        throw std::logic_error("StagedSave::write: not staged, or written before");
    // Set before anything can throw: a failed write is not repeated, since its writer and document
    // are let go by then.
    m_writeBegun = true;
    // Runs on return and on a throw alike, the writer going before the document.
    struct Release
    {
        StagedSave &save;
        ~Release()
        {
            save.m_writer.reset();
            save.m_document.reset();
        }
    } release{*this};
    if (m_writer) {
        m_writer->setThreads(threads);
        guarded(m_doing, [&] { m_writer->write(m_stream); });
        // Has to come before release destroys the writer, which holds the findings.
        takeDamage(*m_writer);
    }
    m_file.finish(m_doing);
    m_written = true;
}

void StagedSave::takeDamage(PdfWriter &writer)
{
    for (const PdfWriter::StreamDamage &damage : writer.takeDamage()) {
        const QString what = fromStd(damage.what);
        // Page 0 stands for no known page, so the text leaves it out.
        const QString text = damage.page != 0
            ? QStringLiteral("the data of a stream on its page %1 is damaged: %2; it was copied as it is")
                  .arg(damage.page)
                  .arg(what)
            : QStringLiteral("the data of one of its streams is damaged: %1; it was copied as it is").arg(what);
        m_damage.append({fromStd(damage.source), text});
    }
}

void StagedSave::commitAll(const std::vector<PdfStagedSavePtr> &saves)
{
    // Every save is checked before the first is committed, so an unwritten one throws with no file
    // put in place.
    std::vector<AtomicFile::Pending> files;
    files.reserve(saves.size());
    for (const PdfStagedSavePtr &save : saves) {
        auto *staged = dynamic_cast<StagedSave *>(save.get());
        if (!staged)
            fail(QStringLiteral("Cannot put a file in place: its save does not come from the PDF engine"));
        if (!staged->m_written)
            fail(staged->m_doing + QStringLiteral(": it was not written"));
        files.push_back({&staged->m_file, staged->m_doing});
    }
    AtomicFile::commitAll(files);
}

} // namespace PdfSharp::Engine
