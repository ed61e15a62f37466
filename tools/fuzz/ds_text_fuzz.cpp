// libFuzzer target: any bytes as the text of a stack, queue, list or priority
// queue, read into a live structure and written back. The first byte picks
// the structure and the legacy flag; the rest is given as hex digits so that
// the fuzzer works on the decoded frame (tag, header counts, values) rather
// than on the digit alphabet. A crash, a read outside the text or a huge
// allocation is a finding.
#include <cstdint>
#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsPriority.h"
#include "Support/Support_DsStack.h"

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
    } catch (const BRQVLException&) {
        // A reported script error is a verdict, not a finding.
    }
    FreeValue(&written);
    // Arrays read from the text and the structures' detached proxies belong
    // to the collector: sweep them, so that every input starts from an empty
    // heap and a real leak stands out.
    g_GC.threaded = false;
    GCCollect(4);
    GCFinishBatch();
    FreeAllPooledObjects();
    return 0;
}
