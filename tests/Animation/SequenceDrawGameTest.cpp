// A sequence element drawn by the real runner (Xvfb, Mesa's software
// renderer), read back in the GUI event: a clip mask that shows its subject
// only inside the mask and never the mask itself, and a nested sequence
// drawn through its track's matrix. The broadcasts its message keys raise,
// with the map they carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/SequenceWriter.h"

namespace {

using namespace runtest;
using namespace toolkit;

// draw_getpixel values (0xBBGGRR).
constexpr long long kGreen = 0x00FF00, kBlue = 0xFF0000, kRoomColour = 0xC0C0C0;

// A solid 16 x 16 sprite of one colour.
int SolidSprite(PackageBuilder& b, const char* name, uint8_t r, uint8_t g, uint8_t bl)
{
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = bl, rgba[i + 3] = 255;
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 16;
    e.page = static_cast<int16_t>(b.AddTexture(EncodePng(16, 16, rgba)));
    PackageBuilder::SpriteDef s;
    s.name = name;
    s.width = s.height = 16;
    s.bboxRight = s.bboxBottom = 15;
    s.frames = {b.AddTexturePage(e)};
    return b.AddSprite(s);
}

KeyframeDef Kf(float frame, float length, std::vector<KeyDef> keys)
{
    KeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

TrackDef Position(float x, float y)
{
    TrackDef position{"RealTrack", "position", 14};
    KeyDef px, py;
    px.real = x;
    py.channel = 1, py.real = y;
    position.keyframes = {Kf(0, 60, {px, py})};
    return position;
}

TrackDef Graphic(const std::string& name, int sprite, float x, float y)
{
    TrackDef t{"GraphicTrack", name};
    KeyDef k;
    k.value = sprite;
    t.keyframes = {Kf(0, 60, {k})};
    t.subTracks = {Position(x, y)};
    return t;
}

TrackDef Part(const std::string& kind, std::vector<TrackDef> subTracks)
{
    TrackDef t{kind, kind};
    t.subTracks = std::move(subTracks);
    return t;
}

class SequenceDrawGame : public DisplayTest {};

// Sequence 0 at (100, 50): a clip mask whose mask (red) lies at (0, 0) and
// whose subject (green) at (8, 8), so the subject shows only in the mask's
// lower right quarter; a sequence track moved to (200, 0) playing sequence 1,
// whose blue sprite lies at (10, 20).
TEST_F(SequenceDrawGame, AClipMaskCutsItsSubjectAndANestedSequenceFollowsItsTrack)
{
    PackageBuilder b;
    b.header.majorVersion = 2;
    b.header.bytecodeVersion = 17;
    const int red = SolidSprite(b, "spr_red", 255, 0, 0);
    const int green = SolidSprite(b, "spr_green", 0, 255, 0);
    const int blue = SolidSprite(b, "spr_blue", 0, 0, 255);

    SequenceDef outer;
    outer.name = "seq_outer";
    TrackDef nested{"SequenceTrack", "nested"};
    KeyDef k;
    k.value = 1;
    nested.keyframes = {Kf(0, 60, {k})};
    nested.subTracks = {Position(200, 0)};
    outer.tracks = {Part("ClipMaskTrack", {Part("ClipMask_Mask", {Graphic("mask", red, 0, 0)}),
                                           Part("ClipMask_Subject", {Graphic("subject", green, 8, 8)})}),
                    nested};
    SequenceDef inner;
    inner.name = "seq_inner";
    inner.tracks = {Graphic("blue", blue, 10, 20)};
    AddSequences(b, {outer, inner});

    struct Expected {
        const char* tag;
        int x, y;
        long long colour;
    } const table[] = {
        {"subject inside the mask", 112, 62, kGreen},
        {"mask alone is not shown", 103, 53, kRoomColour},
        {"subject outside the mask is cut", 120, 70, kRoomColour},
        {"nested sequence", 312, 72, kBlue},
        {"left of the nested sprite", 308, 72, kRoomColour},
    };
    std::string gui;
    for (const Expected& e : table) {
        gui += Say(std::string("px ") + e.tag) + Print(Call("draw_getpixel", {Int(e.x), Int(e.y)}));
    }
    gui += Do(Call("game_end", {}));
    b.AddCode("gui", gui);
    PackageBuilder::ObjectDef control;
    control.name = "obj_control";
    const int obj = b.AddObject(control);
    b.AddEvent(obj, EventType::Draw, kDrawGui, "gui");

    std::string room = Set("l", Call("layer_create", {Int(0), Str("seqs")}));
    room += Do(Call("layer_sequence_create", {Var("l"), Int(100), Int(50), Int(0)}));
    room += Do(Call("instance_create_layer", {Int(0), Int(0), Var("l"), Int(obj)}));
    b.AddCode("rm_code", room);
    PackageBuilder::RoomDef def{"rm", "rm_code"};
    def.flags = 0x20000;
    b.AddRoom(def);

    Install install;
    const RunResult r = PlayDrawingGame(install, b, "");
    for (const Expected& e : table) {
        const std::string key = std::string("px ") + e.tag + "\n";
        const size_t at = r.out.find(key);
        ASSERT_NE(at, std::string::npos) << e.tag << "\n" << r.out;
        EXPECT_EQ(std::stoll(r.out.substr(at + key.size())), e.colour) << e.tag;
    }
    EXPECT_EQ(r.status, 0) << r.out;
}

// A sequence's message keys reach every instance's broadcast event with a
// map of the message; the runner frees the map after the event. A handler
// that destroys the map and makes one of its own, which takes the freed
// slot, keeps its map: the runner frees only the map it made.
TEST_F(SequenceDrawGame, MessageKeysBroadcastTheirMapAndAMapMadeInItsPlaceSurvives)
{
    PackageBuilder b;
    b.header.majorVersion = 2;
    b.header.bytecodeVersion = 17;
    SequenceDef seq;
    seq.name = "seq_messages";
    KeyDef one, two;
    one.events = {"one"};
    two.events = {"two"};
    seq.messageKeyframes = {Kf(1, 1, {one}), Kf(3, 1, {two})};
    AddSequences(b, {seq});
    b.DeclareBuiltin("event_data");

    const std::string data = "push.v builtin.$event_data$\n";
    const std::string message = Call("ds_map_find_value", {data, Str("message")});
    auto show = [](const std::string& tag, const std::string& value) {
        return Print(Str(tag + "=") + Call("string", {value}) + "add.v.v\n");
    };
    // Two instances hear each message; the listener only reads the map.
    b.AddCode("listen", show("heard", message));
    PackageBuilder::ObjectDef listenerDef;
    listenerDef.name = "obj_listener";
    const int listener = b.AddObject(listenerDef);
    b.AddEvent(listener, EventType::Other, kAsyncBroadcast, "listen");

    b.AddCode("create", Set("l", Call("layer_create", {Int(0), Str("seqs")})) +
                            Do(Call("layer_sequence_create", {Var("l"), Int(0), Int(0), Int(0)})) +
                            Do(Call("instance_create_layer", {Int(0), Int(0), Var("l"), Int(listener)})) +
                            "push.i 0\nconv.i.v\npop.v.v self.$n$\n");
    b.AddCode("broadcast", show("message", message) +
                               show("type", Call("ds_map_find_value", {data, Str("event_type")})) + message +
                               "push.s \"two\"\nset.s.v eq\nbf kept_done\n" + Do(Call("ds_map_destroy", {data})) +
                               Set("kept", Call("ds_map_create", {})) +
                               Do(Call("ds_map_add", {Var("kept"), Str("k"), Int(7)})) + "kept_done:\n");
    b.AddCode("step", "push.v self.$n$\npush.i 1\nadd.i.v\npop.v.v self.$n$\npush.v self.$n$\npush.i 30\n"
                      "set.i.v eq\nbf step_done\n" +
                          show("kept", Call("ds_map_find_value", {Var("kept"), Str("k")})) + Say("messages done") +
                          "step_done:\n");
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "create"},
                   {EventType::Other, kAsyncBroadcast, "broadcast"},
                   {EventType::Step, 0, "step"}};
    play.until = "messages done";
    Install install;
    const RunResult r = PlayRoom(install, b, play);
    ExpectInOrder(r.out, {"message=one", "type=sequence event", "message=two", "kept=7"});
    for (const char* line : {"heard=one\n", "heard=two\n"}) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

} // namespace
