// The byte-level readers of network traffic: cutting a stream into the
// runner's framed packets, and decoding RFC 6455 frames. Both keep the
// incomplete tail of one read for the next and check every announced length
// against kMaxNetworkPacket before anything is allocated for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Stream packet header: magic, header size 12, payload length (LE words).
constexpr uint32_t kPacketMagic = 0xDEADC0DEu;
constexpr uint32_t kPacketHeaderSize = 12;
// The remote debugger's packets: magic, header size 44, total length.
constexpr uint32_t kDebugPacketMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugPacketHeaderSize = 44;
// A debugger packet's header is 16 bytes (magic, 44, length, command); the
// shortest commands carry nothing more.
constexpr uint32_t kDebugPacketMinimum = 16;
// Largest packet or WebSocket message accepted from a peer; a header that
// announces more ends the connection instead of an allocation.
constexpr uint32_t kMaxNetworkPacket = 64u << 20;
// The close status a WebSocket peer is told when its message is too big.
constexpr int kWsCloseMessageTooBig = 1009;

inline uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Cuts received stream bytes into packets. A framed packet is delivered whole
// however it was split across reads; bytes that carry no header are one raw
// packet per read. A header cut short by the read is kept, not delivered.
class PacketCutter {
public:
    using Deliver = void (*)(void* context, const uint8_t* bytes, size_t length);
    // False when a header announced a packet beyond the limit: the stream
    // cannot be followed any further and the held bytes are dropped.
    bool Feed(const uint8_t* bytes, size_t length, Deliver deliver, void* context);
    size_t Held() const { return m_partial.size(); }
    void Clear() { m_partial.clear(); }

private:
    std::vector<uint8_t> m_partial;
};

// What the WebSocket reader found next.
enum class WsEvent { kNeedMore, kMessage, kPing, kClose, kError };

// Decodes RFC 6455 frames from a byte stream. Payload pointers stay valid
// until the next Feed.
class WsReader {
public:
    void Feed(const uint8_t* bytes, size_t length);
    // kMessage: a whole (reassembled) text or binary message. kPing: a ping's
    // payload, to be answered. kClose: closeCode holds the status (-1 none);
    // the bytes after it are dropped. kError: an unknown opcode, or a frame
    // whose message (its fragments so far with it) would pass the limit, seen
    // on its header (detail says which); the rest is dropped.
    WsEvent Next(const uint8_t** payload, size_t* length, int* closeCode);
    // The opcode, first byte and bytes left of the last kError.
    int errorOpcode = 0, errorHeader = 0;
    size_t errorLeft = 0;
    bool errorTooLong = false;
    size_t Held() const { return m_bytes.size() - m_pos; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    std::vector<uint8_t> m_message;
    std::vector<uint8_t> m_done;
    bool m_stopped = false;
};

// Appends one frame (FIN set) to out: masked with a fresh random key when
// mask is set. The payload is prefix (may be empty) followed by bytes.
void AppendWsFrame(std::vector<uint8_t>& out, int opcode, bool mask, const uint8_t* prefix, size_t prefixLength,
                   const uint8_t* bytes, size_t length);
// Fills n bytes from the system's random source.
void SystemRandomBytes(void* out, size_t n);
