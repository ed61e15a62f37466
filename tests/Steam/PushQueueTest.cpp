// Script calls queued by native code and run at the start of the
// asynchronous pass, the push-event queue, and the push built-ins, in a game
// loaded in process.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Base/Crc32.h"
#include "Code/Code_Error.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Steam/Steam_Services.h"
#include "support/GameRuntime.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace valuetest;

// Natively registered script functions append a line each to this list, and the tests compare it
// with the order they expect. The fixture builds a small package in memory, loads it and starts
// its room, so that RunStep drives a real game step. Work goes in through EnqueueScriptCallback or
// QueuePushEvent, and queued scripts are drained either by a whole step or by
// RunQueuedScriptCallbacks alone. The list is shared by the whole process, so SetUp empties it for
// each test.
std::vector<std::string> s_calls;

// record_call(args...): one line per call, its arguments as text.
void RecordCall(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The kind goes into the text, so a number that arrives as a string fails the comparison. A
    // real 1.5 gives " r:1.500000", and no arguments leave a bare "call".
    std::string line = "call";
    for (int32_t i = 0; i < argc; ++i) {
        if (args[i].Kind() == VALUE_STRING) line += std::string(" s:") + valuetest::Text(args[i]);
        else if (args[i].Kind() == VALUE_REAL) line += " r:" + std::to_string(args[i].val);
        else line += " kind" + std::to_string(args[i].Kind());
    }
    s_calls.push_back(line);
}

void FailNow(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RaiseError("queued script failed"); }

// An event seen by the game: the asynchronous pass ran events after the queue.
void SeenEvent(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { s_calls.push_back("event"); }

class PushQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration is guarded because SetUp runs again for each test in the same process: the
        // push functions are added only when a lookup does not find them.
        ValueLayerTest::ResetCollector();
        Crc32InitTable();
        pkgtest::InstallTestRegistry();
        if (pkgtest::RegisterTestBuiltins({{"record_call", RecordCall, -1}, {"fail_now", FailNow, 0}, {"seen_event", SeenEvent, 1}}))
            runtest::RegisterEventBuiltins();
        if (FindBuiltinIndex("push_local_notification") < 0) RegisterPushFunctions();
        runtest::ResetGameRuntime();
        DropAsyncRequests();
        s_calls.clear();
        toolkit::PackageBuilder b;
        b.DeclareBuiltin("async_load");
        b.DeclareBuiltin("argument0");
        b.DeclareBuiltin("argument1");
        // The last argument is pushed first, so that argument0 is on top of the stack and becomes
        // args[0] of record_call.
        b.AddCode("two_body", "push.v arg.$argument1$\npush.v arg.$argument0$\ncall.i record_call 2\npopz.v\n", 0, 2);
        b.AddCode("none_body", "call.i record_call 0\npopz.v\n");
        b.AddCode("fail_body", "call.i fail_now 0\npopz.v\n");
        b.AddCode("on_async", "push.v builtin.$async_load$\ncall.i seen_event 1\npopz.v\n");
        // The order of these three calls matters: scr_none must get index 1 for the
        // malformed-entry test.
        m_two = b.AddScript("scr_two", "two_body");
        m_none = b.AddScript("scr_none", "none_body");
        m_fail = b.AddScript("scr_fail", "fail_body");
        toolkit::PackageBuilder::ObjectDef d;
        d.name = "obj";
        const int o = b.AddObject(d);
        b.AddEvent(o, EventType::Other, 62, "on_async");
        b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
        m_package = b.Build();
        ASSERT_FALSE(m_package.empty()) << b.error();
        Runner_SetPackageImage(m_package.data(), m_package.size());
        GCSetLoading(true);
        // The result is kept and the loading flag cleared before the assertion, since a failed
        // ASSERT_TRUE leaves SetUp at once and would leave the flag set.
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
        ASSERT_NE(g_RunRoom, nullptr);
    }
    void TearDown() override
    {
        DropAsyncRequests();
        runtest::FreeGame();
    }
    void Enqueue(int32_t script, std::vector<RValue> args)
    {
        // The arguments are freed as soon as the call returns, so a queued string must survive
        // without the caller's value until its script runs.
        EnqueueScriptCallback(script, static_cast<int32_t>(args.size()), args.data());
        for (RValue& a : args) FreeValue(&a);
    }

    int m_two = -1, m_none = -1, m_fail = -1;
    // The loader gets a pointer into this vector. As a member it outlives FreeGame in TearDown.
    std::vector<uint8_t> m_package;
};

TEST_F(PushQueue, QueuedCallsRunBeforeTheEventsOfTheSamePass)
{
    RunStep();
    EXPECT_TRUE(s_calls.empty());
    // The event is made before the calls are queued, yet must be seen after them: the order comes
    // from the pass, not from age.
    CreateAsyncEventWithDSMap(DsMapCreate(), 62);
    std::thread producer([this] {
        Enqueue(m_two, {Real(1.5), Str("text")});
        Enqueue(m_none, {});
    });
    // Joining first makes sure that both entries are in the queue when the step begins.
    producer.join();
    RunStep();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"call r:1.500000 s:text", "call", "event"}));
    s_calls.clear();
    RunStep();
    EXPECT_TRUE(s_calls.empty());
}

// Values that cannot start an entry are dropped one by one; a count larger
// than what is left takes only what is left.
TEST_F(PushQueue, MalformedEntriesAreSkippedValueByValue)
{
    RValue bad[] = {Str("stray")};
    EnqueueScriptCallback(-5, 1, bad);  // -5, 1, "stray": -5 dropped, then 1 starts an entry
    FreeValue(&bad[0]);
    Enqueue(m_none, {});
    // The trace needs this index: the leftover 1 is then read as scr_none, and its entry ends
    // before the well-formed one.
    ASSERT_EQ(m_none, 1);
    EXPECT_NO_THROW(RunStep());
    // "1" named scr_none, with the count "stray": no arguments.
    EXPECT_EQ(s_calls, (std::vector<std::string>{"call", "call"}));
}

TEST_F(PushQueue, AnErrorInAQueuedScriptReachesTheGameAndTheRestWaits)
{
    Enqueue(m_fail, {});
    Enqueue(m_none, {});
    bool raised = false;
    try {
        RunQueuedScriptCallbacks();
    } catch (const BRQVLException& e) {
        raised = std::string(e.message).find("queued script failed") != std::string::npos;
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(s_calls.empty());
    // The failing entry was taken off before its script ran. Had it stayed, this second run would
    // raise again instead of reaching scr_none.
    RunQueuedScriptCallbacks();
    EXPECT_EQ(s_calls, (std::vector<std::string>{"call"}));
}

// A game's end destroys every structure: the queue is made anew, and a
// script's own queue that took the old handle is left alone.
TEST_F(PushQueue, TheQueueOutlivesTheDestructionOfItsStructure)
{
    Enqueue(m_none, {});
    RunQueuedScriptCallbacks();
    DestroyAllDataStructures();
    const int32_t own = DsQueueCreate();
    Enqueue(m_none, {});
    // Still empty after the enqueue, so the native entry did not land in the script's own queue.
    EXPECT_EQ(DsQueueSize(own), 0);
    RunQueuedScriptCallbacks();
    EXPECT_EQ(s_calls.size(), 2u);
}

TEST_F(PushQueue, PushBuiltinsAndEvents)
{
    LogCapture log;
    RValue r = CallBuiltin(g_BuiltinFunctions[FindBuiltinIndex("push_local_notification")].function,
                           {Real(1), Str("t"), Str("m"), Str("d")});
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(log.Text(), "Push notification functionality not supported on this platform\n");
    for (const char* name : {"push_get_first_local_notification", "push_get_next_local_notification",
                             "push_cancel_local_notification", "push_get_application_badge_number",
                             "push_set_application_badge_number"}) {
        RValue v = CallBuiltin(g_BuiltinFunctions[FindBuiltinIndex(name)].function, {});
        EXPECT_EQ(v.val, -1) << name;
    }
    log.Clear();
    QueuePushEvent(1, 10, "first");
    QueuePushEvent(2, 11, nullptr);
    EXPECT_EQ(log.Text(), "Queue PushEvent: type=10\nQueue PushEvent: type=11\n");
    // New events go in at the head: type 11, queued last, comes first and links to type 10. A null
    // text is kept as null.
    const PushEvent* e = PushEventQueueHead();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, 11);
    EXPECT_EQ(e->text, nullptr);
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->text, "first");
}

} // namespace
