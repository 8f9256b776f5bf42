/*
 * Keeps the map of pictures, the list of uses and the byte total in step. Each map entry holds its
 * own place in the list, so find() can move it to the front and erase() can unlink it without a
 * search.
 */
#include "viewer/PageCache.h"

namespace Viewer {

std::optional<QImage> PageCache::find(const PictureKey &key)
{
    const auto entry = m_entries.find(key);
    if (entry == m_entries.end())
        return std::nullopt;
    // splice() relinks the node, so the stored iterator stays valid.
    m_uses.splice(m_uses.begin(), m_uses, entry->second.use);
    return entry->second.image;
}

void PageCache::insert(const PictureKey &key, const QImage &image)
{
    const auto old = m_entries.find(key);
    if (old != m_entries.end())
        erase(old);
    const std::int64_t size = sizeOf(image);
    if (size > m_budget)
        return;
    // With a budget of 100 and pictures of 40 (oldest) and 50, adding 30 drops only the 40.
    while (m_bytes + size > m_budget && !m_uses.empty())
        erase(m_entries.find(m_uses.back()));
    m_uses.push_front(key);
    m_entries.emplace(key, Entry{image, m_uses.begin()});
    m_bytes += size;
}

void PageCache::erase(std::map<PictureKey, Entry>::iterator entry)
{
    m_bytes -= sizeOf(entry->second.image);
    m_uses.erase(entry->second.use);
    m_entries.erase(entry);
}

} // namespace Viewer
