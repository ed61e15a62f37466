// A game on the real runner that adds, copies, assigns and edits rooms,
// walks the room order and finds assets by name through the built-ins, and
// tags a shader it found by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CallAndSay;
using Call = runtest::CallCase;

class ResourceRoomGame : public runtest::DisplayTest {};

// The calls become code that runs as a global init script and prints a numbered marker and the
// answer for each. The test then looks for these blocks in order in the output. Later calls depend
// on the rooms that earlier ones made, so the order of the tables matters.
TEST_F(ResourceRoomGame, RoomsAreAddedCopiedAssignedAndFoundByName)
{
    toolkit::PackageBuilder b;
    b.header.majorVersion = 2;
    const int obj = b.AddObject("obj_thing");
    b.AddCode("main_body", "exit.i\n");
    b.AddScript("qvl_Script_scr_main", "main_body");
    b.AddTimeline("tl_one", {});
    b.AddTimeline("tl_shared", {});
    // Fonts come before timelines in the lookup order.
    const auto font = [&](const char* name) {
        toolkit::PackageBuilder::FontDef f;
        f.name = name;
        f.glyphs = {{65, 0, 0, 4, 4, 5, 0, {}}};
        b.AddFont(f);
    };
    font("fnt_first");
    // The empty slot still takes index 1, which is why fnt_title is expected at 2 and the font
    // tl_shared at 3.
    b.AddEmptyFontSlot();
    font("fnt_title");
    font("tl_shared");
    toolkit::PackageBuilder::RoomDef first("rm_first", "", false, 320, 200, 30);
    first.views = {toolkit::PackageBuilder::RoomViewDef()};
    // A width of 300 marks this room's view, so the viewport answers show that a copy or an
    // assignment really took it over. The 480 beside it is a value this test doesn't set.
    first.views[0].portWidth = 300;
    b.AddRoom(first);
    b.AddRoom({"rm_second"});
    b.AddRoom({"obj_thing"});  // an object of the same name hides it
    toolkit::PackageBuilder::SpriteDef sprite;
    sprite.name = "rm_first";  // a sprite hides the room of its name
    // Sprite and room both have index 0, so the index can't tell which one was found; the expected
    // type 1 does, since rooms answer 3.
    b.AddSprite(sprite);
    b.AddRoomInstance(0, obj, 1, 2);
    // The order differs from the indices on purpose: room 1 comes first, then 0, then 2. So the
    // room before 0 is 1, the one after it is 2, and room 1 has none before it.
    b.header.roomOrder = {1, 0, 2};
    // Shaders come after rooms in the lookup order, before sequences.
    const auto shader = [&](const char* name) {
        toolkit::PackageBuilder::ShaderDef d;
        d.name = name;
        // Both variants get the same source, so the result doesn't depend on which one the runner
        // compiles.
        d.vertex = d.esVertex = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
        d.fragment = d.esFragment = "void main() { gl_FragColor = vec4(1.0); }\n";
        b.AddShader(d);
    };
    shader("sh_plain");
    shader("sh_glow");
    // Shares its name with room 1. The lookup has to answer type 3, the room, and not 10, the
    // shader.
    shader("rm_second");
    const std::string o = "d:" + std::to_string(obj);
    // In the arguments "d:" marks a number and "s:" a string. The package has rooms 0 to 2, so the
    // two added rooms get 3 and 4 and the duplicate gets 5.
    const std::vector<Call> calls = {
        {"room_exists", {"d:2"}, "1"},
        {"room_exists", {"d:3"}, "0"},
        {"room_get_name", {"d:1"}, "rm_second"},
        {"room_get_name", {"d:-1"}, "<undefined>"},
        {"room_previous", {"d:0"}, "1"},
        {"room_previous", {"d:1"}, "-1"},
        {"room_next", {"d:0"}, "2"},
        {"room_next", {"d:2"}, "-1"},
        {"room_next", {"d:7"}, "-1"},
        {"room_add", {}, "3"},
        {"room_add", {}, "4"},
        {"room_get_name", {"d:4"}, "__newroom4"},
        {"room_duplicate", {"d:0"}, "5"},
        {"room_duplicate", {"d:9"}, "-1"},
        {"room_get_name", {"d:5"}, "__newroom5"},
        {"room_get_viewport", {"d:5", "d:0"}, "[ 1,0,0,300,480 ]"},
        {"room_get_viewport", {"d:5", "d:8"}, "[ 0,0,0,0,0 ]"},
        {"room_get_camera", {"d:5", "d:8"}, "-1"},
        {"room_instance_add", {"d:9", "d:1", "d:2", o}, "-1"},
        {"asset_get_index", {"s:rm_second"}, "1"},
        {"asset_get_type", {"s:rm_second"}, "3"},
        {"asset_get_index", {"s:obj_thing"}, std::to_string(obj)},
        {"asset_get_type", {"s:obj_thing"}, "0"},
        {"asset_get_index", {"s:scr_main"}, "100000"},
        {"asset_get_index", {"s:qvl_Script_scr_main"}, "100000"},
        {"asset_get_type", {"s:scr_main"}, "6"},
        {"asset_get_type", {"s:tl_one"}, "8"},
        {"asset_get_index", {"s:fnt_title"}, "2"},
        {"asset_get_type", {"s:fnt_title"}, "7"},
        {"asset_get_index", {"s:fnt_first"}, "0"},
        {"asset_get_index", {"s:tl_shared"}, "3"},
        {"asset_get_type", {"s:tl_shared"}, "7"},
        {"asset_get_type", {"s:rm_first"}, "1"},
        {"asset_get_index", {"s:rm_first"}, "0"},
        {"asset_get_index", {"s:c_red"}, "255"},
        {"asset_get_index", {"s:no_such_thing"}, "-1"},
        {"asset_get_type", {"s:no_such_thing"}, "-1"},
        {"asset_get_index", {"s:__newroom4"}, "4"},
        {"asset_get_index", {"s:sh_glow"}, "1"},
        {"asset_get_type", {"s:sh_glow"}, "10"},
        {"asset_get_type", {"s:sh_plain"}, "10"},
        {"asset_add_tags", {"s:sh_glow", "s:fx"}, "1"},
        {"tag_get_assets", {"s:fx"}, "[ \"sh_glow\" ]"},
        {"tag_get_asset_ids", {"s:fx", "d:10"}, "[ 1 ]"},
        {"asset_get_tags", {"d:1", "d:10"}, "[ \"fx\" ]"},
    };
    std::string code;
    for (size_t i = 0; i < calls.size(); ++i) code += CallAndSay(calls[i], static_cast<int>(i));
    code += runtest::PushArgs({"d:3", "d:640"}) + "call.i room_set_width 2\npopz.v\n";
    code += runtest::PushArgs({"d:3", "s:Hello"}) + "call.i room_set_caption 2\npopz.v\n";
    // Room 99 doesn't exist. The edit must pass without ending the script, or the answers expected
    // after it would be missing.
    code += runtest::PushArgs({"d:99", "d:640"}) + "call.i room_set_width 2\npopz.v\n";
    // Sets view 1 of room 3 to visible, at 1,2 with size 30 by 40, which is read back below as [
    // 1,1,2,30,40 ].
    code += runtest::PushArgs({"d:3", "d:1", "d:1", "d:1", "d:2", "d:30", "d:40"}) + "call.i room_set_viewport 7\npopz.v\n";
    // Room 2 takes over the content of room 0 but keeps its own name: it still answers
    // "obj_thing", with the 300-wide view.
    code += runtest::PushArgs({"d:2", "d:0"}) + "call.i room_assign 2\npopz.v\n";
    const std::vector<Call> after = {
        {"room_get_viewport", {"d:3", "d:1"}, "[ 1,1,2,30,40 ]"},
        {"room_get_name", {"d:2"}, "obj_thing"},
        {"room_get_viewport", {"d:2", "d:0"}, "[ 1,0,0,300,480 ]"},
    };
    // The numbering goes on from the first table, so a marker stays unique in the output.
    for (size_t i = 0; i < after.size(); ++i) code += CallAndSay(after[i], static_cast<int>(calls.size() + i));
    // The source room 77 doesn't exist, and here that is an error which ends the script, so the
    // line after it must not be printed.
    code += runtest::PushArgs({"d:0", "d:77"}) + "call.i room_assign 2\npopz.v\n";
    code += runtest::Say("not reached");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);

    std::vector<std::string> lines;
    // The newline after the expected text closes the match: without it an expected "1" would also
    // accept "100000".
    for (size_t i = 0; i < calls.size(); ++i) lines.push_back("<<" + std::to_string(i) + ">>\n" + calls[i].expected + "\n");
    for (size_t i = 0; i < after.size(); ++i) {
        lines.push_back("<<" + std::to_string(calls.size() + i) + ">>\n" + after[i].expected + "\n");
    }
    lines.push_back("Error assigning a room.");
    runtest::ExpectInOrder(r.out, lines);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

} // namespace
