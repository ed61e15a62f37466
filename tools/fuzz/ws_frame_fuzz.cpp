// libFuzzer target: bytes received on a WebSocket, arriving in reads whose
// sizes the first input bytes choose. Decoding must stay inside the bytes
// fed, and messages must not depend on how the bytes were read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Networking/Network_Framing.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::vector<std::string> Drain(WsReader& r, bool* stopped)
{
    std::vector<std::string> out;
    for (;;) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        int code = -1;
        const WsEvent e = r.Next(&p, &n, &code);
        if (e == WsEvent::kNeedMore) return out;
        if (e == WsEvent::kMessage || e == WsEvent::kPing) out.emplace_back(reinterpret_cast<const char*>(p), n);
        if (e == WsEvent::kClose || e == WsEvent::kError) {
            *stopped = true;
            return out;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::vector<uint8_t> seed = {4, 9};
    const uint8_t payload[] = "fragmented message";
    AppendWsFrame(seed, 2, true, nullptr, 0, payload, 10);
    seed[2] &= 0x7F;
    AppendWsFrame(seed, 9, false, nullptr, 0, payload, 4);
    AppendWsFrame(seed, 0, true, nullptr, 0, payload + 10, 8);
    std::vector<uint8_t> big(300, 'b');
    AppendWsFrame(seed, 1, false, nullptr, 0, big.data(), big.size());
    AppendWsFrame(seed, 8, true, nullptr, 0, reinterpret_cast<const uint8_t*>("\x03\xe8"), 2);
    fuzz::WriteSeed("frames-0", seed);
    // A first fragment, then only the header of a continuation whose
    // message would be 64 MiB + 2: refused on the header.
    std::vector<uint8_t> past = {3, 5};
    AppendWsFrame(past, 2, false, nullptr, 0, payload, 2);
    past[2] &= 0x7F;
    const uint8_t header[] = {0x80, 127, 0, 0, 0, 0, 0x04, 0, 0, 0};
    past.insert(past.end(), header, header + sizeof header);
    fuzz::WriteSeed("frames-past-limit", past);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t cuts[2] = {data[0], data[1]};
    data += 2;
    size -= 2;
    WsReader pieces, whole;
    std::vector<std::string> a, b;
    bool stoppedA = false, stoppedB = false;
    size_t at = 0;
    for (int i = 0; at < size && !stoppedA; i ^= 1) {
        const size_t n = std::min(size - at, size_t(cuts[i]) + 1);
        pieces.Feed(data + at, n);
        for (std::string& m : Drain(pieces, &stoppedA)) a.push_back(std::move(m));
        at += n;
    }
    whole.Feed(data, size);
    b = Drain(whole, &stoppedB);
    if (a != b) abort();
    return 0;
}
