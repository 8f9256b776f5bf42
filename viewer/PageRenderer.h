#pragma once

#include "viewer/PageCache.h"
#include "viewer/PageSource.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace PdfSharp {
class ThreadGroup;
}

namespace Viewer {

// What a page looks like at one width, or why it has no picture.
struct Picture
{
    PictureKey key;
    QImage image; // null exactly when failure is not None
    DrawFailure failure = DrawFailure::None;
    QStringList problems;
};

// Draws the pages of one document on worker threads, each with a source of
// its own, and keeps the pictures in a cache bounded in bytes. The caller
// says which pictures it wants, most wanted first (those on screen, then
// their neighbours); workers draw them in that order, and a drawing no
// longer wanted is stopped. A slow page holds up only its own worker.
class PageRenderer
{
public:
    struct Settings
    {
        int threads = 0;                       // 0: up to four, one a core
        std::int64_t cacheBytes = 256ll << 20; // pictures kept
    };
    // Called on a worker thread as each wanted picture is ready (drawn, or
    // failed); the renderer's lock is not held.
    using Ready = std::function<void(const Picture &)>;
    // Called on a worker thread as the shapes of pages first to last (0-based)
    // become known: they are read on a thread of their own, in order, as
    // reading a page costs about half a millisecond in a large document.
    using ShapesKnown = std::function<void(int first, int last)>;

    // Opens path with password on this thread (it reads the page count) and
    // starts the workers. Null with failure set when it cannot be opened.
    static std::unique_ptr<PageRenderer> open(const QString &path, const QString &password, Ready ready,
                                              const Settings &settings, OpenedSource *failure = nullptr,
                                              ShapesKnown shapesKnown = {});
    ~PageRenderer(); // stops the drawings, joins the workers
    PageRenderer(const PageRenderer &) = delete;
    PageRenderer &operator=(const PageRenderer &) = delete;

    int pageCount() const { return m_pageCount; }
    // The shape of page index once known; until then an empty one (no size,
    // no label).
    PageShape shape(int index) const;
    // Whether every page's shape is known.
    bool shapesKnown() const { return m_shapesKnown.load() >= m_pageCount; }

    // The picture of key when it is ready: a kept picture, or a failure
    // (failures are kept apart and never evicted, so a broken page is not
    // drawn again and again).
    std::optional<Picture> ready(const PictureKey &key);

    // Replaces what is wanted. Keys ready already are left out of the
    // drawing; drawings of keys not in wanted are stopped.
    void want(const std::vector<PictureKey> &wanted);

    // The bytes of pictures kept, and how many drawings ran (both for the
    // tests and the benchmark).
    std::int64_t cachedBytes() const;
    int drawings() const { return m_drawings.load(); }

private:
    PageRenderer(QString path, QString password, Ready ready, ShapesKnown shapesKnown, const Settings &settings,
                 int pageCount);
    void work(std::unique_ptr<PageSource> source);
    void readShapes(std::unique_ptr<PageSource> source);
    std::optional<PictureKey> nextWanted();

    const QString m_path;
    const QString m_password;
    const Ready m_ready;
    const ShapesKnown m_shapesKnownCallback;
    const int m_pageCount;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_closing = false;
    PageCache m_cache;
    std::map<PictureKey, Picture> m_failures;
    std::vector<PageShape> m_shapes;
    std::vector<bool> m_shapeKnown;
    std::atomic<int> m_shapesKnown{0}; // the pages read in order so far
    std::vector<PictureKey> m_wanted;
    size_t m_nextWanted = 0;
    // Keys being drawn, with the flag that stops each.
    std::map<PictureKey, std::shared_ptr<std::atomic<bool>>> m_drawing;
    std::atomic<int> m_drawings{0};
    std::unique_ptr<PdfSharp::ThreadGroup> m_workers;
};

} // namespace Viewer
