// A toolkit-built room whose asset layer holds sequence elements, played in
// process: the layer record's words, with its own offsets placed once the
// package is built, and the room started on the loaded package.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Animation/Sequence_Services.h"
#include "Code/Code_GC.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "support/PackageTestSupport.h"

namespace seqtest {

// kOwn | n in a layer record is the record's own offset n.
constexpr uint32_t kOwn = 0xED000000u;

inline std::vector<uint8_t> Words(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

inline uint32_t F(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// Loads the package, prepares it and starts room 0 at 60 frames a second.
inline void StartFirstRoom(std::vector<uint8_t>& bytes)
{
    Runner_SetPackageImage(bytes.data(), bytes.size());
    GCSetLoading(true);
    const bool ok = Runner_LoadPackage();
    GCSetLoading(false);
    // Room_Prepare starts the id counter past the placed instances' ids, as
    // the runner's start-up does: without it the first instance a track
    // makes takes a placed instance's id.
    EXPECT_TRUE(ok && Script_Prepare(0, 0, nullptr) && Room_Prepare());
    EXPECT_TRUE(Sequence_Prepare());
    Object_RebuildEventLists();
    Timing_SetFPS(&g_FrameTimer, 60);
    StartRoom(0, true);
}

// Places record's own offsets in bytes, loads the package, starts room 0 at
// 60 frames a second and answers its first sequence element (null if none).
inline CLayerSequenceElement* StartRoomWithRecord(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& record)
{
    const auto at = std::search(bytes.begin(), bytes.end(), record.begin(), record.begin() + 8);
    EXPECT_NE(at, bytes.end());
    const auto start = static_cast<uint32_t>(at - bytes.begin());
    for (uint32_t w = start; w + 4 <= start + record.size(); w += 4) {
        const uint32_t v = pkgtest::Get(bytes, w);
        if ((v & 0xFF000000u) == kOwn) pkgtest::Put(bytes, w, start + (v & 0xFFFFFFu));
    }
    StartFirstRoom(bytes);
    for (CLayer* l = g_RunRoom ? g_RunRoom->layers.first : nullptr; l; l = l->next) {
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            if (e->kind == ElementKind::Sequence) return static_cast<CLayerSequenceElement*>(e);
        }
    }
    return nullptr;
}

} // namespace seqtest
