// Reliable UDP end to end in process: a datagram socket of the socket table
// against a plain loopback socket that the test drives byte by byte, with the
// layer's clock moved forward by the test instead of waiting. What the table
// socket sends is read from the plain socket; what it delivers is read from
// the queued network data events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Buffer/Buffer_Manager.h"
#include "IO/LoadSaveFOpen.h"
#include "Networking/Network_Framing.h"
#include "Networking/Network_ReliableUdp.h"
#include "Networking/Network_Services.h"
#include "Networking/Network_Socket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-32 bit by bit (reflected 0xEDB88320, start 0xFFFFFFFF, no final
// inversion), written apart from the runner's table-driven one.
uint32_t ReferenceCrc(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

Bytes Datagram(uint32_t type, uint32_t id, const Bytes& body)
{
    Bytes d(12 + body.size());
    WriteLE32(d.data() + 4, type);
    WriteLE32(d.data() + 8, id);
    if (!body.empty()) memcpy(d.data() + 12, body.data(), body.size());
    WriteLE32(d.data(), ReferenceCrc(d.data() + 4, d.size() - 4));
    return d;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Ids(std::initializer_list<uint32_t> ids)
{
    Bytes b;
    for (uint32_t id : ids) {
        uint8_t w[4];
        WriteLE32(w, id);
        b.insert(b.end(), w, w + 4);
    }
    return b;
}

int LoopbackUdp(int* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

class ReliableUdpLoop : public testing::Test {
protected:
    void SetUp() override
    {
        Network_Install();
        FreeAllSockets();
        DropAsyncRequests();
        m_peer = LoopbackUdp(&m_peerPort);
        m_slot = AllocSocketSlot();
        ASSERT_GE(m_slot, 0);
        auto* s = new brSocket(kSocketUdp);
        s->fd = LoopbackUdp(&m_port);
        s->index = m_slot;
        s->reliableUdp = true;
        s->AllocReadBuffer(kScriptReadBuffer);
        g_SocketTable[m_slot].socket = s;
    }
    void TearDown() override
    {
        FreeAllSockets();
        DropAsyncRequests();
        close(m_peer);
    }

    // The next datagram the table socket sent to the peer; empty when none
    // is waiting (loopback delivers a datagram before sendto returns).
    Bytes Sent()
    {
        Bytes b(65536);
        const ssize_t r = recv(m_peer, b.data(), b.size(), MSG_DONTWAIT);
        b.resize(r > 0 ? size_t(r) : 0);
        return b;
    }
    void FromPeer(const Bytes& d)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(m_port));
        ASSERT_EQ(sendto(m_peer, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  ssize_t(d.size()));
    }
    // The payloads of the data events queued so far, in order; the queue is
    // emptied.
    std::vector<std::string> Delivered()
    {
        std::vector<std::string> out;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) {
            const auto* r = static_cast<const AsyncEventRecord*>(c->userData);
            if (c->onComplete != AsyncEventMapCallback || !r || r->buffer < 0) continue;
            const Buffers::IBuffer* b = GetBuffer(r->buffer);
            out.emplace_back(b ? std::string(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_UsedSize))
                               : "<no buffer>");
        }
        DropAsyncRequests();
        return out;
    }
    int SendReliable(const std::string& text)
    {
        const Bytes b = Text(text);
        return ReliableUDP_SendReliable(m_slot, "127.0.0.1", m_peerPort, b.data(), int32_t(b.size()));
    }
    static void Seconds(double s) { ReliableUDP_AdvanceClock(int64_t(s * 1e6)); }

    int m_peer = -1, m_peerPort = 0, m_port = 0;
    int32_t m_slot = -1;
};

TEST_F(ReliableUdpLoop, UnacknowledgedDatagramsAreSentAgainOldestFirstOnePerTick)
{
    ASSERT_EQ(SendReliable("first"), 5);
    const Bytes first = Sent();
    ASSERT_EQ(first.size(), 17u);
    EXPECT_EQ(ReadLE32(first.data()), ReferenceCrc(first.data() + 4, first.size() - 4));
    EXPECT_EQ(ReadLE32(first.data() + 4), kRelyReliable);
    EXPECT_EQ(std::string(first.begin() + 12, first.end()), "first");
    ASSERT_EQ(SendReliable("second"), 6);
    const Bytes second = Sent();
    EXPECT_EQ(ReadLE32(second.data() + 8), ReadLE32(first.data() + 8) + 1);

    // Not before the resend time.
    Seconds(2.9);
    NetworkUpdate();
    EXPECT_TRUE(Sent().empty());
    // After it: the oldest again, byte for byte, and only it in this tick.
    Seconds(0.2);
    NetworkUpdate();
    EXPECT_EQ(Sent(), first);
    EXPECT_TRUE(Sent().empty());
    NetworkUpdate();
    EXPECT_EQ(Sent(), second);
    NetworkUpdate();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ReliableUDP_ResendCount(), 2);

    // The peer acknowledges the first: only the second keeps coming back.
    FromPeer(Datagram(kRelyAckList, 900, Ids({ReadLE32(first.data() + 8)})));
    NetworkUpdate();
    EXPECT_TRUE(Delivered().empty());  // an acknowledgement list is no data
    EXPECT_EQ(ReliableUDP_ResendCount(), 1);
    // A second later the list itself is acknowledged (lists are reliable).
    Seconds(1.1);
    NetworkUpdate();
    const Bytes ack = Sent();
    ASSERT_EQ(ack.size(), 16u);
    EXPECT_EQ(ReadLE32(ack.data() + 4), kRelyAckList);
    EXPECT_EQ(ReadLE32(ack.data() + 12), 900u);
    Seconds(2.0);
    NetworkUpdate();
    EXPECT_EQ(Sent(), second);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ReliableUdpLoop, ReceivedDatagramsAreDeliveredOnceInOrderAndAcknowledgedTogether)
{
    FromPeer(Datagram(kRelyReliable, 10, Text("a")));
    FromPeer(Datagram(kRelyReliable, 11, Text("bb")));
    FromPeer(Datagram(kRelyReliable, 11, Text("bb")));  // a repeat
    Bytes flipped = Datagram(kRelyReliable, 12, Text("ccc"));
    flipped[13] ^= 0x01;  // fails the CRC
    FromPeer(flipped);
    FromPeer(Datagram(kRelyReliable, 13, Text("dddd")));
    FromPeer(Datagram(kRelyPlain, 0x656C6966, Text("plain")));  // the payload starts in the id word
    // Sent raw by a peer without the layer: no CRC of ours.
    FromPeer(Text("raw datagram"));
    NetworkUpdate();
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"a", "bb", "dddd", "fileplain"}));
    EXPECT_TRUE(Sent().empty());  // nothing is acknowledged before the interval

    Seconds(1.1);
    NetworkUpdate();
    const Bytes ack = Sent();
    ASSERT_EQ(ack.size(), 12u + 12u);
    EXPECT_EQ(ReadLE32(ack.data()), ReferenceCrc(ack.data() + 4, ack.size() - 4));
    EXPECT_EQ(ReadLE32(ack.data() + 4), kRelyAckList);
    EXPECT_EQ(Bytes(ack.begin() + 12, ack.end()), Ids({10, 11, 13}));
    // Acknowledged ids are not listed again; the repeat of one still is not
    // delivered while it is in the ring.
    FromPeer(Datagram(kRelyReliable, 10, Text("a")));
    Seconds(1.1);
    NetworkUpdate();
    EXPECT_TRUE(Delivered().empty());
    EXPECT_TRUE(Sent().empty());
}

} // namespace
