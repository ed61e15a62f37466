// One step of game logic with 10,000 moving instances (speed, friction and
// gravity) whose step event is empty: the time of a whole step, and the share
// of each phase in counters named after the phases (percent of the step).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "common/BenchRuntime.h"
#include "Code/Code_GC.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Builds a package in memory with one object and one room, loads it through the runner, starts the
// room and times RunStep on it. Setup does this once per process and leaves the running room in
// globals, so a repeated call of the benchmark goes on from wherever earlier steps left the
// instances. The timed loop lends RunStep an array through g_StepPhaseMicros, and the sums in it
// become percentages afterwards.
constexpr int kInstances = 10000;

bool Setup()
{
    // 0 before the first try, 1 once the room runs, -1 after a failure. Setting -1 before any work
    // makes every early return count as failed, so the runtime is not started twice.
    static int state = 0;
    if (state) return state > 0;
    state = -1;
    StartBenchRuntime();

    toolkit::PackageBuilder b;
    b.AddCode("empty", "exit.i\n");
    const int obj = b.AddObject("obj_mover");
    b.AddEvent(obj, EventType::Step, kStepNormal, "empty");
    const int room = b.AddRoom({"rm_bench", "", false, 640, 480, 60});
    for (int i = 0; i < kInstances; ++i) b.AddRoomInstance(room, obj, i % 640, i / 640 * 20);
    const std::vector<uint8_t> bytes = b.Build();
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
    if (!g_RunRoom || g_RunRoom->instanceCount != kInstances) return false;
    int k = 0;
    for (CInstance* i = g_RunRoom->activeHead; i; i = i->i_next, ++k) {
        i->SetDirection(static_cast<float>(k % 360));
        i->SetSpeed(4);
        i->i_friction = 0.01f;
        i->i_gravity = 0.05f;
        i->i_gravitydir = 270;
    }
    state = 1;
    return true;
}

// Indexed like phases, so the order must follow that of the step's phases.
const char* const kPhaseNames[STEP_PHASE_COUNT] = {"prepare%", "begin%", "alarms%", "input%", "step%",
                                                   "motion%", "other%", "end%", "finish%"};

void BM_StepMovingInstances(benchmark::State& state)
{
    if (!Setup()) {
        state.SkipWithError("setup failed");
        return;
    }
    // These warm-up steps run before the array is attached, so they stay out of the shares.
    for (int i = 0; i < 5; ++i) RunStep();
    int64_t phases[STEP_PHASE_COUNT] = {};
    g_StepPhaseMicros = phases;
    for (auto _ : state) RunStep();
    // phases is a local array; the global must let go of it before this function returns.
    g_StepPhaseMicros = nullptr;
    int64_t total = 0;
    for (int64_t p : phases) total += p;
    for (int k = 0; k < STEP_PHASE_COUNT; ++k) {
        state.counters[kPhaseNames[k]] = total > 0 ? 100.0 * static_cast<double>(phases[k]) / static_cast<double>(total) : 0;
    }
    // Rate, then inverted: 1000 steps in 0.5 s give 0.001 / 0.5 = 0.002, which becomes 500
    // microseconds a step.
    state.counters["step_us"] =
        benchmark::Counter(1e-6 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_StepMovingInstances)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
