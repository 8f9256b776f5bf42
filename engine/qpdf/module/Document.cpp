#include "engine/qpdf/module/Document.h"

#include "engine/Cores.h"
#include "engine/qpdf/copy/Annotations.h"
#include "engine/qpdf/files/AtomicFile.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/structure/Navigation.h"
#include "engine/qpdf/source/PageTree.h"
#include "engine/qpdf/save/Settle.h"
#include "engine/qpdf/save/StagedSave.h"
#include "engine/qpdf/structure/StructTree.h"
#include "engine/qpdf/structure/Structure.h"
#include "engine/qpdf/writer/Writer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
            fail(QStringLiteral("There is no page at index %1: the document has %2 pages")
                     .arg(index)
                     .arg(all.size()));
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
        guarded(QStringLiteral("Cannot set the document information"), [&] {
            ownInfo().replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString()));
        });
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

// The placeholders of file become qpdf's copies of their targets (or what
// replaces those), so that QPDFWriter can write it; the sources stay as they
// are. Replacements inside the sources are not followed: qpdf copies what it
// reaches as it is.
void copyPlaceholders(PdfFile &file)
{
    if (!file.imports)
        return;
    file.imports->copyOverridden();
    QPDF &qpdf = *file.qpdf;
    std::map<QPDFObjGen, QPDFObjectHandle> instead;
    for (const auto &objects : file.imports->all()) {
        for (const auto &[og, placeholder] : objects->placeholders) {
            QPDFObjectHandle target;
            if (auto copy = objects->copies.find(og); copy != objects->copies.end())
                target = copy->second;
            else if (!objects->reader)
                throw std::logic_error("a placeholder into a source that was let go");
            else if (QPDFObjectHandle original = objects->reader->qpdf->getObject(og);
                     original.isNull() || original.isPageObject() || original.isPagesObject())
                target = QPDFObjectHandle::newNull();
            else
                target = qpdf.copyForeignObject(original);
            instead.emplace(placeholder.first.getObjGen(), target);
        }
    }
    if (instead.empty())
        return;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending{qpdf.getTrailer()};
    const auto replaced = [&](QPDFObjectHandle value) -> std::optional<QPDFObjectHandle> {
        if (!value.isIndirect())
            return std::nullopt;
        auto found = instead.find(value.getObjGen());
        if (found == instead.end())
            return std::nullopt;
        return found->second;
    };
    while (!pending.empty()) {
        QPDFObjectHandle node = pending.back();
        pending.pop_back();
        if (node.isIndirect() && (instead.count(node.getObjGen()) || !seen.insert(node.getObjGen()).second))
            continue;
        QPDFObjectHandle dict = node.isStream() ? node.getDict() : node;
        if (dict.isDictionary()) {
            for (auto &[key, value] : dict.ditems()) {
                if (std::optional<QPDFObjectHandle> other = replaced(value)) {
                    dict.replaceKey(key, *other);
                    pending.push_back(*other);
                } else {
                    pending.push_back(value);
                }
            }
        } else if (dict.isArray()) {
            const int n = dict.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle value = dict.getArrayItem(i);
                if (std::optional<QPDFObjectHandle> other = replaced(value)) {
                    dict.setArrayItem(i, *other);
                    pending.push_back(*other);
                } else {
                    pending.push_back(value);
                }
            }
        }
    }
}

// A failure to write the file itself (rather than to walk the document),
// which no other writer would get past.
struct WriteFailure
{
    std::exception_ptr error;
};

// Step 2 of the writer for every source, on threads when there are several.
// With writeNow, step 3 follows for each source as soon as it and the
// sources before it are serialised, so that what the writer holds of it
// goes early; the sources are written in order, which keeps the file the
// same. Rethrows the first failure: a walk's as it is, a write's as a
// WriteFailure. The sources are not used elsewhere meanwhile: the caller
// holds their locks.
void serialiseSources(PdfWriter &writer, bool writeNow)
{
    // Sources written ahead are done.
    std::vector<int> sources;
    for (int i = 1; i <= writer.sourceCount(); ++i) {
        if (!writer.writtenAhead(i))
            sources.push_back(i);
    }
    const size_t count = sources.size();
    std::vector<std::exception_ptr> errors(count);
    std::mutex mutex;
    std::condition_variable turn;
    size_t nextToWrite = 0;
    bool stopped = false; // by a failure: nothing more is written
    std::exception_ptr writeError;
    const auto written = [&](size_t k) {
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return nextToWrite == k || stopped; });
        if (!stopped && errors[k])
            stopped = true;
        if (!stopped) {
            try {
                writer.writeSource(sources[k]);
            } catch (...) {
                writeError = std::current_exception();
                stopped = true;
            }
        }
        ++nextToWrite;
        turn.notify_all();
    };
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < count; k = next++) {
            try {
                writer.serialiseSource(sources[k]);
            } catch (...) {
                errors[k] = std::current_exception();
            }
            if (writeNow)
                written(k);
        }
    };
    runOnThreads(int(std::min<size_t>(count, size_t(availableCores()))), work);
    for (const std::exception_ptr &error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
    if (writeError)
        throw WriteFailure{writeError};
}

// The engine's own writer, which is faster than QPDFWriter, with all it
// reads of the document and its sources taken (the sources serialised on
// threads of their own); what is left to it uses no QPDF. Null when the
// writer met something it does not write (or qpdf failed while it read):
// QPDFWriter then writes the file, or reports the failure, as it always did.
// Given out, the writer also writes the file there as it goes, and restart
// empties it again before null is returned; a failure to write is thrown.
// Where sources were written ahead and let go there is no other writer: a
// refusal is thrown as SourcesLetGo, a failure starting with doing. The
// caller holds the locks of the document and its sources.
std::unique_ptr<PdfWriter> writeOwn(PdfFile &file, const PDFVersion &minimum, FILE *out,
                                    const std::function<void()> &restart, const QString &doing)
{
    // The writer that wrote settled sources ahead goes on with the rest.
    std::unique_ptr<PdfWriter> writer;
    if (file.settled) {
        SettledSources &settled = *file.settled;
        if (!settled.failure.isEmpty())
            fail(settled.failure);
        if (settled.emptiedUnwritten)
            fail(doing + QStringLiteral(": its sources must be read again to write it"), ErrorKind::SourcesLetGo);
        const bool letGo = std::any_of(settled.parts.begin(), settled.parts.end(),
                                       [](const auto &part) { return part.second.written; });
        if (letGo && !settled.writer)
            fail(doing + QStringLiteral(": it was saved before, and a document that let its sources go is saved once"));
        if (letGo)
            writer = std::move(settled.writer);
        settled.writer.reset();
    }
    const bool ahead = writer != nullptr;
    if (writer) {
        writer->setMinimumVersion(minimum);
    } else {
        WriterOptions options;
        options.minimumVersion = minimum;
        writer = std::make_unique<PdfWriter>(*file.qpdf, options);
    }
    if (file.imports)
        file.imports->prepareWriter(*writer);
    const auto writing = [](auto step) {
        try {
            step();
        } catch (...) {
            throw WriteFailure{std::current_exception()};
        }
    };
    try {
        if (!file.userPassword.isEmpty() || !file.ownerPassword.isEmpty())
            writer->encrypt(file.userPassword.toStdString(), file.ownerPassword.toStdString());
        writer->serialiseOutput();
        if (out)
            writing([&] { writer->beginWrite(out); });
        serialiseSources(*writer, out != nullptr);
        if (out)
            writing([&] { writer->finishWrite(); });
    } catch (const WriteFailure &failure) {
        std::rethrow_exception(failure.error);
    } catch (const std::exception &e) {
        if (out)
            restart();
        // Sources let go cannot be written another way.
        if (ahead)
            fail(doing + QStringLiteral(": its sources must be read again to write it (%1)").arg(describe(e)),
                 ErrorKind::SourcesLetGo);
        return nullptr;
    }
    return writer;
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
        const PdfFilePtr twin = twinSource(*from);
        LockSet lock({m_file.get(), from.get(), twin ? twin.get() : from.get()});
        const QString doing = from->path.isEmpty()
            ? QStringLiteral("Cannot append a page")
            : QStringLiteral("Cannot append a page of %1").arg(shownPath(from->path));
        if (isFinished(*m_file, *from))
            fail(doing + QStringLiteral(": the document was told it takes no more pages from it"));
        try {
            appendPage(source, from, twin, doing);
        } catch (const EngineError &) {
            failIfChanged({from.get(), twin ? twin.get() : from.get()});
            throw;
        }
    }

    PdfDocumentInformationPtr info() override { return std::make_shared<Information>(m_file); }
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
    enum class Writing { Now, Later };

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
            staged->setWriter(write(*staged, path, stream, writing));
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
        const std::vector<PdfFile *> files = withAllSources(
            *m_file, [&](const PdfFile &source) { return settledPart(*m_file, source.id) != nullptr; });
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

    // What the output takes from its sources beside the pages, once for the
    // pages added so far.
    static void completeStructure(PdfFile &file)
    {
        if (file.prepared)
            return;
        finishCopiedAnnotations(file);
        writeNavigation(file);
        keepDocumentStructure(file);
        file.prepared = true;
    }

    void appendPage(const std::shared_ptr<Page> &source, PdfFilePtr from, const PdfFilePtr &twin, const QString &doing)
    {
        guarded(doing, [&] {
            m_file->changed = true;
            m_file->prepared = false;
            if (from == m_file) {
                appendOwnPage(source->object);
                return;
            }
            PdfFilePtr copier = from;
            QPDFObjectHandle object = source->object;
            if (twin && !twin->changed && !from->changed) {
                // The same file opened twice: the page is copied through the
                // first opening's objects, so that copies share their
                // contents, as they do when qpdf is given one file twice. It
                // stays a page of its own opening, with annotations, fields
                // and links of its own.
                const std::vector<QPDFObjectHandle> &pages = allPages(*twin);
                if (source->index >= 0 && size_t(source->index) < pages.size()) {
                    object = pages[size_t(source->index)];
                    copier = twin;
                }
            }
            appendForeignPage(from, copier, object, source->object.getObjGen(), source->index);
        });
    }

    // The own writer when it takes the document and writes later, to finish
    // the file then; else null, the file written (by the own writer or
    // QPDFWriter).
    std::unique_ptr<PdfWriter> write(StagedSave &staged, const QString &path, FILE *stream, Writing writing)
    {
        PdfFile &file = *m_file;
        return guarded(staged.doing(), [&]() -> std::unique_ptr<PdfWriter> {
            completeStructure(file);
            PDFVersion minimum = file.minimumVersion;
            if (file.usesSoftMasks)
                minimum.updateIfGreater(PDFVersion(1, 4));
            FILE *now = writing == Writing::Now ? stream : nullptr;
            if (auto own = writeOwn(file, minimum, now, [&] { staged.restart(); }, staged.doing())) {
                if (!now)
                    return own;
                staged.takeDamage(*own);
                return nullptr;
            }
            // What the engine's writer refused QPDFWriter writes, or fails
            // at as it always did.
            const bool protect = !file.userPassword.isEmpty() || !file.ownerPassword.isEmpty();
            copyPlaceholders(file);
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
            return nullptr;
        });
    }

    // A page of this same document appended again: a new page object sharing
    // the contents, with annotations and form fields of its own.
    void appendOwnPage(QPDFObjectHandle original)
    {
        PdfFile &file = *m_file;
        QPDFPageObjectHelper duplicate = QPDFPageObjectHelper(original).shallowCopyPage();
        QPDFPageDocumentHelper(*file.qpdf).addPage(duplicate, false);
        for (const PageOrigin &origin : file.origins) {
            if (origin.copy.isSameObjectAs(original)) {
                PageOrigin again = origin;
                again.copy = duplicate.getObjectHandle();
                again.annotationsDone = true;
                ++again.round;
                file.origins.push_back(again);
                break;
            }
        }
        try {
            if (original.getKey("/Annots").isArray())
                copyOwnAnnotations(file, duplicate.getObjectHandle(), original);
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
            if (source.get() != &from && source->identity == from.identity && !source->letGo)
                return source;
        }
        return nullptr;
    }

    // Appends a copy of object, a page of copier, as the page at index of
    // source (which is copier, or a second opening of the same file).
    void appendForeignPage(const PdfFilePtr &source, const PdfFilePtr &copier, QPDFObjectHandle object,
                           QPDFObjGen sourcePage, int index)
    {
        PdfFile &file = *m_file;
        PdfFile &from = *copier;
        ImportState &state = importState(from);
        if (!state.sharesResources)
            state.sharesResources = sharesResources(*from.qpdf);
        OutputImports &imports = importsOf(file);
        SourceObjects &objects = imports.of(from);
        const OutputImports::PageScope onPage(imports, index + 1);
        auto &copies = file.copiedVia[from.id];
        const QPDFObjGen og = object.getObjGen();
        const bool again = copies.count(og) != 0;

        QPDFPageObjectHelper toCopy(object);
        if (!again && *state.sharesResources && state.prunedPages.insert(og).second)
            toCopy.removeUnreferencedResources();
        QPDFObjectHandle copy = newPageFor(imports, objects, toCopy);
        if (!again) {
            copies.emplace(og, copy);
            imports.replacedBy(objects, object, copy);
        }
        const bool repeated = !file.firstCopies[source->id].emplace(sourcePage, copy).second;

        PageOrigin origin;
        origin.source = source->id;
        origin.copier = &from;
        origin.original = toCopy.getObjectHandle();
        origin.sourcePage = sourcePage;
        origin.sourceIndex = index;
        origin.copy = copy;
        origin.sharedAnnotations = again;
        if (repeated) {
            for (const PageOrigin &earlier : file.origins) {
                if (earlier.source == origin.source && earlier.sourcePage == sourcePage)
                    origin.round = std::max(origin.round, earlier.round + 1);
            }
        }
        // The page's annotations get copies of their own at once. Widgets are
        // rebuilt with their fields when saving, once every page of the
        // source is known, so that a field spread over pages stays one.
        importAnnotations(file, objects, origin, !again, state.hasForms);
        origin.annotationsDone = !state.hasForms;
        // The output opens as its first source does.
        if (file.origins.empty() && !file.identity) {
            QPDFObjectHandle catalog = from.qpdf->getRoot();
            if (catalog.hasKey("/OpenAction"))
                file.links.recordDocumentActions(file.qpdf->getRoot(), catalog, source->id, destinationsOf(from),
                                                 imports, objects);
        }
        file.origins.push_back(std::move(origin));

        if (std::find(file.sources.begin(), file.sources.end(), copier) == file.sources.end()) {
            file.sources.push_back(copier);
            file.minimumVersion.updateIfGreater(versionOf(*from.qpdf));
        }
    }

    // A new page of this document for page, a page of another, whose values
    // lead into it: nothing heavy is copied.
    QPDFObjectHandle newPageFor(OutputImports &imports, SourceObjects &objects, QPDFPageObjectHelper page)
    {
        PdfFile &file = *m_file;
        QPDFObjectHandle original = page.getObjectHandle();
        if (!original.isDictionary()) {
            // qpdf reads an object number too large for it as the largest
            // one, which names no object.
            if (original.getObjectID() == std::numeric_limits<int>::max())
                throw std::out_of_range("page object number");
            throw std::runtime_error("the page is damaged: it is not a dictionary");
        }
        QPDFObjectHandle copy = file.qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
        for (auto &[key, value] : original.getDictAsMap()) {
            if (key != "/Parent" && key != "/Annots")
                copy.replaceKey(key, imports.convert(objects, value));
        }
        // What the page inherits from its page tree goes on the page itself.
        for (const char *key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
            if (copy.hasKey(key))
                continue;
            QPDFObjectHandle value = page.getAttribute(key, false);
            if (!value.isNull())
                copy.replaceKey(key, imports.convert(objects, value));
        }
        if (!copy.getKey("/Type").isNameAndEquals("/Page"))
            copy.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        QPDFPageDocumentHelper(*file.qpdf).addPage(QPDFPageObjectHelper(copy), false);
        return copy;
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
