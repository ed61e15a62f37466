// The toolkit's paths: PATH records as a compiler writes them, a table of
// record offsets followed by each record and its points.
#include <cstring>

#include "toolkit/PackageBuilder.h"

namespace toolkit {

int PackageBuilder::AddPath(const PathDef& def)
{
    m_paths.emplace_back(def);
    return static_cast<int>(m_paths.size() - 1);
}

void PackageBuilder::AddEmptyPathSlot() { m_paths.emplace_back(); }

// Builds the chunk body from m_paths: a count, one offset word per slot, then the records. at is
// the position that the body's first byte will have in the finished image, so table offsets
// include it, while the positions added to texts count from the body's start.
std::vector<uint8_t> PackageBuilder::PathChunk(size_t at, std::vector<std::pair<size_t, int32_t>>& texts)
{
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto f32 = [&](float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        u32(v);
    };
    auto put = [&](size_t pos, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[pos + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    u32(static_cast<uint32_t>(m_paths.size()));
    const size_t table = out.size();
    // The table is reserved as zeros first, because a record's position is known only once the
    // records before it are written. An empty slot keeps its 0.
    for (size_t i = 0; i < m_paths.size(); ++i) u32(0);
    for (size_t i = 0; i < m_paths.size(); ++i) {
        if (!m_paths[i]) continue;
        const PathDef& d = *m_paths[i];
        // With at = 100 and two paths, the count and table take 12 bytes, so the first entry
        // becomes 112.
        put(table + 4 * i, static_cast<uint32_t>(at + out.size()));
        texts.push_back({out.size(), String(d.name)});
        u32(0);
        u32(static_cast<uint32_t>(d.kind));
        u32(d.closed ? 1 : 0);
        u32(static_cast<uint32_t>(d.precision));
        u32(static_cast<uint32_t>(d.points.size()));
        for (const PathDef::Point& p : d.points) {
            f32(p.x);
            f32(p.y);
            f32(p.speed);
        }
    }
    return out;
}

} // namespace toolkit
