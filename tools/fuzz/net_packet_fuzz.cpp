// libFuzzer target: bytes of a framed stream, arriving in reads whose sizes
// the input's first bytes choose. Every packet delivered must lie inside
// what was fed, and the same bytes fed whole must give the same packets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Networking/Network_Framing.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Packets = std::vector<std::string>;

void Collect(void* context, const uint8_t* bytes, size_t length)
{
    static_cast<Packets*>(context)->emplace_back(reinterpret_cast<const char*>(bytes), length);
}

std::vector<uint8_t> Framed(const std::string& payload)
{
    std::vector<uint8_t> b(12 + payload.size());
    WriteLE32(b.data(), kPacketMagic);
    WriteLE32(b.data() + 4, 12);
    WriteLE32(b.data() + 8, uint32_t(payload.size()));
    memcpy(b.data() + 12, payload.data(), payload.size());
    return b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::vector<uint8_t> seed = {5, 7, 3};
    for (const char* p : {"hello", "", "a longer packet payload"}) {
        const auto f = Framed(p);
        seed.insert(seed.end(), f.begin(), f.end());
    }
    fuzz::WriteSeed("stream-0", seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t* cuts = data;
    data += 3;
    size -= 3;
    PacketCutter pieces, whole;
    Packets a, b;
    bool okA = true;
    size_t at = 0;
    for (int i = 0; at < size && okA; i = (i + 1) % 3) {
        const size_t n = std::min(size - at, size_t(cuts[i]) + 1);
        okA = pieces.Feed(data + at, n, Collect, &a);
        at += n;
    }
    const bool okB = whole.Feed(data, size, Collect, &b);
    size_t total = 0;
    for (const std::string& p : a) total += p.size();
    if (total > size) abort();
    // Framed packets do not depend on how the stream was read; raw bytes
    // are one packet per read, so only an all-framed stream compares.
    if (okA && okB && pieces.Held() == 0 && whole.Held() == 0 && !a.empty() && !b.empty()) {
        bool framed = true;
        for (const std::string& p : b) {
            const auto* h = reinterpret_cast<const uint8_t*>(p.data());
            framed = framed && p.size() >= 12 && ReadLE32(h) == kPacketMagic && ReadLE32(h + 4) == 12 &&
                     12 + uint64_t(ReadLE32(h + 8)) == p.size();
        }
        if (framed && a != b) abort();
    }
    return 0;
}
