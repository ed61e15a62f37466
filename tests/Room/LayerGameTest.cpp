// A game on the real runner whose room is made of layer records: layers
// created after the loaded ids with generated names, lookups by name and id,
// the layer fields and their errors, element queries, the target room and
// the forced depth; tile elements changed by scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;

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

TEST(LayerGame, LayerBuiltinsSeeTheRoomRecordsAndCreateAfterTheLoadedIds)
{
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    toolkit::PackageBuilder b;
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
    ExpectInOrder(r.out, {"26", "_layer_1a", "26", "100", "layer_get_depth() - layer not found in current room", "-1",
                          "25", "5", "100001", "3.5", "name above", "-1", "0", "1", "16000",
                          "27", "1", "0", "done"});
}

TEST(LayerGame, TileElementsAreCreatedChangedAndDestroyedByScripts)
{
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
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
    room.layerRecords = {
        Words({0, 25, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 20, 4, 50, 0, 0, 0, 0, 1, 3, 1, 1, 7}),
    };
    b.AddRoom(room);
    Install install;
    const RunResult r = PlayHeadless(install, b);
    ExpectInOrder(r.out, {"2", "255", "1.5", "0", "1", "[ 8,16,32,64 ]", "1", "0", "-1", "-1", "[ 2,1 ]", "0", "done"});
}

} // namespace
