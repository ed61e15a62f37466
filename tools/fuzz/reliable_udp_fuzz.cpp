// libFuzzer target: datagrams to a socket with reliable UDP on. The input is
// cut into datagrams at 0xFF 0xFE pairs; each one whose CRC word is wrong
// gets a correct one, so the type, id and acknowledgement paths are reached.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Base/Crc32.h"
#include "Networking/Network_Framing.h"
#include "Networking/Network_ReliableUdp.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Crc32InitTable();
    std::vector<uint8_t> seed;
    for (uint32_t type : {1u, 1u, 2u, 0u, 7u}) {
        uint8_t d[20] = {};
        WriteLE32(d + 4, type);
        WriteLE32(d + 8, 3);
        WriteLE32(d + 12, 1);
        seed.insert(seed.end(), d, d + 20);
        seed.push_back(0xFF);
        seed.push_back(0xFE);
    }
    fuzz::WriteSeed("datagrams-0", seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReliableUDP_FreeAll();
    size_t start = 0;
    int port = 1000;
    for (size_t i = 0; i <= size; ++i) {
        const bool end = i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE);
        if (!end) continue;
        std::vector<uint8_t> d(data + start, data + i);
        // Every other datagram keeps its CRC as it came.
        if (d.size() >= 4 && (port & 1)) WriteLE32(d.data(), Crc32Buffer(d.data() + 4, int(d.size() - 4)));
        const int at = ReliableUDP_Receive(0, d.data(), int(d.size()), "127.0.0.1", port % 3);
        if (at >= 0 && size_t(at) > d.size()) abort();
        ++port;
        start = i + 2;
        ++i;
    }
    if (ReliableUDP_PeerCount() > kRelyMaxPeers || ReliableUDP_ResendCount() > kRelyMaxResends) abort();
    ReliableUDP_FreeAll();
    return 0;
}
