// The track-path hash: each reference's low 32 bits turned by its place in
// the path, so paths with the same objects in another order differ.
#include "Animation/Sequence_TrackPath.h"

int32_t PointerArrayMap_Hash(const TrackPath& key)
{
    uint32_t h = 0;
    for (size_t k = 0; k < key.size(); ++k) {
        const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key[k]));
        const uint32_t s = static_cast<uint32_t>((k + 7) % 32);
        h ^= (v << (31 - s)) | (v >> s);
    }
    return static_cast<int32_t>(h & 0x7FFFFFFFu);
}
