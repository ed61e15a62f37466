// The skeletal sprite record the skeleton benchmark games put in their
// packages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SkeletonBenchText.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/SkeletalPayload.h"

namespace benchskel {

// A skeletal sprite of the json and atlas, its one page a grey 16x16 image.
inline toolkit::PackageBuilder::SpriteDef Sprite(const std::string& name, const std::string& json,
                                                 const std::string& atlas = kAtlas)
{
    toolkit::PackageBuilder::SpriteDef s;
    s.name = name;
    s.extended = true;
    s.kind = 2;
    s.recordVersion = 3;
    const std::vector<uint8_t> rgba(16 * 16 * 4, 200);
    s.kindWords = toolkit::SkeletonPayloadWords(json, atlas, {{16, 16, toolkit::EncodePng(16, 16, rgba)}}, 2);
    return s;
}

} // namespace benchskel
