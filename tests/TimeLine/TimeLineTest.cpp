// Timelines through their C++ interface, on packages made with the toolkit:
// the TMLN reader and its broken records, the table and moment edits, and
// running one moment on an instance (event globals, scripts, a pending room
// change, and a moment that clears its own timeline while it runs).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "TimeLine/TimeLine_Main.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::Get;
using pkgtest::Put;
using pkgtest::ChunkData;

using toolkit::PackageBuilder;

// The fixture tests describe a small game in the builder b, turn it into bytes, load those through
// the runner's own package loader and then check the timeline table or what its moments did.
// Moments report back through s_log: their code calls log_moment, which appends the event globals
// as they stand at that point. The timeline table and the room request are global, so SetUp and
// TearDown put them back between tests. One test needs no runtime and only compares two ways of
// building the same package.
std::vector<std::string> s_log;
void LogMoment(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // The number logged is the moment's step, not its index: moment 0 of timeline 1 at step 3 logs
    // "1:100000:3".
    s_log.push_back(std::to_string(CurrentEventObject) + ":" + std::to_string(CurrentEventType) + ":" +
                    std::to_string(CurrentEventNumber));
}
// Empties the running timeline from inside one of its own moments.
void ClearOwnTimeline(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // While a moment runs, CurrentEventObject holds the index of its timeline, so it serves as the
    // table index here.
    TimeLineData(CurrentEventObject)->Clear();
    s_log.push_back("cleared");
}

class TimeLine : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"log_moment", LogMoment, 0}, {"clear_own_timeline", ClearOwnTimeline, 0}});
        runtest::ResetGameRuntime();
        TimeLine_InstallServices();
        s_log.clear();
        // The code entry that moments name when they only need to be seen running.
        b.AddCode("log", "call.i log_moment 0\npopz.v\n");
    }

    void TearDown() override
    {
        // A request left pending would keep the next test's moments from running.
        g_NewRoomRequest = kRoomRequestNone;
        TimeLineFreeAll();
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // Loads the package; log receives what the load printed.
    bool LoadBytes(std::string* log = nullptr)
    {
        // bytes is a member, so the memory passed here stays valid after this call returns.
        Runner_SetPackageImage(bytes.data(), bytes.size());
        testing::internal::CaptureStdout();
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        // The capture is ended whether or not the load worked, because gtest allows one stdout
        // capture at a time. Script_Prepare runs after it, so its output is not in log.
        const std::string out = testing::internal::GetCapturedStdout();
        if (log) *log = out;
        return ok && Script_Prepare(0, 0, nullptr);
    }
    bool Load()
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        return LoadBytes();
    }
    // Loads and starts the first room; its first instance.
    CInstance* Start()
    {
        // Null comes back for a failed load, no running room or a room without instances, so
        // callers assert on the result first.
        if (!Load()) return nullptr;
        StartRoom(0, true);
        return g_RunRoom ? g_RunRoom->activeHead : nullptr;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(TimeLine, TheChunkFillsTheTableWithNamesAndMoments)
{
    b.AddTimeline("tl_walk", {{0, "log"}, {4, ""}, {9, "log"}});
    b.AddTimeline("tl_empty", {});
    ASSERT_TRUE(Load());
    EXPECT_EQ(TimeLineCount(), 2);
    EXPECT_EQ(TimeLineCountUsed(), 2);
    EXPECT_STREQ(TimeLineName(0), "tl_walk");
    EXPECT_STREQ(TimeLineName(1), "tl_empty");
    EXPECT_STREQ(TimeLineName(2), "<undefined>");
    EXPECT_STREQ(TimeLineName(-1), "<undefined>");
    EXPECT_EQ(TimeLineFind("tl_empty"), 1);
    // Only a whole name matches; a shared prefix finds nothing.
    EXPECT_EQ(TimeLineFind("tl_"), -1);
    const CTimeLine* t = TimeLineData(0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetCount(), 3);
    EXPECT_EQ(t->GetTime(1), 4);
    // An index past the end reads as step 0, the same value moment 0 really has, so the result
    // alone can't tell the two apart.
    EXPECT_EQ(t->GetTime(3), 0);
    EXPECT_NE(t->GetEvent(0), 0u);
    EXPECT_FALSE(IsScriptMoment(t->GetEvent(0)));
    EXPECT_EQ(t->GetEvent(1), 0u);  // a moment without an action
    EXPECT_EQ(t->GetEvent(-1), 0u);
    EXPECT_EQ(TimeLineData(1)->GetCount(), 0);
    EXPECT_EQ(TimeLineData(2), nullptr);
    EXPECT_TRUE(TimeLine_Prepare());

    // Expected indices into the steps 0, 4, 9. An after of 3, the count, means no moment follows;
    // a before of -1 means none precedes.
    struct Case {
        double position;
        int after, before;
    };
    // On an exact step both searches give the same moment. Between steps they part: 8.9 gives
    // index 2 (step 9) after it and index 1 (step 4) before it.
    for (const Case& c : {Case{-1, 0, -1}, Case{0, 0, 0}, Case{0.5, 1, 0}, Case{4, 1, 1}, Case{8.9, 2, 1},
                          Case{9, 2, 2}, Case{9.5, 3, 2}}) {
        EXPECT_EQ(t->FindMomentAtOrAfter(c.position), c.after) << c.position;
        EXPECT_EQ(t->FindMomentAtOrBefore(c.position), c.before) << c.position;
    }
    // With no moments the same end values hold: the count, here 0, and -1.
    EXPECT_EQ(TimeLineData(1)->FindMomentAtOrAfter(3), 0);
    EXPECT_EQ(TimeLineData(1)->FindMomentAtOrBefore(3), -1);
    // FindMoment takes exact steps only, so 5, between 4 and 9, is not found.
    EXPECT_EQ(t->FindMoment(9), 2);
    EXPECT_EQ(t->FindMoment(5), -1);
}

TEST(TimeLineDescription, ATimelineLineWritesTheSameChunkAsTheBuilder)
{
    PackageBuilder b;
    b.AddCode("main", "exit.i\n");
    b.AddTimeline("tl_walk", {{0, "main"}, {4, ""}, {9, "main"}});
    std::vector<uint8_t> described;
    std::string error;
    // "4:" with nothing after the colon is the moment without code, the {4, ""} of the builder.
    ASSERT_TRUE(toolkit::BuildFromDescription("code main\n  exit.i\nend\ntimeline tl_walk 0:main 4: 9:main\n",
                                              described, error))
        << error;
    EXPECT_EQ(described, b.Build());
}

TEST_F(TimeLine, TimelinesAndMomentsAreAddedAndDeletedInPlace)
{
    b.AddTimeline("tl_a", {{2, "log"}, {6, "log"}});
    b.AddTimeline("tl_b", {});
    ASSERT_TRUE(Load());
    CTimeLine* t = TimeLineData(0);
    // Script moments go to their place in step order; an existing step keeps its place.
    t->AddMomentScript(4, 7);
    t->AddMomentScript(0, 8);
    t->AddMomentScript(10, 9);
    // Step 4 exists already, so this adds nothing and its script stays 7, as checked below.
    t->AddMomentScript(4, 99);
    ASSERT_EQ(t->GetCount(), 5);
    const int32_t steps[] = {0, 2, 4, 6, 10};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(t->GetTime(i), steps[i]);
    EXPECT_TRUE(IsScriptMoment(t->GetEvent(2)));
    EXPECT_EQ(MomentScript(t->GetEvent(2)), 7);
    // An event moment becomes a script one; deleting takes the moment out.
    t->SetMomentScript(6, 100003);
    EXPECT_EQ(MomentScript(t->GetEvent(3)), 100003);
    // The argument is a step, not an index: steps 0, 2, 4, 6, 10 become 0, 4, 6, 10. Removing
    // index 2 would have left step 2 at index 1.
    t->DeleteMoment(2);
    t->DeleteMoment(5);  // no such step
    ASSERT_EQ(t->GetCount(), 4);
    EXPECT_EQ(t->GetTime(1), 4);

    EXPECT_EQ(TimeLineAdd(), 2);
    EXPECT_STREQ(TimeLineName(2), "__newtimeline2");
    // Later timelines move down one index but keep their names, so __newtimeline2 is now at index
    // 1.
    EXPECT_TRUE(TimeLineDelete(0));
    EXPECT_FALSE(TimeLineDelete(2));  // two are left
    EXPECT_EQ(TimeLineCount(), 2);
    EXPECT_STREQ(TimeLineName(0), "tl_b");
    EXPECT_STREQ(TimeLineName(1), "__newtimeline2");
    // t was taken for the timeline deleted above, so it is fetched again before use.
    t = TimeLineData(1);
    t->Clear();
    EXPECT_EQ(t->GetCount(), 0);
}

TEST_F(TimeLine, AMomentRunsItsEventOrScriptWithTheTimelineAsTheEvent)
{
    b.AddCode("scr_body", "call.i log_moment 0\npopz.v\n");
    b.AddScript("scr_moment", "scr_body");
    b.AddCode("clear", "call.i clear_own_timeline 0\npopz.v\ncall.i log_moment 0\npopz.v\n");
    b.AddTimeline("tl_other", {});
    // Placed second so that timeline index 1 and moment index 0 can't be mistaken for each other
    // in the calls below.
    b.AddTimeline("tl_main", {{3, "log"}, {5, "clear"}});
    const int o = b.AddObject("obj");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    // A marker unlike the 100000 a moment sets, to show that the old value is restored.
    CurrentEventType = 3;
    Perform_TimelineMoment(inst, inst, 1, 0);
    EXPECT_EQ(s_log, (std::vector<std::string>{"1:100000:3"}));
    EXPECT_EQ(CurrentEventType, 3);  // the event globals come back
    // A script moment, by id.
    TimeLineData(1)->SetMomentScript(3, kScriptFunctionBase + Script_Find("scr_moment"));
    s_log.clear();
    Perform_TimelineMoment(inst, inst, 1, 0);
    EXPECT_EQ(s_log, (std::vector<std::string>{"1:100000:3"}));
    // Nothing while a room change is pending, for missing timelines or moments.
    s_log.clear();
    // 0 is a real room index, so it counts as a pending change; kRoomRequestNone is what means
    // none.
    g_NewRoomRequest = 0;
    Perform_TimelineMoment(inst, inst, 1, 0);
    g_NewRoomRequest = kRoomRequestNone;
    Perform_TimelineMoment(inst, inst, 1, 7);
    Perform_TimelineMoment(inst, inst, 0, 0);
    Perform_TimelineMoment(inst, inst, 9, 0);
    EXPECT_TRUE(s_log.empty());
    // The moment's own code survives the clearing of its timeline and runs on.
    Perform_TimelineMoment(inst, inst, 1, 1);
    // The second entry still says step 5 although the timeline is empty by then: the globals were
    // set before the code began.
    EXPECT_EQ(s_log, (std::vector<std::string>{"cleared", "1:100000:5"}));
    EXPECT_EQ(TimeLineData(1)->GetCount(), 0);
}


TEST_F(TimeLine, BrokenRecordsAreLoadErrorsNamingTheChunk)
{
    b.AddTimeline("tl", {{1, "log"}, {2, "log"}});
    bytes = b.Build();
    const std::vector<uint8_t> good = bytes;
    const size_t tmln = ChunkData(good, "TMLN");
    ASSERT_NE(tmln, 0u);
    // The chunk starts with the timeline count, followed by the offset of the first record. In
    // that record the name comes first, the moment count at 4 and the first moment's event offset
    // at 12.
    const uint32_t record = Get(good, tmln + 4);
    // Far past the package's end, yet still positive as a signed 32-bit number.
    const uint32_t far = 0x7FFFFFF0u;
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const Damage damages[] = {
        {"timeline count larger than the chunk", [&](auto& p) { Put(p, tmln, 0x10000000u); }},
        {"record outside the package", [&](auto& p) { Put(p, tmln + 4, far); }},
        {"record at the package's last bytes", [&](auto& p) { Put(p, tmln + 4, static_cast<uint32_t>(p.size() - 4)); }},
        {"name outside the package", [&](auto& p) { Put(p, record, far); }},
        {"moment count larger than the package", [&](auto& p) { Put(p, record + 4, 0x20000000u); }},
        {"event record outside the package", [&](auto& p) { Put(p, record + 12, far); }},
        {"action list outside the package", [&](auto& p) { Put(p, Get(p, record + 12) + 4, 0x30000000u); }},
        {"action record outside the package", [&](auto& p) { Put(p, Get(p, record + 12) + 8, far); }},
    };
    for (const Damage& d : damages) {
        // Every case starts from the intact bytes, so one damage can't hide another.
        bytes = good;
        d.apply(bytes);
        std::string log;
        EXPECT_FALSE(LoadBytes(&log)) << d.what;
        EXPECT_NE(log.find("Error: chunk TMLN:"), std::string::npos) << d.what << "\n" << log;
        // Drops whatever the failed load had put in the table before the next case.
        TimeLineFreeAll();
    }
    // A chunk too short for its count.
    PackageBuilder s;
    // Two bytes can't hold the 32-bit count.
    s.AddRawChunk("TMLN", {1, 0});
    bytes = s.Build();
    std::string log;
    EXPECT_FALSE(LoadBytes(&log));
    EXPECT_NE(log.find("Error: chunk TMLN: too short"), std::string::npos) << log;
    // The intact package must still load after all those failures, which shows they left nothing
    // behind that blocks a later load.
    bytes = good;
    EXPECT_TRUE(LoadBytes());
    EXPECT_EQ(TimeLineData(0)->GetCount(), 2);
}

} // namespace
