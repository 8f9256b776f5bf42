#include "engine/qpdf/module/Document.h"

#include "engine/Threads.h"
#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/copy/PageCopy.h"
#include "engine/qpdf/files/AtomicFile.h"
#include "engine/qpdf/save/Save.h"
#include "engine/qpdf/save/Settle.h"
#include "engine/qpdf/save/StagedSave.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PageTree.h"
#include "engine/qpdf/structure/Navigation.h"
#include "engine/qpdf/structure/Outlines.h"
#include "engine/qpdf/structure/StructTree.h"

#include <qpdf/Buffer.hh>

#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace PdfSharp::Engine {

namespace {

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The pages the tree holds, whatever its root's /Count claims: the jobs plan
// their outputs from this number. Walking the tree parses every page object,
// which in a large file with object streams takes about half a second; every
// job walks it anyway when it takes the first page.
int pageCount(PdfFile &file)
{
    return static_cast<int>(allPages(file).size());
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
        return pageCount(*m_file);
    }

    PdfPagePtr item(int index) override
    {
        std::lock_guard lock(m_file->mutex);
        const auto &all = allPages(*m_file);
        if (index < 0 || static_cast<size_t>(index) >= all.size()) {
            fail(QStringLiteral("There is no page at index %1: the document has %2 pages").arg(index).arg(all.size()));
        }
        return std::make_shared<Page>(m_file, all[static_cast<size_t>(index)], index);
    }

private:
    PdfFilePtr m_file;
};

// A PDF date with the local UTC offset: D:YYYYMMDDHHmmSS+HH'mm'
QString pdfDate(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("'D:'yyyyMMddHHmmss")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1'%2'")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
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
    void setTitle(const QString &title) override { set("/Title", title); }

    void takeDescription(const PdfDocumentInformationPtr &from) override
    {
        auto other = std::dynamic_pointer_cast<Information>(from);
        if (!other)
            fail(QStringLiteral("Cannot take the document information: it does not come from the PDF engine"));
        if (other->m_file == m_file)
            return;
        LockSet lock({m_file.get(), other->m_file.get()});
        m_file->changed = true;
        guarded(QStringLiteral("Cannot take the document information"), [&] {
            QPDFObjectHandle source = other->m_file->qpdf->getTrailer().getKey("/Info");
            QPDFObjectHandle info = ownInfo();
            for (const char *key : {"/Title", "/Author", "/Subject", "/Keywords"}) {
                QPDFObjectHandle value = source.isDictionary() ? source.getKey(key) : QPDFObjectHandle::newNull();
                if (value.isString())
                    info.replaceKey(key, QPDFObjectHandle::newString(value.getStringValue()));
                else
                    info.removeKey(key);
            }
            m_file->metadataPacket.reset();
            QPDFObjectHandle metadata = other->m_file->qpdf->getRoot().getKey("/Metadata");
            if (metadata.isStream()) {
                try {
                    std::shared_ptr<Buffer> data = metadata.getStreamData();
                    m_file->metadataPacket.emplace(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
                } catch (const std::exception &) {
                    // A packet that cannot be read is left out.
                }
            }
        });
    }

private:
    void set(const char *key, const QString &value)
    {
        std::lock_guard lock(m_file->mutex);
        m_file->changed = true;
        guarded(QStringLiteral("Cannot set the document information"),
                [&] { ownInfo().replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString())); });
    }
    QPDFObjectHandle ownInfo()
    {
        QPDFObjectHandle trailer = m_file->qpdf->getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = m_file->qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        return info;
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

// Has qpdf parse every object the pages of file reach (resources, contents,
// annotations and what they lead to): what the writer's walk of a source
// would otherwise parse as it goes, one object at a time, while the output
// is being saved.
void readContents(PdfFile &file)
{
    std::vector<QPDFObjectHandle> values;
    for (QPDFObjectHandle page : allPages(file)) {
        for (auto &[key, value] : page.getDictAsMap()) {
            if (key != "/Parent")
                values.push_back(value);
        }
    }
    forEachReached(std::move(values), [](QPDFObjectHandle) {});
}

// The items of nodes and those below them, depth first; the reader cut the
// levels, so the recursion is bounded.
void flattenOutline(const std::vector<OutlineNode> &nodes, int level, const std::map<QPDFObjGen, int> &pageIndex,
                    std::vector<PdfOutlineItem> &items)
{
    for (const OutlineNode &node : nodes) {
        PdfOutlineItem &item = items.emplace_back();
        item.level = level;
        // Stored as a PDF text string: PDFDocEncoding, or UTF-16 after its
        // byte order mark.
        item.title = QString::fromStdString(QPDFObjectHandle::newString(node.title).getUTF8Value());
        if (node.target) {
            const auto found = pageIndex.find(node.target->page);
            if (found != pageIndex.end())
                item.page = found->second;
        }
        flattenOutline(node.kids, level + 1, pageIndex, items);
    }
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
        const PdfFilePtr from = source->file;
        const PdfFilePtr twin = twinSource(*m_file, *from);
        LockSet lock({m_file.get(), from.get(), twin ? twin.get() : from.get()});
        const QString doing = from->path.isEmpty()
            ? QStringLiteral("Cannot append a page")
            : QStringLiteral("Cannot append a page of %1").arg(shownPath(from->path));
        if (isFinished(*m_file, *from))
            fail(doing + QStringLiteral(": the document was told it takes no more pages from it"));
        try {
            appendPage(*m_file, m_file, *source, from, twin, doing);
        } catch (const EngineError &) {
            failIfChanged({from.get(), twin ? twin.get() : from.get()});
            throw;
        }
    }

    PdfDocumentInformationPtr info() override { return std::make_shared<Information>(m_file); }

    PdfOutline outline() override
    {
        std::lock_guard lock(m_file->mutex);
        // A new document's bookmarks are made as it is saved, from its
        // sources'.
        if (!m_file->identity)
            return {};
        const QString doing = QStringLiteral("Cannot read the bookmarks of %1").arg(shownPath(m_file->path));
        return guarded(doing, [&] {
            std::map<QPDFObjGen, int> pageIndex;
            const std::vector<QPDFObjectHandle> &pages = allPages(*m_file);
            for (size_t i = 0; i < pages.size(); ++i)
                pageIndex.emplace(pages[i].getObjGen(), static_cast<int>(i));
            const OutlineTree &tree = sourceOutline(*m_file);
            PdfOutline outline;
            flattenOutline(tree.items, 1, pageIndex, outline.items);
            if (tree.looped)
                outline.problems.append(QStringLiteral("its bookmarks loop; each was read once"));
            if (tree.damaged)
                outline.problems.append(
                    QStringLiteral("its bookmarks are damaged; only those that could be read were used"));
            return outline;
        });
    }
    void setBookmarkMode(BookmarkMode mode) override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->bookmarkMode = mode;
    }
    PdfSecuritySettingsPtr securitySettings() override { return std::make_shared<Security>(m_file); }

    void settle(const PdfDocumentPtr &sourceDocument) override
    {
        auto source = std::dynamic_pointer_cast<Document>(sourceDocument);
        if (!source)
            fail(QStringLiteral("Cannot settle a source: it does not come from the PDF engine"));
        const PdfFilePtr from = source->m_file;
        if (from == m_file)
            return;
        LockSet lock({m_file.get(), from.get()});
        guarded(QStringLiteral("Cannot take what is needed of %1").arg(shownPath(from->path)),
                [&] { settleSource(*m_file, *from); });
    }

    void save(const QString &path) override { saveAs(path, AtomicFile::Existing::Replace); }
    void saveNew(const QString &path) override { saveAs(path, AtomicFile::Existing::Keep); }
    PdfStagedSavePtr stage(const QString &path) override
    {
        const SettlingEnd end{*m_file};
        return stageAs(path, AtomicFile::Existing::Replace, Writing::Later);
    }

    void setSaveCheck(SaveCheck check) override
    {
        std::lock_guard lock(m_file->mutex);
        m_saveCheck = std::move(check);
    }

    void setStopCheck(StopCheck check) override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->stopCheck = std::move(check);
    }

    void saveAs(const QString &path, AtomicFile::Existing existing)
    {
        const SettlingEnd end{*m_file};
        const PdfStagedSavePtr staged = stageAs(path, existing, Writing::Now);
        staged->write(0);
        SaveCheck check;
        {
            std::lock_guard lock(m_file->mutex);
            check = m_saveCheck;
        }
        if (check)
            check(staged->damage());
        StagedSave::commitAll({staged});
    }

    // However a save ends, the threads that wrote settled sources ahead and
    // let them go end with it: a front end may keep the document until the
    // process ends, and nothing may run in it then. Until then the releasing
    // thread goes on with its work beside the save.
    struct SettlingEnd
    {
        PdfFile &file;
        ~SettlingEnd()
        {
            try {
                std::lock_guard lock(file.mutex);
                endSettling(file);
            } catch (const std::exception &) {
                // A lock or a join that failed: the threads end with the
                // document.
            }
        }
    };

    // Whether the engine's writer writes the file while it reads the
    // sources, or leaves it to StagedSave::write.
    enum class Writing {
        Now,
        Later
    };

    // Everything that reads the document and its sources, under their locks
    // (with Writing::Now, the writing too).
    std::shared_ptr<StagedSave> stageAs(const QString &path, AtomicFile::Existing existing, Writing writing)
    {
        finishSettling();
        const std::vector<PdfFile *> files = withAllSources(*m_file);
        LockSet lock(files);
        PdfFile &file = *m_file;
        auto staged = std::make_shared<StagedSave>(m_file, path, existing);
        FILE *stream = staged->open();
        // The writer reads the copied streams from the sources; a source
        // changed on disk in the meantime gives short or empty pages.
        try {
            staged->setWriter(writeDocument(file, *staged, path, stream, writing == Writing::Now));
        } catch (const EngineError &) {
            failIfChanged(files);
            throw;
        }
        failIfChanged(files);
        file.collectWarnings();
        return staged;
    }

    QStringList warnings() override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->collectWarnings();
        return m_file->warnings;
    }

    QStringList notes() override
    {
        std::lock_guard lock(m_file->mutex);
        m_file->collectWarnings();
        return m_file->notes;
    }

    void readAhead() override
    {
        std::lock_guard lock(m_file->mutex);
        PdfFile &file = *m_file;
        // What taking the first page and saving read of a source, each kept
        // for them. qpdf parses the objects it reaches (and the object
        // streams they lie in) as it goes, which is most of the cost. A step
        // that fails is left to fail again where it is needed.
        const auto attempt = [](auto step) {
            try {
                step();
            } catch (const std::exception &) {
            }
        };
        attempt([&] { allPages(file); });
        if (!file.pagesFailure.isEmpty())
            return;
        attempt([&] {
            // The pages' annotations, which taking a page reads one by one.
            for (QPDFObjectHandle page : allPages(file)) {
                QPDFObjectHandle annotations = page.getKey("/Annots");
                if (annotations.isArray()) {
                    for (QPDFObjectHandle annotation : annotations.getArrayAsVector())
                        annotation.isDictionary();
                }
            }
        });
        attempt([&] {
            ImportState &state = importState(file);
            if (!state.sharesResources)
                state.sharesResources = sharesResources(*file.qpdf);
            if (state.hasForms)
                file.forms();
        });
        attempt([&] { destinationsOf(file, true); }); // a merge keeps every view
        attempt([&] { readNavigation(file); });
        attempt([&] { readStructTree(file); });
    }

    void readContentsAhead() override
    {
        std::lock_guard lock(m_file->mutex);
        if (!m_file->pagesFailure.isEmpty())
            return;
        try {
            readContents(*m_file);
        } catch (const std::exception &) {
            // Met again, and dealt with, where the contents are written.
        }
    }

    std::int64_t expectedMemory() override
    {
        std::lock_guard lock(m_file->mutex);
        try {
            return Engine::expectedMemory(*m_file);
        } catch (const std::exception &) {
            return 0; // a trailer qpdf cannot read: nothing better is known
        }
    }

    void prepare() override
    {
        // Settled sources are not read here: the last of them are written
        // ahead meanwhile, holding their locks, and are done when it returns.
        {
            std::lock_guard lock(m_file->mutex);
            closeSettling(*m_file);
        }
        const std::vector<PdfFile *> files =
            withAllSources(*m_file, [&](const PdfFile &source) { return settledPart(*m_file, source.id) != nullptr; });
        LockSet lock(files);
        guarded(QStringLiteral("Cannot take the structure of the sources"), [&] { completeStructure(*m_file); });
        Engine::finishSettling(*m_file);
    }

    QList<QPair<QString, QString>> takeSourceWarnings() override
    {
        std::lock_guard lock(m_file->mutex);
        QList<QPair<QString, QString>> fresh;
        auto &all = m_file->sourceWarnings;
        for (size_t i = m_file->sourceWarningsTold; i < all.size(); ++i)
            fresh.append({all[i].first, all[i].second});
        m_file->sourceWarningsTold = all.size();
        return fresh;
    }

private:
    // A source still being written ahead holds its lock, which what locks
    // every source waits for.
    void finishSettling()
    {
        std::lock_guard lock(m_file->mutex);
        Engine::finishSettling(*m_file);
    }

    PdfFilePtr m_file;
    SaveCheck m_saveCheck; // under m_file's lock
};

} // namespace

ImportState &importState(PdfFile &file)
{
    if (!file.import) {
        ImportState state;
        QPDF &qpdf = *file.qpdf;
        state.qpdf = &qpdf;
        QPDFObjectHandle root = qpdf.getRoot();
        state.hasForms = root.hasKey("/AcroForm");
        file.import = std::move(state);
    }
    return *file.import;
}

const DestinationIndex &destinationsOf(PdfFile &file, bool withViews)
{
    ImportState &state = importState(file);
    if (!state.destinations) {
        try {
            auto index = std::make_shared<DestinationIndex>(*file.qpdf);
            if (withViews)
                index->readViews();
            state.destinations = std::move(index);
        } catch (const std::exception &e) {
            auto none = std::make_shared<DestinationIndex>();
            none->problems.append(QStringLiteral("its named destinations could not be read (%1)").arg(describe(e)));
            state.destinations = std::move(none);
        }
    }
    return *state.destinations;
}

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
