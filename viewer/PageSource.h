#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Viewer {

// A page's size in points as it is shown (its rotation applied), and its
// label (empty when the document gives none).
struct PageShape
{
    double width = 0;
    double height = 0;
    QString label;
};

// Why a page has no picture. The window words these in the interface's
// language.
enum class DrawFailure {
    None,
    Unreadable, // the page's object cannot be read
    NoSize,     // its box, or the width asked, is empty
    NotDrawn,   // the renderer gave up (problems says why, when it said)
    Stopped,    // the caller stopped it
};

// A drawn page: a null image exactly when failure is not None. problems
// lists what the drawing met on the way (a page drawn in part), in the
// renderer's own words.
struct DrawnPage
{
    QImage image;
    DrawFailure failure = DrawFailure::None;
    QStringList problems;
};

// One opened document that draws its pages. Not shared between threads:
// each thread that draws opens its own.
class PageSource
{
public:
    virtual ~PageSource() = default;
    virtual int pageCount() const = 0;
    // The shape of page index (0-based, within pageCount()).
    virtual PageShape shape(int index) const = 0;
    // Draws page index scaled to width pixels (its height follows the
    // page's shape, within a bound on the pixels of one picture). stop is
    // asked now and then while drawing; when it says true the drawing ends
    // early with failure Stopped.
    virtual DrawnPage draw(int index, int width, const std::function<bool()> &stop = {}) = 0;
};

enum class OpenFailure {
    None,
    NotAFile, // missing, a folder, or unreadable
    NotPdf,   // the renderer cannot read it as a PDF file
    Password, // protected, and the password given does not open it
};

struct OpenedSource
{
    std::unique_ptr<PageSource> source; // null exactly when failure is not None
    OpenFailure failure = OpenFailure::None;
    QStringList problems; // what the renderer said while opening
};

// Opens the PDF at path for drawing, with its password when it has one.
OpenedSource openPageSource(const QString &path, const QString &password = {});

} // namespace Viewer
