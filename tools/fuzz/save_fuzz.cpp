// libFuzzer target: any bytes as a saved game, loaded into a running game
// (a toolkit package with objects whose room is made of layers, with art and
// a layer made at run time) as the next step would load it, then the game
// saved again. A refused or failed load
// (the game put back as it was) is a normal outcome.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "fuzz/FuzzSupport.h"
#include "Run/Run_SaveStream.h"
#include "Runner/Runner_SaveGame.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::vector<uint8_t> s_start;  // the running game as saved at its start

std::vector<uint8_t> Save()
{
    SaveStream s;
    SaveGameToStream(&s);
    return s.Bytes();
}

bool Load(const std::vector<uint8_t>& bytes)
{
    if (!QueueLoadFromBytes(bytes)) return false;
    try {
        return ProcessQueuedLoad();
    } catch (const BRQVLException&) {
        ClearQueuedLoad();
        return false;
    }
}

// A game whose first room is made of layers (instances on their layer, a
// background, assets and a tile map) to which its creation code adds a layer
// with a sprite; the art and a room of the older kind follow.
std::vector<uint8_t> LayeredGame()
{
    toolkit::PackageBuilder b;
    b.header.projectName = "FuzzLayers";
    b.AddCode("a_create", "push.i.e 3\npop.v.i self.$hp$\npush.s \"name\"\npop.v.s self.$label$\nexit.i\n");
    b.AddCode("a_step", "push.v self.$hp$\npush.i.e 1\nadd.i.v\npop.v.v self.$hp$\nexit.i\n");
    b.AddCode("rm_create",
              "push.s \"dynamic\"\nconv.s.v\npush.i.e 5\nconv.i.v\ncall.i layer_create 2\npop.v.v global.$dyn$\n"
              "push.i.e 0\nconv.i.v\npush.i.e 20\nconv.i.v\npush.i.e 10\nconv.i.v\npush.v global.$dyn$\n"
              "call.i layer_sprite_create 4\npop.v.v global.$spr$\nexit.i\n");
    const int a = b.AddObject("obj_a");
    b.AddEvent(a, EventType::Create, 0, "a_create");
    b.AddEvent(a, EventType::Step, 0, "a_step");
    const std::vector<uint32_t> ids = {100001, 100002};
    fuzz::AddLayeredRoom(b, "rm_layers", "rm_create", ids, false);
    for (uint32_t id : ids) b.AddRoomInstance(0, a, 8 * static_cast<int>(id % 10), 16, "", "", static_cast<int>(id));
    b.header.instanceIdCounter = b.LastInstanceId();
    fuzz::AddArt(b);
    return fuzz::BuildWithLayers(b);
}

// The running game as saved after a few frames; the game ends again.
std::vector<uint8_t> SavedAfterFrames(const std::vector<uint8_t>& package)
{
    if (!fuzz::StartPass(package)) abort();
    fuzz::RunFrames(2);
    std::vector<uint8_t> saved = Save();
    fuzz::EndPass();
    return saved;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    // Before the tables' own destructors, so that the leak check at exit sees no orphans.
    atexit([] { fuzz::EndPass(); });
    fuzz::SetInstructionBudget(200000);
    g_GC.headless = false;
    // The game of objects gives a seed only; the inputs load into the layered game.
    const std::vector<fuzz::SeedPackage> packages = fuzz::SeedPackages("run-objects");
    if (packages.empty()) abort();
    fuzz::WriteSeed("game.sav", SavedAfterFrames(packages[0].bytes));
    if (!fuzz::StartPass(LayeredGame())) abort();
    // The frames put the room and its instances in a state of their own.
    fuzz::RunFrames(2);
    s_start = Save();
    fuzz::WriteSeed("layers.sav", s_start);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (Load(std::vector<uint8_t>(data, data + size))) {
        (void)Save();
        Load(s_start);
    }
    // What the frame loop does in its idle time: the instances a load replaced go.
    GCCollectFull();
    FreeAllPooledObjects();
    return 0;
}
