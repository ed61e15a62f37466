// libFuzzer target: any bytes as the text of a stack, queue, list, priority
// queue or map, read into a live structure and written back (a map is also
// walked both ways and has every other key deleted, then written again). The
// first byte picks the structure and the legacy flag; the rest is given as
// hex digits so that
// the fuzzer works on the decoded frame (tag, header counts, values) rather
// than on the digit alphabet. A crash, a read outside the text or a huge
// allocation is a finding.
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "FuzzSupport.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"
#include "Support/Support_DsPriority.h"
#include "Support/Support_DsStack.h"

namespace {

void ReadMapText(const char* text)
{
    CDS_Map m;
    if (!m.ReadFromString(text)) return;
    MemoryManager::Free(m.WriteToString());
    // Bounded: keys that compare equal to each other (NaN to none) can make
    // a step by key land elsewhere than the entry it came from.
    int32_t steps = 0;
    for (CDS_MapEntry* e = m.FindFirst(); e && steps <= m.Size(); e = m.FindNext(&e->key)) ++steps;
    steps = 0;
    for (CDS_MapEntry* e = m.FindLast(); e && steps <= m.Size(); e = m.FindPrevious(&e->key)) ++steps;
    // Copies of every other key, released also when a comparison raises.
    struct Keys {
        std::vector<RValue> v;
        ~Keys()
        {
            for (RValue& k : v) FreeValue(&k);
        }
    } keys;
    bool take = true;
    m.ForEach([&](CDS_MapEntry* e) {
        if (take) {
            RValue k;
            SetUndefined(&k);
            AssignValue(&k, &e->key);
            keys.v.push_back(k);
        }
        take = !take;
        return true;
    });
    for (RValue& k : keys.v) {
        (void)m.Find(&k);
        m.Delete(&k);
    }
    MemoryManager::Free(m.WriteToString());
}

} // namespace

// The structure types' owner operations and marking walks, as the runner's
// start-up installs them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DataStructures_InstallTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const uint8_t pick = data[0];
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 1; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    const bool legacy = (pick & 4) != 0;
    RValue written;
    SetUndefined(&written);
    try {
        if (pick & 8) {
            ReadMapText(text.c_str());
        } else {
            switch (pick & 3) {
            case 0: {
                CDS_Stack s;
                s.ReadText(text.c_str(), legacy);
                s.WriteText(&written);
                break;
            }
            case 1: {
                CDS_Queue q;
                q.ReadText(text.c_str(), legacy);
                q.WriteText(&written);
                break;
            }
            case 2: {
                const int32_t handle = DsListCreate();
                DsListRead(handle, text.c_str(), legacy);
                if (CDS_List* l = DsListGet(handle)) l->WriteText(&written);
                DsListDestroy(handle);
                break;
            }
            default: {
                CDS_Priority p;
                p.ReadText(text.c_str(), legacy);
                (void)p.FindMin();
                p.WriteText(&written);
                break;
            }
            }
        }
    } catch (const BRQVLException&) {
        // A reported script error is a verdict, not a finding.
    }
    FreeValue(&written);
    // Arrays read from the text and the structures' detached proxies belong
    // to the collector: sweep them, so that every input starts from an empty
    // heap and a real leak stands out.
    fuzz::CollectAll();
    return 0;
}
