// Creating instances at random depths through the script command, 10,000
// and 100,000 at a time, in a room that starts empty: the growth from one to
// the other shows whether the depth-ordered list makes creation quadratic
// (ten times the instances may cost at most twelve times the time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "common/BenchRuntime.h"
#include "Object/Instance.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Command.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "toolkit/PackageBuilder.h"

namespace {

int s_object = -1;

bool Setup()
{
    static int state = 0;
    if (state) return state > 0;
    state = -1;
    StartBenchRuntime();
    toolkit::PackageBuilder b;
    s_object = b.AddObject("obj_made");
    b.AddRoom({"rm_bench", "", false, 640, 480, 60});
    static std::vector<uint8_t> bytes = b.Build();
    if (bytes.empty()) {
        fprintf(stderr, "Error: %s\n", b.error().c_str());
        return false;
    }
    Runner_SetPackageImage(bytes.data(), bytes.size());
    GCSetLoading(true);
    const bool loaded = Runner_LoadPackage();
    GCSetLoading(false);
    if (!loaded || !Script_Prepare(0, 0, nullptr)) {
        fprintf(stderr, "Error: the benchmark package does not load\n");
        return false;
    }
    g_NewRoomRequest = -1;
    Object_RebuildEventLists();
    StartRoom(0, true);
    state = g_RunRoom ? 1 : -1;
    return state > 0;
}

void BM_CreateAtRandomDepths(benchmark::State& state)
{
    if (!Setup()) {
        state.SkipWithError("setup failed");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> depth(-10000, 10000);
    std::vector<float> depths(static_cast<size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        for (float& d : depths) d = depth(random);
        state.ResumeTiming();
        for (int k = 0; k < n; ++k) InstanceCreateDepth(s_object, depths[static_cast<size_t>(k)], false, 0, 0);
        state.PauseTiming();
        g_RunRoom->DropInstances();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CreateAtRandomDepths)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
