// A PDF made of arbitrary bytes through the engine, as the jobs use it: open
// it, count its pages, copy them into a new document (the first again from a
// second opening of the same file, as a merge of a file with itself does)
// and save that in a temporary folder. The second opening is read ahead
// first, as a merge reads its sources, and so is the first for inputs of odd
// size. For inputs whose size divides by three a page of a small file of
// our own goes first, and the new document is told it takes no more pages
// from the first opening once they are in, as a merge does (which lets go
// of it where it can). For inputs whose size divides by five, but not by
// three, every page of the new document gets a picture, as a watermark
// does. Its outline is read as a split by bookmarks reads it. Most inputs
// fail with an engine error; besides the sanitizers, such an error must name
// the file and keep qpdf's internal texts out, and a document that opens
// must save.

#include "engine/PdfSharp.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Pages copied per input at most: enough to reach every kind of page object
// without letting one large input take the fuzzer's time.
constexpr int MaxPagesCopied = 32;

const QTemporaryDir &folder()
{
    static const QTemporaryDir dir;
    require(dir.isValid());
    return dir;
}

// A one-page file of our own, written once.
QString leadFile()
{
    static const QString path = [] {
        const QString name = folder().filePath(QStringLiteral("lead.pdf"));
        QFile file(name);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                   "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                   "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>> endobj\n"
                   "trailer <</Root 1 0 R>>\n%%EOF\n");
        return name;
    }();
    return path;
}

// A 1 x 1 PNG, written once.
QString pictureFile()
{
    static const QString path = [] {
        const QString name = folder().filePath(QStringLiteral("picture.png"));
        QFile file(name);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"));
        return name;
    }();
    return path;
}

void checkMessage(const PdfSharp::EngineError &error, const QString &source)
{
    const QString message = error.message();
    require(!message.isEmpty());
    require(message.contains(QDir::toNativeSeparators(source))
            || error.kind() == PdfSharp::ErrorKind::PasswordRequired);
    require(!message.contains(QLatin1String("integer out of range")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace PdfSharp;
    const QString source = folder().filePath(QStringLiteral("input.pdf"));
    const QString output = folder().filePath(QStringLiteral("output.pdf"));
    {
        QFile file(source);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    try {
        const PdfDocumentPtr document = CoPdfReaderClass()->open(source, OpenModeImport);
        // A merge's queue asks it of every source it opens.
        require(document->expectedMemory() >= 0);
        if (size % 2 != 0)
            document->readAhead();
        const int count = document->pageCount();
        require(count >= 0);
        try {
            // As a split by bookmarks reads it: levels within the engine's
            // cut, pages of the document or none.
            for (const PdfOutlineItem &item : document->outline().items)
                require(item.level >= 1 && item.level <= 101 && item.page >= -1 && item.page < count);
        } catch (const EngineError &error) {
            checkMessage(error, source);
        }
        const PdfPagesPtr pages = document->pages();
        const PdfDocumentPtr copy = CoPdfDocument();
        const bool settle = size % 3 == 0;
        PdfDocumentPtr lead;
        if (settle) {
            lead = CoPdfReaderClass()->open(leadFile(), OpenModeImport);
            copy->addPage(lead->pages()->item(0));
        }
        for (int index = 0; index < count && index < MaxPagesCopied; ++index)
            copy->addPage(pages->item(index));
        if (settle)
            copy->settle(document);
        if (count > 0) {
            const PdfDocumentPtr again = CoPdfReaderClass()->open(source, OpenModeImport);
            again->readAhead(); // as a merge reads a source after the first
            again->readContentsAhead();
            copy->addPage(again->pages()->item(0));
        }
        if (size % 5 == 0 && !settle) {
            const XImagePtr picture = CoXImageClass()->fromFile(pictureFile());
            for (int index = 0; index < copy->pageCount(); ++index) {
                try {
                    CoXGraphicsClass()->fromPdfPage(copy->pages()->item(index))->drawImage(picture, 10, 10);
                } catch (const EngineError &error) {
                    // Said in words of the engine's own.
                    require(!error.message().isEmpty());
                    require(!error.message().contains(QLatin1String("integer out of range")));
                }
            }
        }
        for (const QString &warning : document->warnings())
            require(!warning.contains(QLatin1String("integer out of range")));
        copy->save(output);
        require(copy->pageCount() == std::min(count, MaxPagesCopied) + (count > 0 ? 1 : 0) + (settle ? 1 : 0));
    } catch (const EngineError &error) {
        checkMessage(error, error.message().contains(output) ? output : source);
    }
    QFile::remove(output);
    return 0;
}
