// libFuzzer target: any bytes as a saved game, loaded into a running game
// (a toolkit package with objects, a room and its instances) as the next
// step would load it, then the game saved again. A refused or failed load
// (the game put back as it was) is a normal outcome.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "fuzz/FuzzSupport.h"
#include "Runner/Runner_SaveGame.h"
#include "Runner/Runner_SaveStream.h"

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    // Before the tables' own destructors, so that the leak check at exit sees no orphans.
    atexit([] { fuzz::EndPass(); });
    fuzz::SetInstructionBudget(200000);
    g_GC.headless = false;
    const std::vector<fuzz::SeedPackage> packages = fuzz::SeedPackages("run-objects");
    if (packages.empty() || !fuzz::StartPass(packages[0].bytes)) abort();
    // The frames put the room and its instances in a state of their own.
    fuzz::RunFrames(2);
    s_start = Save();
    fuzz::WriteSeed("game.sav", s_start);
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
