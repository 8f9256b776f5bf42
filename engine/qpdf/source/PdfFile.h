#pragma once

// One open or new PDF inside the engine: the QPDF object and everything the
// engine keeps beside it. Every engine object that reaches a QPDF holds a
// shared_ptr to its PdfFile, so a file lives as long as any handle needs it.

#include "engine/PdfSharp.h"
#include "engine/qpdf/copy/Links.h"
#include "engine/qpdf/structure/PageLabels.h"
#include "engine/qpdf/writer/StreamCheck.h"

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
using PdfFilePtr = std::shared_ptr<PdfFile>;
class OutputImports;
struct StructTreeIndex;
struct LayerIndex;
struct OutlineTree;
struct LabelTable;
struct AttachmentList;
struct SettledSources;

// What the engine needs to know about a file once pages are taken from it.
// Built on the first page copied out of the file.
struct ImportState
{
    QPDF *qpdf = nullptr; // the file's
    // Pages share resource dictionaries, so a copied page would drag in
    // resources it does not use; such pages are pruned before their first copy
    // (the test qpdf's own page selection makes). Worked out on the first
    // copy made from the file's objects.
    std::optional<bool> sharesResources;
    std::set<QPDFObjGen> prunedPages;
    bool hasForms = false;
    // The document structure of the file, read on first use (a manual may
    // hold tens of thousands of named destinations).
    std::shared_ptr<const DestinationIndex> destinations;
    std::shared_ptr<const OutlineTree> outline;
    std::shared_ptr<const LabelTable> labels;
    std::shared_ptr<const AttachmentList> attachments;
    // The structure tree and the layers of the file, read on the first save
    // of an output that holds its pages.
    std::shared_ptr<const StructTreeIndex> structTree;
    std::shared_ptr<const LayerIndex> layers;
};

// Tells files on disk apart: the same identity means the same file, as it
// was when opened.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity &) const = default;
};

// A page appended from another document. Each opening of a file is a source
// of its own, with its own pages, annotations and fields; a second opening of
// an unchanged file is copied through the first one's objects, so that both
// copies share contents, resources and images.
struct PageOrigin
{
    SourceId source = 0;       // the document the page was taken from
    PdfFile *copier = nullptr; // the document whose objects were copied, one of the sources
    QPDFObjectHandle original; // the page copied, in copier
    QPDFObjGen sourcePage;     // the page in source
    int sourceIndex = 0;       // its index in source
    QPDFObjectHandle copy;     // the page in this document
    int round = 0;             // copies of this page of source made before
    // The copy's annotations are qpdf's copies of copier's, shared with an
    // earlier copy of the page, and need copies of their own.
    bool sharedAnnotations = false;
    bool annotationsDone = false;
    // The label the page shows, taken when its source was settled.
    std::optional<PageLabel> label;
};

SourceId newSourceId();

struct PdfFile
{
    const SourceId id = newSourceId();
    // The file name shown in messages; empty for a new document.
    QString path;
    // Set when the file was opened from disk; never changes after that.
    std::optional<FileIdentity> identity;
    // Whether the file on disk is still as it was opened (its identity
    // unchanged, no read of it failed or ended early); unset for a new
    // document.
    std::function<bool()> stillAsOpened;
    // The streams of the file whose data a writer checked already.
    std::shared_ptr<CheckedStreams> checkedStreams = std::make_shared<CheckedStreams>();
    // Whether anything (pages, drawings, information) was changed through
    // the engine since the file was opened.
    bool changed = false;

    // Guards the QPDF and all the state below. Operations that reach
    // several files take their locks through LockSet.
    std::mutex mutex;

    // The files this one copied pages from. qpdf reads the data of copied
    // streams from them when this file is written, so they live as long as
    // this file does. Declared before qpdf so that they outlive it. (A second
    // opening of a file, copied through the first, is not needed after.)
    std::vector<PdfFilePtr> sources;

    // Output-side state: which page of each source was copied first (the
    // target of links to that page), the first copy of each page made from
    // each file's objects, every page taken from another document, the
    // links to resolve when saving and the images already stored in this
    // file.
    FirstCopies firstCopies;
    FirstCopies copiedVia;
    std::vector<PageOrigin> origins;
    LinkTable links;
    std::map<std::uint64_t, QPDFObjectHandle> images;
    bool usesSoftMasks = false;
    // Set once the sources' structure was brought in (on the first save).
    bool structureKept = false;
    // How the output shows its sources' bookmarks.
    BookmarkMode bookmarkMode = BookmarkMode::Keep;
    // The XMP packet of the source whose description the output took.
    std::optional<std::string> metadataPacket;
    // The highest version among the sources, which the output keeps.
    PDFVersion minimumVersion{1, 3};

    // What the output took early of the sources it was told it takes no
    // more pages from (Settle.h); null until then.
    std::unique_ptr<SettledSources> settled;
    // For a source: written ahead into an output and let go (its QPDF is
    // then an empty document). Set on the output's writing thread, read by
    // the thread that adds pages.
    std::atomic<bool> letGo{false};

    // Asked while the document is saved: true stops the save (see
    // PdfDocument::setStopCheck).
    std::function<bool()> stopCheck;

    // The protection applied when saving; no encryption while both are empty.
    QString userPassword;
    QString ownerPassword;

    // The form fields of the file, as source and as output. Made on first use:
    // analysing them walks every field.
    QPDFAcroFormDocumentHelper &forms();

    std::optional<ImportState> import;

    QStringList warnings;
    // What qpdf remarked on the file's form fields that is no repair of what
    // was read (see FieldWork).
    QStringList notes;
    int fieldWork = 0; // FieldWork scopes open on the file
    // Damage of the sources met while this output takes their structure:
    // (source path, or empty for all of them, and text); those before
    // sourceWarningsTold were handed out.
    std::vector<std::pair<QString, QString>> sourceWarnings;
    size_t sourceWarningsTold = 0;
    void warnAbout(const QString &sourcePath, const QString &text) { sourceWarnings.emplace_back(sourcePath, text); }
    // Whether prepare() has run since the last page was added.
    bool prepared = false;

    // Whether the page tree was checked and read; why it could not be. See
    // PageTree.h.
    bool pagesChecked = false;
    QString pagesFailure;

    // Destroyed before the sources, which copied streams read from.
    std::shared_ptr<QPDF> qpdf;
    // What the document holds of its sources' objects without copying them
    // (Import.h); refers to qpdf, so it is destroyed before it.
    std::unique_ptr<OutputImports> imports;

private:
    // Refers to qpdf, so it is declared (and destroyed) after it.
    std::unique_ptr<QPDFAcroFormDocumentHelper> m_forms;

public:
    PdfFile();
    ~PdfFile();
    // Moves warnings qpdf collected since the last call into `warnings`.
    void collectWarnings();
    // The same for warnings met while form fields were read or copied:
    // qpdf's remarks on objects (which name no place in the file) go to
    // `notes`, what it met reading the file to `warnings`.
    void collectFieldNotes();
    // Drops the file's objects and what the engine read of them, once an
    // output holds all it needs of them: the QPDF becomes an empty document
    // (handles into the old one see destroyed objects). Warnings are kept.
    // Returns the old QPDF, for the caller to let go of once it no longer
    // holds the lock: that takes a while for a large file.
    std::shared_ptr<QPDF> letGoOfObjects();
};

// While one lives, what qpdf warns of files is taken as met while working on
// their form fields: the warnings before it are collected as such first, and
// those during it as field notes (PdfFile::collectFieldNotes) at its end.
class FieldWork
{
public:
    explicit FieldWork(std::vector<PdfFile *> files);
    ~FieldWork();
    FieldWork(const FieldWork &) = delete;
    FieldWork &operator=(const FieldWork &) = delete;

private:
    std::vector<PdfFile *> m_files;
};

// The memory file takes once read ahead (PdfDocument::expectedMemory),
// estimated from its size and its number of objects; 0 for a new document.
// The caller holds its lock.
std::int64_t expectedMemory(const PdfFile &file);

// The import state of file, made on first use, and what it holds.
ImportState &importState(PdfFile &file);
// withViews: the views of every entry read too, for an output that keeps
// them all (an index read before keeps making them as they are needed).
const DestinationIndex &destinationsOf(PdfFile &file, bool withViews = false);

// Locks a set of files in one global order (by address), so that two
// operations reaching overlapping sets of files cannot deadlock.
class LockSet
{
public:
    explicit LockSet(std::vector<PdfFile *> files);
    LockSet(const LockSet &) = delete;
    LockSet &operator=(const LockSet &) = delete;

private:
    std::vector<std::unique_lock<std::mutex>> m_locks;
};

// The file and every file it took pages from, directly or through other
// documents; those passOver names are left out, with their own sources.
std::vector<PdfFile *> withAllSources(PdfFile &file, const std::function<bool(const PdfFile &)> &passOver = {});

// Throws EOleException "FILE changed while it was being read" for the first
// of files that is no longer as it was opened. A file that changes under
// qpdf reads as short or empty pages, often without any error.
void failIfChanged(const std::vector<PdfFile *> &files);

} // namespace PdfSharp::Engine
