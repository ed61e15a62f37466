// Games on the real runner (Xvfb, Mesa's software OpenGL) that draw with
// the package's shaders and with user vertex buffers into surfaces and read
// the pixels back: compile and link errors as the driver reports them,
// uniforms of each kind and a second sampler changing pixels, triangles,
// lines and points from vertex buffers (frozen, and made again from a script
// buffer), and corner ids reaching a shader.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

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

// Writes small games as script text, plays them on the real runner and judges them by the tagged
// numbers they print. The script helpers below return text that is joined into event code; Pixel
// prints a tag and then a surface's pixel, and After finds that tag in the output and reads the
// number on the next line. The enum values are the shader indices the scripts use, so they must
// keep the order in which AddShaders adds the shaders. The layer tests build packages of their own
// in which sh_green is shader 0. Colours are written as 0xBBGGRR.
enum Shader { kTint, kSample, kCorner, kBroken, kUnlinked };

// "sh_green": everything drawn with it comes out green.
void AddGreenShader(toolkit::PackageBuilder& b)
{
    toolkit::PackageBuilder::ShaderDef green;
    green.name = "sh_green";
    green.vertex = "#version 120\nattribute vec3 in_Position;\nuniform mat4 qv_Matrices[5];\n"
                   "void main() { gl_Position = qv_Matrices[4] * vec4(in_Position, 1.0); }\n";
    // The fragment ignores the drawing colour, so a red rectangle that comes out green was drawn
    // with this shader.
    green.fragment = "#version 120\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    b.AddShader(green);
}

void AddShaders(toolkit::PackageBuilder& b)
{
    // GLSL wants the version directive ahead of any other code, so it is put in front of both
    // texts here and the shaders below leave it out.
    auto add = [&](const char* name, const std::string& vs, const std::string& fs) {
        toolkit::PackageBuilder::ShaderDef d;
        d.name = name;
        d.vertex = "#version 120\n" + vs;
        d.fragment = "#version 120\n" + fs;
        d.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        b.AddShader(d);
    };
    const std::string vsHead = "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\n"
                               "uniform mat4 qv_Matrices[5];\nvarying vec2 v_Tex;\n";
    // u_Mode chooses the colour source: 1 takes red and green from u_Arr, other values take
    // u_Tint. A linked program's uniforms start at zero, so u_Tint is used until the script sets
    // the mode. u_M moves the vertex before the projection.
    add("sh_tint", vsHead + "uniform mat4 u_M;\nvoid main() {\n"
                            "  gl_Position = qv_Matrices[4] * (u_M * vec4(in_Position, 1.0));\n  v_Tex = in_TextureCoord;\n}\n",
        "uniform vec4 u_Tint;\nuniform int u_Mode;\nuniform float u_Arr[2];\nvoid main() {\n"
        "  gl_FragColor = u_Mode == 1 ? vec4(u_Arr[0], u_Arr[1], 0.0, 1.0) : u_Tint;\n}\n");
    // The base texture is sampled and multiplied by 0.0: that keeps its sampler in use, as a
    // driver may drop an unused one, yet the colour comes from s_Mask alone.
    add("sh_sample", vsHead + "void main() {\n  gl_Position = qv_Matrices[4] * vec4(in_Position, 1.0);\n"
                              "  v_Tex = in_TextureCoord;\n}\n",
        "uniform sampler2D qv_BaseTexture;\nuniform sampler2D s_Mask;\nvarying vec2 v_Tex;\nvoid main() {\n"
        "  gl_FragColor = texture2D(s_Mask, v_Tex) + 0.0 * texture2D(qv_BaseTexture, v_Tex);\n}\n");
    // The corner id sits in the lowest bit of red and of blue.
    add("sh_corner", vsHead + "varying vec2 v_Corner;\nvoid main() {\n"
                              "  gl_Position = qv_Matrices[4] * vec4(in_Position, 1.0);\n"
                              "  vec4 c = floor(in_Colour * 255.0 + 0.5);\n"
                              "  v_Corner = vec2(mod(c.r, 2.0), mod(c.b, 2.0));\n  v_Tex = in_TextureCoord;\n}\n",
        "varying vec2 v_Corner;\nvoid main() {\n  gl_FragColor = vec4(v_Corner.x, 0.0, v_Corner.y, 1.0);\n}\n");
    // The undeclared name makes the fragment shader fail to compile, and the name is looked for in
    // the printed log later.
    add("sh_broken", vsHead + "void main() { gl_Position = vec4(in_Position, 1.0); v_Tex = in_TextureCoord; }\n",
        "void main() { gl_FragColor = undefined_thing; }\n");
    // Both texts compile by themselves; the link fails because the fragment shader reads a varying
    // that the vertex shader does not declare.
    add("sh_unlinked", vsHead + "void main() { gl_Position = vec4(in_Position, 1.0); v_Tex = in_TextureCoord; }\n",
        "varying vec4 v_NotWritten;\nvoid main() { gl_FragColor = v_NotWritten; }\n");
}

// The number printed on the line after "tag".
long long After(const std::string& out, const std::string& tag)
{
    // The first match counts, so when an event prints the same tag in several frames the earliest
    // one is read. The match is not tied to the start of a line, so a tag must not be the ending
    // of an earlier line.
    const size_t at = out.find(tag + "\n");
    // An absent tag gives -999, which no check expects, so a missing line is not taken for a
    // result of 0 or -1.
    if (at == std::string::npos) return -999;
    std::istringstream in(out.substr(at + tag.size() + 1));
    double v = -999;
    in >> v;
    // The number is read as a double, so a value printed with decimals is accepted as well.
    return static_cast<long long>(v);
}

std::string Pixel(const std::string& tag, const std::string& surface, int x, int y)
{
    // The tag is printed on its own line just before the value, which is the layout After relies
    // on.
    return Say(tag) + Print(Call("surface_getpixel", {Var(surface), Int(x), Int(y)}));
}

std::string Target(const std::string& surface, long long clear)
{
    // Clearing with alpha 1 on each use removes the previous drawing, so a pixel read later
    // belongs to the newest one.
    return Do(Call("surface_set_target", {Var(surface)})) + Do(Call("draw_clear_alpha", {Int(clear), Real("1")}));
}
std::string Untarget() { return Do(Call("surface_reset_target", {})); }

std::string Rectangle(int x1, int y1, int x2, int y2)
{
    // The last argument asks for a filled rectangle and not an outline; the pixels read lie inside
    // it.
    return Do(Call("draw_rectangle", {Int(x1), Int(y1), Int(x2), Int(y2), Int(0)}));
}

// A vertex of the 2D-position-and-colour format.
std::string Vertex(const std::string& buffer, const std::string& x, const std::string& y, long long colour)
{
    // The values must be written in the order of the vertex format, which the test builds as
    // position and then colour.
    return Do(Call("vertex_position", {Var(buffer), Real(x), Real(y)})) +
           Do(Call("vertex_colour", {Var(buffer), Int(colour), Real("1")}));
}


class ShaderGame : public runtest::DisplayTest {};

TEST_F(ShaderGame, ShadersLinkWithTheDriverAndUniformsSamplersAndVertexBuffersChangePixels)
{
    toolkit::PackageBuilder b;
    AddShaders(b);
    std::string c;
    // Results are mostly drawn into s; m serves as the mask texture, w as the surface being drawn
    // and k takes the corner ids.
    for (const char* s : {"s", "m", "w", "k"}) c += Set(s, Call("surface_create", {Int(16), Int(16)}));
    c += Say("compiled") + Print(Call("shader_is_compiled", {Int(kTint)}));
    c += Say("broken") + Print(Call("shader_is_compiled", {Int(kBroken)}));
    c += Say("unlinked") + Print(Call("shader_is_compiled", {Int(kUnlinked)}));
    // The handles are kept in variables because the later drawings use them again.
    c += Set("u_tint", Call("shader_get_uniform", {Int(kTint), Str("u_Tint")}));
    c += Set("u_mode", Call("shader_get_uniform", {Int(kTint), Str("u_Mode")}));
    c += Set("u_arr", Call("shader_get_uniform", {Int(kTint), Str("u_Arr")}));
    c += Set("u_m", Call("shader_get_uniform", {Int(kTint), Str("u_M")}));

    // A float vector uniform, an identity matrix from the world matrix.
    c += Target("s", 0);
    c += Do(Call("shader_set", {Int(kTint)}));
    c += Do(Call("shader_set_uniform_matrix", {Var("u_m")}));
    // The tint is (0, 1, 0, 1), opaque green, which reads back as 0x00FF00.
    c += Do(Call("shader_set_uniform_f", {Var("u_tint"), Int(0), Int(1), Int(0), Int(1)}));
    c += Rectangle(0, 0, 15, 15);
    c += Do(Call("shader_reset", {})) + Untarget();
    c += Pixel("tint", "s", 4, 4);
    // An int switches to the float array; a matrix array moves the drawing.
    c += Target("s", 0);
    c += Do(Call("shader_set", {Int(kTint)}));
    c += Do(Call("shader_set_uniform_i", {Var("u_mode"), Int(1)}));
    // The array is two elements of 1, so red and green are both full and the result is yellow,
    // 0x00FFFF.
    c += Do(Call("shader_set_uniform_f_array", {Var("u_arr"), Call("array_create", {Int(2), Int(1)})}));
    c += Do(Call("shader_set_uniform_matrix_array",
                 {Var("u_m"), Call("matrix_build", {Int(8), Int(0), Int(0), Int(0), Int(0), Int(0), Int(1), Int(1),
                                                    Int(1)})}));
    // The rectangle covers the left half, and the matrix shifts it by 8 into the right half. Pixel
    // (12, 4) is therefore yellow, while (4, 4) keeps the clear colour 0.
    c += Rectangle(0, 0, 7, 15);
    // A program keeps its uniform values while another is in use, so the mode is put back to 0.
    c += Do(Call("shader_set_uniform_i", {Var("u_mode"), Int(0)}));
    c += Do(Call("shader_reset", {})) + Untarget();
    c += Pixel("moved left", "s", 4, 4) + Pixel("moved right", "s", 12, 4);
    // Without a shader the built-in programs draw again.
    c += Target("s", 0) + Do(Call("draw_set_colour", {Int(0xFF0000)})) + Rectangle(0, 0, 15, 15) + Untarget();
    // Blue is expected here. Had sh_tint stayed on, its matrix would still shift the drawing by 8
    // and leave this pixel black.
    c += Pixel("builtin", "s", 4, 4);

    // A second sampler on its stage: m is green, w (the drawn surface) red.
    c += Target("m", 0x00FF00) + Untarget() + Target("w", 0x0000FF) + Untarget();
    c += Target("s", 0);
    c += Do(Call("shader_set", {Int(kSample)}));
    // The stage comes from the shader's own sampler index and not from a fixed number, since the
    // mask does not share the base texture's stage.
    c += Do(Call("texture_set_stage", {Call("shader_get_sampler_index", {Int(kSample), Str("s_Mask")}),
                                       Call("surface_get_texture", {Var("m")})}));
    // The drawn surface is red and the mask green, so a red pixel would mean that the base texture
    // was sampled in place of s_Mask.
    c += Do(Call("draw_surface", {Var("w"), Int(0), Int(0)}));
    c += Do(Call("shader_reset", {})) + Untarget();
    c += Pixel("sampled", "s", 4, 4);

    // Corner ids: near each corner of a quad, its id.
    c += Target("w", 0xFFFFFF) + Untarget();
    // The ids go into the vertex colours as they are made, so the switch must be on before the
    // surface is drawn. It is turned off afterwards to keep later colours exact.
    c += Do(Call("shader_enable_corner_id", {Int(1)}));
    c += Target("k", 0) + Do(Call("shader_set", {Int(kCorner)}));
    // One quad fills the whole surface, so the surface's corner pixels lie next to the quad's
    // corners.
    c += Do(Call("draw_surface_stretched", {Var("w"), Int(0), Int(0), Int(16), Int(16)}));
    c += Do(Call("shader_reset", {})) + Untarget();
    c += Do(Call("shader_enable_corner_id", {Int(0)}));
    c += Pixel("corner tl", "k", 0, 0) + Pixel("corner tr", "k", 15, 0) + Pixel("corner br", "k", 15, 15) +
         Pixel("corner bl", "k", 0, 15);

    // Vertex buffers: a red triangle, a green line and a blue point.
    c += Do(Call("vertex_format_begin", {})) + Do(Call("vertex_format_add_position", {})) +
         Do(Call("vertex_format_add_colour", {})) + Set("fmt", Call("vertex_format_end", {}));
    for (const char* v : {"tri", "line", "dot"}) c += Set(v, Call("vertex_create_buffer", {}));
    // The triangle fills the half of the surface where x + y is below 16. The pixels read for the
    // line (10, 8), the point (12, 12) and the outside (14, 14) lie beyond that edge, so the
    // triangle cannot colour them.
    c += Do(Call("vertex_begin", {Var("tri"), Var("fmt")})) + Vertex("tri", "0", "0", 0x0000FF) +
         Vertex("tri", "16", "0", 0x0000FF) + Vertex("tri", "0", "16", 0x0000FF) + Do(Call("vertex_end", {Var("tri")}));
    // A height of 8.5 is the centre of pixel row 8, which leaves no doubt about the row the line
    // covers. The point at 12.5 follows the same rule.
    c += Do(Call("vertex_begin", {Var("line"), Var("fmt")})) + Vertex("line", "0", "8.5", 0x00FF00) +
         Vertex("line", "16", "8.5", 0x00FF00) + Do(Call("vertex_end", {Var("line")}));
    c += Do(Call("vertex_begin", {Var("dot"), Var("fmt")})) + Vertex("dot", "12.5", "12.5", 0xFF0000) +
         Do(Call("vertex_end", {Var("dot")}));
    c += Target("s", 0);
    // The kinds are 4 for a triangle list, 2 for a line list and 1 for a point list; -1 means no
    // texture.
    c += Do(Call("vertex_submit", {Var("tri"), Int(4), Int(-1)}));
    c += Do(Call("vertex_submit", {Var("line"), Int(2), Int(-1)}));
    c += Do(Call("vertex_submit", {Var("dot"), Int(1), Int(-1)}));
    c += Untarget();
    c += Pixel("triangle", "s", 2, 2) + Pixel("line", "s", 10, 8) + Pixel("point", "s", 12, 12) +
         Pixel("outside", "s", 14, 14);
    // The triangle frozen, and made again through a script buffer.
    c += Set("bytes", Call("buffer_create_from_vertex_buffer", {Var("tri"), Int(0), Int(1)}));
    // Two 4-byte floats and a 4-byte colour make 12 bytes a vertex, and three vertices make 36.
    c += Say("bytes") + Print(Call("buffer_get_size", {Var("bytes")}));
    // The bytes were copied out before tri is frozen, so this buffer does not depend on the frozen
    // one.
    c += Set("again", Call("vertex_create_buffer_from_buffer", {Var("bytes"), Var("fmt")}));
    c += Do(Call("vertex_freeze", {Var("tri")}));
    // The target is cleared first, so red at (2, 2) has to come from this submit and not from the
    // earlier triangle.
    c += Target("s", 0) + Do(Call("vertex_submit", {Var("tri"), Int(4), Int(-1)})) + Untarget();
    c += Pixel("frozen", "s", 2, 2);
    c += Target("s", 0) + Do(Call("vertex_submit", {Var("again"), Int(4), Int(-1)})) + Untarget();
    c += Pixel("again", "s", 2, 2);
    c += Say("finished");

    b.AddCode("c_create", c);
    runtest::Install install;
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}};
    play.object = "obj_shaders";
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    // The script prints this word last; without it the script stopped early and the checks below
    // would only report missing tags.
    ASSERT_NE(r.out.find("finished\n"), std::string::npos) << r.out;

    struct Case {
        const char* tag;
        long long value;
    };
    const Case cases[] = {
        {"compiled", 1}, {"broken", 0}, {"unlinked", 0},
        {"tint", 0x00FF00}, {"moved left", 0}, {"moved right", 0x00FFFF}, {"builtin", 0xFF0000},
        {"sampled", 0x00FF00},
        {"triangle", 0x0000FF}, {"line", 0x00FF00}, {"point", 0xFF0000}, {"outside", 0},
        {"bytes", 36}, {"frozen", 0x0000FF}, {"again", 0x0000FF},
    };
    for (const Case& k : cases) EXPECT_EQ(After(r.out, k.tag), k.value) << k.tag << "\n" << r.out;
    // Corner 0 has neither bit, 1 red, 2 blue, 3 both (0xBBGGRR).
    auto red = [](long long v) { return v & 0xFF; };
    auto blue = [](long long v) { return (v >> 16) & 0xFF; };
    const long long tl = After(r.out, "corner tl"), tr = After(r.out, "corner tr"), br = After(r.out, "corner br"),
                    bl = After(r.out, "corner bl");
    // A pixel's centre lies half a pixel, 1/32 of the quad, in from each edge, so the ids come out
    // slightly blended. The limits of 64 and 192 leave room for that. The ids run clockwise from
    // the top left: 0, 1, 2, 3.
    EXPECT_TRUE(red(tl) < 64 && blue(tl) < 64) << tl;
    EXPECT_TRUE(red(tr) > 192 && blue(tr) < 64) << tr;
    EXPECT_TRUE(red(br) < 64 && blue(br) > 192) << br;
    EXPECT_TRUE(red(bl) > 192 && blue(bl) > 192) << bl;
    // The driver's logs: a compile failure with its source, a link failure.
    EXPECT_NE(r.out.find("Error compiling shader:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("undefined_thing"), std::string::npos);
    EXPECT_NE(r.out.find("Error linking program:\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// A layer made at run time with a shader: what its instance draws in red
// reaches the window green, and the layer below it keeps its own colour.
TEST_F(ShaderGame, ALayersShaderAppliesToItsDrawingOnly)
{
    toolkit::PackageBuilder b;
    AddGreenShader(b);
    const int box = b.AddObject("obj_box");
    b.AddCode("box_draw", Do(Call("draw_set_colour", {Int(0x0000FF)})) +
                              Do(Call("draw_rectangle", {Int(0), Int(0), Int(31), Int(31), Int(0)})));
    b.AddEvent(box, EventType::Draw, 0, "box_draw");
    const int box2 = b.AddObject("obj_box2");
    // This box is red like the first but starts at x = 40, past the other's right edge at 31, so
    // each pixel read belongs to one layer.
    b.AddCode("box2_draw", Do(Call("draw_set_colour", {Int(0x0000FF)})) +
                               Do(Call("draw_rectangle", {Int(40), Int(0), Int(71), Int(31), Int(0)})));
    b.AddEvent(box2, EventType::Draw, 0, "box2_draw");
    std::string create;
    create += Set("shaded", Call("layer_create", {Int(-100)}));
    create += Do(Call("layer_shader", {Var("shaded"), Int(0)}));
    create += Do(Call("instance_create_layer", {Int(0), Int(0), Var("shaded"), Int(box)}));
    // Depth -50 lies behind -100, and this layer is given no shader.
    create += Set("plain", Call("layer_create", {Int(-50)}));
    create += Do(Call("instance_create_layer", {Int(0), Int(0), Var("plain"), Int(box2)}));
    b.AddCode("c_create", create);
    // The GUI event comes after the room's layers have been drawn, so both boxes are there to be
    // read.
    b.AddCode("c_gui", Say("shaded") + Print(Call("draw_getpixel", {Int(10), Int(10)})) + Say("plain") +
                           Print(Call("draw_getpixel", {Int(50), Int(10)})) + Say("finished"));
    runtest::Install install;
    runtest::RoomPlay play;
    play.events = {{EventType::Create, 0, "c_create"}, {EventType::Draw, kDrawGui, "c_gui"}};
    play.object = "obj_layers";
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    ASSERT_NE(r.out.find("finished\n"), std::string::npos) << r.out;
    EXPECT_EQ(After(r.out, "shaded"), 0x00FF00) << r.out;
    EXPECT_EQ(After(r.out, "plain"), 0x0000FF) << r.out;
}

// A layer's draw scripts or the events of its instances that take the
// layer's shader away still have the shader the layer set reset after the
// layer: the layers in front of it and the GUI draw with none.
TEST_F(ShaderGame, ALayerShaderClearedWhileTheLayerDrawsIsResetAfterIt)
{
    // An index of -1 takes the shader off the layer. The text names the global variable shaded,
    // which the create event sets before a layer draws.
    const std::string clear = Do(Call("layer_shader", {Var("shaded"), Int(-1)}));
    const struct {
        const char* name;
        std::string begin, end, draw, gui;  // the shaded layer's scripts, its instance's events
    } cases[] = {
        {"begin script", clear, "", "", ""},
        {"end script", "", clear, "", ""},
        {"draw event", "", "", clear, ""},
        {"GUI event", "", "", "", clear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder b;
        AddGreenShader(b);
        // Each script ends by returning 0, so an empty code argument still gives a valid script.
        // The lambda returns the script's index for the layer calls.
        const auto script = [&](const std::string& name, const std::string& code) {
            b.AddCode(name + "_body", code + "push.i 0\nconv.i.v\nret.v\n");
            return b.AddScript(name, name + "_body");
        };
        const int begin = script("scr_begin", c.begin), end = script("scr_end", c.end);
        const int wrecker = b.AddObject("obj_wrecker");
        // The current shader is printed before the case's code runs, so the output shows what the
        // event began with.
        b.AddCode("wrecker_draw", Say("shaded draws") + Print(Call("shader_current", {})) + c.draw);
        b.AddEvent(wrecker, EventType::Draw, kDrawNormal, "wrecker_draw");
        b.AddCode("wrecker_gui", Say("shaded GUI") + Print(Call("shader_current", {})) + c.gui);
        b.AddEvent(wrecker, EventType::Draw, kDrawGui, "wrecker_gui");
        const int front = b.AddObject("obj_front");
        b.AddCode("front_draw", Say("front draws") + Print(Call("shader_current", {})));
        b.AddEvent(front, EventType::Draw, kDrawNormal, "front_draw");
        b.AddCode("front_gui", Say("front GUI") + Print(Call("shader_current", {})) + Say("finished"));
        b.AddEvent(front, EventType::Draw, kDrawGui, "front_gui");
        std::string create;
        create += Set("shaded", Call("layer_create", {Int(-100)}));
        create += Do(Call("layer_shader", {Var("shaded"), Int(0)}));
        create += Do(Call("layer_script_begin", {Var("shaded"), Int(begin)}));
        create += Do(Call("layer_script_end", {Var("shaded"), Int(end)}));
        create += Do(Call("instance_create_layer", {Int(0), Int(0), Var("shaded"), Int(wrecker)}));
        // Depth -200 puts this layer in front of the shaded one, so it draws after it and would
        // show a shader that was left on.
        create += Do(Call("instance_create_layer", {Int(0), Int(0), Call("layer_create", {Int(-200)}), Int(front)}));
        b.AddCode("c_create", create);
        runtest::Install install;
        runtest::RoomPlay play;
        play.events = {{EventType::Create, 0, "c_create"}};
        play.object = "obj_layers";
        const runtest::RunResult r = runtest::PlayRoom(install, b, play);
        ASSERT_NE(r.out.find("finished\n"), std::string::npos) << r.out;
        // After reads the first frame's line, the one that matters: the layer still had its shader
        // when that frame began, and later frames have none to reset. A value of -1 means no
        // shader is current, while a line that was not printed would give -999.
        EXPECT_EQ(After(r.out, "front draws"), -1) << r.out;
        EXPECT_EQ(After(r.out, "front GUI"), -1) << r.out;
    }
}

} // namespace
