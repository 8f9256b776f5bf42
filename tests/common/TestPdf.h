#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

// Test PDFs made with qpdf directly, so the engine under test is not used to
// build its own fixtures. Every page carries a label drawn as text, which
// pageLabels() reads back: pages are compared by their labels, not by bytes.
namespace TestPdf {

enum class Encryption {
    None,
    Rc4_40,
    Rc4_128,
    Aes128,
    Aes256
};

// How a link annotation names its target page.
enum class LinkKind {
    Explicit,    // /Dest [page /Fit]
    GoToAction,  // /A << /S /GoTo /D [page /Fit] >>
    NamedString, // /Dest (name), through the catalog's /Names /Dests tree
    NamedName,   // /Dest /name, through the catalog's /Dests dictionary
    NamedAction, // /A << /S /GoTo /D (name) >>, through the /Names /Dests tree
};

struct Link
{
    int from = 0; // page indexes, from 0
    int to = 0;
    LinkKind kind = LinkKind::Explicit;
};

// A bookmark: its title, the page it leads to (-1 for none) or a web
// address, and its children.
struct Bookmark
{
    QString title;
    int page = -1;
    QString uri;        // a /URI action instead of a page
    bool named = false; // through the named destination "dest<page + 1>"
    bool open = true;
    std::vector<Bookmark> kids;
    bool styled = false; // red, bold and italic
};

// A bookmark titled title leading to page index page, with kids.
Bookmark bookmark(const QString &title, int page, std::vector<Bookmark> kids = {});

// A range of page labels from page index start: style "D", "r", "R", "a",
// "A" or empty (prefix only), the prefix and the number of its first page.
struct LabelRange
{
    int start = 0;
    QString style = QStringLiteral("D");
    QString prefix;
    int first = 1;
};

// A stream as stored in a file, told apart by a /Tag string in its
// dictionary.
struct StreamSample
{
    QString tag;
    QByteArray filter;      // the /Filter value as PDF text; empty for none
    QByteArray decodeParms; // the /DecodeParms value as PDF text; empty for none
    QByteArray raw;         // the bytes as stored
    QByteArray decoded;     // what they decode to; empty when lossy (DCT)
};

// How each page keeps its content (its prefix and its label): one stream;
// the prefix and the label in two streams of an array; that array as an
// object of its own; the array with entries that are no streams (null, a
// number, an indirect null, a dictionary) before, between and after them; a
// /Contents that is a dictionary; no /Contents at all.
enum class ContentLayout {
    Stream,
    Array,
    IndirectArray,
    ArrayWithJunk,
    NotAStream,
    None
};

// A chain of actions somewhere in a file: each goes to a page (an index) or,
// for -1, runs JavaScript, and holds the next in its /Next. The first one is
// an object of its own, shared by holders whose chains are alike.
struct PageAction
{
    enum class Holder {
        Widget,   // a push button "button<page + 1>" on page, a field of its own
        Field,    // a text field "group<page + 1>" above a widget on page
        Page,     // page itself
        Link,     // a link annotation on page
        Bookmark, // a top-level bookmark titled "chain<page>"
        Document, // the catalog
    };
    Holder holder = Holder::Widget;
    int page = 0;
    // "/A", a key of /AA ("/U", "/O", "/WC"...) or "/OpenAction", which for
    // a single page is a destination alone.
    QString trigger;
    QList<int> chain;
};

// How the form that Options::fields makes lists its fields, as some writers
// do it.
enum class FieldListing {
    Once,
    Twice,         // the first page's field is listed twice
    KidsAtTop,     // the fields are kids of a field "group" and listed before it too
    StrayNamesake, // the last page also holds a widget named as the first page's field, not listed
};

struct Options
{
    Encryption encryption = Encryption::None;
    QString userPassword;
    QString ownerPassword;
    int rotate = 0; // /Rotate of every page
    double width = 612, height = 792;

    // Passwords stored in PDFDocEncoding, as older writers store non-ASCII
    // passwords of RC4 and AES-128 files, rather than as the UTF-8 bytes.
    bool pdfDocPasswords = false;
    // Link annotations to add.
    QList<Link> links;
    // One text field per page, named "field<label>", in an /AcroForm,
    // listed there as fieldListing says.
    bool fields = false;
    FieldListing fieldListing = FieldListing::Once;
    // Content put before each page's label, such as an unbalanced "q ... cm".
    QString contentPrefix;
    // A /CropBox for every page when not empty: llx, lly, urx, ury.
    QList<double> cropBox;
    // The pages' /MediaBox, /CropBox and /Rotate as objects of their own.
    bool indirectBoxes = false;
    // Content streams compressed at zlib level 1 and written as they are,
    // so a writer that recompresses them changes their bytes.
    bool fastCompressedContent = false;

    // A radio group "radio<label>" of three buttons on every page, the
    // second one chosen, and one group "across" with a button on every
    // page, the last one chosen; all in an /AcroForm.
    bool radios = false;
    // The outline, and whether its last top-level item's /Next leads back
    // to its first.
    std::vector<Bookmark> bookmarks;
    bool loopingOutline = false;
    // Named destinations (name -> page index) in the /Names /Dests tree,
    // beside those the links make; with namesInKids the tree keeps them in
    // a kid, which with loopingNames lists the tree's root among its kids.
    QMap<QString, int> destinations;
    bool namesInKids = false;
    bool loopingNames = false;
    QList<LabelRange> labelRanges;
    // Embedded files of the document (name -> contents), and a
    // file-attachment annotation on this page index (-1 for none).
    QMap<QString, QByteArray> attachments;
    int attachmentAnnotationPage = -1;
    // Entries of the document information (Title, Author...).
    QMap<QString, QString> info;
    QByteArray xmp;   // a /Metadata stream when not empty
    QString pageMode; // "/UseOutlines"...
    // Further catalog entries: key (without the slash) -> value in PDF syntax.
    QMap<QString, QString> catalog;
    // A push button "go" on the first page whose action goes to this page
    // index (-1 for none).
    int buttonTo = -1;
    // Actions going to pages, held by the file's widgets, fields, pages...
    QList<PageAction> actions;
    // Objects other than streams packed into object streams.
    bool objectStreams = false;
    // /Title of the document information when not empty.
    QString title;
    // Streams stored as they are, in an array under the first page's
    // /Samples key (see streamSamples()).
    QList<StreamSample> streams;
    ContentLayout contentLayout = ContentLayout::Stream;
    // When its bytes are not empty, each page's one content stream as it is
    // stored (tag, filter, parameters, bytes), in place of prefix and label.
    StreamSample storedContent;
};

// Writes a PDF with one page per label. Throws std::runtime_error on failure.
void make(const QString &path, const QStringList &labels, const Options &options = {});

// Labels "<prefix>1" ... "<prefix><count>".
QStringList labels(const QString &prefix, int count);

// Shorthand: make(path, labels(prefix, count)) and return path.
QString makeNumbered(const QString &path, const QString &prefix, int count);

// The labels of a PDF's pages, in order; an empty list when it cannot be read.
QStringList pageLabels(const QString &path, const QString &password = {});

// Whether opening needs a password (qpdf reports a password error without one).
bool needsPassword(const QString &path);

// The links of a PDF in page order: for each link annotation the label of its
// page and the label of the page it leads to (empty when it leads nowhere).
QList<QPair<QString, QString>> links(const QString &path);
// The same by page index (from 0); -1 for a link leading to no page.
QList<QPair<int, int>> linkPages(const QString &path);

// The links of a PDF as page indexes: for each link annotation its page
// and the page it leads to (-1 when it leads nowhere), and the named
// destination it goes through (empty when none).
struct LinkTarget
{
    int from = 0;
    int to = -1;
    QString name;
    bool operator==(const LinkTarget &) const = default;
};
QList<LinkTarget> linkTargets(const QString &path);

// The widget annotations of a PDF in page order.
struct Field
{
    QString pageLabel;
    QString name;           // fully qualified field name
    bool reachable = false; // reached from /AcroForm /Fields (a live field)
    int objectId = 0;       // the widget's object number
    QString value;          // the field's value as PDF syntax ("/b"), empty when none
    QString state;          // the widget's appearance state (/AS)
    int kids = 0;           // widgets of its field
};
QList<Field> fields(const QString &path);

// The outline flattened depth first: each item's depth (0 at top level),
// title, target page index (-1 for none), web address, open state (closed:
// a negative /Count), and the
// named destination it goes through (empty when none).
struct OutlineEntry
{
    int depth = 0;
    QString title;
    int page = -1;
    QString uri;
    bool open = false;
    QString name;
    QString style; // its colour and flags as PDF syntax, "[ 1 0 0 ] 3"; empty when plain
};
QList<OutlineEntry> outline(const QString &path);

// The named destinations of a PDF (tree and /Dests dictionary): name -> page
// index, -1 for a page not in the file.
QMap<QString, int> namedDestinations(const QString &path);

// For each widget with an action, in page order, the page index its GoTo
// action leads to: -1 when it leads nowhere, -2 when it has no action.
QList<int> buttonTargets(const QString &path);

// Every action of the kinds PageAction makes, sorted, as "holder key ->
// target": the holder as "widget@2" (a widget and the page index it is on),
// "field@2" (a field and the page of its first widget), "page@2", "link@2",
// "bookmark chain0" or "document"; the key as "/U", "/A", "/OpenAction", with
// "/Next" for each action further along the chain; the target as the page
// index an action goes to, "nowhere" for a GoTo that leads to no page of the
// file, or the name of another kind of action ("JavaScript").
QStringList actions(const QString &path);

// The fully qualified names of the terminal fields reached from the form's
// /Fields, once for each way they are reached, sorted.
QStringList formFieldNames(const QString &path);

// The page labels a viewer shows for each page; empty when the file has no
// label tree.
QStringList viewerLabels(const QString &path);

// The document-level embedded files: name -> contents.
QMap<QString, QByteArray> attachments(const QString &path);
// The contents of the files of file-attachment annotations, by page index.
QList<QPair<int, QByteArray>> attachmentAnnotations(const QString &path);

// The catalog's XMP metadata packet; empty when it has none.
QByteArray metadata(const QString &path);

// An entry of the catalog as PDF syntax ("/UseOutlines"); empty when missing.
QString catalogEntry(const QString &path, const QString &key);

// The number of page objects in the file, reachable from the page tree or not.
int pageObjectCount(const QString &path);
// The number of objects in the file that nothing reaches from its trailer.
int unreachableObjectCount(const QString &path);
// The number of font objects in the file with this /BaseFont.
int fontObjectCount(const QString &path, const QString &baseFont);

// An entry of the document information as text; empty when missing.
QString infoEntry(const QString &path, const QString &key, const QString &password = {});

// The raw (still encoded) bytes of each page's first content stream.
QList<QByteArray> rawContents(const QString &path);
// For each page the streams of its /Contents in order, as stored: /Tag
// (empty when none), filter, parameters and bytes, left undecoded.
QList<QList<StreamSample>> contentStreams(const QString &path);

// The image XObjects stored in a file, soft masks not counted apart.
struct ImageInfo
{
    QString filter;     // "/DCTDecode", "/FlateDecode"...
    QString colorSpace; // "/DeviceRGB"...
    int width = 0;
    int height = 0;
    bool softMask = false;
    QByteArray raw; // the stream's bytes as stored
};
QList<ImageInfo> images(const QString &path, const QString &password = {});

struct FileFacts
{
    QString version;            // "1.4", "1.7"... with the extension level as ".8"
    int encryptionRevision = 0; // 0 when not encrypted
    bool objectStreams = false;
};
FileFacts facts(const QString &path, const QString &password = {});

// Breaks the cross-reference offsets of a written PDF so that qpdf has to
// rebuild them (it can, with warnings).
void breakXref(const QString &path);

// A PDF written byte by byte, for files no writer would make: objects are
// numbered from 1 (the first is the catalog), and the cross-reference table
// gives their offsets, each moved by xrefShift bytes (not 0: qpdf has to
// rebuild the table, with warnings).
QByteArray handWritten(const QList<QByteArray> &objects, int xrefShift = 0);

// A content stream object (for handWritten) drawing label as make() does.
QByteArray labelStream(const QString &label);

// A hand-written PDF with the page tree nodes describe: nodes[0] is the
// root, and each node lists its kids, a number n >= 0 for nodes[n] and ~k
// (that is -1 - k) for the page labelled labels[k]. The root's /Count is
// rootCount, or the number of labels when it is negative.
QByteArray pageTree(const QList<QList<int>> &nodes, const QStringList &labels, int rootCount = -1, int xrefShift = 0);

// A hand-written PDF whose one page tree node lists, after each page
// labelled labels[k], the value entries[k] when there is one: the text of a
// value that is not a page ("7", "99 0 R" for a missing object), or
// "stream" for a reference to a stream object. The /Count is the number of
// labels.
QByteArray pagesAmong(const QStringList &labels, const QList<QByteArray> &entries);

// Nodes for pageTree: a chain of depth nodes, each the only kid of the one
// above, over the first page.
QList<QList<int>> chainOfNodes(int depth);

#ifdef Q_OS_UNIX
// A device node to save over: /dev/null, but as root (who could replace it
// should the save go wrong) a null device of its own in folder. Empty when
// none can be made.
QString deviceNode(const QString &folder);
#endif

// Writes bytes to path; throws std::runtime_error on failure.
QString writeBytes(const QString &path, const QByteArray &bytes);

// One sample of each filter qpdf reads, with valid data: Flate with and
// without a PNG predictor, LZW, ASCIIHex, ASCII85, RunLength, DCT, a filter
// array with decode parameters, and no filter.
QList<StreamSample> streamSamples();

// The tagged streams of a file by tag, with filter and parameters as qpdf
// writes them and the data decoded as far as qpdf can without loss.
QMap<QString, StreamSample> storedStreams(const QString &path, const QString &password = {});

// The numbers and generations of the objects in a file's cross-reference
// table, in order.
QList<QPair<int, int>> objectIds(const QString &path);

// What `qpdf --check` says about a file (opened with password) when it finds
// errors or warnings; empty when it finds none.
QString checkProblems(const QString &path, const QString &password = {});

} // namespace TestPdf
