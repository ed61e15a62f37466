// Particle built-ins in toolkit-made games, in process on the null window
// and the recording device: the setters, systems updated by the step after
// the end-step event, systems on the layers of layered rooms (made by
// scripts and room code, moved by depth and layer, kept or dropped across
// rooms, hidden with their layer) and the effects at each size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Run/Run_Timing.h"
#include "support/GameText.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexBatch.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Particle/Particle_Builtins.h"
#include "Particle/Particle_Effects.h"
#include "Particle/Particle_System.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Main.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Real;
using runtest::Set;
using runtest::Str;
using runtest::Var;
using toolkit::PackageBuilder;

// The test functions are plain functions called by the script engine, so what they collect goes
// into these file-level lists, in the order the script runs. SetUp empties them.
std::vector<double> s_values;
std::vector<std::string> s_texts;
// note(v): keeps a number a script computed.
void Note(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { s_values.push_back(BRGetReal(args, argc, 0)); }
// note_text(s): keeps a text.
void NoteText(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    s_texts.emplace_back(BRGetString(args, argc, 0));
}

// Wraps an expression so that running the code appends its value to s_values. The order of N calls
// in a code unit is therefore the index order the expectations use.
std::string N(const std::string& call) { return Do(Call("note", {call})); }

// A test adds rooms, code and resources to b, then calls Start, which builds the package, loads it
// and enters room 0. After that Run executes a code unit by name and RunStep plays a frame.
// Additions made to b after Start do not reach the built package.
class ParticleGame : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        if (pkgtest::RegisterTestBuiltins({{"note", Note, 1}, {"note_text", NoteText, 1}})) {
            RegisterParticleFunctions();
            RegisterLayerFunctions();
        }
        runtest::ResetGameRuntime();
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        ParticlesFreeAll();
        // The effects test changes this global and effect rates depend on it, so it goes back to 0
        // for each test.
        g_Frame.fps = 0;
        s_values.clear();
        s_texts.clear();
        object = b.AddObject("obj_host");
    }

    void TearDown() override
    {
        // The rooms go first, while the game data and the graphics device are still there; the
        // three global lists are emptied so that no entry is carried to the next test.
        Room_FreeAll();
        ChangedObjectList.Clear();
        ActivationChangeList.Clear();
        DepthChangedList.Clear();
        ParticlesShutdown();
        RunnerFreeGameData();
        GraphicsShutdown();
        ValueLayerTest::TearDown();
    }

    // Room numbers follow the order of the calls, and Start enters room 0, the first one added.
    // layered has to match the flag given to Start: one sets the room's flags, the other the
    // package's major version.
    int Room(const std::string& name, const std::string& creation = "", bool layered = true)
    {
        PackageBuilder::RoomDef def(name, creation);
        if (layered) def.flags = kRoomFlagsLayers;
        const int r = b.AddRoom(def);
        b.AddRoomInstance(r, object, 0, 0);
        return r;
    }

    void Start(bool layered = true)
    {
        b.header.majorVersion = layered ? 2 : 1;
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        // Loading mode is switched off again before the assertion, because ASSERT_TRUE leaves the
        // function on failure and the mode would stay on. Script_Prepare runs only after a
        // successful load, as && stops at false.
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
    }

    // Runs a code unit added before Start with the room's instance as self;
    // the error's text, or the empty text.
    std::string Run(const std::string& name)
    {
        // at() throws for a name that Code did not store, so a typing mistake stops the test.
        CCode unit(static_cast<uint32_t>(codes.at(name)), 0);
        RValue result;
        SetUndefined(&result);
        std::string error;
        try {
            BRObjectBase* self = g_RunRoom ? g_RunRoom->activeHead : nullptr;
            Code_Execute(self, self, &unit, &result, false);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        FreeValue(&result);
        // Runs after a caught error too. Each Run therefore ends like a phase of its own: work the
        // script put off, such as moving a system to another layer, is done before the next Run
        // looks.
        ProcessDeferred();
        return error;
    }
    void Code(const std::string& name, const std::string& text) { codes[name] = b.AddCode(name, text); }

    // Vertices the last frame drew.
    size_t DrawnVertices() const
    {
        size_t n = 0;
        for (const RecordedCall* d : runtest::RecordedGraphics().CallsOf(RecordedCall::Kind::DrawBatch)) {
            // The record holds raw bytes, so the vertex count is the byte count over the vertex
            // size in args[3]; a size of 0 is taken as 1 to avoid a division by zero.
            n += d->vertices.size() / static_cast<size_t>(d->args[3] > 0 ? d->args[3] : 1);
        }
        return n;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    std::map<std::string, int> codes;
    int object = -1;
};

// Each setter writes the fields it names; the ones that return nothing
// leave the result untouched.
TEST_F(ParticleGame, TypeSettersWriteTheirFields)
{
    Room("rm", "", false);
    const std::string t = Var("t");
    Code("set", Set("t", Call("part_type_create", {})) +
                    Do(Call("part_type_sprite", {t, Int(3), Int(0), Int(1), Int(1)})) +
                    Do(Call("part_type_size", {t, Real("0.5"), Real("2"), Real("0.25"), Real("0.125")})) +
                    Do(Call("part_type_scale", {t, Real("2"), Real("3")})) +
                    Do(Call("part_type_life", {t, Int(7), Int(9)})) +
                    Do(Call("part_type_step", {t, Int(-3), Int(4)})) +
                    Do(Call("part_type_death", {t, Int(2), Int(5)})) +
                    Do(Call("part_type_speed", {t, Real("1"), Real("2"), Real("0.5"), Real("0.25")})) +
                    Do(Call("part_type_direction", {t, Real("10"), Real("20"), Real("1"), Real("2")})) +
                    Do(Call("part_type_orientation", {t, Real("5"), Real("6"), Real("7"), Real("8"), Int(1)})) +
                    Do(Call("part_type_gravity", {t, Real("0.5"), Real("90")})) +
                    Do(Call("part_type_colour_rgb", {t, Int(1), Int(2), Int(3), Int(4), Int(5), Int(6)})) +
                    Do(Call("part_type_alpha2", {t, Real("1"), Real("0.5")})) +
                    Do(Call("part_type_blend", {t, Int(1)})) + N(Call("part_type_exists", {t})) +
                    N(Call("part_type_exists", {Int(99)})) + N(Call("part_type_create", {})));
    Code("shape", Do(Call("part_type_shape", {Int(0), Int(9)})) + Do(Call("part_type_color3", {Int(0), Int(10), Int(20), Int(30)})) +
                      Do(Call("part_type_alpha1", {Int(0), Real("0.25")})));
    Start(false);
    ASSERT_EQ(Run("set"), "");
    // The first type gets handle 0 and exists, 99 does not, and the second type created gets
    // handle 1.
    EXPECT_EQ(s_values, (std::vector<double>{1, 0, 1}));
    // The reference stays useful across the second Run, since that code creates no type and
    // changes this same one.
    const ParticleType& p = *ParticleTypeGet(0);
    EXPECT_EQ(p.sprite, 3);
    EXPECT_FALSE(p.animate);
    EXPECT_TRUE(p.stretch && p.randomFrame);
    EXPECT_EQ(p.shape, 0) << "the sprite keeps the shape";
    EXPECT_EQ(p.sizeMax, 2);
    EXPECT_EQ(p.sizeWiggle, 0.125f);
    EXPECT_EQ(p.yscale, 3);
    EXPECT_EQ(p.lifeMax, 9);
    // A negative step number is stored as given.
    EXPECT_EQ(p.stepNumber, -3);
    EXPECT_EQ(p.stepType, 4);
    EXPECT_EQ(p.deathType, 5);
    EXPECT_EQ(p.speedIncr, 0.5f);
    EXPECT_EQ(p.dirWiggle, 2);
    EXPECT_TRUE(p.angRelative);
    EXPECT_EQ(p.angWiggle, 8);
    EXPECT_EQ(p.gravityDir, 90);
    EXPECT_EQ(p.colourMode, kColourRGB);
    EXPECT_EQ(p.colour[5], 6u);
    // Two alphas are given, 1 and 0.5; the middle one is their mean, (1 + 0.5) / 2.
    EXPECT_EQ(p.alpha2, 0.75f);
    EXPECT_TRUE(p.additive);
    ASSERT_EQ(Run("shape"), "");
    EXPECT_EQ(p.shape, 9);
    EXPECT_EQ(p.sprite, -1) << "a shape switches the type back from its sprite";
    EXPECT_EQ(p.colourMode, kColourThree);
    EXPECT_EQ(p.colour[2], 30u);
    EXPECT_EQ(p.alpha3, 0.25f);
}

// The step updates automatic systems after the end-step event, so particles
// made there are a step old when the frame draws them.
TEST_F(ParticleGame, TheStepUpdatesAutomaticSystemsAfterTheEndStep)
{
    Room("rm", "", false);
    // The automatic system gets handle 0 and the manual one handle 1, which the checks below use
    // directly.
    Code("setup", Set("t", Call("part_type_create", {})) + Set("ps", Call("part_system_create", {})) +
                      Set("manual", Call("part_system_create", {})) +
                      Do(Call("part_system_automatic_update", {Var("manual"), Int(0)})) +
                      Do(Call("part_particles_create", {Var("manual"), Int(0), Int(0), Var("t"), Int(2)})));
    Code("end_step", Do(Call("part_particles_create", {Var("ps"), Int(0), Int(0), Var("t"), Int(1)})));
    b.AddEvent(object, EventType::Step, kStepEnd, "end_step");
    // Reads both counts first and then updates the manual system once, so its particles reach age
    // 1 after the two steps.
    Code("look", N(Call("part_particles_count", {Var("ps")})) + N(Call("part_particles_count", {Var("manual")})) +
                     Do(Call("part_system_update", {Var("manual")})));
    Start(false);
    ASSERT_EQ(Run("setup"), "");
    RunStep();
    RunStep();
    ASSERT_EQ(Run("look"), "");
    EXPECT_EQ(s_values, (std::vector<double>{2, 2}));
    const std::vector<Particle>& made = ParticleSystemGet(0)->particles;
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].age, 2);
    EXPECT_EQ(made[1].age, 1) << "made in this step's end-step event, aged by this step's update";
    EXPECT_EQ(ParticleSystemGet(1)->particles[0].age, 1) << "only part_system_update ages it";
}

TEST_F(ParticleGame, OneCallCreates65536ParticlesAtMost)
{
    // Each count on a fresh system: at the edge, one past it, and 1e9; an
    // emitter's burst and a stream's burst are held the same.
    Room("rm", "", false);
    std::string make = Set("t", Call("part_type_create", {}));
    for (const char* number : {"65536", "65537", "1e9"}) {
        // A new system each time keeps the counts apart, so each number noted in this loop comes
        // from one call.
        make += Set("ps", Call("part_system_create", {}));
        make += Do(Call("part_particles_create", {Var("ps"), Int(0), Int(0), Var("t"), Real(number)}));
        make += N(Call("part_particles_count", {Var("ps")}));
    }
    make += Set("ps", Call("part_system_create", {}));
    make += Set("em", Call("part_emitter_create", {Var("ps")}));
    make += Do(Call("part_emitter_burst", {Var("ps"), Var("em"), Var("t"), Real("1e9")}));
    make += N(Call("part_particles_count", {Var("ps")}));
    // Clears the burst's particles, or the stream's would be added to them; the stream is then
    // counted after one update.
    make += Do(Call("part_particles_clear", {Var("ps")}));
    make += Do(Call("part_emitter_stream", {Var("ps"), Var("em"), Var("t"), Real("1e9")}));
    make += Do(Call("part_system_update", {Var("ps")}));
    make += N(Call("part_particles_count", {Var("ps")}));
    Code("make", make);
    Start(false);
    // Capture starts before the run. Four calls go over the limit (65537, 1e9, the burst and the
    // stream), and the exact comparison below allows the message once.
    LogCapture log;
    ASSERT_EQ(Run("make"), "");
    EXPECT_EQ(s_values, (std::vector<double>{65536, 65536, 65536, 65536, 65536}));
    EXPECT_EQ(log.Text(), "Particle creation held: one call may create at most 65536 particles\n") << "said once";
}

TEST_F(ParticleGame, SystemsSitOnLayersThatFollowTheirDepth)
{
    Room("rm");
    // The depth change and the look at the new layer are in separate units because the system
    // moves when Run's deferred work is done; in one unit the old layer would still be seen.
    Code("make", Set("ps", Call("part_system_create", {})) + Set("l0", Call("part_system_get_layer", {Var("ps")})) +
                     N(Call("layer_get_depth", {Var("l0")})) + Do(Call("part_system_depth", {Var("ps"), Int(300)})));
    // The layer is created as Sparks and looked up as sparks, so the lookup has to ignore case.
    // Nine values are noted over both units, in the order checked below.
    Code("moved", Set("l1", Call("part_system_get_layer", {Var("ps")})) + N(Call("layer_get_depth", {Var("l1")})) +
                      Set("sparks", Call("layer_create", {Int(100), Str("Sparks")})) +
                      Set("on", Call("part_system_create_layer", {Str("sparks"), Int(0)})) +
                      N(Call("part_system_get_layer", {Var("on")})) + N(Var("sparks")) +
                      N(Call("part_system_create_layer", {Str("no such layer"), Int(1)})) +
                      N(Call("part_system_layer", {Var("ps"), Var("sparks")})) +
                      N(Call("part_system_get_layer", {Var("ps")})) + Do(Call("part_system_clear", {Var("on")})) +
                      N(Call("layer_get_depth", {Call("part_system_get_layer", {Var("on")})})) +
                      N(Call("part_system_get_layer", {Int(77)})));
    Start();
    ASSERT_EQ(Run("make"), "");
    ASSERT_EQ(Run("moved"), "");
    ASSERT_EQ(s_values.size(), 9u);
    EXPECT_EQ(s_values[0], 0) << "made at depth 0";
    EXPECT_EQ(s_values[1], 300) << "a depth change moves it when the phase ends";
    EXPECT_EQ(s_values[2], s_values[3]) << "on the named layer";
    EXPECT_EQ(s_values[4], -1) << "a layer not found makes no system";
    // Just ps and the one on the named layer; the failed call left none behind.
    EXPECT_EQ(ParticleSystemCount(), 2);
    EXPECT_EQ(s_values[5], -1) << "part_system_layer answers -1 even when it moved the system";
    EXPECT_EQ(s_values[6], s_values[3]);
    EXPECT_EQ(ParticleSystemGet(0)->depth, 100) << "and takes the layer's depth";
    EXPECT_EQ(s_values[7], 0) << "part_system_clear puts it back at depth 0";
    EXPECT_EQ(s_values[8], -1);
}

TEST_F(ParticleGame, PersistentSystemsFindTheirLayerInTheNextRoomAndTheOthersEndWithTheRoom)
{
    Room("rm");
    // The second room is given no Sparks layer, so the name and the depth of 40 found there must
    // have come along with the persistent system.
    Room("rm_next");
    // The last argument of part_system_create_layer is the persistent flag: kept passes 1, dropped
    // passes 0.
    Code("make", Set("sparks", Call("layer_create", {Int(40), Str("Sparks")})) +
                     Set("kept", Call("part_system_create_layer", {Str("Sparks"), Int(1)})) +
                     Set("dropped", Call("part_system_create_layer", {Str("Sparks"), Int(0)})) +
                     Set("plain", Call("part_system_create", {})));
    Code("look", Do(Call("note_text", {Call("layer_get_name", {Call("part_system_get_layer", {Var("kept")})})})) +
                     N(Call("layer_get_depth", {Call("part_system_get_layer", {Var("kept")})})) +
                     N(Call("part_system_exists", {Var("dropped")})) + N(Call("part_system_exists", {Var("plain")})) +
                     N(Call("layer_get_depth", {Call("part_system_get_layer", {Var("plain")})})));
    Start();
    ASSERT_EQ(Run("make"), "");
    SwitchRoom(1);
    ASSERT_EQ(Run("look"), "");
    EXPECT_EQ(s_texts, (std::vector<std::string>{"Sparks"}));
    // In order: kept sits at depth 40, dropped is gone, plain still exists, and its layer is at
    // depth 0. A system from part_system_create survives the switch without asking for it.
    EXPECT_EQ(s_values, (std::vector<double>{40, 0, 1, 0}));
}

// A system drawn by the layer walk hides with its layer; one made by the
// room's creation code draws from the first frame.
TEST_F(ParticleGame, ASystemIsDrawnWithItsLayerAndOnlyWhenItDrawsItself)
{
    // Room creation code runs while the room starts, before Run can be called, so the system has
    // to find its layer that early.
    Code("room_code", Set("t", Call("part_type_create", {})) + Set("ps", Call("part_system_create", {})) +
                          Do(Call("part_particles_create", {Var("ps"), Int(50), Int(50), Var("t"), Int(3)})));
    Room("rm", "room_code");
    Code("hide", Do(Call("layer_set_visible", {Call("part_system_get_layer", {Var("ps")}), Int(0)})));
    Code("show", Do(Call("layer_set_visible", {Call("part_system_get_layer", {Var("ps")}), Int(1)})) +
                     Do(Call("part_system_automatic_draw", {Var("ps"), Int(0)})));
    Start();
    auto frame = [&] {
        runtest::RecordedGraphics().calls.clear();
        RunStep();
        return DrawnVertices();
    };
    const size_t shown = frame();
    ASSERT_EQ(Run("hide"), "");
    const size_t hidden = frame();
    // A difference is taken because the frame may draw other things as well; 3 particles * 6
    // vertices = 18.
    EXPECT_EQ(shown - hidden, 18u) << "three quads";
    // Shows the layer again and turns off automatic drawing in the same unit, so a frame equal to
    // the hidden one is due to the system's own switch.
    ASSERT_EQ(Run("show"), "");
    EXPECT_EQ(frame(), hidden) << "automatic drawing off";
}

// Older packages draw systems in the depth merge with the instances.
TEST_F(ParticleGame, OlderPackagesDrawSystemsInTheDepthMerge)
{
    Code("room_code", Set("t", Call("part_type_create", {})) + Set("ps", Call("part_system_create", {})) +
                          Do(Call("part_particles_create", {Var("ps"), Int(50), Int(50), Var("t"), Int(2)})));
    Room("rm", "room_code", false);
    Start(false);
    runtest::RecordedGraphics().calls.clear();
    RunStep();
    // Two quads are 12 vertices; other drawing in the frame may add to them.
    EXPECT_GE(DrawnVertices(), 12u);
}

TEST_F(ParticleGame, EffectsSetTheirTypesForTheFrameRate)
{
    Room("rm");
    Code("small", Do(Call("effect_create_above", {Int(kEfExplosion), Int(10), Int(20), Int(0), Int(0xFF)})));
    // The lambda is called on the spot to build one unit of code. It also asks for kinds one below
    // and one above the valid range and for the odd sizes 5 and -1, and the run has to end without
    // an error.
    Code("each", [] {
        std::string code;
        for (int kind = -1; kind <= kEffectKinds; ++kind) {
            for (int size : {0, 1, 2, 5, -1}) {
                code += Do(Call("effect_create_below", {Int(kind), Int(100), Int(100), Int(size), Int(0xFFFFFF)}));
            }
        }
        return code;
    }());
    Code("clear", Do(Call("effect_clear", {})));
    Start();
    // At 60 frames a second, measured and asked for, f = 0.5.
    Timing_SetFPS(&g_FrameTimer, 60);
    g_Frame.fps = 60;
    ASSERT_EQ(Run("small"), "");
    const ParticleType& a = *ParticleTypeGet(EffectType(kEfExplosion, 0));
    EXPECT_EQ(a.lifeMin, 20);
    EXPECT_EQ(a.lifeMax, 30);
    EXPECT_EQ(a.speedMin, 1);
    EXPECT_FLOAT_EQ(a.speedIncr, -0.05f);
    EXPECT_EQ(ParticlesCount(EffectSystemAbove()), 21) << "20 in the colour and one black";
    EXPECT_EQ(ParticleSystemGet(EffectSystemAbove())->particles.back().colour, 0u);
    // A single effect has already made the types of all the kinds, so the count stays 35 when the
    // rest run below.
    EXPECT_EQ(ParticleType_CountUsed(), 35);

    g_Frame.fps = 50;  // asked 60, measured 50: 1.2 apart, f = 30 / 50
    EXPECT_DOUBLE_EQ(EffectRateFactor(), 30.0 / 50);
    Timing_SetFPS(&g_FrameTimer, 30);
    // With 30 asked for, the factor is 1 although 50 is still measured.
    EXPECT_EQ(EffectRateFactor(), 1);

    ASSERT_EQ(Run("each"), "");
    EXPECT_EQ(ParticleType_CountUsed(), 35) << "the types are made once";
    // Sizes 1, 5 and -1 are all medium: three medium rings, one small and one large.
    const ParticleSystem& below = *ParticleSystemGet(EffectSystemBelow());
    int rings[3] = {};
    for (const Particle& p : below.particles) {
        for (int s = 0; s < 3; ++s) rings[s] += p.type == EffectType(kEfRing, s) ? 1 : 0;
    }
    EXPECT_EQ(rings[0], 1);
    EXPECT_EQ(rings[1], 3);
    EXPECT_EQ(rings[2], 1);
    const int32_t fireworks = static_cast<int32_t>(std::count_if(
        below.particles.begin(), below.particles.end(), [](const Particle& p) { return p.type == EffectType(kEfFirework, 0); }));
    // 75 for the small one, 150 for each of the three medium ones and 250 for the large: 775 in
    // all. The sizes share the type of size 0 and differ in the number of particles.
    EXPECT_EQ(fireworks, 75 + 3 * 150 + 250);
    for (const Particle& p : below.particles) {
        // Rain falls over the room rather than at the given point: x spans 640 * 1.2 = 768, and y
        // starts a little above the top edge.
        if (p.type != EffectType(kEfRain, 0)) continue;
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 640 * 1.2);
        EXPECT_GE(p.y, -30);
        EXPECT_LE(p.y, -10);
        EXPECT_EQ(p.life, 96) << "a fifth of the room's height";
    }
    // Expected shape for each kind, in kind order; the three sizes of a kind share it.
    const int32_t shapes[kEffectKinds] = {10, 6, 6, 8, 10, 10, 4, 9, 8, 10, 3, 13};
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        for (int size = 0; size < 3; ++size) EXPECT_EQ(ParticleTypeGet(EffectType(kind, size))->shape, shapes[kind]) << kind;
    }
    for (const Particle& p : below.particles) {
        if (p.type != EffectType(kEfSmoke, 2)) continue;
        EXPECT_TRUE(p.x >= 70 && p.x < 130 && p.y >= 70 && p.y < 130) << "scattered 30 around the point";
    }
    ASSERT_EQ(Run("clear"), "");
    // effect_clear empties the systems but keeps them, and the lower one stays at depth 50.
    EXPECT_TRUE(ParticleSystemExists(EffectSystemBelow()));
    EXPECT_EQ(ParticlesCount(EffectSystemBelow()) + ParticlesCount(EffectSystemAbove()), 0);
    EXPECT_EQ(ParticleSystemGet(EffectSystemBelow())->depth, 50);
}

// The effects keep their systems and types only while the slots hold the
// ones they made: a system or type that a stale handle destroyed, and that
// the script's next creation took the slot of, is the script's. Effects then
// make their own again, and neither add to, clear nor rewrite the script's.
TEST_F(ParticleGame, EffectsLeaveAloneWhatAScriptMadeInTheirSlots)
{
    Room("rm");
    const std::string effect = Do(Call("effect_create_below", {Int(kEfExplosion), Int(10), Int(20), Int(0), Int(0xFF)}));
    // old_ps and old_t are created and destroyed, which frees their slots for the effect.
    // Destroying through the same old handles then removes the effect's own system and type, and
    // the script's ps and t move into the slots. From there effect_clear and a second effect must
    // leave both alone.
    Code("stale", Set("old_ps", Call("part_system_create", {})) + Do(Call("part_system_destroy", {Var("old_ps")})) +
                      Set("old_t", Call("part_type_create", {})) + Do(Call("part_type_destroy", {Var("old_t")})) +
                      effect + Do(Call("part_system_destroy", {Var("old_ps")})) +
                      Do(Call("part_type_destroy", {Var("old_t")})) + Set("ps", Call("part_system_create", {})) +
                      Set("t", Call("part_type_create", {})) + Do(Call("part_type_life", {Var("t"), Int(500), Int(500)})) +
                      Do(Call("part_particles_create", {Var("ps"), Int(50), Int(50), Var("t"), Int(5)})) +
                      Do(Call("effect_clear", {})) + N(Call("part_particles_count", {Var("ps")})) + effect +
                      N(Call("part_particles_count", {Var("ps")})) +
                      Do(Call("part_particles_create", {Var("ps"), Int(50), Int(50), Var("t"), Int(5)})));
    Code("count", N(Call("part_particles_count", {Var("ps")})));
    Start();
    ASSERT_EQ(Run("stale"), "");
    ASSERT_EQ(s_values.size(), 2u);
    EXPECT_EQ(s_values[0], 5) << "effect_clear cleared the script's system";
    EXPECT_EQ(s_values[1], 5) << "the effect's particles went into the script's system";
    // Made after the effect rewrote the type, they would live 20 to 30 steps.
    for (int k = 0; k < 40; ++k) RunStep();
    ASSERT_EQ(Run("count"), "");
    ASSERT_EQ(s_values.size(), 3u);
    EXPECT_EQ(s_values[2], 10) << "the script's type was rewritten by the effect";
}

// A package's embedded image named after a shape replaces its built-in
// texture; it is drawn by its entry with the origin at (32, 32).
TEST_F(ParticleGame, AnEmbeddedImageReplacesItsShape)
{
    Room("rm");
    const int page = b.AddTexture(toolkit::EncodePng(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)));
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 8;
    e.untrimmedWidth = e.untrimmedHeight = 8;
    e.page = static_cast<int16_t>(page);
    // The name ends in the shape's name, disk, which is shape 1 in the code below.
    b.AddEmbeddedImage("custom_pt_shape_disk", b.AddTexturePage(e));
    const std::string make = Set("t", Call("part_type_create", {})) + Set("ps", Call("part_system_create", {})) +
                             Do(Call("part_type_shape", {Var("t"), Int(1)}));
    Code("draw", make + Do(Call("part_particles_create", {Var("ps"), Int(100), Int(100), Var("t"), Int(1)})) +
                     Do(Call("part_system_drawit", {Var("ps")})));
    // Changes the type and creates no particle: the one already there is drawn with the type's new
    // shape, so the shape is read at drawing time.
    Code("square", Do(Call("part_type_shape", {Var("t"), Int(2)})) + Do(Call("part_system_drawit", {Var("ps")})));
    Start();
    // The x of the quad's second corner (top-right).
    auto rightX = [&](const std::string& code) {
        runtest::RecordedGraphics().calls.clear();
        EXPECT_EQ(Run(code), "");
        FlushBatch();
        const auto draws = runtest::RecordedGraphics().CallsOf(RecordedCall::Kind::DrawBatch);
        float x = -1;
        // Checks that a second vertex exists before reading it; with nothing drawn the result
        // stays -1, which neither check expects.
        if (!draws.empty() && draws.back()->vertices.size() >= 2 * sizeof(VertexPCT)) {
            memcpy(&x, draws.back()->vertices.data() + sizeof(VertexPCT) + offsetof(VertexPCT, x), sizeof x);
        }
        return x;
    };
    // 100 - 32 + 8 = 76, where a centred 8-pixel quad would end at 104.
    EXPECT_EQ(rightX("draw"), 76) << "the 8 x 8 entry with its origin at (32, 32)";
    EXPECT_EQ(rightX("square"), 132) << "the square keeps its built-in 64 x 64 texture";
}

// A sprite particle's frame: with stretch its age spreads the frames over its
// life; once the sprite is deleted the type's shape is drawn.
TEST_F(ParticleGame, SpriteFramesFollowTheAgeAndADeletedSpriteGivesWayToTheShape)
{
    Room("rm");
    // Ten 4 x 4 frames side by side on one 40 x 4 page: frame k starts at u = k / 10.
    const int page = b.AddTexture(toolkit::EncodePng(40, 4, std::vector<uint8_t>(40 * 4 * 4, 255)));
    PackageBuilder::SpriteDef sprite;
    sprite.name = "spr_frames";
    sprite.width = sprite.height = 4;
    for (int k = 0; k < 10; ++k) {
        PackageBuilder::TexturePageDef e;
        // Frame k is cut from x = 4 * k, so frame 5 covers x 20 to 24, u 0.5 to 0.6.
        e.sourceX = static_cast<int16_t>(4 * k);
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 4;
        e.page = static_cast<int16_t>(page);
        sprite.frames.push_back(b.AddTexturePage(e));
    }
    const int spr = b.AddSprite(sprite);
    // A fixed life of 10, with animation and stretch on and the random start frame off, makes the
    // frame depend on age alone.
    Code("make", Set("t", Call("part_type_create", {})) + Set("ps", Call("part_system_create", {})) +
                     Do(Call("part_type_life", {Var("t"), Int(10), Int(10)})) +
                     Do(Call("part_type_sprite", {Var("t"), Int(spr), Int(1), Int(1), Int(0)})) +
                     Do(Call("part_system_automatic_draw", {Var("ps"), Int(0)})) +
                     Do(Call("part_particles_create", {Var("ps"), Int(100), Int(100), Var("t"), Int(1)})));
    Code("age", Do(Call("part_system_update", {Var("ps")})));
    Code("draw", Do(Call("part_system_drawit", {Var("ps")})));
    Start();
    ASSERT_EQ(Run("make"), "");
    // Five updates bring the particle to age 5 of 10; with stretch, 5 / 10 of the 10 frames gives
    // frame 5.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(Run("age"), "");
    const auto firstVertex = [&] {
        runtest::RecordedGraphics().calls.clear();
        EXPECT_EQ(Run("draw"), "");
        FlushBatch();
        const auto draws = runtest::RecordedGraphics().CallsOf(RecordedCall::Kind::DrawBatch);
        // Zeroed, so a draw that recorded nothing fails the u checks.
        VertexPCT v{};
        if (!draws.empty() && draws.back()->vertices.size() >= 2 * sizeof(VertexPCT)) {
            memcpy(&v, draws.back()->vertices.data() + sizeof(VertexPCT), sizeof v);
        }
        return v;
    };
    const VertexPCT halfway = firstVertex();
    EXPECT_NEAR(halfway.u, 0.6, 1e-6) << "frame 5 of 10 at half its life (its right edge)";
    // The 4-pixel frame starts at the particle's x of 100 instead of being centred on it.
    EXPECT_NEAR(halfway.x, 104, 1e-4);
    // The script calls no setter on the type here; drawing finds the sprite gone and falls back to
    // the shape.
    SpriteDelete(spr);
    const VertexPCT shape = firstVertex();
    EXPECT_EQ(shape.u, 1) << "the built-in shape's texture";
    EXPECT_EQ(shape.x, 132) << "64 wide, centred";
}

} // namespace
