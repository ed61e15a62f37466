// Layer scripts: a method held by a layer's script slot stays alive through
// the layer's one proxy and is let go when replaced or when the layer goes;
// the hidden instance exists only while a stored script needs it.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_ScriptRef.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Layers.h"

using namespace valuetest;

namespace {

class LayerScripts : public ObjectContainerTest {};

TEST_F(LayerScripts, AMethodInAScriptSlotLivesAsLongAsTheLayerHoldsIt)
{
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, "scripts");
    CScriptRef* begin = new CScriptRef(0, VALUE_UNSET);
    CScriptRef* end = new CScriptRef(0, VALUE_UNSET);
    const RValue number = Real(3);
    SetLayerEndScript(layer, &number);
    EXPECT_EQ(layer->proxy, nullptr) << "an index needs no proxy";
    RValue v = Obj(begin);
    SetLayerBeginScript(layer, &v);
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
    EXPECT_EQ(static_cast<Layer_GCProxy*>(proxy)->m_layer, nullptr);
    GCCollectFull();
    EXPECT_FALSE(Alive(end));
}

TEST_F(LayerScripts, AValueThatNamesNoScriptIsAnErrorAndIsKeptWhenErrorsAreSuppressed)
{
    RoomLayers room;
    CLayer* layer = AddLayer(&room, 0, nullptr);
    RValue text;
    SetValueString(&text, "scr_begin");
    try {
        SetLayerBeginScript(layer, &text);
        ADD_FAILURE() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_NE(std::string(e.message).find("layer_script_begin :: invalid script reference"), std::string::npos)
            << e.message;
    }
    g_ErrorsSuppressed = true;
    SetLayerEndScript(layer, &text);
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
    EXPECT_EQ(layer->endScript.Kind(), static_cast<uint32_t>(VALUE_STRING));
    FreeValue(&text);
}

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
    GCCollectFull();
    EXPECT_TRUE(Alive(inst));
    EnsureLayerScriptInstance(layer);
    EXPECT_EQ(LayerScriptInstance(), inst);
    EndRoomLayers(&room);
    EXPECT_EQ(LayerScriptInstance(), nullptr);
}

} // namespace
