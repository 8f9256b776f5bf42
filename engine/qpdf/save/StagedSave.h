#pragma once

#include "engine/PdfSharp.h"
#include "engine/qpdf/files/AtomicFile.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/writer/Writer.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <vector>

namespace PdfSharp::Engine {

// A save between reading and writing: the temporary file, and the writer
// with all it took from the document and its sources, which it no longer
// needs. Made by a document's save under the locks of its files; written and
// committed without them.
class StagedSave : public PdfStagedSave
{
public:
    StagedSave(PdfFilePtr document, const QString &path, AtomicFile::Existing existing);

    // The text failures begin with: "Cannot save PATH".
    const QString &doing() const { return m_doing; }
    // Opens the temporary file; throws as AtomicFile::open().
    FILE *open();
    // Empties the temporary file, to write it again from the start; throws
    // as AtomicFile::open().
    void restart();
    // What write() has left to do: a writer past its steps 1 and 2. Without
    // one, the file was written already.
    void setWriter(std::unique_ptr<PdfWriter> writer);

    void write(int threads) override;
    QList<QPair<QString, QString>> damage() override { return m_damage; }
    // Takes what writer found of the sources' stream data into damage().
    void takeDamage(PdfWriter &writer);
    bool replaces() override { return m_file.replaces(); }
    bool committed() override { return m_file.committed(); }

    // Commits saves in order (see PdfSharp::commitSaves).
    static void commitAll(const std::vector<PdfStagedSavePtr> &saves);

private:
    // Kept until the file is written, so that the document, when nothing
    // else holds it, goes on the thread that writes: letting go of a large
    // document takes a while.
    PdfFilePtr m_document;
    AtomicFile m_file;
    QString m_doing;
    FILE *m_stream = nullptr;
    std::unique_ptr<PdfWriter> m_writer;
    bool m_writeBegun = false;
    bool m_written = false; // completely
    QList<QPair<QString, QString>> m_damage;
};

} // namespace PdfSharp::Engine
