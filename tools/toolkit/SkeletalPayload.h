// Payloads of skeletal sprite records (kind 2) as sprite kindWords: the JSON
// and atlas texts scrambled as the runner expects, with their page images.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

struct SkeletonPage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> image;  // encoded (PNG)
};

// version 0/1: the first page only; version 2: every page. The bytes are
// padded with zeros to whole words.
std::vector<uint32_t> SkeletonPayloadWords(const std::string& json, const std::string& atlas,
                                           const std::vector<SkeletonPage>& pages, uint32_t version = 2);

// Large skeleton texts: bones b0 .. b<n-1>, each the child of the one before
// and one unit along it; and n slots s0 .. s<n-1> on a bone "root", each
// showing a region attachment of the given name and size.
std::string BoneChainJson(int bones);
std::string ManySlotsJson(int slots, const std::string& attachment, int width, int height);

} // namespace toolkit
