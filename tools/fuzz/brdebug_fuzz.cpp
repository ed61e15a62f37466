// libFuzzer target: any bytes as the debug side file of a toolkit package,
// whose code units then take their debug records and script texts, and whose
// records give the source line of every instruction.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/VM_Disasm.h"
#include "Run/Run_DebugSide.h"
#include "fuzz/FuzzSupport.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Load.h"

namespace {

// A side file for the first code units: DBGI (an offset table, then a
// record), SCPT (a text pointer) and DATA holding both.
std::vector<uint8_t> SeedSideFile()
{
    std::vector<uint8_t> f(8);
    memcpy(f.data(), "FORM", 4);
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&](const char* t) { f.insert(f.end(), t, t + 4); };
    auto set = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
    tag("DBGI");
    word(20);
    word(2);  // index table: two code units
    word(0);
    word(0);
    word(1);  // offset table: one record
    const size_t recordAt = f.size();
    word(0);
    tag("SCPT");
    word(8);
    word(1);
    const size_t scriptAt = f.size();
    word(0);
    tag("DATA");
    const size_t lengthAt = f.size();
    word(0);
    const size_t record = f.size();
    word(4);  // pc, line pairs
    word(0);
    word(1);
    word(8);
    word(2);
    const size_t text = f.size();
    word(uint32_t(text + 4));
    const char source[] = "a = 1;\nb = a + 2;\n";
    f.insert(f.end(), source, source + sizeof source);
    while (f.size() % 4) f.push_back(0);
    set(recordAt, uint32_t(record));
    set(scriptAt, uint32_t(text));
    set(lengthAt, uint32_t(f.size() - lengthAt - 4));
    set(4, uint32_t(f.size() - 8));
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    // Before the tables' own destructors, so that the leak check at exit sees no orphans.
    atexit([] { fuzz::FreeGameData(); });
    fuzz::WriteSeed("side.brdebug", SeedSideFile());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> package = fuzz::SeedPackages("run-objects").at(0).bytes;
    static const bool loaded = [] {
        Runner_SetPackageImage(package.data(), package.size());
        return Runner_LoadPackage();
    }();
    if (!loaded) return 0;
    uint8_t* side = static_cast<uint8_t*>(MemoryManager::Alloc(size ? size : 1, __FILE__, __LINE__, false));
    if (size) memcpy(side, data, size);
    Run_SetDebugSideFile(side, size);
    for (uint32_t i = 0; i < g_Package.codeCount + 2; ++i) {
        (void)DebugSide_Record(i);
        (void)DebugSide_SourceText(i);
        CCode unit(i, 0);
        if (!unit.code || !unit.debugInfo) continue;
        for (int32_t pc = 0; pc <= unit.code->size; pc += 4) {
            char* name = nullptr;
            (void)DebugInfo_GetLine(DebugInfo_FindEntry(unit.debugInfo, pc), unit.source, &name);
            MemoryManager::Free(name);
        }
    }
    return 0;
}
