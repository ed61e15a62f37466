// The table of sprite downloads in flight. The completion takes its entry
// out; a download dropped at game end leaves it to the next clear.
#include "Sprite/Sprite_Downloads.h"

#include <unordered_map>
#include <utility>

namespace {
std::unordered_map<int32_t, std::pair<int32_t, SpriteLoadSettings>>& PendingLoads()
{
    static std::unordered_map<int32_t, std::pair<int32_t, SpriteLoadSettings>> pending;
    return pending;
}
} // namespace

void SpriteDownloads_Add(int32_t requestId, int32_t index, const SpriteLoadSettings& settings)
{
    PendingLoads()[requestId] = {index, settings};
}

bool SpriteDownloads_Take(int32_t requestId, int32_t* index, SpriteLoadSettings* settings)
{
    auto& pending = PendingLoads();
    auto it = pending.find(requestId);
    if (it == pending.end()) return false;
    *index = it->second.first;
    *settings = it->second.second;
    pending.erase(it);
    return true;
}
