// The readers of network traffic, in process: packet cutting across reads,
// the WebSocket frame codec, the upgrade's accept value and the checks of
// reliable-UDP datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Networking/Network_Framing.h"
#include "Networking/FramedPacket.h"
#include "Networking/Network_ReliableUdp.h"
#include "Networking/Network_Socket.h"

std::string WebSocketAcceptValue(const std::string& key);

namespace {

using Bytes = std::vector<uint8_t>;

using nettest::Framed;

std::vector<std::string> Cut(PacketCutter& c, const Bytes& bytes, bool* ok = nullptr)
{
    std::vector<std::string> out;
    const bool r = c.Feed(
        bytes.data(), bytes.size(),
        [](void* context, const uint8_t* p, size_t n) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(p), n);
        },
        &out);
    if (ok) *ok = r;
    return out;
}

TEST(PacketCutter, AFramedPacketSplitAnywhereIsDeliveredOnceWhole)
{
    const Bytes packet = Framed("hello, framed world");
    // Every split point, the header's own bytes included: a header cut short
    // must be held, never delivered as a packet of its own.
    for (size_t split = 1; split < packet.size(); ++split) {
        PacketCutter c;
        const auto first = Cut(c, Bytes(packet.begin(), packet.begin() + ptrdiff_t(split)));
        const auto second = Cut(c, Bytes(packet.begin() + ptrdiff_t(split), packet.end()));
        EXPECT_TRUE(first.empty()) << split;
        ASSERT_EQ(second.size(), 1u) << split;
        EXPECT_EQ(second[0], std::string(packet.begin(), packet.end())) << split;
        EXPECT_EQ(c.Held(), 0u);
    }
}

TEST(PacketCutter, JoinedPacketsComeOutInOrderAndRawBytesAsOnePacket)
{
    Bytes two = Framed("one");
    const Bytes b = Framed("two");
    two.insert(two.end(), b.begin(), b.end());
    PacketCutter c;
    auto out = Cut(c, two);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].substr(12), "one");
    EXPECT_EQ(out[1].substr(12), "two");
    // Short bytes that are no header are a packet as they are.
    out = Cut(c, Bytes{'a', 'b', 'c'});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "abc");
    out = Cut(c, Bytes(100, 'x'));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 100u);
}

TEST(PacketCutter, AReadThatCompletesAHeldPacketAlsoDeliversThePacketsBehindIt)
{
    const Bytes a = Framed("first packet"), b = Framed("second"), c = Framed("");
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), c.begin(), c.end());
    // Held: part of a header, a whole header, part of a payload.
    for (size_t split : {size_t(3), size_t(12), size_t(20)}) {
        PacketCutter cutter;
        EXPECT_TRUE(Cut(cutter, Bytes(stream.begin(), stream.begin() + ptrdiff_t(split))).empty());
        const auto out = Cut(cutter, Bytes(stream.begin() + ptrdiff_t(split), stream.end()));
        ASSERT_EQ(out.size(), 3u) << split;
        EXPECT_EQ(out[0], std::string(a.begin(), a.end()));
        EXPECT_EQ(out[1], std::string(b.begin(), b.end()));
        EXPECT_EQ(out[2], std::string(c.begin(), c.end()));
        EXPECT_EQ(cutter.Held(), 0u);
    }
    // What looked like the start of a header is not one: the held bytes and
    // the new ones are one raw packet.
    PacketCutter cutter;
    EXPECT_TRUE(Cut(cutter, Bytes{0xDE, 0xC0}).empty());
    const auto out = Cut(cutter, Bytes{'x', 'y', 'z', 'w', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 16u);
    EXPECT_EQ(cutter.Held(), 0u);
}

TEST(PacketCutter, AnnouncedLengthBeyondTheLimitIsRefusedBeforeAllocating)
{
    for (uint32_t length : {kMaxNetworkPacket + 1, 0x7FFFFFFFu, 0xFFFFFFF4u, 0xFFFFFFFFu}) {
        Bytes b = Framed("");
        WriteLE32(b.data() + 8, length);
        PacketCutter c;
        bool ok = true;
        EXPECT_TRUE(Cut(c, b, &ok).empty());
        EXPECT_FALSE(ok) << length;
        EXPECT_EQ(c.Held(), 0u);
    }
    // The debugger's header counts itself: less than 44 is no packet.
    Bytes d(44, 0);
    WriteLE32(d.data(), kDebugPacketMagic);
    WriteLE32(d.data() + 4, 44);
    WriteLE32(d.data() + 8, 8);
    PacketCutter c;
    bool ok = true;
    Cut(c, d, &ok);
    EXPECT_FALSE(ok);
}

// The debugger's commands without payload are 16 bytes: magic, 44, the
// length, the command. Two in one read come out as two packets, and one cut
// after its magic is held for the next read.
TEST(PacketCutter, SixteenByteDebuggerPacketsAreDelivered)
{
    Bytes d(32, 0);
    for (int i = 0; i < 2; ++i) {
        WriteLE32(d.data() + 16 * i, kDebugPacketMagic);
        WriteLE32(d.data() + 16 * i + 4, 44);
        WriteLE32(d.data() + 16 * i + 8, 16);
        WriteLE32(d.data() + 16 * i + 12, 15u + uint32_t(i));
    }
    PacketCutter c;
    bool ok = false;
    auto out = Cut(c, d, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], std::string(d.begin() + 16, d.end()));
    out = Cut(c, Bytes(d.begin(), d.begin() + 12), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.empty());
    out = Cut(c, Bytes(d.begin() + 12, d.begin() + 16), &ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 16u);
}

Bytes Frame(int opcode, bool fin, const std::string& payload, bool mask)
{
    Bytes out;
    AppendWsFrame(out, opcode, mask, nullptr, 0, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    if (!fin) out[0] &= 0x7F;
    return out;
}

struct WsSeen {
    WsEvent event;
    std::string payload;
    int code;
};

std::vector<WsSeen> Drain(WsReader& r)
{
    std::vector<WsSeen> seen;
    for (;;) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        int code = -1;
        const WsEvent e = r.Next(&p, &n, &code);
        if (e == WsEvent::kNeedMore) return seen;
        seen.push_back({e, std::string(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const uint8_t*>("")), p ? n : 0), code});
        if (e == WsEvent::kClose || e == WsEvent::kError) return seen;
    }
}

TEST(WsReader, FragmentsPingsAndSplitFramesDecodeInOrder)
{
    Bytes stream;
    for (const Bytes& f : {Frame(2, false, "ab", true), Frame(9, true, "png", true), Frame(0, false, "cd", true),
                           Frame(0, true, "ef", true), Frame(1, true, "text", false)})
        stream.insert(stream.end(), f.begin(), f.end());
    // Fed a byte at a time: every frame waits for its last byte.
    WsReader r;
    std::vector<WsSeen> seen;
    for (uint8_t b : stream) {
        r.Feed(&b, 1);
        for (const WsSeen& s : Drain(r)) seen.push_back(s);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].event, WsEvent::kPing);
    EXPECT_EQ(seen[0].payload, "png");
    EXPECT_EQ(seen[1].event, WsEvent::kMessage);
    EXPECT_EQ(seen[1].payload, "abcdef");
    EXPECT_EQ(seen[2].payload, "text");
}

TEST(WsReader, CloseUnknownOpcodesAndHugeLengthsStopDecoding)
{
    struct Case {
        Bytes bytes;
        WsEvent event;
        int code;
    };
    Bytes huge = {0x82, 127, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes close = Frame(8, true, std::string("\x03\xE9", 2), false);
    const Bytes after = Frame(2, true, "dropped", false);
    close.insert(close.end(), after.begin(), after.end());
    const Case cases[] = {
        {close, WsEvent::kClose, 1001},
        {Frame(8, true, "", true), WsEvent::kClose, -1},
        {Frame(5, true, "x", false), WsEvent::kError, -1},
        {huge, WsEvent::kError, -1},
    };
    for (const Case& c : cases) {
        WsReader r;
        r.Feed(c.bytes.data(), c.bytes.size());
        const auto seen = Drain(r);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].event, c.event);
        if (c.event == WsEvent::kClose) {
            EXPECT_EQ(seen[0].code, c.code);
        }
        EXPECT_EQ(r.Held(), 0u);
    }
}

TEST(WsReader, AFragmentedMessageIsHeldToTheLimitOnTheHeaderThatPassesIt)
{
    // A first fragment of 67108863 bytes; a continuation of one more makes
    // the largest message (64 MiB), one of two more is refused on its header
    // alone, its payload never waited for.
    Bytes first = {0x02, 127, 0, 0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF};
    first.resize(first.size() + 67108863, 'a');
    for (const uint8_t more : {1, 2}) {
        WsReader r;
        r.Feed(first.data(), first.size());
        EXPECT_TRUE(Drain(r).empty());
        const Bytes header = {0x80, more};  // FIN, continuation, unmasked
        r.Feed(header.data(), header.size());
        if (more == 1) {
            EXPECT_TRUE(Drain(r).empty()) << "waits for the byte";
            r.Feed(reinterpret_cast<const uint8_t*>("b"), 1);
            const uint8_t* p = nullptr;
            size_t n = 0;
            int code = -1;
            ASSERT_EQ(r.Next(&p, &n, &code), WsEvent::kMessage);
            ASSERT_EQ(n, 67108864u);
            EXPECT_EQ(p[0], 'a');
            EXPECT_EQ(p[n - 1], 'b');
        } else {
            const auto seen = Drain(r);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].event, WsEvent::kError);
            EXPECT_TRUE(r.errorTooLong);
            EXPECT_EQ(r.Held(), 0u);
        }
    }
}

TEST(WsFrames, LengthFormsAndMasking)
{
    struct Case {
        size_t length;
        bool mask;
        size_t header;
    };
    for (const Case c : {Case{0, true, 6}, Case{125, false, 2}, Case{203, false, 4}, Case{203, true, 8},
                         Case{70000, false, 10}, Case{70000, true, 14}}) {
        std::string payload(c.length, 'q');
        for (size_t i = 0; i < c.length; ++i) payload[i] = char(i * 37 + 11);
        const Bytes f = Frame(2, true, payload, c.mask);
        ASSERT_EQ(f.size(), c.header + c.length) << c.length;
        EXPECT_EQ(f[0], 0x82);
        EXPECT_EQ(bool(f[1] & 0x80), c.mask);
        if (c.length == 203) {
            EXPECT_EQ((f[1] & 0x7F), 126);
        }
        if (c.length == 70000) {
            EXPECT_EQ((f[1] & 0x7F), 127);
            EXPECT_EQ(f[2] | f[3] | f[4] | f[5], 0);
        }
        // The key applies byte by byte, key[i mod 4] to byte i, whatever the length.
        if (c.mask) {
            const uint8_t* key = f.data() + c.header - 4;
            std::string unmasked(c.length, '\0');
            for (size_t i = 0; i < c.length; ++i) unmasked[i] = char(f[c.header + i] ^ key[i % 4]);
            EXPECT_EQ(unmasked, payload) << c.length;
        }
        WsReader r;
        r.Feed(f.data(), f.size());
        const auto seen = Drain(r);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].payload, payload);
    }
    // Two masked frames of one text do not share their key.
    const Bytes a = Frame(2, true, "same", true), b = Frame(2, true, "same", true);
    EXPECT_NE(Bytes(a.begin() + 2, a.end()), Bytes(b.begin() + 2, b.end()));
}

TEST(WsHandshake, AcceptValueIsTheOneOfRfc6455)
{
    EXPECT_EQ(WebSocketAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A datagram of the reliable layer: its checksum, the type and id words,
// the payload. The checksums were worked out apart from the runner, with
// Python's zlib: the layer's CRC-32 starts at 0xFFFFFFFF and is not
// inverted at the end, so it is zlib.crc32(bytes) ^ 0xFFFFFFFF over what
// follows the checksum word.
Bytes Rely(uint32_t crc, uint32_t type, uint32_t id, const std::string& payload)
{
    Bytes d(12 + payload.size());
    WriteLE32(d.data(), crc);
    WriteLE32(d.data() + 4, type);
    WriteLE32(d.data() + 8, id);
    memcpy(d.data() + 12, payload.data(), payload.size());
    return d;
}

TEST(ReliableUdp, ChecksCrcLengthTypeAndRepeats)
{
    ReliableUDP_FreeAll();
    Bytes d = Rely(0x67AC8718, kRelyReliable, 7, "payload");
    EXPECT_EQ(ReliableUDP_Receive(0, d.data(), int(d.size()), "127.0.0.1", 9), 12);
    EXPECT_EQ(ReliableUDP_Receive(0, d.data(), int(d.size()), "127.0.0.1", 9), -1);  // repeat
    // Another peer (port) has its own ring.
    EXPECT_EQ(ReliableUDP_Receive(0, d.data(), int(d.size()), "127.0.0.1", 10), 12);
    Bytes flipped = Rely(0xF45473DE, kRelyReliable, 8, "payload");
    EXPECT_EQ(ReliableUDP_Receive(0, flipped.data(), int(flipped.size()), "127.0.0.1", 11), 12);
    flipped[14] ^= 0x10;
    EXPECT_EQ(ReliableUDP_Receive(0, flipped.data(), int(flipped.size()), "127.0.0.1", 9), -1);
    const Bytes plain = Rely(0x9929C54D, kRelyPlain, 0x41414141, "x");
    EXPECT_EQ(ReliableUDP_Receive(0, plain.data(), int(plain.size()), "127.0.0.1", 9), 8);
    const Bytes unknown = Rely(0x00AF3561, 5, 9, "x");
    EXPECT_EQ(ReliableUDP_Receive(0, unknown.data(), int(unknown.size()), "127.0.0.1", 9), -1);
    // Shorter than the header: refused before any word is read past the end,
    // even with the checksum of the zero bytes that follow it right.
    const uint32_t zeros[12] = {0,          0,          0,          0,          0xFFFFFFFF, 0x2DFD1072,
                                0xBE26ED00, 0x00BE26ED, 0xDEBB20E3, 0x39DD08E2, 0x4E3D5E5C, 0x62932081};
    for (int n = 0; n < 12; ++n) {
        Bytes s(size_t(n), 0);
        if (n >= 4) WriteLE32(s.data(), zeros[n]);
        EXPECT_EQ(ReliableUDP_Receive(0, s.data(), n, "127.0.0.1", 9), -1) << n;
    }
    ReliableUDP_FreeAll();
}

TEST(ReliableUdp, PeerRecordsAreBounded)
{
    ReliableUDP_FreeAll();
    const Bytes d = Rely(0x6D332FAC, kRelyReliable, 1, "x");
    for (int port = 1; port <= 256; ++port) ReliableUDP_Receive(0, d.data(), int(d.size()), "127.0.0.1", port);
    EXPECT_EQ(ReliableUDP_PeerCount(), 256);
    for (int port = 257; port <= 300; ++port) ReliableUDP_Receive(0, d.data(), int(d.size()), "127.0.0.1", port);
    EXPECT_EQ(ReliableUDP_PeerCount(), 256);
    ReliableUDP_FreeAll();
}

} // namespace

namespace {

// A one-shot loopback server that answers an upgrade request with the given
// accept value (or the right one when empty).
class UpgradeAnswerer {
public:
    explicit UpgradeAnswerer(std::string answer) : m_accept(std::move(answer))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 1);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int c = accept(m_listen, nullptr, nullptr);
            std::string request;
            char chunk[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t r = recv(c, chunk, sizeof chunk, 0);
                if (r <= 0) break;
                request.append(chunk, size_t(r));
            }
            const size_t k = request.find("Sec-WebSocket-Key: ");
            const std::string key = k == std::string::npos ? "" : request.substr(k + 19, 24);
            const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                      "Upgrade\r\nSec-WebSocket-Accept: " +
                                      (m_accept.empty() ? WebSocketAcceptValue(key) : m_accept) + "\r\n\r\n";
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            recv(c, chunk, sizeof chunk, 0);  // until the client closes
            close(c);
        });
    }
    ~UpgradeAnswerer()
    {
        m_thread.join();
        close(m_listen);
    }
    int port() const { return m_port; }

private:
    std::string m_accept;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST(WsHandshake, TheClientAcceptsOnlyTheValueThatAnswersItsKey)
{
    for (const std::string& accept : {std::string(), std::string("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")}) {
        UpgradeAnswerer server(accept);
        {
            brSocket s(kSocketWebSocket);
            s.AllocReadBuffer(kScriptReadBuffer);
            EXPECT_EQ(ConnectWrap(&s, "127.0.0.1", server.port(), false), accept.empty() ? 0 : -1) << accept;
            EXPECT_EQ(s.wsKey.size(), 24u);
        }
    }
}

} // namespace
