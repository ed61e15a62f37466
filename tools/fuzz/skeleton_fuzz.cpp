// libFuzzer target: the skeleton readers. The first two bytes give the length
// of an atlas text, the rest is skeleton JSON read over that atlas; a posed
// skeleton of what reads is animated and bounded. A crash, a hang or a leak
// is a finding; a refused text is a verdict.
#include <cstdint>
#include <string>

#include "Sprite/Skeleton_Data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    size_t atlasLength = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    if (atlasLength > size - 2) atlasLength = size - 2;
    const char* atlasText = reinterpret_cast<const char*>(data + 2);
    const char* json = atlasText + atlasLength;
    const size_t jsonLength = size - 2 - atlasLength;

    skel::Atlas atlas;
    std::string error;
    const skel::PageHook hook = [](skel::AtlasPage& page, const std::string&) { page.texture = 1; };
    if (!skel::ReadAtlas(atlasText, atlasLength, "", hook, atlas, error)) atlas = skel::Atlas{};
    auto skeletonData = skel::ReadSkeletonJson(json, jsonLength, atlas, error);
    if (!skeletonData) return 0;

    skel::Skeleton skeleton(skeletonData);
    auto stateData = std::make_shared<skel::AnimationStateData>();
    stateData->data = skeletonData;
    skel::AnimationState state(stateData);
    for (size_t i = 0; i < skeletonData->skins.size() && i < 4; ++i) skeleton.SetSkin(static_cast<int32_t>(i));
    std::vector<std::pair<int32_t, skel::Event>> events;
    for (const skel::Animation& anim : skeletonData->animations) {
        state.SetAnimation(0, &anim, true);
        for (int step = 0; step < 3; ++step) {
            state.Update(0.3f);
            skeleton.SetBonesToSetupPose();
            state.Apply(skeleton, &events);
            skeleton.UpdateWorldTransform();
        }
    }
    std::vector<float> world;
    for (size_t i = 0; i < skeleton.slots.size(); ++i) {
        const skel::Attachment* a = skeleton.slots[i].attachment;
        if (!a) continue;
        if (a->kind == skel::AttachmentKind::Region) {
            world.resize(8);
            skeleton.RegionWorldVertices(*a, static_cast<int32_t>(i), world.data());
        } else if (a->kind != skel::AttachmentKind::Point) {
            world.resize(static_cast<size_t>(a->worldVerticesLength));
            skeleton.VertexWorldVertices(*a, static_cast<int32_t>(i), world.data());
            if (a->kind == skel::AttachmentKind::Clipping) skel::ConvexPieces(world.data(), world.size());
        }
    }
    skel::Bounds bounds;
    bounds.Update(skeleton);
    bounds.ContainsPoint(0, 0);
    bounds.IntersectsSegment(-100, -100, 100, 100);
    return 0;
}
