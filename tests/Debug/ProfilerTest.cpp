// The profiler on a fake clock: the call tree by caller, its own time taken
// out, the status-reply block, a paused profiler, the dump file's merged
// lines; and the "-profiledump" file of a game on the real runner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_Main.h"
#include "Code/ValueLayerFixture.h"
#include "Code/VM_Verify.h"
#include "Debug/Profiler.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Run/Run_GameHeader.h"
#include "support/GameRuntime.h"
#include "Support/Linux/Timing.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Every reading of the clock costs kReadCost microseconds, so the
// profiler's own time is there to be taken out; Work adds game time.
struct CostlyClock {
    static constexpr int64_t kReadCost = 10;
    static inline int64_t now = 0;
    static inline int64_t reads = 0;
    static int64_t Read()
    {
        ++reads;
        const int64_t t = now;
        now += kReadCost;
        return t;
    }
    static void Sleep(int64_t micros) { now += micros; }
};
constexpr TimingSource kClock{CostlyClock::Read, CostlyClock::Sleep};
void Work(int64_t micros) { CostlyClock::now += micros; }

constexpr int32_t kCode = int32_t(ProfileKind::Code);
constexpr int32_t kSection = int32_t(ProfileKind::Section);
constexpr uint32_t Key(int32_t kind, int32_t index) { return uint32_t(kind) << 28 | uint32_t(index); }

class ProfilerTest : public testing::Test {
protected:
    void SetUp() override
    {
        CostlyClock::now = 1000000;
        Timing_SetSource(&kClock);
        Timing_Init();
        g_GameHeader = GameHeader();
        char dir[] = "/tmp/profilerXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override
    {
        g_Profiler.Free();
        Timing_SetSource(nullptr);
        Timing_Init();
        unlink((m_dir + "/prof.txt").c_str());
        rmdir(m_dir.c_str());
    }
    // One frame: the step calls event code units 7 and 8, each of which
    // calls code unit 3 (the shared script) for 100 microseconds of work,
    // and works 50 microseconds itself.
    static void FrameWithTwoCallers()
    {
        g_Profiler.StartFrame();
        g_Profiler.BeginFrame();
        for (int32_t event : {7, 8}) {
            ProfileScope e(ProfileKind::Code, event);
            ProfileScope script(ProfileKind::Code, 3);
            Work(100);
        }
        Work(50);  // the step's own
        g_Profiler.EndStep();
        g_Profiler.EndFrame();
    }
    std::string ReadDump() const
    {
        std::ifstream in(m_dir + "/prof.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_dir;
};

const Profiler::Node* Find(const std::vector<Profiler::Node>& nodes, int32_t parent, uint32_t key)
{
    for (int32_t n = nodes[size_t(parent)].firstChild; n >= 0; n = nodes[size_t(n)].nextSibling) {
        if (nodes[size_t(n)].key == key) return &nodes[size_t(n)];
    }
    return nullptr;
}

TEST_F(ProfilerTest, TheSameScriptFromTwoCallersIsTwoNodesWithoutTheProfilersOwnTime)
{
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    FrameWithTwoCallers();
    FrameWithTwoCallers();
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    // root, DoAStep, event 7, script under 7, event 8, script under 8
    ASSERT_EQ(nodes.size(), 6u);
    const Profiler::Node* step = Find(nodes, 0, Key(kSection, int32_t(ProfileSection::DoAStep)));
    ASSERT_NE(step, nullptr);
    const int32_t stepIndex = int32_t(step - nodes.data());
    const Profiler::Node* e7 = Find(nodes, stepIndex, Key(kCode, 7));
    const Profiler::Node* e8 = Find(nodes, stepIndex, Key(kCode, 8));
    ASSERT_TRUE(e7 && e8);
    const Profiler::Node* s7 = Find(nodes, int32_t(e7 - nodes.data()), Key(kCode, 3));
    const Profiler::Node* s8 = Find(nodes, int32_t(e8 - nodes.data()), Key(kCode, 3));
    ASSERT_TRUE(s7 && s8);
    EXPECT_NE(s7, s8);
    EXPECT_EQ(s7->calls, 2u);
    EXPECT_EQ(s8->calls, 2u);
    // A push and a pop read the clock once each; calibrated at Init, that
    // cost is taken out whole: the script's node holds its work alone, the
    // event's and the step's the work below them and nothing more.
    EXPECT_EQ(g_Profiler.InnerCost(), CostlyClock::kReadCost);
    EXPECT_EQ(g_Profiler.PairCost(), 2 * CostlyClock::kReadCost);
    EXPECT_EQ(s7->totalTicks, 2 * 100);
    EXPECT_EQ(e7->totalTicks, s7->totalTicks);
    EXPECT_EQ(step->totalTicks, 2 * (2 * 100 + 50));
    EXPECT_EQ(g_Profiler.Micros(s7->totalTicks), 200u);  // the fake clock's ticks are microseconds
    EXPECT_EQ(g_Profiler.FrameCount(), 2);
    // Five push and pop pairs a frame: published at the next frame's start,
    // for the frame loop's wait.
    g_Profiler.StartFrame();
    EXPECT_EQ(g_Profiler.PublishedOverhead(), 5 * 2 * CostlyClock::kReadCost);
}

TEST_F(ProfilerTest, DumpMergesNodesByKeyAndNamesSectionsAndUnknowns)
{
    static char name[] = "game_name";
    g_GameHeader.fileName = name;
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    FrameWithTwoCallers();
    FrameWithTwoCallers();
    g_Profiler.DumpAtEnd();
    const std::string dump = ReadDump();
    std::istringstream lines(dump);
    std::vector<std::string> l;
    for (std::string line; std::getline(lines, line);) l.push_back(line);
    ASSERT_GE(l.size(), 8u) << dump;
    EXPECT_EQ(l[0], "game_name (Linux)");
    EXPECT_EQ(l[1], "Frame Count:                   2");
    EXPECT_TRUE(std::regex_match(l[2], std::regex("Frame total ms: {16}[0-9]+"))) << l[2];
    EXPECT_TRUE(std::regex_match(l[3], std::regex("Average frame time\\(ms\\): {8}[0-9]+\\.[0-9]{2}"))) << l[3];
    EXPECT_TRUE(std::regex_match(l[4], std::regex("Average step time\\(ms\\): {9}[0-9]+\\.[0-9]{2}"))) << l[4];
    EXPECT_EQ(l[5], "");
    char header[200];
    snprintf(header, sizeof header, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    EXPECT_EQ(l[6], header);
    // Largest total first: the step, then the code units. Code unit 3 was
    // called from two places and shows once, with both callers' calls; no
    // package gave the units names.
    char step[200];
    snprintf(step, sizeof step, "%-50s", "[DoAStep]");
    EXPECT_EQ(l[7].substr(0, 50), step);
    EXPECT_EQ(l[7].substr(l[7].size() - 6), " 1.000");
    int unknown = 0;
    for (size_t i = 8; i < l.size(); ++i) {
        EXPECT_EQ(l[i].substr(0, 4), "<?> ") << l[i];
        ++unknown;
    }
    // The script line holds 4 calls over 2 frames at 100 microseconds each.
    char script[200];
    snprintf(script, sizeof script, "%-50s %-12.3f %-12.3f %.3f", "<?>", 4 * 100 * 0.001 / 2, 0.100, 2.0);
    EXPECT_NE(dump.find(script), std::string::npos) << dump;
    EXPECT_EQ(unknown, 3);  // events 7 and 8 and the merged script
}

TEST_F(ProfilerTest, StatusBlockLayoutAndReset)
{
    g_Profiler.Init(nullptr, 0);  // no dump, older package: per-frame samples
    Buffers::IBuffer reply(64, Buffers::kBufferGrow, 1);
    g_Profiler.WriteToBuffer(reply);
    ASSERT_EQ(reply.m_Position, 4);  // no frame measured yet
    EXPECT_EQ(*reinterpret_cast<int32_t*>(reply.m_pData), 0);

    g_Profiler.SetEnabled(true);
    FrameWithTwoCallers();
    g_Profiler.StartFrame();
    g_Profiler.WriteToBuffer(reply);  // inside a frame: nothing yet
    ASSERT_EQ(reply.m_Position, 8);
    g_Profiler.EndFrame();

    const int64_t at = reply.m_Position;
    g_Profiler.WriteToBuffer(reply);
    const uint8_t* p = reply.m_pData + at;
    auto u32 = [&](int k) {
        uint32_t v;
        memcpy(&v, p + 4 * k, 4);
        return v;
    };
    auto f32 = [&](int k) {
        float v;
        memcpy(&v, p + 4 * k, 4);
        return v;
    };
    EXPECT_EQ(u32(0), 2u);          // frames
    EXPECT_GT(f32(1), 0.0f);        // frame ms
    EXPECT_GT(f32(2), 0.0f);        // step ms
    EXPECT_GT(f32(3), 0.0f);        // wall ms
    ASSERT_EQ(u32(4), 6u);          // nodes
    EXPECT_EQ(u32(5), 0u);          // root: index + kind x 100000
    EXPECT_EQ(u32(6), 0u);          // root calls
    EXPECT_EQ(u32(8), 1u);          // root's first child: the step
    EXPECT_EQ(u32(9), 0xFFFFFFFFu);  // root has no sibling
    EXPECT_EQ(u32(10), 600021u);    // DoAStep is section 21
    EXPECT_EQ(u32(11), 1u);         // one step: the second frame had none
    EXPECT_EQ(u32(15), 100007u);    // event 7
    const int samplesAt = 5 + 6 * 5;
    ASSERT_EQ(u32(samplesAt), 1u);  // samples follow
    // The first frame's sample: frame time, step time, node count, then
    // three words per node.
    EXPECT_EQ(u32(samplesAt + 3), 6u);
    EXPECT_EQ(u32(samplesAt + 4), 0u);
    EXPECT_EQ(reply.m_Position - at, 4 * (samplesAt + 1) + 2 * 4 * (3 + 3 * 6));

    // The fetch reset the totals and the tree.
    EXPECT_EQ(g_Profiler.FrameCount(), 0);
    EXPECT_EQ(g_Profiler.Nodes().size(), 1u);
}

TEST_F(ProfilerTest, APausedProfilerMeasuresNothing)
{
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    FrameWithTwoCallers();
    const size_t nodes = g_Profiler.Nodes().size();
    g_Profiler.SetPaused(true);
    for (int i = 0; i < 3; ++i) {
        g_Profiler.StartFrame();
        EXPECT_FALSE(Profile_Active());
        {
            ProfileScope e(ProfileKind::Code, 99);
            Work(5000);
        }
        g_Profiler.EndFrame();
    }
    EXPECT_EQ(g_Profiler.FrameCount(), 1);
    EXPECT_EQ(g_Profiler.Nodes().size(), nodes);
    g_Profiler.SetPaused(false);
    // The paused frames' wall time is not counted: the first frame after
    // the pause has no earlier frame start to measure from.
    FrameWithTwoCallers();
    FrameWithTwoCallers();
    Buffers::IBuffer reply(64, Buffers::kBufferGrow, 1);
    g_Profiler.WriteToBuffer(reply);
    float wallMs;
    memcpy(&wallMs, reply.m_pData + 12, 4);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(reply.m_pData), 3);
    EXPECT_LT(wallMs, 5.0f);  // one frame apart, far below the 15 ms paused
}

TEST_F(ProfilerTest, EnabledBeforeItsSetUpItMeasuresNothing)
{
    g_Profiler.SetEnabled(true);
    g_Profiler.StartFrame();
    EXPECT_FALSE(Profile_Active());
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.FrameCount(), 0);
}

TEST_F(ProfilerTest, ANodeLeftOpenByAnUnwindingIsClosedByItsScope)
{
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    g_Profiler.StartFrame();
    {
        ProfileScope event(ProfileKind::Code, 7);
        Profile_Push(ProfileKind::Code, 3);  // a script frame a throw skipped
        Work(50);
    }
    EXPECT_EQ(g_Profiler.Depth(), 0);
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    
    EXPECT_EQ(nodes[1].calls, 1u);
    EXPECT_EQ(nodes[2].calls, 1u);
    // Pops with nothing open do nothing.
    g_Profiler.Pop();
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.FrameCount(), 1);
}

// A dispatch loop's runs of one unit timed as one entry (ProfileRuns) give
// the same tree, calls and totals as the runs timed one by one: per row, the
// units the loop runs in turn, each calling script 3 (100 us) and working 20
// us itself; a negative unit leaves its script frame open, as a throw
// would, which the group must close before the next run joins it.
TEST_F(ProfilerTest, RunsTimedAsOneEntryAddUpAsSeparateRuns)
{
    struct Case {
        const char* name;
        std::vector<int32_t> units;
    };
    const Case cases[] = {
        {"one unit", {7, 7, 7, 7}},
        {"two units in turn", {7, 7, 8, 8, 7}},
        {"a run left a frame open", {7, -7, 7, 7}},
    };
    auto runOne = [](int32_t unit) {
        Profile_Push(ProfileKind::Code, 3);
        Work(100);
        if (unit >= 0) Profile_Pop();
        Work(20);
    };
    struct Figures {
        std::vector<uint32_t> keys;
        std::vector<uint64_t> calls;
        std::vector<int64_t> totals;
    };
    auto frame = [&](const Case& c, bool grouped) {
        g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
        g_Profiler.StartFrame();
        g_Profiler.BeginFrame();
        {
            ProfileRuns runs;
            for (int32_t unit : c.units) {
                if (grouped) {
                    runs.Enter(std::abs(unit));
                    runOne(unit);
                } else {
                    ProfileScope e(ProfileKind::Code, std::abs(unit));
                    runOne(unit);
                }
            }
        }
        g_Profiler.EndStep();
        g_Profiler.EndFrame();
        EXPECT_EQ(g_Profiler.Depth(), 0);
        Figures f;
        for (const Profiler::Node& n : g_Profiler.Nodes()) {
            f.keys.push_back(n.key);
            f.calls.push_back(n.calls);
            f.totals.push_back(n.totalTicks);
        }
        g_Profiler.Free();
        return f;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Figures separate = frame(c, false);
        const Figures grouped = frame(c, true);
        EXPECT_EQ(grouped.keys, separate.keys);
        EXPECT_EQ(grouped.calls, separate.calls);
        EXPECT_EQ(grouped.totals, separate.totals);
        // Every run counted, with its whole time and no more.
        uint64_t runs = 0;
        for (size_t i = 0; i < grouped.keys.size(); ++i) {
            if (grouped.keys[i] != Key(kCode, 7) && grouped.keys[i] != Key(kCode, 8)) continue;
            runs += grouped.calls[i];
            EXPECT_EQ(grouped.totals[i], 120 * int64_t(grouped.calls[i]));
        }
        EXPECT_EQ(runs, c.units.size());
    }
}

// A step pass run by the interpreter while the profiler collects: each
// object's event is one node under the step however its runs were timed, and
// the scripts the events call (the plain call and return included) are
// nodes under their callers with a call for each call, nothing left open.
class ProfiledGame : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        CostlyClock::now = 1000000;
        Timing_SetSource(&kClock);
        Timing_Init();
    }
    void TearDown() override
    {
        g_Profiler.Free();
        Timing_SetSource(nullptr);
        Timing_Init();
        runtest::FreeGame();
        ValueLayerTest::TearDown();
    }
    // Collects the prepared room's steps for frames frames; nothing may stay open.
    static void ProfileSteps(int frames)
    {
        g_Profiler.Init(nullptr, 0);
        g_Profiler.SetEnabled(true);
        for (int frame = 0; frame < frames; ++frame) {
            g_Profiler.StartFrame();
            g_Profiler.BeginFrame();
            RunStep();
            g_Profiler.EndStep();
            g_Profiler.EndFrame();
            EXPECT_EQ(g_Profiler.Depth(), 0);
        }
    }
    // The step event pass's node under the step's; null when either is missing.
    static const Profiler::Node* StepPassNode()
    {
        const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
        const Profiler::Node* step = Find(nodes, 0, Key(kSection, int32_t(ProfileSection::DoAStep)));
        return step ? Find(nodes, int32_t(step - nodes.data()), Key(kSection, int32_t(ProfileSection::HandleStep)))
                    : nullptr;
    }
    static uint32_t CodeKey(const char* name)
    {
        for (const CCode* c = g_CodeListHead; c; c = c->next) {
            if (c->name && strcmp(c->name, name) == 0) return Key(kCode, c->index);
        }
        return ~0u;
    }
};

TEST_F(ProfiledGame, EventsAndTheScriptsTheyCallAreCountedUnderTheirCallers)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("argument0");
    b.AddCode("inner_body", "push.v arg.$argument0$\npush.i 1\nadd.i.v\nret.v\n", 0, 1);
    const int inner = b.AddScript("scr_inner", "inner_body");
    const std::string callInner = "call.i " + std::to_string(100000 + inner) + " 1\n";
    b.AddCode("outer_body", "push.v arg.$argument0$\n" + callInner + "ret.v\n", 0, 1);
    const int outer = b.AddScript("scr_outer", "outer_body");
    b.AddCode("a_step", "push.i 1\nconv.i.v\ncall.i " + std::to_string(100000 + outer) +
                                              " 1\npop.v.v self.$n$\n");
    b.AddCode("b_step", "push.i 2\nconv.i.v\n" + callInner + "pop.v.v self.$n$\n");
    const int a = b.AddObject("obj_a");
    const int o = b.AddObject("obj_b");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    b.AddEvent(o, EventType::Step, kStepNormal, "b_step");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int i = 0; i < 3; ++i) b.AddRoomInstance(r, a, 10 * i, 0);
    for (int i = 0; i < 2; ++i) b.AddRoomInstance(r, o, 10 * i, 50);
    const std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    Object_RebuildEventLists();
    StartRoom(0, true);

    ProfileSteps(2);
    const auto key = CodeKey;
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    auto at = [&](const Profiler::Node* n) { return int32_t(n - nodes.data()); };
    const Profiler::Node* pass = StepPassNode();
    ASSERT_NE(pass, nullptr);
    const Profiler::Node* aNode = Find(nodes, at(pass), key("a_step"));
    const Profiler::Node* bNode = Find(nodes, at(pass), key("b_step"));
    ASSERT_TRUE(aNode && bNode);
    EXPECT_EQ(aNode->calls, 6u);
    EXPECT_EQ(bNode->calls, 4u);
    const Profiler::Node* outerNode = Find(nodes, at(aNode), key("outer_body"));
    ASSERT_NE(outerNode, nullptr);
    EXPECT_EQ(outerNode->calls, 6u);
    const Profiler::Node* innerUnderOuter = Find(nodes, at(outerNode), key("inner_body"));
    const Profiler::Node* innerUnderB = Find(nodes, at(bNode), key("inner_body"));
    ASSERT_TRUE(innerUnderOuter && innerUnderB);
    EXPECT_EQ(innerUnderOuter->calls, 6u);
    EXPECT_EQ(innerUnderB->calls, 4u);
    // Each unit once under its caller: nothing left open took the others.
    int32_t units = 0;
    for (const Profiler::Node& n : nodes) units += (n.key >> 28) == uint32_t(kCode);
    EXPECT_EQ(units, 5);
    // Each script's total holds its callee's.
    EXPECT_GE(outerNode->totalTicks, innerUnderOuter->totalTicks);
    EXPECT_GE(aNode->totalTicks, outerNode->totalTicks);
}

// Scripts without locals take the plain call; while the profiler runs, that
// call pushes their node and its return pops it, so each is counted under its
// caller and nothing stays open.
TEST_F(ProfiledGame, PlainCalledScriptsAreCountedUnderTheirCallers)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("argument0");
    constexpr int kNoLocals = 1 << 15;
    b.AddCode("inner_body", "push.v arg.$argument0$\npush.i 1\nadd.i.v\nret.v\n", 0, 1 | kNoLocals);
    const int inner = b.AddScript("scr_inner", "inner_body");
    const std::string callInner = "call.i " + std::to_string(100000 + inner) + " 1\n";
    b.AddCode("outer_body", "push.v arg.$argument0$\n" + callInner + callInner + "ret.v\n", 0, 1 | kNoLocals);
    const int outer = b.AddScript("scr_outer", "outer_body");
    b.AddCode("a_step", "push.i 1\nconv.i.v\ncall.i " + std::to_string(100000 + outer) +
                            " 1\npop.v.v self.$n$\n" + "push.i 2\nconv.i.v\n" + callInner + "pop.v.v self.$m$\n");
    const int a = b.AddObject("obj_a");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int i = 0; i < 3; ++i) b.AddRoomInstance(r, a, 10 * i, 0);
    const std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    Object_RebuildEventLists();
    StartRoom(0, true);

    ProfileSteps(2);
    const auto key = CodeKey;
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    auto at = [&](const Profiler::Node* n) { return int32_t(n - nodes.data()); };
    const Profiler::Node* pass = StepPassNode();
    ASSERT_NE(pass, nullptr);
    const Profiler::Node* aNode = Find(nodes, at(pass), key("a_step"));
    ASSERT_NE(aNode, nullptr);
    EXPECT_EQ(aNode->calls, 6u);
    const Profiler::Node* outerNode = Find(nodes, at(aNode), key("outer_body"));
    const Profiler::Node* innerUnderA = Find(nodes, at(aNode), key("inner_body"));
    ASSERT_TRUE(outerNode && innerUnderA);
    EXPECT_EQ(outerNode->calls, 6u);
    EXPECT_EQ(innerUnderA->calls, 6u);
    const Profiler::Node* innerUnderOuter = Find(nodes, at(outerNode), key("inner_body"));
    ASSERT_NE(innerUnderOuter, nullptr);
    EXPECT_EQ(innerUnderOuter->calls, 12u);
    int32_t units = 0;
    for (const Profiler::Node& n : nodes) units += (n.key >> 28) == uint32_t(kCode);
    EXPECT_EQ(units, 4);
}

// Event code whose first instruction is exit is flagged when first checked
// and its later runs are left out; while the profiler runs they are counted
// all the same. Code that exits after doing something is not flagged.
TEST_F(ProfiledGame, EventsThatOnlyExitAreStillCountedWhileProfiled)
{
    toolkit::PackageBuilder b;
    b.AddCode("idle_step", "exit.i\n");
    b.AddCode("busy_step", "push.i 1\nconv.i.v\npop.v.v self.$n$\nexit.i\n");
    const int idle = b.AddObject("obj_idle");
    const int busy = b.AddObject("obj_busy");
    b.AddEvent(idle, EventType::Step, kStepNormal, "idle_step");
    b.AddEvent(busy, EventType::Step, kStepNormal, "busy_step");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int i = 0; i < 3; ++i) b.AddRoomInstance(r, idle, 10 * i, 0);
    b.AddRoomInstance(r, busy, 0, 50);
    const std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    Object_RebuildEventLists();
    StartRoom(0, true);
    RunStep();  // unprofiled: the units are checked and flagged
    auto flags = [](const char* name) {
        for (const CCode* c = g_CodeListHead; c; c = c->next)
            if (c->name && strcmp(c->name, name) == 0) return c->flags;
        return ~0u;
    };
    EXPECT_NE(flags("idle_step") & kCodeOnlyExits, 0u);
    EXPECT_EQ(flags("busy_step") & kCodeOnlyExits, 0u);

    ProfileSteps(2);
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    const Profiler::Node* pass = StepPassNode();
    ASSERT_NE(pass, nullptr);
    const Profiler::Node* idleNode = Find(nodes, int32_t(pass - nodes.data()), CodeKey("idle_step"));
    ASSERT_NE(idleNode, nullptr);
    EXPECT_EQ(idleNode->calls, 6u);
}

// A script whose code only works out a real from its argument (a leaf, which
// the fast loop works out in place once its call is plain) is still called,
// and counted, while the profiler collects: one node under the event, a call
// for each call.
TEST_F(ProfiledGame, LeafScriptsAreCountedUnderTheirCallers)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("argument0");
    // No locals object: the call of it can be made the plain way.
    b.AddCode("leaf_body", "push.v arg.$argument0$\npush.i 1\nadd.i.v\nret.v\n", 0, 1 | (1 << 15));
    const int leaf = b.AddScript("scr_leaf", "leaf_body");
    const std::string call = "call.i " + std::to_string(100000 + leaf) + " 1\n";
    b.AddCode("a_step", "push.i 1\nconv.i.v\n" + call + "push.i 2\nconv.i.v\n" + call + "add.v.v\npop.v.v self.$n$\n");
    const int a = b.AddObject("obj_a");
    b.AddEvent(a, EventType::Step, kStepNormal, "a_step");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int i = 0; i < 3; ++i) b.AddRoomInstance(r, a, 10 * i, 0);
    const std::vector<uint8_t> image = b.Build();
    ASSERT_TRUE(runtest::LoadAndPrepare(image));
    Object_RebuildEventLists();
    StartRoom(0, true);
    // A step before the profiler, so that the calls are cached as plain.
    RunStep();

    ProfileSteps(2);
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    auto at = [&](const Profiler::Node* n) { return int32_t(n - nodes.data()); };
    const Profiler::Node* pass = StepPassNode();
    ASSERT_NE(pass, nullptr);
    const Profiler::Node* aNode = Find(nodes, at(pass), CodeKey("a_step"));
    ASSERT_NE(aNode, nullptr);
    EXPECT_EQ(aNode->calls, 6u);
    const Profiler::Node* leafNode = Find(nodes, at(aNode), CodeKey("leaf_body"));
    ASSERT_NE(leafNode, nullptr);
    EXPECT_EQ(leafNode->calls, 12u);
}

// A throw out of scripts called often enough to be left untimed, caught in
// the event that called them: the frames the throw leaves close their nodes,
// so what the event calls after the catch is counted under the event, and
// nothing stays open.
TEST_F(ProfiledGame, ACaughtThrowThroughUntimedCallsLeavesTheTreeAsItWas)
{
    constexpr int32_t kInstances = 150;
    toolkit::PackageBuilder b;
    b.header.infoFlags = 1u << 15;  // script-object mode, as try and throw have
    b.AddCode("leaf_body", "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.i 0\nconv.i.v\nret.v\n");
    const int leaf = b.AddScript("scr_leaf", "leaf_body");
    b.AddCode("mid_body", "call.i " + std::to_string(100000 + leaf) + " 0\nret.v\n");
    const int mid = b.AddScript("scr_mid", "mid_body");
    b.AddCode("after_body", "push.i 1\nconv.i.v\nret.v\n");
    const int after = b.AddScript("scr_after", "after_body");
    b.AddCode("thing_step", "push.i.e -1\nconv.i.v\npush.i.e catch\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n"
                            "call.i " + std::to_string(100000 + mid) + " 0\npopz.v\n"
                            "catch:\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\n"
                            "call.i " + std::to_string(100000 + after) + " 0\npop.v.v self.$n$\n");
    const int o = b.AddObject("obj_thing");
    b.AddEvent(o, EventType::Step, kStepNormal, "thing_step");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int i = 0; i < kInstances; ++i) b.AddRoomInstance(r, o, i, 0);
    ASSERT_TRUE(runtest::LoadAndPrepare(b.Build()));
    Object_RebuildEventLists();
    StartRoom(0, true);

    constexpr int32_t kFrames = 2;
    ProfileSteps(kFrames);
    const auto key = CodeKey;
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    auto at = [&](const Profiler::Node* n) { return int32_t(n - nodes.data()); };
    const Profiler::Node* step = Find(nodes, 0, Key(kSection, int32_t(ProfileSection::DoAStep)));
    ASSERT_NE(step, nullptr);
    const Profiler::Node* pass = Find(nodes, at(step), Key(kSection, int32_t(ProfileSection::HandleStep)));
    ASSERT_NE(pass, nullptr);
    const Profiler::Node* event = Find(nodes, at(pass), key("thing_step"));
    ASSERT_NE(event, nullptr);
    const Profiler::Node* midNode = Find(nodes, at(event), key("mid_body"));
    const Profiler::Node* afterNode = Find(nodes, at(event), key("after_body"));
    ASSERT_TRUE(midNode && afterNode);
    const Profiler::Node* leafNode = Find(nodes, at(midNode), key("leaf_body"));
    ASSERT_NE(leafNode, nullptr);
    constexpr uint64_t kCalls = uint64_t(kFrames) * kInstances;
    EXPECT_EQ(event->calls, kCalls);
    EXPECT_EQ(midNode->calls, kCalls);
    EXPECT_EQ(leafNode->calls, kCalls);
    EXPECT_EQ(afterNode->calls, kCalls);
    // Nothing the throw left open took the later calls as its children.
    EXPECT_EQ(Find(nodes, at(leafNode), key("after_body")), nullptr);
    EXPECT_EQ(Find(nodes, at(midNode), key("after_body")), nullptr);
    int32_t units = 0;
    for (const Profiler::Node& n : nodes) units += (n.key >> 28) == uint32_t(kCode);
    EXPECT_EQ(units, 4);
}

// A node called many times a frame is timed on a random sample of its calls
// past its first ones: its calls stay exact, its total matches the work
// whatever pattern the calls' costs follow (a fixed gap would line up with
// a period and see only the cheap or only the dear calls), and its parent,
// timed whole, holds exactly the work below it.
TEST_F(ProfilerTest, HotNodesAreSampledWithExactCountsAndUnbiasedTotals)
{
    struct Case {
        const char* name;
        std::vector<int64_t> costs;  // of call k: costs[k % size]
        double tolerance;            // of the hot node's total, relative: some 4 standard errors
    };
    const Case cases[] = {
        {"uniform", {100}, 0.0},
        {"cheap and dear in turn", {50, 150}, 0.03},
        {"one dear call in 32", [] {
             std::vector<int64_t> c(32, 0);
             c[0] = 3200;
             return c;
         }(), 0.3},
        {"a period of 3", {10, 10, 280}, 0.07},
    };
    constexpr int32_t kFrames = 3;
    constexpr int32_t kCalls = 60000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
        g_Profiler.StartFrame();  // calibrates
        g_Profiler.EndFrame();
        const int64_t readsBefore = CostlyClock::reads;
        int64_t work = 0;
        for (int32_t f = 0; f < kFrames; ++f) {
            g_Profiler.StartFrame();
            {
                ProfileScope outer(ProfileKind::Code, 1);
                for (int32_t k = 0; k < kCalls; ++k) {
                    ProfileScope hot(ProfileKind::Code, 2);
                    const int64_t cost = c.costs[size_t(k) % c.costs.size()];
                    Work(cost);
                    work += cost;
                }
            }
            g_Profiler.EndFrame();
        }
        const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
        const Profiler::Node* outer = Find(nodes, 0, Key(kCode, 1));
        ASSERT_NE(outer, nullptr);
        const Profiler::Node* hot = Find(nodes, int32_t(outer - nodes.data()), Key(kCode, 2));
        ASSERT_NE(hot, nullptr);
        EXPECT_EQ(hot->calls, uint64_t(kFrames) * kCalls);
        EXPECT_EQ(outer->calls, uint64_t(kFrames));
        EXPECT_EQ(outer->totalTicks, work);
        EXPECT_NEAR(double(hot->totalTicks), double(work), c.tolerance * double(work) + 1.0);
        // Sampled: far fewer readings of the clock than two a call.
        EXPECT_LT(CostlyClock::reads - readsBefore, int64_t(kFrames) * kCalls / 8);
        if (c.costs.size() == 1) {
            // The dump's figures of a node of uniform cost are the exact ones.
            g_Profiler.DumpToFile();
            char line[200];
            const double frames = g_Profiler.FrameCount();  // the calibrating frame too
            snprintf(line, sizeof line, "%-50s %-12.3f %-12.3f %.3f", "<?>", kFrames * kCalls * 0.1 / frames,
                     0.100, kFrames * kCalls / frames);
            EXPECT_NE(ReadDump().find(line), std::string::npos) << ReadDump();
        }
        g_Profiler.Free();
    }
}

// A node called a dozen times a frame, fewer than sampling starts at, is
// timed on every call, frame after frame, and its figures are exact.
TEST_F(ProfilerTest, ColdNodesAreTimedOnEveryCall)
{
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    int64_t work = 0;
    for (int32_t f = 0; f < 20; ++f) {
        g_Profiler.StartFrame();
        for (int32_t k = 0; k < 12; ++k) {
            ProfileScope cold(ProfileKind::Code, 5);
            Work(k * 3 + f);
            work += k * 3 + f;
        }
        const int64_t reads = CostlyClock::reads;
        {
            ProfileScope once(ProfileKind::Code, 6);
        }
        EXPECT_EQ(CostlyClock::reads - reads, 2);
        g_Profiler.EndFrame();
    }
    const Profiler::Node* cold = Find(g_Profiler.Nodes(), 0, Key(kCode, 5));
    ASSERT_NE(cold, nullptr);
    EXPECT_EQ(cold->calls, 240u);
    EXPECT_EQ(cold->totalTicks, work);
}

// Untimed calls left open by an unwinding are closed by the scope around
// them like timed ones, counted once each.
TEST_F(ProfilerTest, UntimedCallsLeftOpenAreClosedAndCounted)
{
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    g_Profiler.StartFrame();
    {
        ProfileScope outer(ProfileKind::Code, 1);
        for (int32_t k = 0; k < 1000; ++k) {
            ProfileScope hot(ProfileKind::Code, 2);
            Work(1);
        }
        for (int32_t k = 0; k < 100; ++k) {
            ProfileScope hot(ProfileKind::Code, 2);
            Profile_Push(ProfileKind::Code, 3);  // a script frame a throw skipped
            Profile_Push(ProfileKind::Code, 3);
        }
        EXPECT_EQ(g_Profiler.Depth(), 1);
    }
    EXPECT_EQ(g_Profiler.Depth(), 0);
    g_Profiler.EndFrame();
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    const Profiler::Node* hot = Find(nodes, 1, Key(kCode, 2));
    ASSERT_NE(hot, nullptr);
    EXPECT_EQ(hot->calls, 1100u);
    const Profiler::Node* inner = Find(nodes, int32_t(hot - nodes.data()), Key(kCode, 3));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->calls, 100u);
    EXPECT_EQ(nodes[1].totalTicks, 1000);
}

// The inlined push takes one off a found node's skip before it tests it, so
// a call whose turn it is to be timed reaches the hook with the 0 taken to
// -1; left so, the node would gain a call it never had when next settled.
// Built-in 0 has the key the root has, and is tried against the root under
// a node that has entered no child yet.
TEST_F(ProfilerTest, ACallTheInlinedPushDeclinesLeavesNoExtraCall)
{
    g_Profiler.Init((m_dir + "/prof.txt").c_str(), 0);
    constexpr int32_t kFrames = 3;
    constexpr int32_t kCalls = 500;
    for (int32_t f = 0; f < kFrames; ++f) {
        g_Profiler.StartFrame();
        for (int32_t k = 0; k < kCalls; ++k) {
            ProfileScope outer(ProfileKind::Code, 1 + k % 2);
            ProfileScope first(ProfileKind::Builtin, 0);
            ProfileScope hot(ProfileKind::Code, 3);
            Work(1);
        }
        g_Profiler.EndFrame();
    }
    const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
    EXPECT_EQ(nodes[0].calls, 0u);
    EXPECT_EQ(nodes[0].skip, 0);
    for (int32_t unit : {1, 2}) {
        SCOPED_TRACE(unit);
        const Profiler::Node* outer = Find(nodes, 0, Key(kCode, unit));
        ASSERT_NE(outer, nullptr);
        const Profiler::Node* builtin = Find(nodes, int32_t(outer - nodes.data()), Key(0, 0));
        ASSERT_NE(builtin, nullptr);
        EXPECT_EQ(builtin->calls, uint64_t(kFrames) * kCalls / 2);
        const Profiler::Node* hot = Find(nodes, int32_t(builtin - nodes.data()), Key(kCode, 3));
        ASSERT_NE(hot, nullptr);
        EXPECT_EQ(hot->calls, uint64_t(kFrames) * kCalls / 2);
        EXPECT_GE(hot->skip, 0);
    }
}

TEST_F(ProfilerTest, AnUnopenableDumpFileIsReportedAndKeepsTheData)
{
    g_Profiler.Init((m_dir + "/missing/dir/prof.txt").c_str(), 0);
    FrameWithTwoCallers();
    testing::internal::CaptureStdout();
    g_Profiler.DumpToFile();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("...FAILED to open file"), std::string::npos) << out;
    EXPECT_EQ(g_Profiler.FrameCount(), 1);
}

// On the system clock (the processor's counter where there is one) a node
// around many empty ones holds its own work, not the profiler's cost, and
// the empty ones hold next to nothing. The empty ones go straight through
// the hooks: this file is built unoptimised, and its own code around them
// would count as work. The machine may take the core during a try (on a
// loaded two-core machine, in several tries running), so the best try
// counts, and tries go on until both figures pass or twenty-five were made:
// a cost not taken out fails every one of them. In an optimised build a pair
// costs a few nanoseconds, and its cost measured inline misses that of a
// pair called through the hooks from this file by up to a third (best tries
// of 250 to 390 thousandths on a quiet core), so the bound leaves room for
// that and still fails a cost left in.
TEST(ProfilerOnTheSystemClock, ItsOwnCostIsTakenOut)
{
    Timing_SetSource(nullptr);
    Timing_Init();
    g_GameHeader = GameHeader();
    constexpr int32_t kEmpty = 20000;
    constexpr int64_t kWork = 2000;
    constexpr int64_t kBound = 450;  // thousandths of the profiler's cost
    int64_t best = INT64_MAX, bestEmpty = INT64_MAX;
    for (int attempt = 0; attempt < 25 && (best >= kBound || bestEmpty >= kBound); ++attempt) {
        g_Profiler.Init(nullptr, 0);
        g_Profiler.SetEnabled(true);
        g_Profiler.StartFrame();
        const int64_t t0 = Timing_Time();
        g_ProfileHooks.push(kCode, 1);
        for (int32_t i = 0; i < kEmpty; ++i) {
            g_ProfileHooks.push(kCode, 2);
            g_ProfileHooks.pop();
        }
        const int64_t w0 = Timing_Time();
        while (Timing_Time() - w0 < kWork) {
        }
        const int64_t work = Timing_Time() - w0;
        g_ProfileHooks.pop();
        const int64_t whole = Timing_Time() - t0;
        g_Profiler.EndFrame();
        const std::vector<Profiler::Node>& nodes = g_Profiler.Nodes();
        ASSERT_EQ(nodes.size(), 3u);
        ASSERT_EQ(nodes[2].calls, uint64_t(kEmpty));
        const int64_t error = std::llabs(int64_t(g_Profiler.Micros(nodes[1].totalTicks)) - work);
        const int64_t cost = std::max<int64_t>(whole - work, 1);  // what the profiler cost
        best = std::min(best, error * 1000 / cost);
        // The empty node's calls are timed on a sample: a try whose sample
        // caught the core taken away holds that time many times over.
        bestEmpty = std::min(bestEmpty, int64_t(g_Profiler.Micros(nodes[2].totalTicks)) * 1000 / cost);
    }
    g_Profiler.Free();
    EXPECT_LT(best, kBound);
    EXPECT_LT(bestEmpty, kBound);
}

// The real runner with "-profiledump": the file is written at the interval
// and once more at the end, in the dump's layout, the shared script's two
// callers merged into one line.
class ProfileDumpGame : public runtest::DisplayTest {};

TEST_F(ProfileDumpGame, DumpFileAtTheIntervalAndAtTheEnd)
{
    toolkit::PackageBuilder b;
    b.AddCode("shared_body", "push.i 1\nconv.i.v\nret.v\n");
    const int script = b.AddScript("scr_shared", "shared_body");
    const std::string call = "call.i " + std::to_string(100000 + script) + " 0\npopz.v\n";
    b.AddCode("obj_step", call);
    b.AddCode("obj_end_step", call + "push.i 1\nconv.i.v\ncall.i string 1\npopz.v\n");
    const int obj = b.AddObject("obj_prof");
    b.AddEvent(obj, EventType::Step, kStepNormal, "obj_step");
    b.AddEvent(obj, EventType::Step, kStepEnd, "obj_end_step");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);

    runtest::Install install;
    install.WriteAsset("game.unx", b.Build());
    const std::string path = install.dir() + "/prof.txt";
    runtest::RunOptions o;
    o.closeAfter = "Dumping profile data to";  // the interval's dump
    const runtest::RunResult r = install.Run({"-headless", "-profiledump", path, "1"}, o);
    EXPECT_FALSE(r.timedOut) << r.out;
    size_t dumps = 0;
    for (size_t at = r.out.find("Dumping profile data to " + path); at != std::string::npos;
         at = r.out.find("Dumping profile data to " + path, at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 2u) << r.out;

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = text.str();
    EXPECT_TRUE(std::regex_search(dump, std::regex("^.* \\(Linux\\)\nFrame Count: {19}[0-9]+\n"))) << dump;
    // Two calls a frame of the one script, from two events, on one line.
    EXPECT_TRUE(std::regex_search(dump, std::regex("\nshared_body {39} [0-9.]+ +[0-9.]+ +2\\.000\n"))) << dump;
    EXPECT_EQ(dump.find("shared_body"), dump.rfind("shared_body")) << dump;
    EXPECT_TRUE(std::regex_search(dump, std::regex("\nobj_step {42} [0-9.]+ +[0-9.]+ +1\\.000\n"))) << dump;
    EXPECT_TRUE(std::regex_search(dump, std::regex("\nstring {44} [0-9.]+ +[0-9.]+ +1\\.000\n"))) << dump;
    EXPECT_TRUE(std::regex_search(dump, std::regex("\n\\[HandleStep\\] {38} "))) << dump;
}

// The engine's own sections in the dump of a game that moves, collides
// precisely and draws a sprite: each is a line of its own.
TEST_F(ProfileDumpGame, TheEnginesSectionsAreTimed)
{
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("hspeed");
    toolkit::PackageBuilder::TexturePageDef page;
    page.sourceWidth = page.sourceHeight = 16;
    b.AddTexturePage(page);
    toolkit::PackageBuilder::SpriteDef sprite;
    sprite.name = "spr_box";
    sprite.width = sprite.height = 16;
    sprite.bboxRight = sprite.bboxBottom = 15;
    sprite.collisionKind = 1;  // precise
    sprite.frames = {0};
    sprite.masks = {std::vector<uint8_t>(256, 1)};
    const int box = b.AddSprite(sprite);
    toolkit::PackageBuilder::ObjectDef o;
    o.name = "obj_box";
    o.sprite = box;
    const int obj = b.AddObject(o);
    b.AddCode("box_create", "push.i 1\nconv.i.v\npop.v.v builtin.$hspeed$\n");
    b.AddCode("box_hit", "push.i 1\nconv.i.v\npop.v.v self.$hit$\n");
    b.AddEvent(obj, EventType::Create, 0, "box_create");
    b.AddEvent(obj, EventType::Collision, obj, "box_hit");
    const int ctl = b.AddObject("obj_ctl");
    b.AddCode("ctl_end", "push.v global.$n$\npush.i 1\nadd.i.v\npop.v.v global.$n$\npush.v global.$n$\n"
                         "push.i 5\nset.i.v ge\nbf more\ncall.i game_end 0\npopz.v\nmore:\n");
    b.AddCode("g_init", "push.i 0\nconv.i.v\npop.v.v global.$n$\n");
    b.AddGlobalInit("g_init");
    b.AddEvent(ctl, EventType::Step, kStepEnd, "ctl_end");
    toolkit::PackageBuilder::RoomDef room;
    room.name = "rm";
    const int rm = b.AddRoom(room);
    b.AddRoomInstance(rm, obj, 100, 100);
    b.AddRoomInstance(rm, obj, 104, 104);
    b.AddRoomInstance(rm, ctl, 0, 0);

    runtest::Install install;
    install.WriteAsset("game.unx", b.Build());
    const std::string path = install.dir() + "/prof.txt";
    const runtest::RunResult r = install.Run({"-headless", "-profiledump", path, "0"}, runtest::RunOptions());
    ASSERT_FALSE(r.timedOut) << r.out;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = text.str();
    for (const char* section :
         {"[Collision_Instance]", "[Compute_BoundingBox]", "[PreciseCollision]", "[HandleInstanceMovement]",
          "[UpdateActiveLists]", "[DrawTheRoom]", "[GraphicsFlush]", "[SpriteDrawSimple]", "[SoundTick]"}) {
        EXPECT_NE(dump.find(std::string("\n") + section + " "), std::string::npos) << section << "\n" << dump;
    }
}

} // namespace
