/*
 * Builds the data of skeletal sprites: a packed payload from skeleton and atlas texts with their
 * page images, and generated skeleton texts of any size to feed into it. The payload is assembled
 * as bytes, a header of plain sizes first and the scrambled texts and raw images after it, then
 * padded and copied into words. The two JSON builders stand alone and return readable text, which
 * is scrambled only when it is passed through the payload function.
 */
#include "toolkit/SkeletalPayload.h"

#include <cstring>
#include <string>

#include "Sprite/Skeleton_Scramble.h"

namespace toolkit {

std::vector<uint32_t> SkeletonPayloadWords(const std::string& json, const std::string& atlas,
                                           const std::vector<SkeletonPage>& pages, uint32_t version)
{
    std::vector<uint8_t> bytes;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Scrambles a copy, since the caller's text is const. The length stays the same, so the sizes
    // in the header hold for the scrambled bytes too.
    auto text = [&](const std::string& t) {
        std::vector<uint8_t> b(t.begin(), t.end());
        SkeletonScramble(b.data(), b.size());
        bytes.insert(bytes.end(), b.begin(), b.end());
    };
    word(version);
    word(static_cast<uint32_t>(json.size()));
    word(static_cast<uint32_t>(atlas.size()));
    if (version < 2) {
        // Without pages a default page stands in, giving zero sizes and no image bytes, so the
        // header keeps its six words.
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
            // Here the image size comes after width and height, while the older layout puts it
            // before them. Each page's bytes follow directly, with no padding between pages.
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

// Bone b0 is written outside the loop because it has no parent, so a count below 1 still gives one
// bone. For 3 the chain is b0, b1 under b0, b2 under b1.
std::string BoneChainJson(int bones)
{
    std::string j = R"({"bones": [{"name": "b0"})";
    for (int i = 1; i < bones; ++i) {
        j += R"(,{"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string(i - 1) + R"(", "x": 1})";
    }
    return j + "]}";
}

std::string ManySlotsJson(int slots, const std::string& attachment, int width, int height)
{
    // Both shared tails begin with the quote that closes the slot name. The attachment name goes
    // in unescaped, so it must not contain quotes or backslashes.
    const std::string shown = R"(", "bone": "root", "attachment": ")" + attachment + R"("})";
    const std::string region = R"(": {")" + attachment + R"(": {"width": )" + std::to_string(width) +
                               R"(, "height": )" + std::to_string(height) + "}}";
    // The slot list and the skin's attachments grow side by side in one loop, so both name the
    // same slots in the same order. They are joined only at the end.
    std::string j = R"({"bones": [{"name": "root"}], "slots": [)", skin;
    for (int i = 0; i < slots; ++i) {
        std::string name = "s";
        name += std::to_string(i);
        const char* comma = i ? "," : "";
        j += comma;
        j += R"({"name": ")" + name + shown;
        skin += comma;
        skin += R"(")" + name + region;
    }
    return j + R"(], "skins": {"default": {)" + skin + "}}}";
}

} // namespace toolkit
