#include "engine/qpdf/module/Graphics.h"

#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/module/Document.h"
#include "engine/qpdf/module/Image.h"
#include "engine/qpdf/source/Errors.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <QByteArray>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

namespace {

std::string number(double v)
{
    QByteArray text = QByteArray::number(v, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    if (text == "-0")
        text = "0";
    return text.toStdString();
}

// The key under which the page's resources show image, added when missing.
// Resources that stay in a source are given output copies first.
std::string resourceName(PdfFile &file, QPDFObjectHandle page, QPDFObjectHandle image)
{
    QPDFPageObjectHelper helper(page);
    QPDFObjectHandle resources = helper.getAttribute("/Resources", true);
    if (file.imports) {
        QPDFObjectHandle own = file.imports->editable(resources);
        if (!own.isSameObjectAs(resources)) {
            resources = own;
            page.replaceKey("/Resources", resources);
        }
    }
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Resources", resources);
    }
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (file.imports) {
        QPDFObjectHandle own = file.imports->editable(xobjects);
        if (!own.isSameObjectAs(xobjects)) {
            xobjects = own;
            resources.replaceKey("/XObject", xobjects);
        }
    }
    if (!xobjects.isDictionary()) {
        xobjects = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
    }
    for (auto item : xobjects.ditems()) {
        if (item.second.isSameObjectAs(image))
            return item.first;
    }
    int suffix = 1;
    const std::string name = resources.getUniqueResourceName("/FxImage", suffix);
    xobjects.replaceKey(name, image);
    return name;
}

// What a value of file stands for: itself, or for a placeholder the
// source's object (read from the source, whose lock the caller holds).
QPDFObjectHandle target(PdfFile &file, QPDFObjectHandle value)
{
    if (!file.imports)
        return value;
    if (file.imports->isGone(value))
        throw std::runtime_error("its source was let go when its pages had been written");
    if (auto source = file.imports->sourceOf(value))
        return source->second;
    return value;
}

// The page's content streams as the output holds them (its own streams, or
// placeholders for streams that stay in a source), their data left unread.
// Entries that are no streams (null, a number, a missing object) are left
// out: poppler draws nothing of a page whose content array holds one.
std::vector<QPDFObjectHandle> contentStreams(PdfFile &file, QPDFObjectHandle page)
{
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> items{contents};
    if (target(file, contents).isArray()) {
        // An array that stays in its source is taken through an output copy,
        // whose items lead to the source's streams.
        if (file.imports)
            contents = file.imports->editable(contents);
        items = contents.getArrayAsVector();
    }
    std::vector<QPDFObjectHandle> streams;
    for (const QPDFObjectHandle &item : items) {
        if (target(file, item).isStream())
            streams.push_back(item);
    }
    return streams;
}

class Graphics : public XGraphics
{
public:
    Graphics(PdfFilePtr file, QPDFObjectHandle page)
        : m_file(std::move(file))
        , m_page(std::move(page))
    {
    }

    void drawImage(const XImagePtr &image, double x, double y) override
    {
        auto picture = std::dynamic_pointer_cast<Image>(image);
        if (!picture)
            fail(QStringLiteral("Cannot draw the picture: it does not come from the PDF engine"));
        // The page's resources and its list of content streams may stay in
        // its sources, which are read; the streams' data is not.
        LockSet lock(withAllSources(*m_file));
        guarded(QStringLiteral("Cannot draw the picture on the page"), [&] { draw(*picture->data, x, y); });
    }

private:
    void draw(const ImageData &data, double x, double y)
    {
        PdfFile &file = *m_file;
        QPDF &qpdf = *file.qpdf;
        file.changed = true;
        // Stored once per document, however many pages show it.
        QPDFObjectHandle &xobject = file.images[data.id];
        if (!xobject.isInitialized()) {
            xobject = makeImageXObject(qpdf, data);
            file.usesSoftMasks = file.usesSoftMasks || data.alpha != nullptr;
        }
        const std::string name = resourceName(file, m_page, xobject);

        // The boxes and the rotation may be objects that stay in the source.
        QPDFPageObjectHelper page(m_page);
        double box[4] = {0, 0, 612, 792};
        QPDFObjectHandle crop = target(file, page.getAttribute("/CropBox", false));
        if (crop.isNull())
            crop = target(file, page.getAttribute("/MediaBox", false));
        if (crop.isRectangle()) {
            const QPDFObjectHandle::Rectangle r = crop.getArrayAsRectangle();
            box[0] = std::min(r.llx, r.urx);
            box[1] = std::min(r.lly, r.ury);
            box[2] = std::max(r.llx, r.urx);
            box[3] = std::max(r.lly, r.ury);
        }
        QPDFObjectHandle rotation = target(file, page.getAttribute("/Rotate", false));
        const int rotate = rotation.isInteger() ? int(((rotation.getIntValue() % 360) + 360) % 360) : 0;
        QPDFObjectHandle userUnit = target(file, m_page.getKey("/UserUnit"));
        const double unit = userUnit.isNumber() && userUnit.getNumericValue() > 0 ? userUnit.getNumericValue() : 1.0;
        const Matrix m = placement(box, rotate, x / unit, y / unit, data.pointWidth / unit, data.pointHeight / unit);

        // The picture goes over the old content, which is wrapped in saved
        // graphics states and never read: what it changes in the state it
        // starts with (a cm, a clip) is undone before the picture is drawn.
        // Two states are saved, so that a stray Q of the old content (one it
        // never opened) pops the inner one only; poppler stops drawing a
        // page at a Q with no state left to restore. A state the content
        // opens after such a change and leaves open is not closed: that
        // would take reading it.
        const std::string suffix = "\nQ q " + number(m.a) + ' ' + number(m.b) + ' ' + number(m.c) + ' ' + number(m.d)
            + ' ' + number(m.e) + ' ' + number(m.f) + " cm " + name + " Do Q Q\n";
        std::vector<QPDFObjectHandle> streams{QPDFObjectHandle::newStream(&qpdf, "q q\n")};
        for (const QPDFObjectHandle &stream : contentStreams(file, m_page))
            streams.push_back(stream);
        streams.push_back(QPDFObjectHandle::newStream(&qpdf, suffix));
        m_page.replaceKey("/Contents", QPDFObjectHandle::newArray(streams));
    }

    PdfFilePtr m_file;
    QPDFObjectHandle m_page;
};

class GraphicsClass : public XGraphicsClass
{
public:
    XGraphicsPtr fromPdfPage(const PdfPagePtr &page) override
    {
        auto source = std::dynamic_pointer_cast<Page>(page);
        if (!source)
            fail(QStringLiteral("Cannot draw on the page: it does not come from the PDF engine"));
        return std::make_shared<Graphics>(source->file, source->object);
    }
};

} // namespace

Matrix placement(const double box[4], int rotate, double x, double y, double w, double h)
{
    const double llx = box[0], lly = box[1], urx = box[2], ury = box[3];
    // Each case: the seen top-left corner O and the user space directions
    // of the seen x axis (U, to the right) and y axis (V, downwards). The
    // image's unit square maps to w*U and -h*V from O + x*U + (y+h)*V.
    double ox, oy, ux, uy, vx, vy;
    switch (rotate) {
    case 90:
        ox = llx, oy = lly, ux = 0, uy = 1, vx = 1, vy = 0;
        break;
    case 180:
        ox = urx, oy = lly, ux = -1, uy = 0, vx = 0, vy = 1;
        break;
    case 270:
        ox = urx, oy = ury, ux = 0, uy = -1, vx = -1, vy = 0;
        break;
    default:
        ox = llx, oy = ury, ux = 1, uy = 0, vx = 0, vy = -1;
        break;
    }
    return Matrix{w * ux, w * uy, -h * vx, -h * vy, ox + x * ux + (y + h) * vx, oy + x * uy + (y + h) * vy};
}

XGraphicsClassPtr makeGraphicsClass()
{
    return std::make_shared<GraphicsClass>();
}

} // namespace PdfSharp::Engine
