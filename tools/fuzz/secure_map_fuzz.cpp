// libFuzzer target: any bytes as the body of a secure map text (base64 of a
// JSON object), decoded into a new map that is then destroyed; the first 80
// bytes, when there are that many, also go through the header check. A crash,
// a read outside the input or a leak is a finding; -1 is a verdict.
#include <cstdint>
#include <string>

#include "Code/Code_Error.h"
#include "FuzzSupport.h"
#include "Function/DsMap_Secure.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsMap.h"

// The structure types' owner operations and marking walks, as the runner's
// start-up installs them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DataStructures_InstallTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= kSecureHeaderLength) (void)CheckSecureHeader("fuzz-device\n", bytes.c_str());
    try {
        const int32_t map = MapFromSecureBody(bytes.c_str(), static_cast<int64_t>(size));
        if (map >= 0) DestroyDsMapSlot(map);
    } catch (const BRQVLException&) {
        // A reported script error is a verdict, not a finding.
    }
    fuzz::CollectAll();
    return 0;
}
