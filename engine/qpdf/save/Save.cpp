#include "engine/qpdf/save/Save.h"

#include "engine/Threads.h"
#include "engine/qpdf/copy/Annotations.h"
#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/save/Settle.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/structure/Navigation.h"
#include "engine/qpdf/structure/Structure.h"
#include "engine/qpdf/writer/Writer.h"

#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace PdfSharp::Engine {

namespace {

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
    if (file.stopCheck) {
        writer->setInterruption([check = file.stopCheck, doing] {
            if (check())
                fail(doing + QStringLiteral(": the run was stopped"), ErrorKind::Stopped);
        });
    }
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
    } catch (const EngineError &e) {
        // A stop is no refusal: nothing else is to write the file then.
        if (e.kind() == ErrorKind::Stopped)
            throw;
        if (out)
            restart();
        if (ahead)
            fail(doing + QStringLiteral(": its sources must be read again to write it (%1)").arg(describe(e)),
                 ErrorKind::SourcesLetGo);
        return nullptr;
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

} // namespace

// What the output takes from its sources beside the pages, once for the
// pages added so far. Each step takes seconds for a large output: a stop is
// looked for before each, and one cut short here is done again next time.
void completeStructure(PdfFile &file)
{
    if (file.prepared)
        return;
    const auto stopped = [&file] {
        if (file.stopCheck && file.stopCheck())
            fail(QStringLiteral("The run was stopped"), ErrorKind::Stopped);
    };
    stopped();
    finishCopiedAnnotations(file);
    stopped();
    writeNavigation(file);
    stopped();
    keepDocumentStructure(file);
    file.prepared = true;
}

std::unique_ptr<PdfWriter> writeDocument(PdfFile &file, StagedSave &staged, const QString &path, FILE *stream,
                                         bool writeNow)
{
    return guarded(staged.doing(), [&]() -> std::unique_ptr<PdfWriter> {
        completeStructure(file);
        PDFVersion minimum = file.minimumVersion;
        if (file.usesSoftMasks)
            minimum.updateIfGreater(PDFVersion(1, 4));
        FILE *now = writeNow ? stream : nullptr;
        if (auto own = writeOwn(
                file, minimum, now, [&] { staged.restart(); }, staged.doing())) {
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
                                             file.ownerPassword.toStdString().c_str(), true, true, true, true, true,
                                             true, qpdf_r3p_full, true);
        }
        writer.write();
        return nullptr;
    });
}

} // namespace PdfSharp::Engine
