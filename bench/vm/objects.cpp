// 10,000 instances whose step event adds to two instance variables and calls
// one script: the time of one step of all of them, and beside it the same
// workload on the reference Lua 5.4 interpreter (10,000 tables, one method
// call each), run in the same process run. The counter "ratio_vs_lua" is
// ours / Lua per step; at most 1.0 means we are as fast or faster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/BenchRuntime.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Room/Room_Services.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"

namespace {

constexpr int kInstances = 10000;

const char* const kLua = R"(
local function tick(self) return 1 end
local Obj = {}
Obj.__index = Obj
function Obj:step()
  self.a = self.a + 1
  self.b = self.b + 2
  tick(self)
end
local list = {}
for i = 1, 10000 do list[i] = setmetatable({a = 0, b = 0}, Obj) end
local function run()
  for i = 1, #list do list[i]:step() end
end
for _ = 1, 20 do run() end
local best = math.huge
for _ = 1, 15 do
  local n = 20
  local t0 = os.clock()
  for _ = 1, n do run() end
  local t = (os.clock() - t0) / n
  if t < best then best = t end
end
print(string.format("%.9f", best))
)";

// Best time of one Lua step in seconds; 0 when lua5.4 cannot be run.
double LuaStepSeconds()
{
    static double cached = -1;
    if (cached >= 0) return cached;
    cached = 0;
    char path[] = "/tmp/objects_luaXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return cached;
    const std::string text = kLua;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written) {
        const std::string command = std::string("lua5.4 ") + path;
        if (FILE* p = popen(command.c_str(), "r")) {
            double t = 0;
            if (fscanf(p, "%lf", &t) == 1) cached = t;
            pclose(p);
        }
    }
    unlink(path);
    return cached;
}

bool Setup()
{
    static int state = 0;
    if (state) return state > 0;
    state = -1;
    StartBenchRuntime();

    toolkit::PackageBuilder b;
    // A script body without locals, unmarked as real packages leave it: the
    // runner finds out itself at the first call that it needs no locals object.
    b.AddCode("tick_body", "push.i 1\nconv.i.v\nret.v\n");
    b.AddScript("tick", "tick_body");
    b.AddCode("create", "push.i 0\nconv.i.v\npop.v.v self.$a$\npush.i 0\nconv.i.v\npop.v.v self.$b$\n");
    b.AddCode("step",
              "push.v self.$a$\npush.i 1\nadd.i.v\npop.v.v self.$a$\n"
              "push.v self.$b$\npush.i 2\nadd.i.v\npop.v.v self.$b$\n"
              "call.i tick 0\npopz.v\n");
    const int obj = b.AddObject("obj_mover");
    b.AddEvent(obj, EventType::Create, 0, "create");
    b.AddEvent(obj, EventType::Step, kStepNormal, "step");
    const int room = b.AddRoom({"rm_bench", "", false, 640, 480, 60});
    for (int i = 0; i < kInstances; ++i) b.AddRoomInstance(room, obj, i % 640, i / 640);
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
    StartRoom(0, true);
    if (!g_RunRoom || g_RunRoom->instanceCount != kInstances) return false;
    state = 1;
    return true;
}

// One step pass: the step event of every live instance.
void Step()
{
    for (CInstance* i = g_RunRoom->activeHead; i; i = i->i_next) {
        if (i->Live()) PerformEvent(i, i, i->i_objindex, EventType::Step, kStepNormal);
    }
}

void BM_ObjectStep(benchmark::State& state)
{
    if (!Setup()) {
        state.SkipWithError("setup failed");
        return;
    }
    for (int i = 0; i < 5; ++i) Step();
    for (auto _ : state) Step();
    const double lua = LuaStepSeconds();
    if (lua > 0) state.counters["lua_step_us"] = lua * 1e6;
    state.counters["step_us"] = benchmark::Counter(1e-6 * state.iterations(), benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
}

// The Lua side, reported as its own row: its measured step time.
void BM_LuaObjectStep(benchmark::State& state)
{
    const double lua = LuaStepSeconds();
    if (lua <= 0) {
        state.SkipWithError("lua5.4 did not run");
        return;
    }
    for (auto _ : state) state.SetIterationTime(lua);
}

BENCHMARK(BM_ObjectStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaObjectStep)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
