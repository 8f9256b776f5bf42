// The one file that draws pages with poppler (its Qt 6 interface, the Splash
// back end). Everything else sees only PageSource.h.

#include "viewer/PageSource.h"

#include <poppler-qt6.h>

#include <QFileInfo>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Viewer {

namespace {

// At most this many pixels in one picture (a 64 MB image), whatever the
// page's shape: a page a thousand times as tall as wide still draws.
constexpr double MaxPixels = 16.0 * 1024 * 1024;
// Problems kept of one drawing; a broken page may complain thousands of times.
constexpr qsizetype MaxProblems = 20;

// poppler reports errors through one function for the whole process, from
// the thread that met them: each thread collects them while it opens or
// draws, and drops them otherwise.
thread_local QStringList *collected = nullptr;

void collect(const QString &message, const QVariant &)
{
    if (collected && collected->size() < MaxProblems)
        collected->append(message.trimmed());
}

void installCollector()
{
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction(&collect, QVariant()); });
}

class Collecting
{
public:
    explicit Collecting(QStringList &into)
    {
        installCollector();
        collected = &into;
    }
    ~Collecting() { collected = nullptr; }
    Collecting(const Collecting &) = delete;
    Collecting &operator=(const Collecting &) = delete;
};

bool askStop(const QVariant &closure)
{
    const auto *stop = reinterpret_cast<const std::function<bool()> *>(closure.value<quintptr>());
    return stop && *stop && (*stop)();
}

class PopplerSource final : public PageSource
{
public:
    explicit PopplerSource(std::unique_ptr<Poppler::Document> document)
        : m_document(std::move(document))
    {
        m_document->setRenderBackend(Poppler::Document::SplashBackend);
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
        m_document->setRenderHint(Poppler::Document::TextHinting);
        m_document->setRenderHint(Poppler::Document::TextSlightHinting);
    }

    int pageCount() const override { return std::max(0, m_document->numPages()); }

    PageShape shape(int index) const override
    {
        PageShape shape;
        const auto page = pageAt(index);
        if (!page)
            return shape;
        const QSizeF size = page->pageSizeF();
        shape.width = size.width();
        shape.height = size.height();
        shape.label = page->label();
        return shape;
    }

    DrawnPage draw(int index, int width, const std::function<bool()> &stop) override
    {
        DrawnPage drawn;
        Collecting collecting(drawn.problems);
        const auto page = pageAt(index);
        if (!page) {
            drawn.failure = DrawFailure::Unreadable;
            return drawn;
        }
        const QSizeF size = page->pageSizeF();
        if (!(size.width() > 0) || !(size.height() > 0) || width <= 0) {
            drawn.failure = DrawFailure::NoSize;
            return drawn;
        }
        double dpi = 72.0 * width / size.width();
        const double pixels = width * (size.height() * width / size.width());
        if (pixels > MaxPixels)
            dpi *= std::sqrt(MaxPixels / pixels);
        drawn.image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr, &askStop,
                                          QVariant::fromValue(reinterpret_cast<quintptr>(&stop)));
        if (stop && stop()) {
            drawn.image = QImage();
            drawn.failure = DrawFailure::Stopped;
        } else if (drawn.image.isNull()) {
            drawn.failure = DrawFailure::NotDrawn;
        }
        return drawn;
    }

private:
    std::unique_ptr<Poppler::Page> pageAt(int index) const
    {
        if (index < 0 || index >= pageCount())
            return nullptr;
        return m_document->page(index);
    }

    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace

OpenedSource openPageSource(const QString &path, const QString &password)
{
    OpenedSource opened;
    Collecting collecting(opened.problems);
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        opened.failure = OpenFailure::NotAFile;
        return opened;
    }
    // The list holds one password: it may be the owner's or the user's.
    const QByteArray secret = password.toUtf8();
    auto document = Poppler::Document::load(path, secret, secret);
    if (!document) {
        opened.failure = OpenFailure::NotPdf;
        return opened;
    }
    if (document->isLocked()) {
        opened.failure = OpenFailure::Password;
        return opened;
    }
    opened.source = std::make_unique<PopplerSource>(std::move(document));
    return opened;
}

} // namespace Viewer
