// Skeletal sprites in a toolkit-built game on the real runner: a skeleton
// from the package and one from files, driven by the skeleton built-ins; an
// instance's skeleton drawn by the default draw with its events, slot blend
// modes and collisions by its bounding polygon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/SkeletalPayload.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Real;
using runtest::Say;
using runtest::Set;
using runtest::Str;
using runtest::Var;
using toolkit::PackageBuilder;

const char* kAtlas = "hero.png\nsize: 4,4\nbody\n  xy: 0, 0\n  size: 4, 4\n";
// The expected output is read straight off this skeleton: "neck" sits at y 10 under "root", "walk"
// comes first and has its last key at 1 second, and "hit" is the one bounding box. "blue" defines
// no attachments, yet "body" must still show after switching to it.
const char* kJson = R"({"bones": [{"name": "root"}, {"name": "neck", "parent": "root", "y": 10}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body", "color": "ff0000ff"},
            {"name": "hit", "bone": "root", "attachment": "box"}],
  "skins": {"default": {"body": {"body": {"width": 4, "height": 4}},
                        "hit": {"box": {"type": "boundingbox", "vertexCount": 3, "vertices": [0,0, 8,0, 0,8]}}},
            "blue": {}},
  "animations": {"walk": {"bones": {"neck": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}}},
                 "run": {"bones": {"neck": {"rotate": [{"time": 0.5, "angle": 0}]}}}}})";

// 64 bytes are 4 x 4 pixels of four channels, all 255, so the page is opaque white and what is
// drawn from it takes the slot's colour unchanged.
std::vector<uint8_t> Page() { return toolkit::EncodePng(4, 4, std::vector<uint8_t>(64, 255)); }

// The value is code that pushes something, not the text to print. The "string" call turns the
// result into text at run time, so a number can be added to "tag=" and printed as one line.
std::string Show(const std::string& tag, const std::string& value)
{
    return Print(Str(tag + "=") + Call("string", {value}) + "add.v.v\n");
}

std::string SetSelf(const std::string& var, const std::string& value) { return value + "pop.v.v self.$" + var + "$\n"; }

// The added newline closes the value, so "found=2" is not met by "found=20". The start is open and
// the order is not checked, so a tag that ends in another tag can also satisfy the shorter one. A
// failure prints the whole output.
void ExpectShown(const std::string& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
}

class SkeletonGame : public runtest::DisplayTest {};

// The whole script runs in a single Create event and each step builds on the state the earlier
// ones left: sprite, animation, skin, slot attachments, bone values and the reused map and list.
// Moving a line can change the values expected after it.
TEST_F(SkeletonGame, BuiltinsDriveTheSkeletonOfThePackageAndOfFiles)
{
    // The same JSON and atlas go into the install as files and into the package as a payload, so
    // both ways of loading are measured against one skeleton.
    runtest::Install install;
    install.WriteAssetText("hero.json", kJson);
    install.WriteAssetText("hero.atlas", kAtlas);
    install.WriteAsset("hero.png", Page());

    PackageBuilder b;
    b.DeclareBuiltin("sprite_index");
    PackageBuilder::SpriteDef s;
    s.name = "spr_bones";
    s.extended = true;
    s.kind = 2;
    s.recordVersion = 3;
    s.kindWords = toolkit::SkeletonPayloadWords(kJson, kAtlas, {{4, 4, Page()}}, 2);
    // Scripts name sprites by the order they are added: this one is 0 and the bitmap below is 1.
    // The sprite loaded from files gets its index at run time and is kept in "f".
    b.AddSprite(s);
    // A bitmap sprite for custom attachments.
    PackageBuilder::TexturePageDef e;
    // Source, target and untrimmed sizes are equal, so the frame is the full 4 x 4 page with no
    // trimming or scaling.
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 4;
    e.page = static_cast<int16_t>(b.AddTexture(Page()));
    PackageBuilder::SpriteDef square;
    square.name = "spr_square";
    square.width = square.height = 4;
    square.frames = {b.AddTexturePage(e)};
    b.AddSprite(square);
    for (const char* n : {"x", "y"}) b.DeclareBuiltin(n);

    std::string c;
    c += Show("plain", Call("skeleton_animation_set", {Str("walk")}));  // no skeletal sprite yet
    // Assigning the skeletal sprite is what gives the instance a skeleton. Before any animation is
    // chosen it reports "walk", the first in the JSON.
    c += SetSelf("sprite_index", Int(0));
    c += Show("first", Call("skeleton_animation_get", {}));
    c += Show("set", Call("skeleton_animation_set", {Str("run")}));
    c += Show("now", Call("skeleton_animation_get", {}));
    // An unknown animation still returns 1, so the return value tells only that there is a
    // skeleton. The next line shows that "run" was kept.
    c += Show("unknown", Call("skeleton_animation_set", {Str("fly")}));
    c += Show("still", Call("skeleton_animation_get", {}));
    c += Show("duration", Call("skeleton_animation_get_duration", {Str("walk")}));
    c += Show("mix", Call("skeleton_animation_mix", {Str("run"), Str("walk"), Real("0.25")}));
    c += Show("skin", Call("skeleton_skin_get", {}));
    c += Do(Call("skeleton_skin_set", {Str("blue")}));
    c += Show("skin2", Call("skeleton_skin_get", {}));
    // A copy carries the skeleton's animation and skin.
    c += Set("cp", Call("instance_copy", {Int(0)}));
    // pushenv makes the copy "self" for the code between W0 and W1, so the two getters read the
    // copy's skeleton. popenv closes the loop and returns to the first instance, on which the rest
    // of the script works.
    c += Var("cp") + "conv.v.i\npushenv W1\nW0:\n" + Show("copy_anim", Call("skeleton_animation_get", {})) +
         Show("copy_skin", Call("skeleton_skin_get", {})) + "W1:\npopenv W0\n";
    c += Show("attach", Call("skeleton_attachment_get", {Str("body")}));
    // At (50, 50) the body covers 48..52 on both axes, the box's triangle
    // (50, 50), (58, 50), (50, 42).
    c += SetSelf("x", Int(50)) + SetSelf("y", Int(50));
    c += Set("hits", Call("ds_list_create", {}));
    // (51, 49) is 1 right and 1 up from the origin, inside both the body and the triangle, hence
    // 2. The list starts with "hit", the slot later in draw order.
    c += Show("found", Call("skeleton_find_slot", {Int(51), Int(49), Var("hits")}));
    c += Show("top", Call("ds_list_find_value", {Var("hits"), Int(0)}));
    // (49, 51) is left of and below the triangle's corner but still within 48..52, so only the
    // body is found. (70, 70) lies outside both.
    c += Show("found_body", Call("skeleton_find_slot", {Int(49), Int(51), Var("hits")}));
    c += Show("found_none", Call("skeleton_find_slot", {Int(70), Int(70), Var("hits")}));
    // Sprite 0 is itself skeletal, and an attachment needs a bitmap. The call returns -1 and logs
    // the error line expected at the end, while the same kind of call with sprite 1 succeeds.
    c += Show("create_skeletal", Call("skeleton_attachment_create", {Str("bad"), Int(0), Int(0), Int(0), Int(0), Int(1),
                                                                     Int(1), Int(0)}));
    c += Show("create", Call("skeleton_attachment_create_colour", {Str("patch"), Int(1), Int(0), Int(2), Int(2), Int(1),
                                                                   Int(1), Int(0), Int(0xFF), Real("0.5")}));
    c += Show("set_patch", Call("skeleton_attachment_set", {Str("body"), Str("patch")}));
    c += Show("patch", Call("skeleton_attachment_get", {Str("body")}));
    // A number in place of a name means a sprite index. The slot then reports the sprite's own
    // name, "spr_square", and no attachment has to be created first.
    c += Do(Call("skeleton_attachment_set", {Str("body"), Int(1)}));
    c += Show("by_sprite", Call("skeleton_attachment_get", {Str("body")}));
    // No sprite has index 99, so the slot is emptied and its attachment name reads back as an
    // empty string.
    c += Do(Call("skeleton_attachment_set", {Str("body"), Int(99)}));
    c += Show("cleared", Call("skeleton_attachment_get", {Str("body")}));
    // "walk" has no events here. The result is still an array, of length 1 holding -1, and a
    // warning is logged, so a caller can't take a length of 1 to mean one event.
    c += Set("ef", Call("skeleton_animation_get_event_frames", {Str("walk"), Str("step")}));
    c += Show("no_events", Call("array_length", {Var("ef")}) ) + Show("no_events0", Call("array_get", {Var("ef"), Int(0)}));
    // The colour comes back with red in the low byte and 255 in the top one: 4278190335 is
    // 0xFF0000FF, the slot's red.
    c += Show("colour", Call("skeleton_slot_colour_get", {Str("body")}));
    c += Do(Call("skeleton_slot_colour_set", {Str("body"), Int(0x00FF00), Real("0.5")}));
    // After setting green at alpha 0.5 this reads 4278255360, 0xFF00FF00. The top byte stays 255
    // and the half alpha shows only through the alpha getter. A missing slot gives 0xFFFFFFFF,
    // which is 4294967295.
    c += Show("colour2", Call("skeleton_slot_colour_get", {Str("body")}));
    c += Show("alpha", Call("skeleton_slot_alpha_get", {Str("body")}));
    c += Show("missing", Call("skeleton_slot_colour_get", {Str("nope")}));
    c += Show("bounds", Call("skeleton_get_num_bounds", {}));
    // Index 5 is past the single bounding box. The printed value is not compared, but the script
    // must get past the call for the later lines to appear.
    c += Show("badbounds", Call("skeleton_get_bounds", {Int(5)}));
    c += Set("m", Call("ds_map_create", {}));
    c += Show("bone", Call("skeleton_bone_data_get", {Str("neck"), Var("m")}));
    c += Show("bone_y", Call("ds_map_find_value", {Var("m"), Str("y")}));
    c += Show("bone_parent", Call("ds_map_find_value", {Var("m"), Str("parent")}));
    c += Show("nobone", Call("skeleton_bone_data_get", {Str("tail"), Var("m")}));
    // The map is emptied so that "y" is the only key handed to the setter. Reading the bone back
    // gives y 20 and x 0, the x it had from the JSON.
    c += Do(Call("ds_map_clear", {Var("m")})) + Do(Call("ds_map_add", {Var("m"), Str("y"), Int(20)}));
    c += Show("bone_set", Call("skeleton_bone_data_set", {Str("neck"), Var("m")}));
    c += Do(Call("skeleton_bone_data_get", {Str("neck"), Var("m")}));
    c += Show("bone_y2", Call("ds_map_find_value", {Var("m"), Str("y")}));
    c += Show("bone_x2", Call("ds_map_find_value", {Var("m"), Str("x")}));
    c += Do(Call("ds_map_clear", {Var("m")})) + Do(Call("ds_map_add", {Var("m"), Str("x"), Int(5)}));
    c += Show("state_set", Call("skeleton_bone_state_set", {Str("neck"), Var("m")}));
    // No map has the id 999. Both the state setter and the data getter must answer 0 here and let
    // the script go on.
    c += Show("state_nomap", Call("skeleton_bone_state_set", {Str("neck"), Int(999)}));
    c += Show("data_nomap", Call("skeleton_bone_data_get", {Str("neck"), Int(999)}));
    c += Do(Call("skeleton_bone_state_get", {Str("neck"), Var("m")}));
    c += Show("state_x", Call("ds_map_find_value", {Var("m"), Str("x")}));
    c += Show("state_wy", Call("ds_map_find_value", {Var("m"), Str("worldY")}));
    c += Set("l", Call("ds_list_create", {}));
    // This takes a sprite index, not the instance. Bones are listed in the JSON's order, so index
    // 1 is "neck".
    c += Do(Call("skeleton_bone_list", {Int(0), Var("l")}));
    c += Show("bones", Call("ds_list_size", {Var("l")}));
    c += Show("bone1", Call("ds_list_find_value", {Var("l"), Int(1)}));
    // Loading the .json also brings in hero.atlas and, through it, hero.png. The two animations
    // counted below therefore come from the files and not from the package.
    c += Set("f", Call("sprite_add", {Str("hero.json"), Int(0), Int(0), Int(0), Int(0), Int(0)}));
    // The list still holds the two bone names, so it is emptied before the animation names go in;
    // both counts are 2.
    c += Do(Call("ds_list_clear", {Var("l")}));
    c += Do(Call("skeleton_animation_list", {Var("f"), Var("l")}));
    c += Show("file_anims", Call("ds_list_size", {Var("l")}));
    c += Show("file_anim0", Call("ds_list_find_value", {Var("l"), Int(0)}));
    c += Say("finished");
    b.AddCode("c_create", c);

    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}};
    play.timeoutMs = 60000;
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    ExpectShown(r.out, {"plain=0", "first=walk", "set=1", "now=run", "unknown=1", "still=run", "duration=1", "mix=1",
                        "skin=default", "skin2=blue", "copy_anim=run", "copy_skin=blue", "attach=body", "colour=4278190335", "colour2=4278255360",
                        "alpha=0.50", "missing=4294967295", "bounds=1", "bone=1", "bone_y=10", "bone_parent=root",
                        "nobone=0", "bones=2", "bone1=neck", "file_anims=2", "file_anim0=walk", "found=2",
                        "top=hit", "found_body=1", "found_none=0", "create_skeletal=-1", "create=1", "set_patch=1",
                        "patch=patch", "by_sprite=spr_square", "cleared=", "no_events=1", "no_events0=-1",
                        "bone_set=1", "bone_y2=20", "bone_x2=0", "state_set=1", "state_nomap=0", "data_nomap=0", "state_x=5",
                        "ERROR: Sprite 'spr_bones' is not valid for use as an attachment (must be a bitmap)",
                        "WARNING: Could not find any events in animation \"walk\""});
}

// A white page tinted red by its slot; the second sprite clips its body to
// the left half of the bone's space.
const char* kDrawAtlas = "white.png\nsize: 4,4\nbody\n  xy: 0, 0\n  size: 4, 4\n";
// The clipping slot stands before "body" and names it as its end, so the clip covers just that
// slot. Its polygon spans x -10..0 of a body spanning -10..10, leaving the left half. The
// fragments end in a comma because another entry follows them, and both are empty when nothing is
// clipped.
std::string DrawJson(bool clipped)
{
    std::string clip = clipped ? R"({"name": "clip", "bone": "root", "attachment": "clip"},)" : "";
    std::string clipSkin = clipped ? R"("clip": {"clip": {"type": "clipping", "end": "body", "vertexCount": 4,
        "vertices": [-10, -10, 0, -10, 0, 10, -10, 10]}},)" : "";
    return R"({"bones": [{"name": "root"}], "slots": [)" + clip +
           R"({"name": "body", "bone": "root", "attachment": "body", "color": "ff0000ff"}],
      "skins": {"default": {)" + clipSkin + R"("body": {"body": {"width": 20, "height": 20}}}}})";
}

// Reads the target being drawn to, so it has to run in the same event as the drawing and after it.
std::string Pixel(const std::string& tag, int x, int y)
{
    return Show(tag, Call("draw_getpixel", {Int(x), Int(y)}));
}

// Clearing, drawing and reading back all happen in one Step event, so no default draw comes
// between them and the pixels.
TEST_F(SkeletonGame, DrawnAtTheWorldTransformWithSlotColoursAndClipping)
{
    runtest::Install install;
    PackageBuilder b;
    // The plain skeleton is added first and so is sprite 0; the clipped one is sprite 1.
    for (bool clipped : {false, true}) {
        PackageBuilder::SpriteDef s;
        s.name = clipped ? "spr_clipped" : "spr_plain";
        s.extended = true;
        s.kind = 2;
        s.recordVersion = 3;
        s.kindWords = toolkit::SkeletonPayloadWords(DrawJson(clipped), kDrawAtlas,
                                                    {{4, 4, toolkit::EncodePng(4, 4, std::vector<uint8_t>(64, 255))}}, 2);
        b.AddSprite(s);
    }
    std::string c;
    c += Do(Call("draw_clear", {Int(0)}));
    // White at alpha 1 leaves the slot's own red unchanged, so a covered pixel reads exactly 255,
    // red in the low byte.
    auto draw = [](int sprite, int x, int y) {
        return Do(Call("draw_skeleton", {Int(sprite), Str(""), Str(""), Int(0), Int(x), Int(y), Int(1), Int(1), Int(0),
                                         Int(0xFFFFFF), Int(1)}));
    };
    c += draw(0, 40, 40);
    c += draw(1, 100, 40);
    // The plain body is 20 wide around x 40 and covers 30..50: 35 and 45 are red, and 52 keeps the
    // 0 of the clear.
    c += Pixel("plain_left", 35, 40) + Pixel("plain_right", 45, 40) + Pixel("plain_outside", 52, 40);
    // Around x 100 the unclipped body would cover 90..110. The clip keeps 90..100, so 95 is red
    // and 105 stays 0.
    c += Pixel("clip_left", 95, 40) + Pixel("clip_right", 105, 40);
    c += Say("finished");
    b.AddCode("c_step", c);
    runtest::RoomPlay play;
    play.events = {{EventType::Step, 0, "c_step"}};
    play.timeoutMs = 60000;
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    ExpectShown(r.out, {"plain_left=255", "plain_right=255", "plain_outside=0", "clip_left=255", "clip_right=0"});
}

// A red 20 x 20 body on the root bone, a triangle bounding box whose
// hypotenuse runs from bottom right to top left (y down), and an event on
// "walk" a tenth of a second in; "spr_glow" is a green square that adds.
const char* kLiveJson = R"({"bones": [{"name": "root"}, {"name": "tail", "parent": "root"}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body", "color": "ff0000ff"},
            {"name": "hit", "bone": "root", "attachment": "hit"}],
  "skins": {"default": {"body": {"body": {"width": 20, "height": 20}},
                        "hit": {"hit": {"type": "boundingbox", "vertexCount": 3, "vertices": [-10,-10, 10,-10, -10,10]}}}},
  "events": {"step": {"int": 7, "string": "left"}},
  "animations": {"walk": {"bones": {"tail": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": 0}]}},
                          "events": [{"time": 0.1, "name": "step"}]}}})";
// At 8 x 8 the glow drawn at (100, 100) covers 96..104, so the "body" pixel at (94, 94) still
// shows the instance's plain red.
const char* kGlowJson = R"({"bones": [{"name": "root"}],
  "slots": [{"name": "glow", "bone": "root", "attachment": "body", "color": "00ff00ff", "blend": "additive"}],
  "skins": {"default": {"glow": {"body": {"width": 8, "height": 8}}}}})";

// Runs the code only while the instance's step counter n equals the given number; otherwise bf
// jumps to the label behind it. The label must be unique within one code entry.
std::string StepAt(int n, const std::string& code, const std::string& label)
{
    return "push.v self.$n$\npush.i " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + code + label + ":\n";
}

// The Step event counts n up, the animation events print what the skeleton reports, Draw End
// paints the glow over the default draw, and Draw GUI End reads everything back at one fixed step.
// No Draw event is defined, so the body on screen comes from the default draw.
TEST_F(SkeletonGame, TheDefaultDrawPosesTheInstanceWithEventsBlendModesAndPolygonCollisions)
{
    runtest::Install install;
    PackageBuilder b;
    for (const char* n : {"sprite_index", "x", "y", "image_number", "event_data", "application_surface"}) {
        b.DeclareBuiltin(n);
    }
    const std::vector<uint8_t> white = toolkit::EncodePng(4, 4, std::vector<uint8_t>(64, 255));
    int sprite = 0;
    for (const char* json : {kLiveJson, kGlowJson}) {
        PackageBuilder::SpriteDef s;
        // The counter moves on after the comparison, so the live skeleton is sprite 0 and the glow
        // sprite 1, the indices used in the scripts below.
        s.name = sprite++ == 0 ? "spr_live" : "spr_glow";
        s.extended = true;
        s.kind = 2;
        s.recordVersion = 3;
        s.kindWords = toolkit::SkeletonPayloadWords(json, kDrawAtlas, {{4, 4, white}}, 2);
        b.AddSprite(s);
    }
    std::string create = "push.i.e 0\npop.v.i self.$n$\n" + SetSelf("sprite_index", Int(0)) +
                         SetSelf("x", Int(100)) + SetSelf("y", Int(100));
    b.AddCode("c_create", create);
    b.AddCode("c_step", "push.v self.$n$\npush.i 1\nadd.i.v\npop.v.v self.$n$\n");
    const std::string data = "push.v builtin.$event_data$\n";
    auto key = [&](const char* k) { return Call("ds_map_find_value", {data, Str(k)}); };
    // The event frees its data map and makes one of its own, which takes the
    // freed slot: the map the runner frees after the event is only its own.
    const std::string kept = "push.v global.$kept$\n";
    // The key in "walk" carries only a time and a name, so the 7 and "left" printed here come from
    // the skeleton's "events" section. Track 0 is the one the animation plays on.
    b.AddCode("c_event", Show("event", key("name")) + Show("event_int", key("integer")) +
                             Show("event_string", key("string")) + Show("event_track", key("track")) +
                             Do(Call("ds_map_destroy", {data})) + "call.i ds_map_create 0\npop.v.v global.$kept$\n" +
                             Do(Call("ds_map_add", {kept, Str("k"), Int(5)})));
    // The update event comes again and again while the skeleton animates; the step test limits the
    // message to step 2.
    b.AddCode("c_update", StepAt(2, Say("updated"), "u_done"));
    // Over a red square the glow replaces it with blend modes off, adds
    // (yellow) over the instance's body with them on.
    auto glow = [](int x, int y) {
        return Do(Call("draw_skeleton", {Int(1), Str(""), Str(""), Int(0), Int(x), Int(y), Int(1), Int(1), Int(0),
                                         Int(0xFFFFFF), Int(1)}));
    };
    // Colours have red in the low byte, so 0x0000FF is red. With blend modes off the green glow
    // overwrites it and (210, 210) reads 65280. With them on it adds to the red body: 255 + 65280
    // = 65535, yellow. The flag holds until changed, so it is set before each draw.
    b.AddCode("c_draw_end", Do(Call("draw_set_colour", {Int(0x0000FF)})) +
                                Do(Call("draw_rectangle", {Int(200), Int(200), Int(219), Int(219), Int(0)})) +
                                Do(Call("draw_enable_skeleton_blendmodes", {Int(0)})) + glow(210, 210) +
                                Do(Call("draw_enable_skeleton_blendmodes", {Int(1)})) + glow(100, 100));
    const std::string app = "push.v builtin.$application_surface$\n";
    auto pixel = [&](const std::string& tag, int x, int y) {
        // During the GUI events the drawing target is no longer the application surface, so the
        // pixel is read from that surface by its id.
        return Show(tag, Call("surface_getpixel", {app, Int(x), Int(y)}));
    };
    // -3 stands for all instances and the last 0 lets the caller itself be hit, which is needed
    // because the instance tests its own polygon.
    auto point = [](int x, int y) { return Call("collision_point", {Int(x), Int(y), Int(-3), Int(1), Int(0)}); };
    // Step 12 leaves time for "walk" to pass its event at 0.1 seconds, on which "kept" depends.
    // Both points lie in the 90..110 box around the instance. (95, 105) is (-5, -5) with y up,
    // inside the triangle; (105, 95) is (5, 5), beyond the hypotenuse where x + y is 0, so only a
    // test against the polygon tells them apart.
    b.AddCode("c_gui", StepAt(12,
                              pixel("body", 94, 94) + pixel("outside", 115, 100) + pixel("replaced", 210, 210) +
                                  pixel("added", 100, 100) + Show("frames", "push.v self.$image_number$\n") +
                                  Show("in_triangle", point(95, 105)) + Show("box_corner", point(105, 95)) +
                                  Show("kept", Call("ds_map_find_value", {kept, Str("k")})) + Say("skeleton done"),
                              "g_done"));
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"},
                   {EventType::Step, kStepNormal, "c_step"},
                   {EventType::Other, kOtherAnimationEvent, "c_event"},
                   {EventType::Other, kOtherAnimationUpdate, "c_update"},
                   {EventType::Draw, kDrawEnd, "c_draw_end"},
                   {EventType::Draw, kDrawGuiEnd, "c_gui"}};
    play.until = "skeleton done";  // the runner logs a "finished" of its own
    play.timeoutMs = 60000;
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    // "walk" lasts 0.5 seconds and counts as 15 frames, 30 to the second. The box corner gives -4,
    // the value for no instance.
    ExpectShown(r.out, {"event=step", "event_int=7", "event_string=left", "event_track=0", "updated", "body=255",
                        "replaced=65280", "added=65535", "frames=15", "box_corner=-4", "kept=5"});
    // The background colour is not set by this test, so the pixel beside the body is only required
    // not to be red.
    EXPECT_EQ(r.out.find("outside=255\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("in_triangle=-4\n"), std::string::npos) << r.out;
    // The id of the instance hit is not fixed, so the check above only rules out -4. This one
    // makes sure the line was printed at all; without it a script that stopped early would pass.
    EXPECT_NE(r.out.find("in_triangle="), std::string::npos) << r.out;
}

// Page images come only from the save and bundle areas: a page named past
// the bundle (".." or an absolute path) keeps the size its atlas gives and
// no texture, although the file is there.
TEST_F(SkeletonGame, AtlasPagePathsStayInsideTheGameAreas)
{
    runtest::Install install;
    const std::vector<uint8_t> image = Page();  // 4 x 4
    install.WriteAsset("inside.png", image);
    install.WriteAsset("../outside.png", image);
    const std::string absolute = install.dir() + "/outside.png";
    // Three spellings of a page path, one per sprite. The .json and .atlas files are themselves in
    // the bundle each time, so the page name is the only thing that varies.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"ok", "inside.png"}, {"up", "../outside.png"}, {"abs", absolute}};
    PackageBuilder b;
    std::string c;
    for (const auto& [name, page] : pages) {
        install.WriteAssetText(name + ".json", kJson);
        // The atlas states 2 x 2 while the image is 4 x 4, so the size in the log tells whether
        // the image was read. The .atlas shares its stem with the .json, by which sprite_add finds
        // it.
        install.WriteAssetText(name + ".atlas", page + "\nsize: 2,2\nbody\n  xy: 0, 0\n  size: 2, 2\n");
        c += Do(Call("sprite_add", {Str(name + ".json"), Int(0), Int(0), Int(0), Int(0), Int(0)}));
    }
    c += Say("skeleton done");
    b.AddCode("c_create", c);
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}};
    play.until = "skeleton done";
    play.timeoutMs = 60000;
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    // Only the inside page takes the image's 4 x 4. The other two keep 2 x 2 and are still logged
    // under the name the atlas gave, so a refused page doesn't stop the skeleton from loading.
    ExpectShown(r.out, {"First page name: inside.png, size: 4, 4", "First page name: ../outside.png, size: 2, 2",
                        "First page name: " + absolute + ", size: 2, 2"});
}

} // namespace
