// libFuzzer target: any bytes as the achievement cache file. The records read
// must write back as exactly the bytes they were read from, and reading
// never passes the end of the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Steam/Achievement_Queue.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    std::vector<AchievementRecord> records(3);
    records[0] = {1, "board", {0xd2, 0x04, 0, 0}};
    records[1] = {2, "", {0, 0, 0, 0x3f}};
    records[2] = {3, "steps taken", {0, 0, 0xc8, 0x42}};
    fuzz::WriteSeed("achievements-3", SerialiseAchievementCache(records));
    std::vector<uint8_t> cut = SerialiseAchievementCache(records);
    cut.resize(cut.size() - 2);
    fuzz::WriteSeed("achievements-cut", cut);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    size_t consumed = 0;
    const std::vector<AchievementRecord> records = ParseAchievementCache(bytes.data(), bytes.size(), &consumed);
    const std::vector<uint8_t> written = SerialiseAchievementCache(records);
    if (consumed > size || written.size() != consumed ||
        (consumed > 0 && memcmp(written.data(), bytes.data(), consumed) != 0)) {
        fprintf(stderr, "fuzz: the cache's records do not write back as the bytes they came from\n");
        abort();
    }
    return 0;
}
