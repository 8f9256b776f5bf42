/*
 * Draws wanted pages of one document on several threads while another thread reads the page
 * shapes. want() replaces the list of keys, workers take them in order through nextWanted(), and
 * results land in the cache or among the failures, where ready() finds them. m_lock guards these
 * shared lists, but reading and drawing pages happen outside it. Both callbacks run on the worker
 * threads with the lock released, so they may call back into the renderer.
 */
#include "viewer/PageRenderer.h"

#include "engine/Threads.h"

#include <algorithm>
#include <set>

namespace Viewer {

namespace {

constexpr int MaxWorkers = 4;

} // namespace

std::unique_ptr<PageRenderer> PageRenderer::open(const QString &path, const QString &password, Ready ready,
                                                 const Settings &settings, OpenedSource *failure,
                                                 ShapesKnown shapesKnown)
{
    // Opened on the caller's thread first, so a failure is reported at once and the page count is
    // known before any thread starts.
    OpenedSource opened = openPageSource(path, password);
    if (!opened.source) {
        if (failure)
            *failure = std::move(opened);
        return nullptr;
    }
    std::unique_ptr<PageRenderer> renderer(new PageRenderer(path, password, std::move(ready), std::move(shapesKnown),
                                                            settings, opened.source->pageCount()));
    PageRenderer *self = renderer.get();
    // The source opened here reads the shapes; each worker opens its own.
    auto first = std::make_shared<std::unique_ptr<PageSource>>(std::move(opened.source));
    // The shared_ptr makes the lambda copyable, which a captured unique_ptr would not. The bare
    // self pointer holds because the destructor joins the threads.
    self->m_workers->start(1, [self, first] { self->readShapes(std::move(*first)); });
    // A setting of 0 or less means automatic: 2 threads on 2 cores, 4 on 16.
    const int threads = settings.threads > 0 ? settings.threads : std::min(MaxWorkers, PdfSharp::availableCores());
    // If a worker cannot open the document, work() gets a null source and answers its keys with
    // NotDrawn.
    self->m_workers->start(threads, [self] { self->work(openPageSource(self->m_path, self->m_password).source); });
    return renderer;
}

PageRenderer::PageRenderer(QString path, QString password, Ready ready, ShapesKnown shapesKnown,
                           const Settings &settings, int pageCount)
    : m_path(std::move(path))
    , m_password(std::move(password))
    , m_ready(std::move(ready))
    , m_shapesKnownCallback(std::move(shapesKnown))
    , m_pageCount(pageCount)
    , m_cache(settings.cacheBytes)
    , m_shapes(size_t(pageCount))
    , m_shapeKnown(size_t(pageCount), false)
    , m_workers(std::make_unique<PdfSharp::ThreadGroup>())
{
}

// A default shape comes back both for an index out of range and for a page not read yet.
PageShape PageRenderer::shape(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return index >= 0 && index < m_pageCount ? m_shapes[size_t(index)] : PageShape{};
}

// Reads every page's shape in order, telling them in batches.
void PageRenderer::readShapes(std::unique_ptr<PageSource> source)
{
    constexpr int Batch = 64;
    int told = 0;
    for (int index = 0; index < m_pageCount; ++index) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_closing)
                return;
        }
        PageShape shape = source->shape(index);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_shapes[size_t(index)] = std::move(shape);
            m_shapeKnown[size_t(index)] = true;
        }
        // Raised only after the shape is stored. It counts pages read in order here, not shapes
        // that work() filled in ahead.
        m_shapesKnown = index + 1;
        // Both ends of a batch are inclusive: 150 pages are told as 0-63, 64-127 and 128-149.
        if (index + 1 - told >= Batch || index + 1 == m_pageCount) {
            if (m_shapesKnownCallback)
                m_shapesKnownCallback(told, index);
            told = index + 1;
        }
    }
}

PageRenderer::~PageRenderer()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock, so a worker about to sleep cannot miss the wake-up. A drawing that
        // finishes anyway still reaches m_ready before join() returns.
        m_closing = true;
        for (auto &[key, stop] : m_drawing)
            stop->store(true);
    }
    m_wake.notify_all();
    m_workers->join();
}

std::optional<Picture> PageRenderer::ready(const PictureKey &key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // find() also marks the picture as just used, so asking for it delays its eviction.
    if (auto image = m_cache.find(key))
        return Picture{key, *image, DrawFailure::None, {}};
    const auto failed = m_failures.find(key);
    if (failed != m_failures.end())
        return failed->second;
    return std::nullopt;
}

void PageRenderer::want(const std::vector<PictureKey> &wanted)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wanted.clear();
        std::set<PictureKey> seen;
        for (const PictureKey &key : wanted) {
            if (key.index < 0 || key.index >= pageCount() || key.width <= 0 || !seen.insert(key).second)
                continue;
            m_wanted.push_back(key);
        }
        m_nextWanted = 0;
        // Drawings still wanted run on, and nextWanted() passes over them.
        for (auto &[key, stop] : m_drawing) {
            if (!seen.count(key))
                stop->store(true);
        }
    }
    m_wake.notify_all();
}

std::int64_t PageRenderer::cachedBytes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cache.bytes();
}

// Under the lock: the most wanted key neither ready nor being drawn.
std::optional<PictureKey> PageRenderer::nextWanted()
{
    // The position only moves forward; a key passed over is looked at again only once m_nextWanted
    // is set back to 0.
    while (m_nextWanted < m_wanted.size()) {
        const PictureKey key = m_wanted[m_nextWanted++];
        if (!m_cache.contains(key) && !m_failures.count(key) && !m_drawing.count(key))
            return key;
    }
    return std::nullopt;
}

void PageRenderer::work(std::unique_ptr<PageSource> source)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        std::optional<PictureKey> key;
        // The test itself takes a key off the list. The lock stays held until the key is in
        // m_drawing, so no two workers draw the same one.
        m_wake.wait(lock, [&] { return m_closing || (key = nextWanted()).has_value(); });
        if (m_closing)
            return;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        m_drawing.emplace(*key, stop);
        lock.unlock();

        Picture picture{*key, {}, DrawFailure::None, {}};
        if (source) {
            DrawnPage drawn = source->draw(key->index, key->width, [&stop] { return stop->load(); });
            bool known;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                known = m_shapeKnown[size_t(key->index)];
            }
            if (!known) {
                // The page is read now: its shape costs nothing more.
                PageShape shape = source->shape(key->index);
                std::lock_guard<std::mutex> guard(m_lock);
                // Checked again because readShapes() may have stored this shape while the lock was
                // free.
                if (!m_shapeKnown[size_t(key->index)]) {
                    m_shapes[size_t(key->index)] = std::move(shape);
                    m_shapeKnown[size_t(key->index)] = true;
                }
            }
            picture.image = std::move(drawn.image);
            picture.failure = drawn.failure;
            picture.problems = std::move(drawn.problems);
        } else {
            picture.failure = DrawFailure::NotDrawn;
        }
        ++m_drawings;

        lock.lock();
        m_drawing.erase(*key);
        // A stopped drawing is neither cached nor recorded as failed. If want() asked for the key
        // again meanwhile, nextWanted() may have skipped it as being drawn, so the search
        // restarts; finished keys are skipped again.
        if (picture.failure == DrawFailure::Stopped) {
            // Wanted again since it was stopped: draw it anew.
            if (std::find(m_wanted.begin(), m_wanted.end(), *key) != m_wanted.end())
                m_nextWanted = 0;
            continue;
        }
        if (picture.failure == DrawFailure::None)
            m_cache.insert(*key, picture.image);
        else
            m_failures.emplace(*key, picture);
        // Released because m_ready may call ready() or want(), which take the same lock. The
        // picture is passed along, so one too large for the cache still arrives.
        lock.unlock();
        if (m_ready)
            m_ready(picture);
        lock.lock();
    }
}

} // namespace Viewer
