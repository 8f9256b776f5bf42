#pragma once

// The PDF engine as the rest of the program sees it.
//
// Every PDF operation goes through the objects declared here. They are
// implemented by the engine module (PdfSharp.so, PdfSharp.dll on Windows),
// which the program loads on first use; the four creators at the end of this
// header load it and hand out fresh objects.
//
// Objects are reference-counted handles (std::shared_ptr). A page handle keeps
// its document alive, and a document that took pages from another keeps that
// source readable until it has been saved or dropped, so callers may let go of
// handles in any order.
//
// One document (and everything reached from it) must not be used from two
// threads at once; separate documents, also of the same file, may be used from
// separate threads.
//
// Every operation reports failure by throwing PdfSharp::EngineError (or a
// subclass); see PdfError.h.

#include "engine/PdfError.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace PdfSharp {

class PdfPage;
class PdfPages;
class PdfDocument;
class PdfDocumentInformation;
class PdfSecuritySettings;
class PdfReaderClass;
class XImage;
class XImageClass;
class XGraphics;
class XGraphicsClass;
class PdfStagedSave;

using PdfPagePtr = std::shared_ptr<PdfPage>;
using PdfPagesPtr = std::shared_ptr<PdfPages>;
using PdfDocumentPtr = std::shared_ptr<PdfDocument>;
using PdfDocumentInformationPtr = std::shared_ptr<PdfDocumentInformation>;
using PdfSecuritySettingsPtr = std::shared_ptr<PdfSecuritySettings>;
using PdfReaderClassPtr = std::shared_ptr<PdfReaderClass>;
using XImagePtr = std::shared_ptr<XImage>;
using XImageClassPtr = std::shared_ptr<XImageClass>;
using XGraphicsPtr = std::shared_ptr<XGraphics>;
using XGraphicsClassPtr = std::shared_ptr<XGraphicsClass>;
using PdfStagedSavePtr = std::shared_ptr<PdfStagedSave>;

// The only open mode the program uses: open a document so that its pages can
// be appended to other documents.
inline constexpr int OpenModeImport = 1;

// One page of a document. Opaque: it is only passed back to the engine.
class PdfPage
{
public:
    virtual ~PdfPage() = default;
};

// The pages of a document, indexed from 0.
class PdfPages
{
public:
    virtual ~PdfPages() = default;
    virtual int count() = 0;
    // Throws EOleException when index lies outside 0 to count() - 1.
    virtual PdfPagePtr item(int index) = 0;
};

// The information dictionary of a document; what is set goes into the saved
// file. Dates are written as PDF dates with the local UTC offset.
class PdfDocumentInformation
{
public:
    virtual ~PdfDocumentInformation() = default;
    virtual void setCreator(const QString &creator) = 0;
    virtual void setCreationDate(const QDateTime &when) = 0;
    virtual void setModificationDate(const QDateTime &when) = 0;
    virtual void setTitle(const QString &title) = 0;
    // Takes the title, author, subject and keywords of another document's
    // information; those it lacks are removed here. Its XMP metadata goes
    // into the saved file too, brought in line with this document's
    // information then (left out when it cannot be read).
    virtual void takeDescription(const PdfDocumentInformationPtr &from) = 0;
};

// How a document shows the bookmarks of its sources.
enum class BookmarkMode {
    Keep,    // each source's, in the order of the sources
    PerFile, // one item per source, leading to its first page, its own below
    None,    // none
};

// Protection of the saved file. Once a user password is set, the saved file
// is encrypted with AES-256 and asks for that password when opened.
class PdfSecuritySettings
{
public:
    virtual ~PdfSecuritySettings() = default;
    virtual void setUserPassword(const QString &password) = 0;
    virtual void setOwnerPassword(const QString &password) = 0;
};

// One bookmark of a document's outline.
struct PdfOutlineItem
{
    int level = 1; // 1 at top level
    QString title; // decoded from PDFDocEncoding or UTF-16
    int page = -1; // the index of the page it leads to; -1 when it leads to none of the document's pages
};

// A document's outline, its items depth first (each item before those below
// it). Where the outline loops or is damaged, the items that could be read
// are there and problems says what was cut.
struct PdfOutline
{
    std::vector<PdfOutlineItem> items;
    QStringList problems;
};

class PdfDocument
{
public:
    virtual ~PdfDocument() = default;

    virtual int pageCount() = 0;
    // Fetched anew for each use; the collection reflects the current pages.
    virtual PdfPagesPtr pages() = 0;

    // Appends a copy of a page of another document as the last page. The same
    // page may be appended many times, to one or several documents. Links,
    // annotations and form fields of the copied pages are kept; links to pages
    // that end up outside this document are dropped when it is saved. Each
    // opened document is a source of its own, also when the same file was
    // opened twice: links lead to its own pages, and its fields are its own
    // (renamed where their names clash).
    virtual void addPage(const PdfPagePtr &page) = 0;

    virtual PdfDocumentInformationPtr info() = 0;
    // The document's own bookmarks (those of the file it was opened from, or
    // none for a new document). A bookmark leading through a named
    // destination or a GoTo action counts as leading to its page; one with
    // any other action leads to none. Levels deeper than the engine follows
    // are cut, with a problem.
    virtual PdfOutline outline() = 0;
    virtual PdfSecuritySettingsPtr securitySettings() = 0;
    // Keep (the default) unless set.
    virtual void setBookmarkMode(BookmarkMode mode) = 0;

    // The data of the sources' streams is checked as the file is written
    // (it is copied as it is, damaged or not). save() and saveNew() call
    // check, on their thread, with what did not decode, as (source file,
    // warning) pairs, once the file is written and before it is put in
    // place: what check throws fails the save, which then leaves nothing
    // behind. Unset, the damage is not told.
    using SaveCheck = std::function<void(const QList<QPair<QString, QString>> &damage)>;
    virtual void setSaveCheck(SaveCheck check) = 0;

    // A run that may be stopped while an output is written: save(),
    // saveNew() and the write of a staged save ask check now and then, from
    // whichever thread is writing (so it must be safe to call from any), and
    // once it answers true they throw EngineError of kind Stopped, leaving
    // nothing behind and a file already at the path untouched; the writing
    // ahead of settled sources (see settle) asks it too, and stops short, and
    // so does prepare() between its steps. Unset, a save always runs to its
    // end.
    using StopCheck = std::function<bool()>;
    virtual void setStopCheck(StopCheck check) = 0;

    // Writes the document to path: first to a temporary file in the target's
    // folder, which is then renamed over the target. On failure nothing is
    // left behind and a file already at path is untouched. Saving over one of
    // the document's own sources works. However it ends, the threads the
    // document started (see settle) have ended by then, so it may be kept
    // until the process ends.
    //
    // What path names decides: a regular file is replaced; a symbolic link
    // (or a chain of them) to a regular file has that file replaced and stays
    // as it is; nothing there, a new file is made. Anything else (a folder, a
    // device, a named pipe, a link to nothing) throws EOleException and is
    // left alone.
    // A new document takes from its sources, for the pages it holds of each:
    // the bookmarks leading to them (an item leading elsewhere stays when
    // one below it is kept, leading to that one's page; items with other
    // actions stay), every named destination of them (a name a later source
    // shares gets a suffix, and that source's links and bookmarks follow
    // it), the page labels they show there (plain numbers for a source
    // without labels), and every embedded file of every source (a name
    // taken gets a suffix); the first source's page mode and layout. A
    // structure too damaged to read is kept as far as it can be read, with
    // a warning. XMP metadata only comes with takeDescription.
    virtual void save(const QString &path) = 0;
    // As save(), but never replaces a file: where save() would replace one,
    // throws EOleException of kind FileExists and leaves it alone. The check
    // and the placing of the new file are one step, so of several saves to
    // one new path (also from separate processes) exactly one succeeds.
    virtual void saveNew(const QString &path) = 0;
    // save() in steps, for a job that saves many documents: stage() reads
    // all the file will hold from the document and its sources (holding
    // them meanwhile) and opens the temporary file, failing as save() would;
    // the rest (PdfStagedSave) uses neither, so other threads may go on with
    // them while it is written and put in place. The document may be changed
    // or dropped afterwards without changing the file.
    virtual PdfStagedSavePtr stage(const QString &path) = 0;

    // Warnings met while reading a damaged file that could be recovered.
    virtual QStringList warnings() = 0;
    // What qpdf remarked on the file's form fields while reading or copying
    // them (a field listed twice, say): things a sound file may hold, not
    // damage, and so never among warnings().
    virtual QStringList notes() = 0;

    // Reads ahead what appending this document's pages to another one reads
    // of it (its objects, page tree and structure), so that a job can have
    // that done on another thread while it appends the pages of other
    // documents. Nothing is reported or thrown: what goes wrong is met again,
    // and reported, where the pages are appended.
    virtual void readAhead() = 0;
    // After readAhead(), reads ahead as well what saving a document that
    // holds these pages reads of them: their resources, contents and
    // annotations and what those refer to (not the stream data). Damage met
    // there is among warnings() from then on, so a job that calls it tells
    // more of the damage than one that leaves it to the save.
    virtual void readContentsAhead() = 0;
    // About how many bytes of memory the document takes once both have read
    // it, told from what opening it read (its file's size and number of
    // objects), for a job that reads documents ahead within a budget. 0 for
    // a document that is not from a file.
    virtual std::int64_t expectedMemory() = 0;

    // Tells this new document that it takes no more pages from source, a
    // document it took pages from: for a job that adds its sources one after
    // another, to keep only the source it is working on in memory. What the
    // save takes of source (its links, bookmarks, names and labels, and for
    // the first source its page mode, language and viewer preferences) is
    // taken now, and where nothing of it is left for the save to read (a
    // source with no form, structure tree, layers, embedded files or damage,
    // copied through no other opening) its share of the file is written
    // ahead and the source let go: it shows no pages afterwards and
    // must not be used by any other document. Nothing is thrown for a source
    // that cannot be settled; it is kept for the save. Appending a page of
    // source afterwards throws EOleException.
    //
    // A document that let a source go is saved by the engine's own writer
    // only: where that writer cannot write a later source, save() throws
    // EOleException of kind SourcesLetGo, and the job is to be run again
    // without settling. Such a document can be saved once, and its pages
    // cannot be drawn on.
    virtual void settle(const PdfDocumentPtr &source) = 0;

    // Builds what the document takes from its sources beside their pages
    // (annotations and form fields, and the structure described at save()).
    // save() and saveNew() do it when it was not done since the last page was
    // added; a front end calls it first to hear of damage before anything is
    // written.
    virtual void prepare() = 0;
    // The damage met in the sources' structure while preparing, as
    // (source file, warning) pairs in the order met; a warning about the
    // sources as a whole has an empty file. Each is handed out once.
    virtual QList<QPair<QString, QString>> takeSourceWarnings() = 0;
};

// A save taken from its document by PdfDocument::stage(): its file written
// under a temporary name, then put in place by commitSaves(). Dropped without
// that, it leaves nothing behind.
class PdfStagedSave
{
public:
    virtual ~PdfStagedSave() = default;
    // Writes the temporary file, compressing on up to threads threads (0:
    // one per available core). Any thread may call it, once; throws as
    // save() does when the file cannot be written.
    virtual void write(int threads) = 0;
    // After write(): the sources' stream data that did not decode (see
    // PdfDocument::setSaveCheck), as (source file, warning) pairs.
    virtual QList<QPair<QString, QString>> damage() = 0;
    // Whether the file takes the place of an existing one, which costs its
    // commit a sync to the disk: such saves are best committed together.
    virtual bool replaces() = 0;
    // Whether commitSaves() has put it in place.
    virtual bool committed() = 0;
};

class PdfReaderClass
{
public:
    virtual ~PdfReaderClass() = default;

    // Opens a file for import. A file that needs a password throws
    // EOleException of kind PasswordRequired with the message
    // "A password is required to open the PDF document".
    virtual PdfDocumentPtr open(const QString &path, int openMode) = 0;
    // A wrong password throws EOleException of kind WrongPassword.
    virtual PdfDocumentPtr open(const QString &path, const QString &password, int openMode) = 0;
};

// A picture that can be drawn on pages of one or more documents; it is stored
// once per document however many of its pages show it.
class XImage
{
public:
    virtual ~XImage() = default;
    // Size in points at the picture's stored resolution (96 dpi when none).
    virtual double pointWidth() = 0;
    virtual double pointHeight() = 0;
};

class XImageClass
{
public:
    virtual ~XImageClass() = default;
    // Reads any picture Qt's image reader can read. Throws EOleException
    // naming the file when it is missing or unreadable.
    virtual XImagePtr fromFile(const QString &path) = 0;
};

// A drawing surface on one page. Coordinates are in points, with the origin
// at the top-left corner of the page as it is seen (its crop box, turned with
// the page's rotation). What is drawn lies over the existing content.
class XGraphics
{
public:
    virtual ~XGraphics() = default;
    // Draws the image at its own size with its top-left corner at (x, y).
    virtual void drawImage(const XImagePtr &image, double x, double y) = 0;
};

class XGraphicsClass
{
public:
    virtual ~XGraphicsClass() = default;
    virtual XGraphicsPtr fromPdfPage(const PdfPagePtr &page) = 0;
};

// The module's entry point returns one object of this class. The creators
// below forward to it.
class PdfSharpModule
{
public:
    virtual ~PdfSharpModule() = default;
    virtual PdfReaderClassPtr createReader() = 0;
    virtual PdfDocumentPtr createDocument() = 0;
    virtual XGraphicsClassPtr createGraphicsClass() = 0;
    virtual XImageClassPtr createImageClass() = 0;
    // Removes the temporary files of the saves under way, for a process that
    // is about to end (a signal handler): async-signal-safe, and the saves
    // cannot complete afterwards.
    virtual void removeTemporaries() noexcept = 0;
    virtual void commitSaves(const std::vector<PdfStagedSavePtr> &saves) = 0;
};

// Bumped whenever the classes above change in a way that breaks the module.
inline constexpr int ModuleInterfaceVersion = 10;

// The creators. The first call loads the engine module; when it cannot be
// loaded, every call throws EngineError of kind EngineMissing.
PdfReaderClassPtr CoPdfReaderClass();
PdfDocumentPtr CoPdfDocument();
XGraphicsClassPtr CoXGraphicsClass();
XImageClassPtr CoXImageClass();

// Puts written saves in place, in order, as save() would one by one: a file
// that replaces another is never left torn by a crash, its data reaching the
// disk before its name; the data of all those that replace a file are synced
// together first. At the first that fails it throws as save(): the saves
// before it are in place, it and the later ones are not, and the files they
// would have replaced are untouched. Every save must have been written.
void commitSaves(const std::vector<PdfStagedSavePtr> &saves);

// PdfSharpModule::removeTemporaries() of the engine module when it has been
// loaded; nothing otherwise. Async-signal-safe.
void removeEngineTemporaries() noexcept;

// The platform's file name of the engine module ("PdfSharp.so" here).
QString engineModuleFileName();

} // namespace PdfSharp

// The module exports this function under C linkage. It returns nullptr when
// the caller's interface version is not the module's.
extern "C" {
using FolidexPdfSharpEntry = PdfSharp::PdfSharpModule *(*)(int interfaceVersion);
}
#define FOLIDEX_PDFSHARP_ENTRY_NAME "folidexPdfSharpModule"
