// libFuzzer target: any bytes as a game package through both load passes.
// Every outcome but a clean result or a clear error is a finding.
#include <cstdint>
#include <cstdio>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Runner/Runner_Load.h"
#include "TimeLine/TimeLine_Main.h"

namespace {
void Nothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        ready = true;
        // The error lines of millions of broken inputs are not wanted.
        if (!freopen("/dev/null", "w", stdout)) return 0;
        RegisterBuiltin("show_debug_message", Nothing, 1);
        RegisterBuiltin("string", Nothing, 1);
        RegisterChunkReader("TMLN", TimeLineLoad);
    }
    Runner_SetPackageImage(data, size);
    try {
        Runner_LoadPackage();
    } catch (const BRQVLException&) {
        // An unknown function name is reported through the run-time error path.
    }
    TimeLineFreeAll();
    RunnerFreeGameData();
    return 0;
}
