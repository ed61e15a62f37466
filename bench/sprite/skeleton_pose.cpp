// Skeleton posing: the animation state (two animations mixed) applied and
// the world transforms computed for skeletons of 50 bones, against a plain
// C++ loop that computes the same world transforms from local poses it keeps
// itself (the floor), and 10 skeletons against 100 (growth).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Sprite/Skeleton_Data.h"
#include "SkeletonBenchText.h"

namespace {

// Loads one skeleton and poses many instances of it, all sharing the same data while keeping their
// own bones and animation state. Frame advances each state, writes the local pose and then derives
// world transforms, and the first benchmark times that whole path. The other two run Frame once
// beforehand to get an animated pose, then time only the transforms, through the library or
// through a hand-written matrix loop over copied local values.
struct Rig {
    skel::Atlas atlas;
    std::shared_ptr<skel::SkeletonData> data;
    std::vector<std::unique_ptr<skel::Skeleton>> skeletons;
    std::vector<std::unique_ptr<skel::AnimationState>> states;

    explicit Rig(int count)
    {
        std::string error;
        skel::ReadAtlas(skel_text_atlas(), std::strlen(skel_text_atlas()), "", nullptr, atlas, error);
        const std::string json = benchskel::Json(50);
        data = skel::ReadSkeletonJson(json.data(), json.size(), atlas, error);
        auto stateData = std::make_shared<skel::AnimationStateData>();
        stateData->data = data;
        // Mixes are set in both directions because Frame switches back and forth between the two
        // animations.
        stateData->SetMix(&data->animations[0], &data->animations[1], 0.8f);
        stateData->SetMix(&data->animations[1], &data->animations[0], 0.8f);
        for (int i = 0; i < count; ++i) {
            skeletons.push_back(std::make_unique<skel::Skeleton>(data));
            states.push_back(std::make_unique<skel::AnimationState>(stateData));
            states.back()->SetAnimation(0, &data->animations[0], true);
            // Staggers how far the first animation has run before the switch: skeleton 50 is 0.5 s
            // in, skeleton 0 at its start.
            states.back()->Update(0.01f * static_cast<float>(i));
            states.back()->SetAnimation(0, &data->animations[1], true);  // mixing from here on
        }
    }
    static const char* skel_text_atlas() { return benchskel::kAtlas; }

    void Frame()
    {
        for (size_t i = 0; i < skeletons.size(); ++i) {
            // At 1/60 s a step, a mix of 0.8 s lasts about 48 frames.
            states[i]->Update(1.0f / 60.0f);
            // Keep the mix running: once it ends, start the other animation again.
            if (!states[i]->Current(0)->mixingFrom) {
                const skel::Animation* next = states[i]->Current(0)->animation == &data->animations[0]
                                                  ? &data->animations[1]
                                                  : &data->animations[0];
                states[i]->SetAnimation(0, next, true);
            }
            // The reset gives Apply the same base each frame instead of the last frame's result.
            // World transforms come last because they are computed from the local values Apply
            // leaves.
            skeletons[i]->SetBonesToSetupPose();
            states[i]->Apply(*skeletons[i], nullptr);
            skeletons[i]->UpdateWorldTransform();
        }
    }
};

void BM_AnimateSkeletons(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.Frame();
        benchmark::DoNotOptimize(rig.skeletons[0]->bones.back().worldX);
    }
}
BENCHMARK(BM_AnimateSkeletons)->Arg(10)->Arg(100);

// Pose computation alone: world transforms of 100 skeletons of 50 bones.
void BM_WorldTransforms(benchmark::State& state)
{
    Rig rig(100);
    rig.Frame();
    for (auto _ : state) {
        for (auto& s : rig.skeletons) s->UpdateWorldTransform();
        benchmark::DoNotOptimize(rig.skeletons[0]->bones.back().worldX);
    }
}
BENCHMARK(BM_WorldTransforms);

// The floor: the same transforms from plain arrays, written as one would by hand.
void BM_WorldTransformsPlainLoop(benchmark::State& state)
{
    Rig rig(100);
    rig.Frame();
    constexpr float kRad = 3.14159265358979323846f / 180.0f;
    struct Local {
        float x, y, rotation, scaleX, scaleY, shearX, shearY;
        int parent;
    };
    struct World {
        float a, b, c, d, x, y;
    };
    std::vector<std::vector<Local>> locals;
    for (auto& s : rig.skeletons) {
        std::vector<Local> l;
        for (size_t i = 0; i < s->bones.size(); ++i) {
            const skel::Bone& b = s->bones[i];
            // The pose comes from this instance, but the parent index from the shared data.
            l.push_back({b.x, b.y, b.rotation, b.scaleX, b.scaleY, b.shearX, b.shearY, rig.data->bones[i].parent});
        }
        locals.push_back(std::move(l));
    }
    // One scratch array serves every skeleton in turn, and its size must match the 50 bones Rig
    // asks for.
    std::vector<World> world(50);
    for (auto _ : state) {
        for (const auto& l : locals) {
            for (size_t i = 0; i < l.size(); ++i) {
                const Local& b = l[i];
                // Directions of the bone's x and y axes in radians. With rotation 3 and no shear
                // they are 3 and 93 degrees, so at scale 1 la is about 0.999 and lc about 0.052.
                const float rx = (b.rotation + b.shearX) * kRad, ry = (b.rotation + 90 + b.shearY) * kRad;
                const float la = std::cos(rx) * b.scaleX, lb = std::cos(ry) * b.scaleY;
                const float lc = std::sin(rx) * b.scaleX, ld = std::sin(ry) * b.scaleY;
                if (b.parent < 0) {
                    world[i] = {la, lb, lc, ld, b.x, b.y};
                } else {
                    // Reads an entry written earlier in this same pass, so parents must come
                    // before their children.
                    const World& p = world[static_cast<size_t>(b.parent)];
                    // Parent matrix times local matrix, then the local position carried through
                    // the parent. Under an unrotated, unscaled parent at (10, 0), a bone at x 6, y
                    // 0 lands at (16, 0).
                    world[i] = {p.a * la + p.b * lc, p.a * lb + p.b * ld, p.c * la + p.d * lc, p.c * lb + p.d * ld,
                                p.a * b.x + p.b * b.y + p.x, p.c * b.x + p.d * b.y + p.y};
                }
            }
            // Placed inside the skeleton loop because the next skeleton overwrites world, which
            // could let the compiler drop unused results.
            benchmark::DoNotOptimize(world.back().x);
        }
    }
}
BENCHMARK(BM_WorldTransformsPlainLoop);

} // namespace

BENCHMARK_MAIN();
