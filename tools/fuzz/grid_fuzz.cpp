// libFuzzer target: any bytes as a grid's text or as a CSV file. The first
// byte picks the reader (bit 0) and the legacy flag of the text (bit 1); a
// grid text is given as hex digits of the rest, so that the fuzzer works on
// the decoded frame (tag, size, values). The grid read is written back and
// sorted; a crash, a read outside the input or a huge allocation is a finding.
#include <cstdint>
#include <string>

#include "Code/Code_Error.h"
#include "Function/Function_CSV.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsGrid.h"

// The structure types' owner operations and marking walks, as the runner's
// start-up installs them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DataStructures_InstallTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // CSV cells grow with columns x rows: keep the product within memory.
    if (size < 1 || size > (1u << 12)) return 0;
    const uint8_t pick = data[0];
    RValue written;
    SetUndefined(&written);
    try {
        if (pick & 1) {
            const int32_t handle = CreateGridFromCSV(reinterpret_cast<const char*>(data + 1), int64_t(size - 1));
            if (const CDS_Grid* g = g_DsGridPool.Find(handle)) g->WriteText(&written);
            DestroyDsGrid(handle);
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            std::string text;
            for (size_t i = 1; i < size; ++i) {
                text += kDigits[data[i] >> 4];
                text += kDigits[data[i] & 15];
            }
            CDS_Grid g(1, 1);
            g.ReadText(text.c_str(), (pick & 2) != 0);
            g.WriteText(&written);
            g.Sort(0, (pick & 4) != 0);
        }
    } catch (const BRQVLException&) {
        // A reported script error is a verdict, not a finding.
    }
    FreeValue(&written);
    return 0;
}
