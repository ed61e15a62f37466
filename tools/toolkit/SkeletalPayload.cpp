#include "toolkit/SkeletalPayload.h"

#include <cstring>

#include "Sprite/Skeleton_Scramble.h"

namespace toolkit {

std::vector<uint32_t> SkeletonPayloadWords(const std::string& json, const std::string& atlas,
                                           const std::vector<SkeletonPage>& pages, uint32_t version)
{
    std::vector<uint8_t> bytes;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto text = [&](const std::string& t) {
        std::vector<uint8_t> b(t.begin(), t.end());
        SkeletonScramble(b.data(), b.size());
        bytes.insert(bytes.end(), b.begin(), b.end());
    };
    word(version);
    word(static_cast<uint32_t>(json.size()));
    word(static_cast<uint32_t>(atlas.size()));
    if (version < 2) {
        const SkeletonPage first = pages.empty() ? SkeletonPage{} : pages[0];
        word(static_cast<uint32_t>(first.image.size()));
        word(static_cast<uint32_t>(first.width));
        word(static_cast<uint32_t>(first.height));
        text(json);
        text(atlas);
        bytes.insert(bytes.end(), first.image.begin(), first.image.end());
    } else {
        word(static_cast<uint32_t>(pages.size()));
        text(json);
        text(atlas);
        for (const SkeletonPage& p : pages) {
            word(static_cast<uint32_t>(p.width));
            word(static_cast<uint32_t>(p.height));
            word(static_cast<uint32_t>(p.image.size()));
            bytes.insert(bytes.end(), p.image.begin(), p.image.end());
        }
    }
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

} // namespace toolkit
