/*
 * Reads a picture file through Qt into one ImageData, and turns that into qpdf image streams as
 * often as documents ask for them. fromFile either takes a JPEG's bytes over as they are or has
 * encodePixels compress the decoded pixels. makeImageXObject later wraps those bytes in new
 * streams, which share one read-only buffer instead of copying it.
 */
#include "engine/qpdf/module/Image.h"

#include "engine/qpdf/source/Errors.h"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <cmath>
#include <optional>

namespace PdfSharp::Engine {

namespace {

// Atomic, so that pictures read on different threads still get different ids. Counting from 1
// leaves 0 to an ImageData that was given none.
std::atomic<std::uint64_t> nextImageId{1};

std::shared_ptr<const std::string> deflate(const std::string &raw)
{
    std::string out;
    Pl_String sink("image data", nullptr, out);
    Pl_Flate flate("image compression", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    // Flushes what the compressor still holds; without it the data would end early.
    flate.finish();
    return std::make_shared<const std::string>(std::move(out));
}

// Hands qpdf image data shared by every document that stores the image.
class SharedData : public QPDFObjectHandle::StreamDataProvider
{
public:
    explicit SharedData(std::shared_ptr<const std::string> data)
        : m_data(std::move(data))
    {
    }
    using StreamDataProvider::provideStreamData;
    // Reads the buffer without changing it, so qpdf may ask for the same stream again. The bytes
    // are already encoded as the stream's /Filter says.
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override
    {
        pipeline->write(reinterpret_cast<const unsigned char *>(m_data->data()), m_data->size());
        pipeline->finish();
    }

private:
    // Keeps the bytes alive for the stream even when the ImageData is gone.
    std::shared_ptr<const std::string> m_data;
};

// What the start of a JPEG file says about its pixels.
struct JpegFrame
{
    int marker = 0; // the SOFn marker: 0xC0 baseline, 0xC1 extended, 0xC2 progressive...
    // Bits per sample.
    int precision = 0;
    int height = 0;
    int width = 0;
    int components = 0;
};

// Walks the marker segments after the two-byte start of image up to the first frame header. Null
// means malformed or cut short, which the caller takes as a reason to encode the pixels instead,
// not as an error.
std::optional<JpegFrame> jpegFrame(const QByteArray &bytes)
{
    auto at = [&](qsizetype i) { return int(static_cast<unsigned char>(bytes[i])); };
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return std::nullopt;
    qsizetype i = 2;
    while (i + 4 <= bytes.size()) {
        if (at(i) != 0xFF)
            return std::nullopt;
        const int marker = at(i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image or scan before any frame
            return std::nullopt;
        const int length = (at(i + 2) << 8) | at(i + 3);
        // The length counts its own two bytes, so less than 2 is malformed. Past this check each
        // step moves on by at least 4: a segment at 2 with length 16 leads to the next marker at
        // 20.
        if (length < 2)
            return std::nullopt;
        // C4, C8 and CC lie within the range of frame markers but are Huffman tables, a reserved
        // marker and arithmetic coding conditions.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The last field read is at i + 9. Sizes are big-endian: height bytes 0x04 0x38 give
            // 1080.
            if (i + 10 > bytes.size())
                return std::nullopt;
            return JpegFrame{marker, at(i + 4), (at(i + 5) << 8) | at(i + 6), (at(i + 7) << 8) | at(i + 8), at(i + 9)};
        }
        i += 2 + length;
    }
    return std::nullopt;
}

// Resolutions are stored in dots per meter; whole dpi values come back
// exactly (2835 dots per meter is 72 dpi).
double dotsPerInch(int dotsPerMeter, int defaultDotsPerMeter)
{
    // A picture at Qt's default resolution is taken to state none, and counts as 96 dpi.
    if (dotsPerMeter <= 0 || dotsPerMeter == defaultDotsPerMeter)
        return 96;
    const double dpi = dotsPerMeter * 0.0254;
    const double whole = std::round(dpi);
    // Whole dots per meter put a whole dpi value off by about 0.013 at most: 11811 gives 299.9994
    // and becomes 300, while 3000 gives 76.2 and stays.
    return std::abs(dpi - whole) < 0.05 ? whole : dpi;
}

// Pixels as 8-bit gray or RGB samples, with the alpha channel apart when any
// pixel is not opaque.
void encodePixels(const QImage &picture, ImageData &data)
{
    // This format has bytes in the order R, G, B, A on every platform and colors not multiplied by
    // alpha, so the first three can be copied as they are.
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    const int w = rgba.width();
    const int h = rgba.height();
    std::string rgb;
    std::string alpha;
    rgb.reserve(size_t(w) * size_t(h) * 3);
    alpha.reserve(size_t(w) * size_t(h));
    bool gray = true;
    bool opaque = true;
    for (int y = 0; y < h; ++y) {
        const uchar *line = rgba.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar *p = line + 4 * x;
            rgb.append(reinterpret_cast<const char *>(p), 3);
            alpha.push_back(char(p[3]));
            gray = gray && p[0] == p[1] && p[1] == p[2];
            opaque = opaque && p[3] == 255;
        }
    }
    // One colored pixel is enough to keep RGB; otherwise one byte of each three is kept.
    if (gray) {
        std::string samples(size_t(w) * size_t(h), '\0');
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = rgb[3 * i];
        rgb.swap(samples);
    }
    data.filter = "/FlateDecode";
    data.colorSpace = gray ? "/DeviceGray" : "/DeviceRGB";
    data.data = deflate(rgb);
    // Left null for an opaque picture, which then gets no soft mask.
    if (!opaque)
        data.alpha = deflate(alpha);
}

class ImageClass : public XImageClass
{
public:
    XImagePtr fromFile(const QString &path) override
    {
        const QString shown = QDir::toNativeSeparators(path);
        const QFileInfo info(path);
        if (!info.exists())
            fail(QStringLiteral("Cannot read the picture %1: the file does not exist").arg(shown));
        if (!info.isFile())
            fail(QStringLiteral("Cannot read the picture %1: it is not a file").arg(shown));

        QImageReader reader(path);
        // read() then applies the orientation stored in the file. A JPEG's own bytes would lack
        // that turn, so turned is noted to keep them from being embedded.
        reader.setAutoTransform(true);
        const QByteArray format = reader.format();
        const bool turned = reader.transformation() != QImageIOHandler::TransformationNone;
        const QImage picture = reader.read();
        if (picture.isNull())
            fail(QStringLiteral("Cannot read the picture %1: %2").arg(shown, reader.errorString()));

        auto data = std::make_shared<ImageData>();
        data->id = nextImageId++;
        data->pixelWidth = picture.width();
        data->pixelHeight = picture.height();
        // A fresh image shows which resolution Qt gives a picture by default.
        const QImage blank(1, 1, QImage::Format_RGB32);
        // 600 pixels at 2835 dots per meter make 600 points; with no resolution stated, 450.
        data->pointWidth = picture.width() * 72.0 / dotsPerInch(picture.dotsPerMeterX(), blank.dotsPerMeterX());
        data->pointHeight = picture.height() * 72.0 / dotsPerInch(picture.dotsPerMeterY(), blank.dotsPerMeterY());

        bool embedded = false;
        if (format == "jpeg" && !turned) {
            // A JPEG goes in as it is, unless PDF's DCT filter cannot show it
            // unchanged (CMYK, 12-bit, arithmetic coding) or it must be turned.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                fail(QStringLiteral("Cannot read the picture %1: %2").arg(shown, file.errorString()));
            const QByteArray bytes = file.readAll();
            const auto frame = jpegFrame(bytes);
            // Up to 0xC2 are the baseline, extended and progressive frames with Huffman coding.
            // The size must also match what Qt decoded, since /Width and /Height come from there.
            if (frame && frame->marker <= 0xC2 && frame->precision == 8
                && (frame->components == 1 || frame->components == 3) && frame->width == picture.width()
                && frame->height == picture.height()) {
                data->filter = "/DCTDecode";
                data->colorSpace = frame->components == 1 ? "/DeviceGray" : "/DeviceRGB";
                data->data = std::make_shared<const std::string>(bytes.constData(), size_t(bytes.size()));
                embedded = true;
            }
        }
        if (!embedded)
            encodePixels(picture, *data);
        return std::make_shared<Image>(std::move(data));
    }
};

// Serves both the picture and its soft mask; both have 8 bits per sample, as encodePixels writes
// them and the JPEG check demands.
QPDFObjectHandle imageStream(QPDF &qpdf, int width, int height, const std::string &colorSpace,
                             const std::string &filter, const std::shared_ptr<const std::string> &bytes)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf);
    stream.replaceStreamData(std::make_shared<SharedData>(bytes), QPDFObjectHandle::newName(filter),
                             QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // Already compressed as well as it gets: written as it is.
    stream.setFilterOnWrite(false);
    return stream;
}

} // namespace

XImageClassPtr makeImageClass()
{
    return std::make_shared<ImageClass>();
}

QPDFObjectHandle makeImageXObject(QPDF &qpdf, const ImageData &data)
{
    QPDFObjectHandle image =
        imageStream(qpdf, data.pixelWidth, data.pixelHeight, data.colorSpace, data.filter, data.data);
    // The mask has the picture's pixel size and is always Flate data, since only encodePixels sets
    // alpha.
    if (data.alpha) {
        image.getDict().replaceKey(
            "/SMask", imageStream(qpdf, data.pixelWidth, data.pixelHeight, "/DeviceGray", "/FlateDecode", data.alpha));
    }
    return image;
}

} // namespace PdfSharp::Engine
