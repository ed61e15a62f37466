// Packet cutting and the WebSocket frame codec (see Network_Framing.h).
#include "Networking/Network_Framing.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace {

// XORs n bytes with the repeating four-byte key, a word at a time: payloads
// reach 64 KB and more.
void ApplyWsMask(uint8_t* data, size_t n, const uint8_t key[4])
{
    uint32_t k32;
    memcpy(&k32, key, 4);
    const uint64_t k64 = uint64_t{k32} << 32 | k32;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, data + i, 8);
        w ^= k64;
        memcpy(data + i, &w, 8);
    }
    for (; i < n; ++i) data[i] ^= key[i & 3];
}

// Masking keys from the system's random source, drawn a block at a time: a
// call per frame was a system call per message sent.
void NextMaskKey(uint8_t key[4])
{
    thread_local uint8_t pool[256];
    thread_local size_t used = sizeof pool;
    if (used == sizeof pool) {
        SystemRandomBytes(pool, sizeof pool);
        used = 0;
    }
    memcpy(key, pool + used, 4);
    used += 4;
}

const uint8_t kHeaderStart[8] = {0xDE, 0xC0, 0xAD, 0xDE, 0x0C, 0x00, 0x00, 0x00};

// What the bytes at p (left of them) start with. Returns the length of the
// packet they begin (all of them when they carry no header), or 0 when they
// are the start of a header that more bytes complete; sets bad when a header
// announces more than the limit.
size_t PacketAt(const uint8_t* p, size_t left, bool* bad, bool* header)
{
    *header = false;
    if (left < kPacketHeaderSize) return memcmp(p, kHeaderStart, left < 8 ? left : 8) == 0 ? 0 : left;
    const uint32_t magic = ReadLE32(p), headerSize = ReadLE32(p + 4), third = ReadLE32(p + 8);
    if (magic == kPacketMagic && headerSize == kPacketHeaderSize) {
        *header = true;
        if (third > kMaxNetworkPacket) *bad = true;
        return kPacketHeaderSize + third;
    }
    if (magic == kDebugPacketMagic && headerSize == kDebugPacketHeaderSize) {
        *header = true;
        if (third > kMaxNetworkPacket || third < kDebugPacketMinimum) *bad = true;
        return third;
    }
    return left;
}

} // namespace

bool PacketCutter::Feed(const uint8_t* bytes, size_t length, Deliver deliver, void* context)
{
    const uint8_t* cur = bytes;
    const uint8_t* end = bytes + length;
    bool bad = false, header = false;
    if (!m_partial.empty()) {
        // Only what the held packet lacks is copied to it; the packets after
        // it are cut from the new bytes where they lie.
        if (m_partial.size() < kPacketHeaderSize) {
            const size_t take = std::min(size_t(end - cur), kPacketHeaderSize - m_partial.size());
            m_partial.insert(m_partial.end(), cur, cur + take);
            cur += take;
        }
        const size_t packet = PacketAt(m_partial.data(), m_partial.size(), &bad, &header);
        if (bad) {
            m_partial.clear();
            return false;
        }
        if (packet == 0) return true;  // still a header cut short
        if (!header) {
            // No header after all: the joined bytes are one raw packet.
            m_partial.insert(m_partial.end(), cur, end);
            deliver(context, m_partial.data(), m_partial.size());
            m_partial.clear();
            return true;
        }
        const size_t take = std::min(size_t(end - cur), packet - m_partial.size());
        m_partial.insert(m_partial.end(), cur, cur + take);
        cur += take;
        if (m_partial.size() < packet) return true;
        deliver(context, m_partial.data(), m_partial.size());
        m_partial.clear();
    }
    while (cur < end) {
        const size_t left = size_t(end - cur);
        const size_t packet = PacketAt(cur, left, &bad, &header);
        if (bad) return false;
        if (packet == 0 || packet > left) {
            m_partial.assign(cur, end);
            return true;
        }
        deliver(context, cur, packet);
        cur += packet;
    }
    return true;
}

void WsReader::Feed(const uint8_t* bytes, size_t length)
{
    if (m_pos > 0) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + ptrdiff_t(m_pos));
        m_pos = 0;
    }
    m_stopped = false;
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
}

WsEvent WsReader::Next(const uint8_t** payload, size_t* length, int* closeCode)
{
    for (;;) {
        if (m_stopped) return WsEvent::kNeedMore;
        uint8_t* p = m_bytes.data() + m_pos;
        const size_t left = m_bytes.size() - m_pos;
        if (left < 2) return WsEvent::kNeedMore;
        const bool fin = p[0] & 0x80;
        const int opcode = p[0] & 0x0F;
        const bool masked = p[1] & 0x80;
        uint64_t n = p[1] & 0x7F;
        size_t header = 2;
        if (n == 126) {
            header = 4;
            if (left < header) return WsEvent::kNeedMore;
            n = uint64_t(p[2]) << 8 | p[3];
        } else if (n == 127) {
            header = 10;
            if (left < header) return WsEvent::kNeedMore;
            n = 0;
            for (int i = 0; i < 8; ++i) n = n << 8 | p[2 + i];
        }
        const bool known = opcode <= 2 || (opcode >= 8 && opcode <= 10);
        // A continuation counts with the fragments before it, and is refused
        // on its header, before its payload is waited for.
        const uint64_t message = opcode == 0 ? m_message.size() + n : n;
        if (!known || message > kMaxNetworkPacket) {
            errorOpcode = opcode;
            errorHeader = p[0];
            errorLeft = left;
            errorTooLong = known;
            m_bytes.clear();
            m_pos = 0;
            m_message.clear();
            m_stopped = true;
            return WsEvent::kError;
        }
        if (masked) header += 4;
        if (left < header || left - header < n) return WsEvent::kNeedMore;
        uint8_t* data = p + header;
        if (masked) {
            ApplyWsMask(data, size_t(n), p + header - 4);
        }
        m_pos += header + size_t(n);
        switch (opcode) {
        case 1:
        case 2:
            if (fin) {
                *payload = data;
                *length = size_t(n);
                return WsEvent::kMessage;
            }
            m_message.assign(data, data + n);
            break;
        case 0:
            m_message.insert(m_message.end(), data, data + n);
            if (fin) {
                // Handed out from a store of its own, so the next fragment
                // cannot overwrite what the caller reads.
                m_done.swap(m_message);
                m_message.clear();
                *payload = m_done.data();
                *length = m_done.size();
                return WsEvent::kMessage;
            }
            break;
        case 9:
            *payload = data;
            *length = size_t(n);
            return WsEvent::kPing;
        case 10:
            break;
        case 8:
            *closeCode = n >= 2 ? int(data[0]) << 8 | data[1] : -1;
            m_bytes.clear();
            m_pos = 0;
            m_message.clear();
            m_stopped = true;
            return WsEvent::kClose;
        }
    }
}

void SystemRandomBytes(void* out, size_t n)
{
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // No kernel source: the C++ library's device.
            std::random_device device;
            for (; n > 0; --n) *p++ = uint8_t(device());
            return;
        }
        p += got;
        n -= size_t(got);
    }
}

void AppendWsFrame(std::vector<uint8_t>& out, int opcode, bool mask, const uint8_t* prefix, size_t prefixLength,
                   const uint8_t* bytes, size_t length)
{
    const uint64_t n = uint64_t(prefixLength) + length;
    uint8_t header[14];
    size_t h = 0;
    header[h++] = uint8_t(0x80 | (opcode & 0x0F));
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (n < 126) {
        header[h++] = uint8_t(maskBit | n);
    } else if (n <= 0xFFFF) {
        header[h++] = uint8_t(maskBit | 126);
        header[h++] = uint8_t(n >> 8);
        header[h++] = uint8_t(n);
    } else {
        header[h++] = uint8_t(maskBit | 127);
        for (int i = 7; i >= 0; --i) header[h++] = uint8_t(n >> (8 * i));
    }
    uint8_t key[4] = {};
    if (mask) {
        NextMaskKey(key);
        memcpy(header + h, key, 4);
        h += 4;
    }
    const size_t start = out.size();
    out.resize(start + h + size_t(n));
    uint8_t* p = out.data() + start;
    memcpy(p, header, h);
    p += h;
    if (prefixLength) memcpy(p, prefix, prefixLength);
    if (length) memcpy(p + prefixLength, bytes, length);
    if (mask) ApplyWsMask(p, size_t(n), key);
}
