#include "engine/qpdf/source/PdfFile.h"

#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/save/Settle.h"
#include "engine/qpdf/source/Errors.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <utility>

namespace PdfSharp::Engine {

SourceId newSourceId()
{
    static std::atomic<SourceId> last{0};
    return ++last;
}

PdfFile::PdfFile() = default;
PdfFile::~PdfFile()
{
    // A source may still be being written ahead for it.
    settled.reset();
}

std::shared_ptr<QPDF> PdfFile::letGoOfObjects()
{
    collectWarnings();
    m_forms.reset();
    import.reset();
    pagesChecked = false;
    auto empty = std::make_shared<QPDF>();
    empty->setSuppressWarnings(true);
    empty->emptyPDF();
    letGo = true;
    return std::exchange(qpdf, std::move(empty));
}

std::int64_t expectedMemory(const PdfFile &file)
{
    if (!file.identity)
        return 0;
    // What qpdf's model of a parsed file costs goes mostly by its objects:
    // about 5.5 kB each for the manuals of the documentation packages (a
    // little more where forms are rebuilt), whatever their size on disk,
    // beside about the file's own size for what is read of its streams.
    constexpr std::int64_t PerObject = 6 * 1024;
    const std::int64_t bytes = file.identity->size;
    std::int64_t objects = 0;
    if (file.qpdf) {
        QPDFObjectHandle size = file.qpdf->getTrailer().getKey("/Size");
        if (size.isInteger())
            objects = size.getIntValue();
        else
            objects = std::int64_t(file.qpdf->getXRefTable().size()); // a repaired file
    }
    // A damaged trailer may claim any number: no file holds more objects
    // than bytes.
    objects = std::clamp<std::int64_t>(objects, 0, bytes);
    return bytes + objects * PerObject;
}

QPDFAcroFormDocumentHelper &PdfFile::forms()
{
    if (!m_forms) {
        // qpdf walks every field as the helper is made.
        FieldWork work({this});
        m_forms = std::make_unique<QPDFAcroFormDocumentHelper>(*qpdf);
    }
    return *m_forms;
}

namespace {

// The detail leaves out qpdf's file name, object numbers and offsets.
QString textOf(const QPDFExc &warning)
{
    const std::string &detail = warning.getMessageDetail();
    return plainText(detail.empty() ? std::string(warning.what()) : detail);
}

} // namespace

void PdfFile::collectWarnings()
{
    for (const QPDFExc &warning : qpdf->getWarnings())
        warnings.append(textOf(warning));
}

void PdfFile::collectFieldNotes()
{
    // What qpdf meets while parsing has an offset in the file; its remarks
    // on the objects it was handed (a field reached twice) have none.
    for (const QPDFExc &warning : qpdf->getWarnings())
        (warning.getFilePosition() == 0 ? notes : warnings).append(textOf(warning));
}

FieldWork::FieldWork(std::vector<PdfFile *> files)
    : m_files(std::move(files))
{
    for (PdfFile *file : m_files) {
        if (file->fieldWork++ == 0)
            file->collectWarnings();
    }
}

FieldWork::~FieldWork()
{
    for (PdfFile *file : m_files) {
        if (--file->fieldWork == 0)
            file->collectFieldNotes();
    }
}

LockSet::LockSet(std::vector<PdfFile *> files)
{
    std::sort(files.begin(), files.end(), std::less<PdfFile *>());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    m_locks.reserve(files.size());
    for (PdfFile *file : files)
        m_locks.emplace_back(file->mutex);
}

std::vector<PdfFile *> withAllSources(PdfFile &file, const std::function<bool(const PdfFile &)> &passOver)
{
    std::vector<PdfFile *> all{&file};
    for (size_t i = 0; i < all.size(); ++i) {
        std::vector<PdfFilePtr> sources;
        {
            std::lock_guard lock(all[i]->mutex);
            sources = all[i]->sources;
        }
        for (const PdfFilePtr &source : sources) {
            if (std::find(all.begin(), all.end(), source.get()) == all.end() && !(passOver && passOver(*source)))
                all.push_back(source.get());
        }
    }
    return all;
}

void failIfChanged(const std::vector<PdfFile *> &files)
{
    for (const PdfFile *file : files) {
        if (file->stillAsOpened && !file->stillAsOpened())
            fail(QStringLiteral("%1 changed while it was being read").arg(QDir::toNativeSeparators(file->path)));
    }
}

} // namespace PdfSharp::Engine
