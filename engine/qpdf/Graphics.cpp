#include "engine/qpdf/Graphics.h"

#include "engine/qpdf/Document.h"
#include "engine/qpdf/Errors.h"
#include "engine/qpdf/Image.h"
#include "engine/qpdf/Import.h"

#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pl_String.hh>

#include <QByteArray>

#include <algorithm>
#include <string>
#include <string_view>

namespace PdfSharp::Engine {

namespace {

// How deep the graphics state stack of a content stream ends, and how far
// below its start it reaches, from its q and Q operators. A plain scan of the
// bytes: qpdf's tokenizer, which builds an object per token, took most of the
// time of a watermark on pages with large drawings.
struct StackDepth
{
    int end = 0;
    int lowest = 0;
};

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/'
        || c == '%';
}

StackDepth stackDepth(const std::string &content)
{
    StackDepth depth;
    const size_t n = content.size();
    size_t i = 0;
    while (i < n) {
        const char c = content[i];
        if (isWhite(c) || c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
            ++i;
        } else if (c == '%') { // comment
            while (i < n && content[i] != '\n' && content[i] != '\r')
                ++i;
        } else if (c == '(') { // string, with nested parentheses and escapes
            int nesting = 1;
            for (++i; i < n && nesting > 0; ++i) {
                if (content[i] == '\\')
                    ++i;
                else if (content[i] == '(')
                    ++nesting;
                else if (content[i] == ')')
                    --nesting;
            }
        } else if (c == '<') { // hex string, or the start of a dictionary
            if (i + 1 < n && content[i + 1] == '<') {
                i += 2;
            } else {
                while (i < n && content[i] != '>')
                    ++i;
            }
        } else if (c == '/') { // name
            for (++i; i < n && !isWhite(content[i]) && !isDelimiter(content[i]); ++i) {
            }
        } else { // number or operator
            const size_t start = i;
            while (i < n && !isWhite(content[i]) && !isDelimiter(content[i]))
                ++i;
            if (i == start) // cannot happen: every delimiter has its branch above
                ++i;
            const std::string_view word(content.data() + start, i - start);
            if (word == "q") {
                ++depth.end;
            } else if (word == "Q") {
                --depth.end;
                depth.lowest = std::min(depth.lowest, depth.end);
            } else if (word == "ID") {
                // Inline image data, up to an EI between white space.
                for (i += 1; i + 1 < n; ++i) {
                    if (content[i] == 'E' && content[i + 1] == 'I' && isWhite(content[i - 1])
                        && (i + 2 == n || isWhite(content[i + 2]))) {
                        i += 2;
                        break;
                    }
                }
                if (i + 1 >= n)
                    i = n;
            }
        }
    }
    return depth;
}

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
        // The page's content may stay in its sources, which are read.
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

        QPDFPageObjectHelper page(m_page);
        double box[4] = {0, 0, 612, 792};
        QPDFObjectHandle crop = page.getCropBox(false, false);
        if (crop.isRectangle()) {
            const QPDFObjectHandle::Rectangle r = crop.getArrayAsRectangle();
            box[0] = std::min(r.llx, r.urx);
            box[1] = std::min(r.lly, r.ury);
            box[2] = std::max(r.llx, r.urx);
            box[3] = std::max(r.lly, r.ury);
        }
        QPDFObjectHandle rotation = page.getAttribute("/Rotate", false);
        const int rotate = rotation.isInteger() ? int(((rotation.getIntValue() % 360) + 360) % 360) : 0;
        QPDFObjectHandle userUnit = m_page.getKey("/UserUnit");
        const double unit = userUnit.isNumber() && userUnit.getNumericValue() > 0 ? userUnit.getNumericValue() : 1.0;
        const Matrix m = placement(box, rotate, x / unit, y / unit, data.pointWidth / unit, data.pointHeight / unit);

        // The existing content may leave the graphics state changed (a cm,
        // a clip) or even pop more states than it pushed; pushing enough
        // states before it and popping them all after it leaves the picture
        // in the page's own coordinates.
        const StackDepth depth = stackDepth(pageContents(file, m_page));
        const int before = 1 - depth.lowest;
        const int after = before + depth.end;
        std::string prefix;
        for (int i = 0; i < before; ++i)
            prefix += "q\n";
        std::string suffix = "\n";
        for (int i = 0; i < after; ++i)
            suffix += "Q\n";
        suffix += "q " + number(m.a) + ' ' + number(m.b) + ' ' + number(m.c) + ' ' + number(m.d) + ' ' + number(m.e)
            + ' ' + number(m.f) + " cm " + name + " Do Q\n";
        // The page's own streams may stand for streams that stay in its
        // source (Import.h), which qpdf would not take for streams.
        QPDFObjectHandle contents = m_page.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams{QPDFObjectHandle::newStream(&qpdf, prefix)};
        if (contents.isArray()) {
            for (QPDFObjectHandle item : contents.aitems())
                streams.push_back(item);
        } else if (!contents.isNull()) {
            streams.push_back(contents);
        }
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
