// libFuzzer target: the debugger's packets as the link reads them, over a
// loaded package (tools/fuzz/seeds/dbg-*.txt), structures of each kind and a
// buffer. An input is a run of records: u8 command (bit 7: take the packet's
// length word from the payload), u16 payload length, the payload. No
// request may read past its packet, loop on a count it does not hold, or
// patch code anywhere but at an instruction start.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Value.h"
#include "Code/VM_Breakpoints.h"
#include "Debug/Debug_NetworkInterface.h"
#include "Runner/Runner_Load.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsGrid.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"
#include "Support/Support_DsPriority.h"
#include "Support/Support_DsStack.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::vector<uint8_t> s_package;

void Record(std::vector<uint8_t>& out, uint8_t command, const std::vector<uint32_t>& words)
{
    out.push_back(command);
    const uint16_t n = uint16_t(words.size() * 4);
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

void MakeStructures()
{
    RValue v;
    SetReal(&v, 3);
    RValue text;
    text.kind = VALUE_STRING;
    text.flags = 0;
    text.pRefString = RefString::Create("text");
    CDS_List* list = g_DsListPool.Find(g_DsListPool.Create());
    for (int i = 0; i < 60; ++i) list->Add(i % 2 ? &v : &text);
    g_DsStackPool.Find(g_DsStackPool.Create())->Push(&text);
    g_DsQueuePool.Find(g_DsQueuePool.Create())->Enqueue(&v);
    g_DsMapPool.Find(g_DsMapPool.Create())->Add(&text, &v);
    g_DsPriorityPool.Find(g_DsPriorityPool.Create())->Add(&text, &v);
    g_DsGridPool.Create(4, 3);
    FreeValue(&text);
    CreateBuffer(1500, 0, 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // What loading the package makes lives for the whole process, some of it
    // where the leak checker does not look: only the inputs' work is checked.
    __lsan_disable();
    fuzz::InstallRunner();
    fuzz::InitialisePass();
    const auto seeds = fuzz::SeedPackages("dbg-");
    if (!seeds.empty()) {
        s_package = seeds[0].bytes;
        Runner_SetPackageImage(s_package.data(), s_package.size());
        Runner_LoadPackage();
    }
    VM_InitBreakpoints();
    MakeStructures();
    __lsan_enable();
    std::vector<uint8_t> seed;
    Record(seed, kDbgPing, {});
    Record(seed, kDbgBatch, {3, 15, 1, 7, 0, 13, 1, 0, 0, 0});
    Record(seed, kDbgDsPages, {6, 0, 0, 0xFFFFFFFF, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0xFFFFFFFF});
    Record(seed, kDbgBuffers, {2, 0, 1, 7, 0});
    fuzz::WriteSeed("pages", seed);
    seed.clear();
    Record(seed, kDbgBreakpoints, {2, 0, 1, 1, 0, 4, 1, 1, 0});
    Record(seed, kDbgSetValue, {0, 0, 1, 0, 1, 4, 0x00636261});
    Record(seed, kDbgSetValue, {5, 0, 3, 2, 0, 0, 0x40080000});
    Record(seed, kDbgState, {0x7F});
    Record(seed, kDbgStatus, {9, 3});
    Record(seed, kDbgGameData, {});
    Record(seed, kDbgInstances | 0x80, {0x7FFFFFFF, 1});
    fuzz::WriteSeed("writes", seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> packet, reply;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t command = data[at];
        size_t n = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (n > size - at) n = size - at;
        packet.assign(16, 0);
        uint32_t length = uint32_t(16 + n);
        if ((command & 0x80) && n >= 4) memcpy(&length, data + at, 4);
        const uint32_t words[4] = {kDebugMagic, 44, length, uint32_t(command & 0x7F)};
        memcpy(packet.data(), words, 16);
        packet.insert(packet.end(), data + at, data + at + n);
        at += n;
        ProcessDebugPacket(packet.data(), packet.size(), &reply);
        if (!reply.empty()) {
            uint32_t declared;
            memcpy(&declared, reply.data() + 4, 4);
            if (declared != reply.size()) __builtin_trap();
        }
    }
    Debug_ResetLink();
    return 0;
}
