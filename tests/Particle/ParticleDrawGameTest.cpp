// Particles on the real runner (Xvfb, Mesa), read back as pixels: built-in
// shape textures made at start-up, tinted by the particle colour, alpha, and
// additive blending over what is below; and debug_event's particle counts.
#include <gtest/gtest.h>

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
using runtest::Var;

// Colours hold red in the low byte and blue in the high one, so 0x0000FF is red and 0xFF0000 blue.
constexpr long long kBlack = 0, kRed = 0x0000FF, kBlue = 0xFF0000, kCyan = 0xFFFF00, kWhite = 0xFFFFFF;

// Returns script code, not a colour: the game prints the tag on one line and the pixel's number on
// the next, and PixelOf finds that pair in the output.
std::string Pixel(const std::string& tag, int x, int y)
{
    return Say("px " + tag) + Print(Call("draw_getpixel", {Int(x), Int(y)}));
}

long long PixelOf(const std::string& out, const std::string& tag)
{
    // The newline in the key makes the tag match to its end. A tag that was not printed gives -1,
    // which is no colour the test expects.
    const std::string key = "px " + tag + "\n";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size()));
}

// A type of one shape, size and colour that lives long and stands still.
std::string Type(const std::string& name, int shape, const std::string& size, long long colour, bool additive)
{
    return Set(name, Call("part_type_create", {})) + Do(Call("part_type_shape", {Var(name), Int(shape)})) +
           Do(Call("part_type_size", {Var(name), Real(size), Real(size), Int(0), Int(0)})) +
           Do(Call("part_type_colour1", {Var(name), Int(colour)})) +
           Do(Call("part_type_life", {Var(name), Int(1000), Int(1000)})) +
           Do(Call("part_type_blend", {Var(name), Int(additive ? 1 : 0)}));
}

class ParticleDrawGame : public runtest::DisplayTest {};

TEST_F(ParticleDrawGame, ShapesAreTintedFadedAndBlended)
{
    toolkit::PackageBuilder b;
    // Systems drawn by the step's code only.
    std::string init = Type("disk", 1, "0.5", kRed, false) + Type("glow", 2, "0.25", 0x00FF00, true) +
                       Type("faint", 2, "0.25", kWhite, false) + Type("ring", 6, "1", kWhite, false) +
                       Set("ps", Call("part_system_create", {})) +
                       Do(Call("part_system_automatic_draw", {Var("ps"), Int(0)})) +
                       Do(Call("part_particles_create", {Var("ps"), Int(100), Int(100), Var("disk"), Int(1)})) +
                       Do(Call("part_particles_create", {Var("ps"), Int(200), Int(100), Var("glow"), Int(1)})) +
                       Do(Call("part_particles_create", {Var("ps"), Int(300), Int(100), Var("ring"), Int(1)})) +
                       Set("half", Call("part_system_create", {})) +
                       Do(Call("part_system_automatic_draw", {Var("half"), Int(0)})) +
                       Do(Call("part_type_alpha1", {Var("faint"), Real("0.5")})) +
                       Do(Call("part_particles_create", {Var("half"), Int(400), Int(100), Var("faint"), Int(1)})) +
                       Do(Call("part_emitter_create", {Var("half")})) +
                       Do(Call("debug_event", {runtest::Str("ResourceCounts")}));
    b.AddCode("g_init", init);
    b.AddGlobalInit("g_init");
    std::string c = Do(Call("draw_clear", {Int(0)}));
    c += Do(Call("draw_set_colour", {Int(kBlue)}));
    // Drawn before the systems and ending at x 200, the glow particle's centre, so its left half
    // adds green to blue (cyan at 195) and its right half falls on black (green at 205).
    c += Do(Call("draw_rectangle", {Int(180), Int(80), Int(200), Int(120), Int(0)}));
    c += Do(Call("part_system_drawit", {Var("ps")}));
    c += Do(Call("part_system_drawit", {Var("half")}));
    // After the additive particle the blend is normal again: white covers blue.
    c += Do(Call("draw_set_colour", {Int(kWhite)}));
    c += Do(Call("draw_rectangle", {Int(190), Int(130), Int(200), Int(140), Int(0)}));
    // The probes follow from a shape size of 64 times the scale: the glow covers 16 pixels, 192 to
    // 208, so (190, 115) beside it is still plain blue, and the disk of scale 0.5 reaches 112 but
    // not 120.
    c += Pixel("disk centre", 100, 100) + Pixel("disk edge", 112, 100) + Pixel("disk outside", 120, 100) +
         Pixel("glow over blue", 195, 100) + Pixel("glow over black", 205, 100) + Pixel("beside glow", 190, 115) +
         Pixel("ring hole", 300, 100) + Pixel("ring band", 324, 100) + Pixel("normal after", 195, 135) +
         Pixel("half white", 400, 100);
    // play.until waits for this text, so it comes after the last pixel is printed.
    c += Say("particles drawn");
    b.AddCode("c_draw", c);
    runtest::Install install;
    runtest::RoomPlay play;
    // The drawing runs in a step event, so the code clears the surface first and reads its pixels
    // back before the event ends.
    play.events = {{EventType::Step, kStepNormal, "c_draw"}};
    play.until = "particles drawn";
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    struct Want {
        const char* tag;
        long long colour;
    };
    const std::vector<Want> wants = {
        {"disk centre", kRed}, {"disk edge", kRed}, {"disk outside", kBlack}, {"glow over blue", kCyan},
        {"glow over black", 0x00FF00}, {"beside glow", kBlue}, {"ring hole", kBlack}, {"normal after", kWhite},
    };
    for (const Want& w : wants) EXPECT_EQ(PixelOf(r.out, w.tag), w.colour) << w.tag << "\n" << r.out;
    // Systems ps and half, the four types and the one emitter of half; debug_event stands last in
    // the start code so that all of them exist.
    EXPECT_NE(r.out.find("Particle Systems: 2\nParticle Types: 4\nParticle Emitters: 1\n"), std::string::npos)
        << "debug_event's counts\n" << r.out;
    // The ring's band is a soft edge: grey, well above black.
    const long long band = PixelOf(r.out, "ring band");
    EXPECT_GT(band & 0xFF, 128) << r.out;
    // Multiplying the low byte by 0x010101 repeats it in all three channels, so 0xCA must come
    // back as 0xCACACA; any tint breaks the equality.
    EXPECT_EQ(band, (band & 0xFF) * 0x010101) << "white, faded";
    const long long half = PixelOf(r.out, "half white");
    // Alpha 0.5 over black gives 255 * 0.5 = 127.5, and the range leaves room for rounding.
    EXPECT_GE(half & 0xFF, 126) << r.out;
    EXPECT_LE(half & 0xFF, 129) << r.out;
    EXPECT_EQ(half, (half & 0xFF) * 0x010101) << "grey";
}

} // namespace
