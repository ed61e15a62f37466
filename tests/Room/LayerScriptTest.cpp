// Layer scripts: a method held by a layer's script slot stays alive through
// the layer's one proxy and is let go when replaced or when the layer goes;
// the one hidden instance scripts run on exists only while needed, stands on
// the layer only while a script runs, and the event globals are left as they
// were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "support/GameText.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_ScriptRef.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Draw.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"

using namespace valuetest;

namespace {

class LayerScripts : public ObjectContainerTest {};

// Neither method has another owner that counts: the local `v` still refers to `end` at the last
// collection, yet `end` is expected to go, so a stack RValue keeps nothing alive here.
TEST_F(LayerScripts, AMethodInAScriptSlotLivesAsLongAsTheLayerHoldsIt)
{
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, "scripts");
    CScriptRef* begin = new CScriptRef(0, VALUE_UNSET);
    CScriptRef* end = new CScriptRef(0, VALUE_UNSET);
    const RValue number = Real(3);
    // The plain index goes in before either method; once a method is stored the proxy exists, and
    // the null check below would prove nothing.
    SetLayerEndScript(layer, &number);
    EXPECT_EQ(layer->proxy, nullptr) << "an index needs no proxy";
    RValue v = Obj(begin);
    SetLayerBeginScript(layer, &v);
    // Kept as a raw pointer because `layer->proxy` can't be read once the layer is removed.
    void* proxy = layer->proxy;
    ASSERT_NE(proxy, nullptr);
    v = Obj(end);
    SetLayerEndScript(layer, &v);
    EXPECT_EQ(layer->proxy, proxy) << "one proxy for both slots";
    GCCollectFull();
    EXPECT_TRUE(Alive(begin));
    EXPECT_TRUE(Alive(end));

    // Replaced by an index, the first method goes; the second stays.
    SetLayerBeginScript(layer, &number);
    GCCollectFull();
    EXPECT_FALSE(Alive(begin));
    EXPECT_TRUE(Alive(end));

    // With the layer gone, the detached proxy no longer holds anything.
    RemoveLayer(&room, layer->id);
    // This read has to come before the collection, since with the layer gone nothing shown here
    // keeps the proxy from being swept.
    EXPECT_EQ(static_cast<Layer_GCProxy*>(proxy)->m_layer, nullptr);
    GCCollectFull();
    EXPECT_FALSE(Alive(end));
}

TEST_F(LayerScripts, AValueThatNamesNoScriptIsAnErrorAndIsKeptWhenErrorsAreSuppressed)
{
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, nullptr);
    RValue text;
    SetUndefined(&text);  // SetValueString releases what the value held
    SetValueString(&text, "scr_begin");
    try {
        SetLayerBeginScript(layer, &text);
        // Reached only if the setter returns normally; ADD_FAILURE records the failure without
        // needing an exception of its own.
        ADD_FAILURE() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_NE(std::string(e.message).find("layer_script_begin :: invalid script reference"), std::string::npos)
            << e.message;
    }
    // Suppression covers just the one call, and both globals are put back so that later tests
    // don't start with errors muted or flagged.
    g_ErrorsSuppressed = true;
    SetLayerEndScript(layer, &text);
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
    EXPECT_EQ(layer->endScript.Kind(), static_cast<uint32_t>(VALUE_STRING));
    FreeValue(&text);
}

// A begin slot of -1 makes no instance, then an end slot of 0 does, so one usable slot is enough
// and 0 counts as a real script index.
TEST_F(LayerScripts, TheHiddenInstanceIsMadeForAnIndexOfZeroOrMoreAndDroppedAtRoomExit)
{
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, nullptr);
    const RValue none = Real(-1), first = Real(0);
    SetLayerBeginScript(layer, &none);
    EnsureLayerScriptInstance(layer);
    EXPECT_EQ(LayerScriptInstance(), nullptr);
    SetLayerEndScript(layer, &first);
    EnsureLayerScriptInstance(layer);
    CInstance* inst = LayerScriptInstance();
    ASSERT_NE(inst, nullptr);
    // A full collection while the test holds only a raw pointer shows that the instance is kept
    // alive elsewhere.
    GCCollectFull();
    EXPECT_TRUE(Alive(inst));
    EnsureLayerScriptInstance(layer);
    EXPECT_EQ(LayerScriptInstance(), inst);
    EndRoomLayers(&room);
    EXPECT_EQ(LayerScriptInstance(), nullptr);
}

using toolkit::PackageBuilder;

// The value -2 marks a self that is no instance, which keeps it apart from the -1 an instance has
// when it stands on no layer.
struct Seen {
    int32_t layer, onLayer, eventObject, eventType, eventNumber;
    BRObjectBase* self;
};
// At file scope because the builtin is registered as a plain function and has no fixture to write
// to; SetUp clears it for each test.
std::vector<Seen> s_seen;

// cmd_seen(): notes what the running script sees.
void CmdSeen(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    const auto* inst = self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
    s_seen.push_back({inst ? inst->i_layer : -2, inst ? int32_t((inst->i_flags & INSTANCE_ON_LAYER) != 0) : -2,
                      CurrentEventObject, CurrentEventType, CurrentEventNumber, self});
}

class LayerScript : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"cmd_seen", CmdSeen, 0}});
        runtest::ResetGameRuntime();
        s_seen.clear();
    }
    void TearDown() override
    {
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }
    // Scripts and rooms must be added to `b` before this call, which builds the package, loads it,
    // prepares scripts and event lists, and only then starts room 0. A failed ASSERT leaves this
    // function only, not the calling test.
    void Start()
    {
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        // The image is passed by pointer, so the buffer is a fixture member that outlives this
        // function.
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        // Switched off before the result is checked, so a failed load can't leave the collector in
        // loading mode.
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
    }
    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(LayerScript, RunsOnItsOwnInstanceStandingOnTheLayerOnlyWhileItRuns)
{
    b.AddCode("scr_body", runtest::Do(runtest::Call("cmd_seen", {})));
    const int script = b.AddScript("scr_begin", "scr_body");
    b.AddRoom({"rm", "", false, 640, 480, 30});
    Start();
    // These values differ from the 12, 8 and 0 the script should see, so a missing restore would
    // show.
    CurrentEventObject = 5, CurrentEventType = 3, CurrentEventNumber = 1;
    RValue value;
    SetReal(&value, script);
    RunLayerScript(12, &value, EventType::Draw, kDrawNormal);
    RunLayerScript(13, &value, EventType::Draw, kDrawNormal);
    // A negative index runs nothing, which is why three calls leave two records.
    SetReal(&value, -1);
    RunLayerScript(12, &value, EventType::Draw, kDrawNormal);
    // An ASSERT rather than an EXPECT, because the lines below index both records.
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].layer, 12);
    EXPECT_EQ(s_seen[0].onLayer, 1);
    EXPECT_EQ(s_seen[1].layer, 13);
    // During the script the event object is the layer id passed in, 12, with type 8 for Draw and
    // number 0 for kDrawNormal.
    EXPECT_EQ((std::vector<int32_t>{s_seen[0].eventObject, s_seen[0].eventType, s_seen[0].eventNumber}),
              (std::vector<int32_t>{12, 8, 0}));
    // One instance serves every layer; between scripts it stands on none.
    CInstance* self = LayerScriptInstance();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(s_seen[0].self, self);
    EXPECT_EQ(s_seen[1].self, self);
    EXPECT_EQ(self->i_layer, -1);
    EXPECT_FALSE(self->i_flags & INSTANCE_ON_LAYER);
    EXPECT_EQ((std::vector<int32_t>{CurrentEventObject, CurrentEventType, CurrentEventNumber}),
              (std::vector<int32_t>{5, 3, 1}));
}

} // namespace
