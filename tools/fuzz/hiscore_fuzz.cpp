// libFuzzer target: any bytes as the file "hiscore.dat" in the save area,
// read into the table of best scores, which is then read, added to and
// written back as the runner does.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Highscore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    Highscore_Clear();
    Highscore_Add("first", 300);
    Highscore_Add("", 200);
    Highscore_Add("a longer name than most", 100);
    char* data = nullptr;
    int32_t size = 0;
    Highscore_Serialise(&data, &size);
    fuzz::WriteSeed("hiscore.dat", std::vector<uint8_t>(data, data + size));
    MemoryManager::Free(data);
    Highscore_Free();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteSaveFile("hiscore.dat", data, int64_t(size))) return 0;
    Highscore_Load();
    for (int32_t n = 0; n <= kHighscoreEntries + 1; ++n) {
        (void)Highscore_GetName(n);
        (void)Highscore_GetValue(n);
    }
    Highscore_Add("fuzz", 150);
    char* bytes = nullptr;
    int32_t length = 0;
    Highscore_Serialise(&bytes, &length);
    MemoryManager::Free(bytes);
    Highscore_Free();
    return 0;
}
