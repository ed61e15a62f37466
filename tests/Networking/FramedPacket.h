// A packet in the runner's framing, as a peer would send it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Networking/Network_Framing.h"

namespace nettest {

inline std::vector<uint8_t> Framed(const std::string& payload)
{
    std::vector<uint8_t> b(12 + payload.size());
    WriteLE32(b.data(), kPacketMagic);
    WriteLE32(b.data() + 4, 12);
    WriteLE32(b.data() + 8, uint32_t(payload.size()));
    memcpy(b.data() + 12, payload.data(), payload.size());
    return b;
}

} // namespace nettest
