#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

// Test PDFs made with qpdf directly, so the engine under test is not used to
// build its own fixtures. Every page carries a label drawn as text, which
// pageLabels() reads back: pages are compared by their labels, not by bytes.
namespace TestPdf {

enum class Encryption { None, Rc4_40, Rc4_128, Aes128, Aes256 };

// How a link annotation names its target page.
enum class LinkKind {
    Explicit,    // /Dest [page /Fit]
    GoToAction,  // /A << /S /GoTo /D [page /Fit] >>
    NamedString, // /Dest (name), through the catalog's /Names /Dests tree
    NamedName,   // /Dest /name, through the catalog's /Dests dictionary
};

struct Link
{
    int from = 0; // page indexes, from 0
    int to = 0;
    LinkKind kind = LinkKind::Explicit;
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

struct Options
{
    Encryption encryption = Encryption::None;
    QString userPassword;
    QString ownerPassword;
    int rotate = 0;               // /Rotate of every page
    double width = 612, height = 792;

    // Passwords stored in PDFDocEncoding, as older writers store non-ASCII
    // passwords of RC4 and AES-128 files, rather than as the UTF-8 bytes.
    bool pdfDocPasswords = false;
    // Link annotations to add.
    QList<Link> links;
    // One text field per page, named "field<label>", in an /AcroForm.
    bool fields = false;
    // Content put before each page's label, such as an unbalanced "q ... cm".
    QString contentPrefix;
    // A /CropBox for every page when not empty: llx, lly, urx, ury.
    QList<double> cropBox;
    // Content streams compressed at zlib level 1 and written as they are,
    // so a writer that recompresses them changes their bytes.
    bool fastCompressedContent = false;
    // Objects other than streams packed into object streams.
    bool objectStreams = false;
    // /Title of the document information when not empty.
    QString title;
    // Streams stored as they are, in an array under the first page's
    // /Samples key (see streamSamples()).
    QList<StreamSample> streams;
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

// The widget annotations of a PDF in page order.
struct Field
{
    QString pageLabel;
    QString name;          // fully qualified field name
    bool reachable = false; // reached from /AcroForm /Fields (a live field)
    int objectId = 0;       // the widget's object number
};
QList<Field> fields(const QString &path);

// The number of page objects in the file, reachable from the page tree or not.
int pageObjectCount(const QString &path);

// An entry of the document information as text; empty when missing.
QString infoEntry(const QString &path, const QString &key, const QString &password = {});

// The raw (still encoded) bytes of each page's first content stream.
QList<QByteArray> rawContents(const QString &path);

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

// What `qpdf --check` says about a file when it finds errors or warnings;
// empty when it finds none.
QString checkProblems(const QString &path);

} // namespace TestPdf
