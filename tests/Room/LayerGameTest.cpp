// A game on the real runner whose room is made of layer records: layers
// created after the loaded ids with generated names, lookups by name and id,
// the layer fields and their errors, element queries, the target room and
// the forced depth; tile elements changed by scripts; instances put on,
// found on, activated by and destroyed with their layers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "Object/Object_EventType.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;

// Packs 32-bit words one after another in the machine's own byte order, which gives the raw bytes
// of a layer record. In the records below, word 1 is the layer id, word 2 its type and word 3 its
// depth, and the type decides what the words at the end mean. {0, 25, 2, 100, 0, 0, 0, 0, 1, 1,
// 100001} is instance layer 25 at depth 100 that lists one instance, 100001. An empty list gives
// an empty vector.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        memcpy(&out[at], &w, 4);
        at += 4;
    }
    return out;
}

class LayerGame : public runtest::DisplayTest {};

TEST_F(LayerGame, LayerBuiltinsSeeTheRoomRecordsAndCreateAfterTheLoadedIds)
{
    toolkit::PackageBuilder b;
    // The highest loaded id is 25, so the first layer the script makes gets 26, and its generated
    // name ends in that id in hexadecimal: 26 is 0x1A, hence _layer_1a. Finding it as _LAYER_1A
    // needs a lookup that ignores case. Elements are numbered in record order: element 0 is the
    // instance entry of layer 25, element 1 the tile map of layer 20, whose type is 5. A forced
    // depth of 20000 reads back as the limit, 16000.
    const std::string code =
        Print(Call("layer_create", {Int(100)})) + Print(Call("layer_get_name", {Int(26)})) +
        Print(Call("layer_get_id", {Str("_LAYER_1A")})) + Print(Call("layer_get_depth", {Int(26)})) +
        Print(Call("layer_get_depth", {Int(99)})) + Print(Call("layer_get_element_layer", {Int(0)})) +
        Print(Call("layer_get_element_type", {Int(1)})) + Print(Call("layer_instance_get_instance", {Int(0)})) +
        Do(Call("layer_x", {Int(25), Real("3.5")})) + Print(Call("layer_get_x", {Int(25)})) +
        Print(Call("layer_get_name", {Int(25)})) + Say("name above") + Print(Call("layer_get_name", {Int(77)})) +
        Do(Call("layer_destroy", {Int(26)})) + Print(Call("layer_exists", {Int(26)})) +
        Print(Call("layer_exists", {Int(20)})) + Do(Call("layer_force_draw_depth", {Int(1), Int(20000)})) +
        Print(Call("layer_get_forced_depth", {})) + Do(Call("layer_set_target_room", {Int(0)})) +
        Print(Call("layer_create", {Int(5), Str("Stored")})) + Print(Call("layer_exists", {Str("stored")})) +
        Do(Call("layer_reset_target_room", {})) + Print(Call("layer_exists", {Str("stored")})) + Say("done") +
        Do(Call("game_end", {}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    room.layerRecords = {
        Words({0, 25, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 20, 4, 50, 0, 0, 0, 0, 1, 3, 1, 1, 7}),
    };
    b.AddRoom(room);
    Install install;
    const RunResult r = PlayHeadless(install, b);
    // An id is not handed out again: 26 is destroyed before the second create, which still prints
    // 27. That layer goes into the stored data of room 0 while the script runs in the running copy
    // of the same room, so "stored" is found as long as the target is set and gives 0 after the
    // reset. The name of layer 25 is printed ahead of "name above" but is not part of the expected
    // list.
    ExpectInOrder(r.out, {"26", "_layer_1a", "26", "100", "layer_get_depth() - layer not found in current room", "-1",
                          "25", "5", "100001", "3.5", "name above", "-1", "0", "1", "16000",
                          "27", "1", "0", "done"});
}

TEST_F(LayerGame, TileElementsAreCreatedChangedAndDestroyedByScripts)
{
    // The blend is passed as 2^32 + 255, and only its low 32 bits are kept, so it reads back as
    // 255. A visible value of 0.3 reads back as 1: for a tile, a fraction above zero is not cut
    // down to 0.
    toolkit::PackageBuilder b;
    // Elements 0 (instance) and 1 (tile map) come from the records; the tile is 2.
    const std::string code =
        Print(Call("layer_tile_create", {Int(20), Real("1.5"), Int(2), Int(4), Int(8), Int(16), Int(32), Int(64)})) +
        Do(Call("layer_tile_blend", {Int(2), Real(Num(4294967296.0 + 255))})) + Print(Call("layer_tile_get_blend", {Int(2)})) +
        Print(Call("layer_tile_get_x", {Int(2)})) + Do(Call("layer_tile_visible", {Int(2), Int(0)})) +
        Print(Call("layer_tile_get_visible", {Int(2)})) + Do(Call("layer_tile_visible", {Int(2), Real("0.3")})) +
        Print(Call("layer_tile_get_visible", {Int(2)})) + Print(Call("layer_tile_get_region", {Int(2)})) +
        Print(Call("layer_tile_exists", {Int(1)})) + Print(Call("layer_tile_exists", {Int(20), Int(1)})) +
        Print(Call("layer_tile_x", {Int(1), Int(5)})) + Print(Call("layer_tile_get_x", {Int(1)})) +
        Print(Call("layer_get_all_elements", {Int(20)})) + Do(Call("layer_tile_destroy", {Int(2)})) +
        Print(Call("layer_tile_exists", {Int(20), Int(2)})) + Say("done") + Do(Call("game_end", {}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    // The last three words of layer 20 are the map's width 1, height 1 and its single cell, 7.
    room.layerRecords = {
        Words({0, 25, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 20, 4, 50, 0, 0, 0, 0, 1, 3, 1, 1, 7}),
    };
    b.AddRoom(room);
    Install install;
    const RunResult r = PlayHeadless(install, b);
    // Element 1 is a tile map, not a tile, so the tile setter and getter answer -1 for it, and
    // layer_tile_exists gives 0 when the layer is passed too; the call with one argument gives 1.
    // The list [ 2,1 ] shows that the new tile went in front of the loaded map.
    ExpectInOrder(r.out, {"2", "255", "1.5", "0", "1", "[ 8,16,32,64 ]", "1", "0", "-1", "-1", "[ 2,1 ]", "0", "done"});
}

TEST_F(LayerGame, InstancesAreAddedFoundAndDestroyedByLayer)
{
    toolkit::PackageBuilder b;
    const int obj = b.AddObject("obj");
    // Prints one line per destroyed instance, so the output tells how many of them
    // layer_destroy_instances reached.
    b.AddCode("obj_destroy", Say("destroyed"));
    b.AddEvent(obj, EventType::Destroy, 0, "obj_destroy");
    // The words printed between the groups keep the many equal results apart: a 1 missing from one
    // group cannot be made up for by a 1 from a later one.
    const std::string code =
        Say("placed") + Print(Call("layer_has_instance", {Int(25), Int(100001)})) +
        Print(Call("layer_has_instance", {Int(20), Int(100001)})) + Print(Call("layer_has_instance", {Int(25), Int(obj)})) +
        Print(Call("layer_has_instance", {Int(99), Int(100001)})) +
        Print(Call("layer_has_instance", {Int(25), Int(123456)})) + Say("moved") +
        Do(Call("layer_add_instance", {Int(20), Int(100002)})) + Print(Call("layer_has_instance", {Int(20), Int(100002)})) +
        Print(Call("layer_has_instance", {Int(25), Int(obj)})) + Say("depth") + Do(Call("layer_depth", {Int(25), Int(30)})) +
        Print(Call("layer_get_id_at_depth", {Int(30)})) + Say("created") +
        Print(Call("instance_create_layer", {Int(0), Int(0), Int(20), Int(obj)})) +
        Print(Call("layer_has_instance", {Int(20), Int(100003)})) + Say("cleared") +
        Do(Call("layer_destroy_instances", {Int(20)})) + Print(Call("layer_has_instance", {Int(20), Int(obj)})) +
        Print(Call("layer_exists", {Int(20)})) + Say("scripts") + Do(Call("layer_script_begin", {Int(25), Int(3)})) +
        Print(Call("layer_get_script_begin", {Int(25)})) + Print(Call("layer_get_script_end", {Int(25)})) + Say("done") +
        Do(Call("layer_add_instance", {Int(99), Int(100001)}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    // Layer 25 lists 100001 only. Room instance 100002 is in neither record, so it starts on a
    // layer made by the room and is on layer 20 only after the script adds it there.
    room.layerRecords = {
        Words({0, 25, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 20, 3, 50, 0, 0, 0, 0, 1, 0, 0, 0}),
    };
    const int r = b.AddRoom(room);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, obj, 0, 0, "", "", 100002);
    Install install;
    const RunResult out = PlayHeadless(install, b);
    // layer_has_instance answers 1 or -1, not 0, and takes an instance id or an object index. For
    // an unknown layer or instance it prints its message, returns -1 and lets the script go on.
    // The created instance gets 100003, the id after the highest room instance. Layer 20 then
    // holds 100002 and 100003, hence two "destroyed" lines, while the emptied layer still exists.
    // The failing layer_add_instance stands behind "done", with no game_end after it.
    ExpectInOrder(out.out, {"placed", "1", "-1", "1", "layer_has_instance() - could not find specified layer in current room",
                            "-1", "layer_has_instance() - could not find specified instance", "-1", "moved", "1", "1",
                            "depth", "[ 25 ]", "created", "100003", "1", "cleared", "destroyed", "destroyed", "-1", "1",
                            "scripts", "3", "-1", "done",
                            "layer_add_instance() - could not find specified layer in current room"});
}

// Destroy events that take the layer away while its instances are being
// destroyed end the walk; nothing is touched after it is gone.
TEST_F(LayerGame, DestroyEventsThatDestroyTheirOwnLayerEndTheWalkCleanly)
{
    toolkit::PackageBuilder b;
    const int obj = b.AddObject("obj_wrecker");
    // The event removes layer 20 while layer_destroy_instances is still walking it, so one
    // destruction runs inside another. A walk that kept a pointer to the next element across the
    // event would read an element already freed with its layer.
    b.AddCode("w_destroy", Say("wrecker destroyed") + Do(Call("layer_destroy", {Int(20)})));
    b.AddEvent(obj, EventType::Destroy, 0, "w_destroy");
    // It takes two wreckers for the walk to have something left when the first event removes the
    // layer; the tile adds an element that is not an instance.
    const std::string code =
        Do(Call("instance_create_layer", {Int(0), Int(0), Int(20), Int(obj)})) +
        Do(Call("instance_create_layer", {Int(0), Int(0), Int(20), Int(obj)})) +
        Do(Call("layer_tile_create", {Int(20), Int(0), Int(0), Int(1), Int(0), Int(0), Int(16), Int(16)})) +
        Do(Call("layer_destroy_instances", {Int(20)})) + Print(Call("layer_exists", {Int(20)})) + Say("survived") +
        Do(Call("game_end", {}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    room.layerRecords = {Words({0, 20, 3, 50, 0, 0, 0, 0, 1, 0, 0, 0})};
    b.AddRoom(room);
    Install install;
    const RunResult out = PlayHeadless(install, b);
    ExpectInOrder(out.out, {"wrecker destroyed", "wrecker destroyed", "0\nsurvived"});
    // A status of 0 also catches a crash that comes after the last expected line, for instance
    // while the game shuts down.
    EXPECT_EQ(out.status, 0) << out.out;
}

// Each call in order, its result printed after "<<index>>"; setters are
// checked through the getter rows that follow them.
TEST_F(LayerGame, BackgroundAndSpriteElementsAreCreatedChangedReadAndDestroyed)
{
    // Arguments carry a tag: d: for a number, s: for a string. The new background is element 1,
    // the new sprite element 2. Their first blends, -1 and 4294967295, are the same 32 bits read
    // as signed and as unsigned. Id 99 names no element, and the answer then depends on the
    // getter: 1 for visible and xscale, -1 for index, 0 for alpha. An element of the wrong kind
    // gives a fixed answer too: the sprite xscale of background 1 is 1. A visible of 0.5 becomes 0
    // here, unlike a tile's 0.3.
    toolkit::PackageBuilder b;
    // Element 0 is the background of layer 30 (sprite 3); new ones follow.
    const std::vector<CallCase> calls = {
        {"layer_background_create", {"d:20", "d:5"}, "1"},
        {"layer_background_get_blend", {"d:1"}, "-1"},
        {"layer_background_blend", {"d:1", "d:16777215"}, "-1"},
        {"layer_background_get_blend", {"d:1"}, "16777215"},
        {"layer_background_get_speed", {"d:1"}, "1"},
        {"layer_background_visible", {"d:1", "d:0.5"}, "-1"},
        {"layer_background_get_visible", {"d:1"}, "0"},
        {"layer_background_change", {"d:1", "d:7"}, "-1"},
        {"layer_background_get_sprite", {"d:1"}, "7"},
        {"layer_background_index", {"d:1", "d:9.5"}, "-1"},
        {"layer_background_get_index", {"d:1"}, "9.50"},
        {"layer_background_get_sprite", {"d:0"}, "3"},
        {"layer_background_get_visible", {"d:99"}, "1"},
        {"layer_background_get_index", {"d:99"}, "-1"},
        {"layer_background_get_xscale", {"d:99"}, "1"},
        {"layer_background_get_alpha", {"d:99"}, "0"},
        {"layer_background_exists", {"d:20", "d:1"}, "1"},
        {"layer_background_exists", {"d:20", "d:0"}, "0"},
        {"layer_background_get_id", {"d:20"}, "-1"},
        {"layer_sprite_create", {"d:20", "d:1.5", "d:2", "d:4"}, "2"},
        {"layer_sprite_get_blend", {"d:2"}, "4294967295"},
        {"layer_sprite_blend", {"d:2", "d:255"}, "-1"},
        {"layer_sprite_get_blend", {"d:2"}, "255"},
        {"layer_sprite_index", {"d:2", "d:7.5"}, "0"},
        {"layer_sprite_get_index", {"d:2"}, "7.50"},
        {"layer_sprite_get_x", {"d:2"}, "1.50"},
        {"layer_sprite_get_sprite", {"d:2"}, "4"},
        {"layer_sprite_get_index", {"d:99"}, "-1"},
        {"layer_sprite_get_xscale", {"d:1"}, "1"},
        {"layer_sprite_exists", {"d:20", "d:2"}, "1"},
        {"layer_sprite_exists", {"d:20", "d:1"}, "0"},
        {"layer_sprite_get_id", {"d:20", "s:missing"}, "-1"},
        // Destroying removes an element of any kind.
        {"layer_sprite_destroy", {"d:0"}, "-1"},
        {"layer_background_get_sprite", {"d:0"}, "-1"},
        {"layer_background_destroy", {"d:2"}, "-1"},
        {"layer_sprite_exists", {"d:20", "d:2"}, "0"},
    };
    // The rows share one running room, so a row reads what the rows before it left behind. A
    // create added in the middle shifts the element ids of the later rows.
    std::string code;
    for (size_t i = 0; i < calls.size(); ++i) code += CallAndSay(calls[i], static_cast<int>(i));
    // The failing call comes after the table and its own marker, so its message cannot be mistaken
    // for the result of a row.
    code += Say("errors") + Do(Call("layer_background_create", {Int(99), Int(1)}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    room.layerRecords = {
        Words({0, 30, 1, 200, 0, 0, 0, 0, 1, 1, 0, 3, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0}),
        Words({0, 20, 3, 50, 0, 0, 0, 0, 1, 0, 0, 0}),
    };
    b.AddRoom(room);
    Install install;
    const RunResult out = PlayHeadless(install, b);
    std::vector<std::string> lines;
    // Row 3 becomes "<<3>>\n16777215\n". The marker ties the value to its own call, and the
    // closing line break stops an expected 1 from being satisfied by the first digit of 16777215.
    for (size_t i = 0; i < calls.size(); ++i) lines.push_back("<<" + std::to_string(i) + ">>\n" + calls[i].expected + "\n");
    lines.push_back("errors");
    lines.push_back("layer_background_create() - could not find specified layer in current room");
    ExpectInOrder(out.out, lines);
}

// if (self.n == k) { body }
std::string When(int k, const std::string& body)
{
    // The label is made from k alone, so one piece of code may use a given k only once; a second
    // block for the same k would define the same label again.
    const std::string label = "skip" + std::to_string(k);
    // bf jumps when the comparison is false, so an unequal n skips the body and goes on with
    // whatever follows the label. Blocks can therefore be joined one after another.
    return "push.v self.$n$\npush.i.e " + std::to_string(k) + "\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
}

TEST_F(LayerGame, DeactivatingALayerStopsItsInstancesUntilItIsActivatedAgainWhileTheLayerScrolls)
{
    toolkit::PackageBuilder b;
    // More steps a second shorten the test; what it checks is counted in steps, not in time.
    b.header.gameSpeed = 120;
    const int worker = b.AddObject("obj_worker");
    b.AddCode("w_step", Say("worker step"));
    b.AddEvent(worker, EventType::Step, kStepNormal, "w_step");
    const int ctrl = b.AddObject("obj_ctrl");
    // n starts at 0 and the step code adds 1 before it compares, so during a step n is the number
    // of that step, counted from 1.
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    // The layer is deactivated twice in step 1 to show that a second call on instances already off
    // does no harm. Step 2 has no block, so one whole step passes between "off" and "on". The
    // activation in step 3 comes after the workers' turn, which is why they are first seen again
    // in step 4.
    b.AddCode("c_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(1, Say("off") + Do(Call("instance_deactivate_layer", {Int(25)})) +
                                        Do(Call("instance_deactivate_layer", {Int(25)}))) +
                            When(3, Say("on") + Do(Call("instance_activate_layer", {Int(25)}))) +
                            When(4, Print(Call("layer_get_x", {Int(25)})) + Do(Call("game_end", {}))));
    b.AddEvent(ctrl, EventType::Create, 0, "c_create");
    b.AddEvent(ctrl, EventType::Step, kStepNormal, "c_step");
    toolkit::PackageBuilder::RoomDef room{"rm", ""};
    room.flags = 0x20000;
    // Layer 25 scrolls by 2 a step (hspeed word 6 holds 2.0f).
    room.layerRecords = {Words({0, 25, 2, 100, 0, 0, 0x40000000u, 0, 1, 2, 100001, 100002})};
    const int r = b.AddRoom(room);
    b.AddRoomInstance(r, worker, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, worker, 0, 0, "", "", 100002);
    // The controller is not listed by layer 25; otherwise it would be stopped together with the
    // workers and could never switch the layer on again.
    b.AddRoomInstance(r, ctrl, 0, 0, "", "", 100003);
    Install install;
    RunOptions o;
    o.timeoutMs = 15000;
    // The 8 at the end is 4 steps times 2: by the controller's event in step 4 the layer has
    // already moved for that step too, and it kept moving during the steps in which its instances
    // were off.
    const RunResult out = PlayHeadless(install, b, o);
    // Both workers step before the controller (object order) in step 1, none
    // in steps 2 and 3, both again in step 4.
    ExpectInOrder(out.out, {"worker step\nworker step\noff\n", "on\nworker step\nworker step\n8\n"});
    // Matching in order cannot show that something is absent, so the text between "off" and "on"
    // is cut out and searched for worker steps.
    const size_t off = out.out.find("off\n"), on = out.out.find("on\n", off);
    ASSERT_NE(on, std::string::npos) << out.out;
    EXPECT_EQ(out.out.substr(off, on - off).find("worker step"), std::string::npos) << out.out;
}

// Three workers on layer 25; in one step the controller deactivates the
// middle one and then acts on the whole layer. The layer built-ins take the
// middle one's change into account before the lists catch up with it: the
// layer is deactivated whole, or activated whole again, where they stopped
// at the middle one and left the third as it was.
TEST_F(LayerGame, ALayerIsDeactivatedOrActivatedWholeAfterOneOfItsInstancesChangedInTheSameStep)
{
    // workersAfter is the number of workers that step in the step after the change: none once the
    // whole layer is off, all three once it is on again, the middle one included.
    const struct {
        const char* function;
        int workersAfter;
    } cases[] = {{"instance_deactivate_layer", 0}, {"instance_activate_layer", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        toolkit::PackageBuilder b;
        const int worker = b.AddObject("obj_worker");
        b.AddCode("w_step", Say("worker step"));
        b.AddEvent(worker, EventType::Step, kStepNormal, "w_step");
        const int ctrl = b.AddObject("obj_ctrl");
        b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
        // Instance 100002 is switched off first and the layer call follows in the same event, so
        // the layer call meets a change that is still waiting to be applied. Step 2 ends the game
        // after the workers had their turn, which leaves exactly one round of steps to count.
        b.AddCode("c_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                                When(1, Do(Call("instance_deactivate_object", {Int(100002)})) +
                                            Do(Call(c.function, {Int(25)})) + Say("changed")) +
                                When(2, Do(Call("game_end", {}))));
        b.AddEvent(ctrl, EventType::Create, 0, "c_create");
        b.AddEvent(ctrl, EventType::Step, kStepNormal, "c_step");
        toolkit::PackageBuilder::RoomDef room{"rm", ""};
        room.flags = 0x20000;
        // The controller has layer 30 to itself, so neither call on layer 25 reaches it and it can
        // end the game in step 2.
        room.layerRecords = {Words({0, 25, 2, 100, 0, 0, 0, 0, 1, 3, 100001, 100002, 100003}),
                             Words({0, 30, 2, 200, 0, 0, 0, 0, 1, 1, 100004})};
        const int r = b.AddRoom(room);
        for (int k = 0; k < 3; ++k) b.AddRoomInstance(r, worker, 0, 0, "", "", 100001 + k);
        b.AddRoomInstance(r, ctrl, 0, 0, "", "", 100004);
        Install install;
        const RunResult out = PlayHeadless(install, b);
        const size_t changed = out.out.find("changed\n");
        ASSERT_NE(changed, std::string::npos) << out.out;
        // Counting starts at "changed", which leaves out the three worker steps of step 1; those
        // come earlier because the worker object was added before the controller.
        size_t steps = 0;
        for (size_t at = out.out.find("worker step", changed); at != std::string::npos;
             at = out.out.find("worker step", at + 1))
            ++steps;
        EXPECT_EQ(steps, size_t(c.workersAfter)) << out.out;
    }
}

// Layer 20 holds instances a and b and, behind them, a sprite element that
// animates by 600 images a second. The GUI event deactivates b and notes the
// element's image; the next step's layer update still animates the element,
// where it stopped at b, which keeps its place until the lists catch up.
TEST_F(LayerGame, AnInstanceDeactivatedInTheDrawLeavesTheLayerAnimatingInTheNextStep)
{
    toolkit::PackageBuilder b;
    const int worker = b.AddObject("obj_worker");
    const int ctrl = b.AddObject("obj_ctrl");
    b.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    // The image is noted in the first frame's GUI event, after step 1, and compared in step 2.
    // Between the two lies the layer update of step 2, with the deactivation of 100002 still
    // pending when the draw ends.
    b.AddCode("c_gui", Do(Call("instance_deactivate_object", {Int(100002)})) +
                           Set("before", Call("layer_sprite_get_index", {Var("spr")})));
    b.AddCode("c_step", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" +
                            When(2, Say("images") + Print(Var("before")) +
                                        Print(Call("layer_sprite_get_index", {Var("spr")})) +
                                        Do(Call("game_end", {}))));
    b.AddEvent(ctrl, EventType::Create, 0, "c_create");
    b.AddEvent(ctrl, EventType::Draw, kDrawGui, "c_gui");
    b.AddEvent(ctrl, EventType::Step, kStepNormal, "c_step");
    // The room's code stores the element id in spr, which the controller's events then use to find
    // the element. The speed of 600 makes the image move clearly within a single step.
    b.AddCode("rm_code", Set("spr", Call("layer_sprite_create", {Int(20), Int(0), Int(0), Int(-1)})) +
                             Do(Call("layer_sprite_speed", {Var("spr"), Int(600)})));
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    room.layerRecords = {Words({0, 20, 2, 100, 0, 0, 0, 0, 1, 2, 100001, 100002}),
                         Words({0, 30, 2, 200, 0, 0, 0, 0, 1, 1, 100003})};
    const int r = b.AddRoom(room);
    b.AddRoomInstance(r, worker, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, worker, 0, 0, "", "", 100002);
    b.AddRoomInstance(r, ctrl, 0, 0, "", "", 100003);
    Install install;
    const RunResult out = PlayHeadless(install, b);
    const size_t at = out.out.find("images\n");
    ASSERT_NE(at, std::string::npos) << out.out;
    double before = 0, after = 0;
    // Both numbers must be read, or the comparison would run on the zeros set above. Only growth
    // is asked for, not an exact amount.
    ASSERT_EQ(sscanf(out.out.c_str() + at, "images\n%lf\n%lf", &before, &after), 2) << out.out;
    EXPECT_GT(after, before) << out.out;
}

// Destroy events that make another instance on the layer whose instances are
// being destroyed, by layer_destroy_instances or with the layer by
// layer_destroy: the walk leaves the new instances be, or it would never end.
// They go on living, and drawing.
struct LayerWalkCase {
    const char* function;
    // What layer_exists prints after the call: 1 when only the instances were destroyed, 0 when
    // the layer went with them.
    int layerLeft;
};

class LayerDestroyWalk : public runtest::DisplayTest, public ::testing::WithParamInterface<LayerWalkCase> {};

TEST_P(LayerDestroyWalk, LeavesTheInstancesItsDestroyEventsMakeOnTheLayer)
{
    toolkit::PackageBuilder b;
    const int obj = b.AddObject("obj_split");
    // Each destroyed instance makes exactly one new one on the same layer, so a walk that also
    // took the new ones would find another without end.
    b.AddCode("s_destroy", Say("split destroyed") + Do(Call("instance_create_layer", {Int(0), Int(0), Int(20), Int(obj)})));
    // Both draw in the first frame, the second ends the game.
    b.AddCode("s_draw", Say("split drawn") + "push.v global.$d$\npush.i.e 1\nadd.i.v\npop.v.v global.$d$\n" +
                            "push.v global.$d$\npush.i.e 2\nset.i.v eq\nbf more\n" + Do(Call("game_end", {})) + "more:\n");
    b.AddEvent(obj, EventType::Destroy, 0, "s_destroy");
    b.AddEvent(obj, EventType::Draw, 0, "s_draw");
    // global.d is set to 0 before anything is drawn, since the draw event adds to it without a
    // check. Two instances are destroyed and two are made, so instance_number gives 2 in both
    // cases, also when layer 20 itself is gone.
    const std::string code = "push.i.e 0\npop.v.i global.$d$\n" + Do(Call("instance_create_layer", {Int(0), Int(0), Int(20), Int(obj)})) +
                             Do(Call("instance_create_layer", {Int(0), Int(0), Int(20), Int(obj)})) +
                             Do(Call(GetParam().function, {Int(20)})) + Say("left") +
                             Print(Call("layer_exists", {Int(20)})) + Print(Call("instance_number", {Int(obj)}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    room.layerRecords = {Words({0, 20, 3, 50, 0, 0, 0, 0, 1, 0, 0, 0})};
    b.AddRoom(room);
    Install install;
    RunOptions o;
    o.timeoutMs = 15000;
    const RunResult out = PlayHeadless(install, b, o);
    // A walk that never ends shows up here as a time-out, so this is checked before the output.
    ASSERT_FALSE(out.timedOut) << GetParam().function;
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"left\n" + std::to_string(GetParam().layerLeft) + "\n2\n", "split drawn"});
    // Two destroy lines mean that the replacements were not destroyed as well, and two draw lines
    // that both of them are still drawn.
    EXPECT_EQ(CountOf(out.out, "split destroyed"), 2) << out.out;
    EXPECT_EQ(CountOf(out.out, "split drawn"), 2) << out.out;
}

INSTANTIATE_TEST_SUITE_P(Layers, LayerDestroyWalk,
                         ::testing::Values(LayerWalkCase{"layer_destroy_instances", 1}, LayerWalkCase{"layer_destroy", 0}));
} // namespace
