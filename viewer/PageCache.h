#pragma once

#include <QImage>

#include <cstdint>
#include <list>
#include <map>
#include <optional>

namespace Viewer {

// A page's picture at one width.
struct PictureKey
{
    int index = 0;
    int width = 0;
    auto operator<=>(const PictureKey &) const = default;
};

// Pictures of pages, at most budget bytes of them: the one used longest ago
// goes first when a new one would not fit. A picture larger than the whole
// budget is not kept. Not thread-safe: its owner locks.
class PageCache
{
public:
    explicit PageCache(std::int64_t budget)
        : m_budget(budget)
    {
    }
    // The picture of key, now the one used last; nothing when it is not kept.
    std::optional<QImage> find(const PictureKey &key);
    bool contains(const PictureKey &key) const { return m_entries.count(key) != 0; }
    void insert(const PictureKey &key, const QImage &image);
    std::int64_t bytes() const { return m_bytes; }
    std::int64_t budget() const { return m_budget; }
    size_t size() const { return m_entries.size(); }

    static std::int64_t sizeOf(const QImage &image) { return image.sizeInBytes(); }

private:
    struct Entry
    {
        QImage image;
        std::list<PictureKey>::iterator use;
    };
    void erase(std::map<PictureKey, Entry>::iterator entry);

    std::int64_t m_budget;
    std::int64_t m_bytes = 0;
    std::map<PictureKey, Entry> m_entries;
    std::list<PictureKey> m_uses; // the one used last at the front
};

} // namespace Viewer
