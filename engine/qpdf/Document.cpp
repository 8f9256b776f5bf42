#include "engine/qpdf/Document.h"

#include "engine/qpdf/AtomicFile.h"
#include "engine/qpdf/Errors.h"
#include "engine/qpdf/Writer.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace PdfSharp::Engine {

namespace {

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The page count as the page tree's root states it, which is how qpdf's own
// --show-npages counts: reading the whole tree can take seconds in a large
// file whose page objects sit in object streams. Once the tree is read (any
// page taken or added), or when the root states no usable count, the pages
// themselves are counted.
int pageCount(PdfFile &file)
{
    if (!file.pagesRead) {
        QPDFObjectHandle root = file.qpdf->getRoot().getKey("/Pages");
        QPDFObjectHandle count = root.isDictionary() ? root.getKey("/Count") : root;
        if (count.isInteger() && count.getIntValue() >= 0 && count.getIntValue() <= INT_MAX
            && root.getKey("/Kids").isArray())
            return int(count.getIntValue());
    }
    file.pagesRead = true;
    return static_cast<int>(file.qpdf->getAllPages().size());
}

class Pages : public PdfPages
{
public:
    explicit Pages(PdfFilePtr file)
        : m_file(std::move(file))
    {
    }

    int count() override
    {
        std::lock_guard lock(m_file->mutex);
        return guarded(doing(QStringLiteral("Cannot count the pages")), [&] { return pageCount(*m_file); });
    }

    PdfPagePtr item(int index) override
    {
        std::lock_guard lock(m_file->mutex);
        const auto &all = guarded(doing(QStringLiteral("Cannot read the pages")),
                                  [&]() -> const std::vector<QPDFObjectHandle> & {
                                      m_file->pagesRead = true;
                                      return m_file->qpdf->getAllPages();
                                  });
        if (index < 0 || static_cast<size_t>(index) >= all.size()) {
            fail(QStringLiteral("There is no page at index %1: the document has %2 pages")
                     .arg(index)
                     .arg(all.size()));
        }
        return std::make_shared<Page>(m_file, all[static_cast<size_t>(index)], index);
    }

private:
    QString doing(const QString &what) const
    {
        return m_file->path.isEmpty() ? what : what + QStringLiteral(" of ") + shownPath(m_file->path);
    }

    PdfFilePtr m_file;
};

// A PDF date with the local UTC offset: D:YYYYMMDDHHmmSS+HH'mm'
QString pdfDate(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("'D:'yyyyMMddHHmmss")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1'%2'").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

class Information : public PdfDocumentInformation
{
public:
    explicit Information(PdfFilePtr file)
        : m_file(std::move(file))
    {
    }
    void setCreator(const QString &creator) override { set("/Creator", creator); }
    void setCreationDate(const QDateTime &when) override { set("/CreationDate", pdfDate(when)); }
    void setModificationDate(const QDateTime &when) override { set("/ModDate", pdfDate(when)); }

private:
    void set(const char *key, const QString &value)
    {
        std::lock_guard lock(m_file->mutex);
        m_file->changed = true;
        guarded(QStringLiteral("Cannot set the document information"), [&] {
            QPDFObjectHandle trailer = m_file->qpdf->getTrailer();
            QPDFObjectHandle info = trailer.getKey("/Info");
            if (!info.isDictionary()) {
                info = m_file->qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
                trailer.replaceKey("/Info", info);
            }
            info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString()));
        });
    }
    PdfFilePtr m_file;
};

class Security : public PdfSecuritySettings
{
public:
    explicit Security(PdfFilePtr file)
        : m_file(std::move(file))
    {
    }
    void setUserPassword(const QString &password) override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->userPassword = password;
    }
    void setOwnerPassword(const QString &password) override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->ownerPassword = password;
    }

private:
    PdfFilePtr m_file;
};

PDFVersion versionOf(QPDF &qpdf)
{
    const std::string text = qpdf.getPDFVersion();
    const auto dot = text.find('.');
    const int major = std::atoi(text.c_str());
    const int minor = dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
    return PDFVersion(major, minor, qpdf.getExtensionLevel());
}

// Whether the pages of a file share resource dictionaries, which then often
// list resources a single page does not use. The same test as qpdf's page
// selection; it must run before any page is copied, since copying pushes
// inherited resources down to the pages.
bool sharesResources(QPDF &qpdf)
{
    std::set<QPDFObjGen> nodes;
    std::set<QPDFObjGen> resources;
    std::vector<QPDFObjectHandle> queue{qpdf.getRoot().getKey("/Pages")};
    while (!queue.empty()) {
        QPDFObjectHandle node = queue.back();
        queue.pop_back();
        if (node.isIndirect() && !nodes.insert(node.getObjGen()).second)
            continue;
        QPDFObjectHandle dict = node.isStream() ? node.getDict() : node;
        if (!dict.isDictionary())
            continue;
        QPDFObjectHandle kids = dict.getKey("/Kids");
        if (kids.isArray()) {
            if (dict.hasKey("/Resources"))
                return true;
            for (QPDFObjectHandle kid : kids.aitems())
                queue.push_back(kid);
            continue;
        }
        QPDFObjectHandle res = dict.getKey("/Resources");
        if (res.isIndirect() && !resources.insert(res.getObjGen()).second)
            return true;
        if (!res.isDictionary())
            continue;
        QPDFObjectHandle xobjects = res.getKey("/XObject");
        if (xobjects.isIndirect() && !resources.insert(xobjects.getObjGen()).second)
            return true;
        if (xobjects.isDictionary()) {
            for (auto item : xobjects.ditems()) {
                if (item.second.isFormXObject())
                    queue.push_back(item.second);
            }
        }
    }
    return false;
}

// Writes through the engine's own writer, which is faster than QPDFWriter.
// False, with nothing written to stream, when the writer met something it
// does not write (or qpdf failed while it read): QPDFWriter then writes the
// file, or reports the failure, as it always did.
bool writeOwn(QPDF &qpdf, FILE *stream, const PDFVersion &minimum)
{
    WriterOptions options;
    options.minimumVersion = minimum;
    PdfWriter writer(qpdf, options);
    try {
        writer.serialiseOutput();
    } catch (const std::exception &) {
        return false;
    }
    writer.write(stream);
    return true;
}

ImportState &importState(PdfFile &file)
{
    if (!file.import) {
        ImportState state;
        QPDF &qpdf = *file.qpdf;
        state.sharesResources = sharesResources(qpdf);
        QPDFObjectHandle root = qpdf.getRoot();
        state.hasForms = root.hasKey("/AcroForm");
        QPDFObjectHandle names = root.getKey("/Names");
        if (names.isDictionary())
            state.destsTree = names.getKey("/Dests");
        state.destsDictionary = root.getKey("/Dests");
        file.import = std::move(state);
    }
    return *file.import;
}

class Document : public PdfDocument
{
public:
    explicit Document(PdfFilePtr file)
        : m_file(std::move(file))
    {
    }

    int pageCount() override { return pages()->count(); }
    PdfPagesPtr pages() override { return std::make_shared<Pages>(m_file); }

    void addPage(const PdfPagePtr &page) override
    {
        auto source = std::dynamic_pointer_cast<Page>(page);
        if (!source)
            fail(QStringLiteral("Cannot append a page: it does not come from the PDF engine"));
        PdfFilePtr from = source->file;
        const PdfFilePtr twin = twinSource(*from);
        LockSet lock({m_file.get(), from.get(), twin ? twin.get() : from.get()});
        const QString doing = from->path.isEmpty()
            ? QStringLiteral("Cannot append a page")
            : QStringLiteral("Cannot append a page of %1").arg(shownPath(from->path));
        guarded(doing, [&] {
            m_file->pagesRead = true;
            m_file->changed = true;
            if (from == m_file) {
                appendOwnPage(source->object);
                return;
            }
            QPDFObjectHandle object = source->object;
            if (twin && !twin->changed && !from->changed) {
                // The same file opened twice: its pages are taken from the
                // first opening, so that copies share their contents, as they
                // do when qpdf is given one file twice.
                twin->pagesRead = true;
                const std::vector<QPDFObjectHandle> &pages = twin->qpdf->getAllPages();
                if (source->index >= 0 && size_t(source->index) < pages.size()) {
                    object = pages[size_t(source->index)];
                    from = twin;
                }
            }
            appendForeignPage(from, object);
        });
    }

    PdfDocumentInformationPtr info() override { return std::make_shared<Information>(m_file); }
    PdfSecuritySettingsPtr securitySettings() override { return std::make_shared<Security>(m_file); }

    void save(const QString &path) override
    {
        const std::vector<PdfFile *> files = withAllSources(*m_file);
        LockSet lock(files);
        PdfFile &file = *m_file;
        const QString doing = QStringLiteral("Cannot save %1").arg(shownPath(path));
        AtomicFile out(path);
        FILE *stream = out.open(doing);
        guarded(doing, [&] {
            file.links.resolve(file.firstCopies, *file.qpdf);
            PDFVersion minimum = file.minimumVersion;
            if (file.usesSoftMasks)
                minimum.updateIfGreater(PDFVersion(1, 4));
            const bool protect = !file.userPassword.isEmpty() || !file.ownerPassword.isEmpty();
            if (!protect && writeOwn(*file.qpdf, stream, minimum))
                return;
            // qpdf keeps the pointer to the name, not a copy.
            const std::string name = path.toStdString();
            QPDFWriter writer(*file.qpdf);
            writer.setOutputFile(name.c_str(), stream, false);
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.setMinimumPDFVersion(minimum);
            if (protect) {
                // qpdf raises the version to what AES-256 needs.
                writer.setR6EncryptionParameters(file.userPassword.toStdString().c_str(),
                                                 file.ownerPassword.toStdString().c_str(), true, true, true, true,
                                                 true, true, qpdf_r3p_full, true);
            }
            writer.write();
        });
        file.collectWarnings();
        out.commit(doing);
    }

    QStringList warnings() override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->collectWarnings();
        return m_file->warnings;
    }

private:
    // A page of this same document appended again: a new page object sharing
    // the contents, with annotations and form fields of its own.
    void appendOwnPage(QPDFObjectHandle original)
    {
        PdfFile &file = *m_file;
        QPDFPageObjectHelper duplicate = QPDFPageObjectHelper(original).shallowCopyPage();
        QPDFPageDocumentHelper(*file.qpdf).addPage(duplicate, false);
        try {
            if (original.getKey("/Annots").isArray())
                file.forms().fixCopiedAnnotations(duplicate.getObjectHandle(), original, file.forms());
        } catch (const std::exception &e) {
            file.warnings.append(QStringLiteral("The annotations of a repeated page were copied as they are: %1")
                                     .arg(describe(e)));
        }
    }

    // A source this document already took pages from that is the same file
    // on disk as from, opened separately.
    PdfFilePtr twinSource(const PdfFile &from)
    {
        if (!from.identity)
            return nullptr;
        std::lock_guard lock(m_file->mutex);
        for (const PdfFilePtr &source : m_file->sources) {
            if (source.get() != &from && source->identity == from.identity)
                return source;
        }
        return nullptr;
    }

    void appendForeignPage(const PdfFilePtr &source, QPDFObjectHandle object)
    {
        PdfFile &file = *m_file;
        PdfFile &from = *source;
        ImportState &state = importState(from);
        auto &copies = file.firstCopies[&from];
        const QPDFObjGen og = object.getObjGen();
        const bool again = copies.count(og) != 0;

        QPDFPageObjectHelper toCopy(object);
        if (again) {
            // qpdf hands back its first copy for an object copied twice, so a
            // second copy starts from a new page object in the source.
            toCopy = toCopy.shallowCopyPage();
        } else if (state.sharesResources && state.prunedPages.insert(og).second) {
            toCopy.removeUnreferencedResources();
        }
        // addPage, unlike copyForeignObject alone, keeps inherited attributes
        // such as /MediaBox and /Rotate.
        QPDFPageDocumentHelper(*file.qpdf).addPage(toCopy, false);
        QPDFObjectHandle copy = file.qpdf->copyForeignObject(toCopy.getObjectHandle());
        QPDFObjectHandle original = toCopy.getObjectHandle();
        if (!again)
            copies.emplace(og, copy);
        // The page is in; what follows improves its annotations. Form fields
        // need their annotations rebuilt or they go dead, and copies of one
        // page must not share annotations. A source whose forms or links qpdf
        // cannot make sense of keeps them as qpdf copied them, with a
        // warning, as qpdf's own page selection does.
        try {
            if (state.hasForms || (again && original.getKey("/Annots").isArray()))
                file.forms().fixCopiedAnnotations(copy, original, from.forms());
            file.links.recordPage(copy, original, &from, state);
        } catch (const std::exception &e) {
            file.warnings.append(QStringLiteral("The annotations of a page of %1 were copied as they are: %2")
                                     .arg(shownPath(from.path), describe(e)));
        }

        if (std::find(file.sources.begin(), file.sources.end(), source) == file.sources.end()) {
            file.sources.push_back(source);
            file.minimumVersion.updateIfGreater(versionOf(*from.qpdf));
        }
    }

    PdfFilePtr m_file;
};

} // namespace

PdfDocumentPtr makeDocument(PdfFilePtr file)
{
    return std::make_shared<Document>(std::move(file));
}

PdfDocumentPtr makeEmptyDocument()
{
    auto file = std::make_shared<PdfFile>();
    file->qpdf = std::make_shared<QPDF>();
    file->qpdf->setSuppressWarnings(true);
    file->qpdf->emptyPDF();
    return makeDocument(std::move(file));
}

} // namespace PdfSharp::Engine
