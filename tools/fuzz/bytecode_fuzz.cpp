// libFuzzer target: any bytes as the byte code of a code unit, through the
// decoder and the verifier from every entry offset the input names. Both must
// end with a verdict; a crash, a read outside the code or a hang is a finding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/VM_Verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 16)) return 0;
    // The first word picks the entry; the rest is the code, in a block of its own
    // so that a read past its end is seen.
    uint32_t entry;
    memcpy(&entry, data, 4);
    std::vector<uint8_t> code(data + 4, data + size);
    const int32_t n = int32_t(code.size());
    (void)VM_VerifyCode(code.data(), n, n > 0 ? entry % uint32_t(n) : 0);
    VMBuffer b;
    b.bytes = code.empty() ? nullptr : code.data();
    b.size = n;
    if (b.bytes) b.Prepare();
    b.FreeDecoded();
    b.bytes = nullptr;
    return 0;
}
