// Reading ahead while the frame loop waits, in process: stream sockets of the
// socket table against plain loopback peers that the test drives. What is
// read between steps is delivered only by the next step, in order, whole and
// once; the hold limits stop reading until a step has taken the bytes.
#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "IO/LoadSaveFOpen.h"
#include "Networking/Network_Framing.h"
#include "Networking/FramedPacket.h"
#include "Networking/Network_Services.h"
#include "Networking/Network_Socket.h"
#include "Platform/Mutex.h"
#include "Run/Run_Timing.h"
#include "Support/Linux/Timing.h"

namespace {

using Bytes = std::vector<uint8_t>;

using nettest::Framed;

// A payload whose every byte says where it is, so a byte lost, repeated or
// moved shows.
std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + size_t(seed) * 13) & 0xFF);
    return s;
}

int Listener(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void SendAll(int fd, const Bytes& b)
{
    size_t at = 0;
    while (at < b.size()) {
        const ssize_t r = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (r <= 0) return;
        at += size_t(r);
    }
}

class NetworkReadAhead : public testing::Test {
protected:
    void SetUp() override
    {
        Network_Install();
        FreeAllSockets();
        DropAsyncRequests();
    }
    void TearDown() override
    {
        FreeAllSockets();
        DropAsyncRequests();
        for (int fd : m_fds) close(fd);
        g_NetworkHoldLimit = kNetworkHoldLimit;
        g_NetworkHoldTotal = kNetworkHoldTotal;
    }

    // A connected script socket in the table; its peer's descriptor is
    // returned through peer.
    brSocket* TableSocket(int* peer)
    {
        int port = 0;
        const int listener = Listener(&port);
        *peer = ConnectTo(port);
        const int fd = accept(listener, nullptr, nullptr);
        close(listener);
        m_fds.push_back(*peer);
        const int32_t slot = AllocSocketSlot();
        EXPECT_GE(slot, 0);
        auto* s = new brSocket(fd, kSocketTcp, false);
        s->index = slot;
        s->AllocReadBuffer(kScriptReadBuffer);
        g_SocketTable[slot].socket = s;
        return s;
    }

    // What reading ahead holds and has seen; the reader thread may be
    // filling the socket meanwhile.
    static size_t Held(brSocket* s) { return s->HeldBytes(); }
    static bool Ended(brSocket* s)
    {
        ReadAheadHold hold;
        return s->drainEnded;
    }
    static size_t LargestBuffer(brSocket* s)
    {
        ReadAheadHold hold;
        return std::max(s->readBuffer.size(), s->stepBuffer.size());
    }

    // Lets the idle wait read until the socket holds n bytes (or a second
    // has passed without progress).
    static void ReadAheadUntil(brSocket* s, size_t n)
    {
        size_t last = Held(s);
        for (int idle = 0; Held(s) < n && idle < 20;) {
            NetworkIdleWait(50000);
            idle = Held(s) == last ? idle + 1 : 0;
            last = Held(s);
        }
    }

    // The events queued so far, in order ("-" for one without a buffer, else
    // its payload); the queue is emptied.
    static std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) {
            const auto* r = static_cast<const AsyncEventRecord*>(c->userData);
            if (c->onComplete != AsyncEventMapCallback || !r) continue;
            const Buffers::IBuffer* b = r->buffer >= 0 ? GetBuffer(r->buffer) : nullptr;
            out.push_back(b ? std::string(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_UsedSize)) : "-");
        }
        DropAsyncRequests();
        return out;
    }

    // Waits (a hang guard, not a delay) until the condition holds.
    template <typename Condition>
    static bool WaitUntil(Condition condition)
    {
        for (int i = 0; i < 5000; ++i) {
            if (condition()) return true;
            usleep(1000);
        }
        return condition();
    }

    std::vector<int> m_fds;
};

TEST_F(NetworkReadAhead, BytesReadBetweenStepsAreDeliveredByTheNextStepInOrderWholeAndOnce)
{
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    const std::string big = Pattern(100000, 1), cut = Pattern(5000, 2);
    const Bytes one = Framed("one"), two = Framed(big), three = Framed(cut), four = Framed("four");
    // Two whole packets and the first part of a third arrive before the step.
    Bytes before = one;
    before.insert(before.end(), two.begin(), two.end());
    before.insert(before.end(), three.begin(), three.begin() + 2000);
    SendAll(peer, before);
    ReadAheadUntil(s, before.size());
    EXPECT_EQ(Held(s), before.size());
    EXPECT_EQ(g_pHttpHead, nullptr);  // nothing is delivered outside the step
    // The rest arrives; the step takes the held bytes first.
    Bytes after(three.begin() + 2000, three.end());
    after.insert(after.end(), four.begin(), four.end());
    SendAll(peer, after);
    ReadAheadUntil(s, before.size() + after.size());
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"one", big, cut, "four"}));
    EXPECT_EQ(Held(s), 0u);
    NetworkUpdate();
    EXPECT_TRUE(Events().empty());
}

TEST_F(NetworkReadAhead, AServerConnectionIsReadFromItsHeldBytesAndItsEndReportedAfterThem)
{
    int port = 0;
    close(Listener(&port));  // a free port
    const int32_t slot = AllocSocketSlot();
    ASSERT_GE(slot, 0);
    auto* server = new brServer(true);
    ASSERT_EQ(server->Listen(kSocketTcp, port, 4, false), 0);
    g_SocketTable[slot].server = server;
    server->SetIndex(slot);
    const int peer = ConnectTo(port);
    m_fds.push_back(peer);
    for (int i = 0; i < 100 && server->clients.empty(); ++i) {
        NetworkUpdate();
        usleep(1000);
    }
    ASSERT_EQ(server->clients.size(), 1u);
    brSocket* c = server->clients[0];
    EXPECT_EQ(Events(), (std::vector<std::string>{"-"}));  // connected

    // Everything is read ahead: the kernel has nothing more for the step,
    // which must still take the held bytes.
    Bytes b = Framed("alpha");
    const Bytes beta = Framed(Pattern(70000, 3));
    b.insert(b.end(), beta.begin(), beta.end());
    SendAll(peer, b);
    ReadAheadUntil(c, b.size());
    ASSERT_EQ(Held(c), b.size());
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"alpha", Pattern(70000, 3)}));

    // The last packet and the end are read ahead together: the end is seen,
    // so the socket is not watched again before the step (the wait does not
    // spin on it), and the step delivers the packet before the end.
    const Bytes omega = Framed("omega");
    SendAll(peer, omega);
    shutdown(peer, SHUT_WR);
    for (int i = 0; i < 100 && !Ended(c); ++i) NetworkIdleWait(50000);
    EXPECT_TRUE(Ended(c));
    EXPECT_EQ(Held(c), omega.size());
    EXPECT_FALSE(NetworkIdleWait(50000));
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"omega"}));
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"-"}));  // disconnected
    EXPECT_TRUE(server->clients.empty());
}

TEST_F(NetworkReadAhead, TheHoldLimitsStopReadingUntilAStepHasTakenTheBytes)
{
    g_NetworkHoldLimit = 64 << 10;
    g_NetworkHoldTotal = 96 << 10;
    int peerA = -1, peerB = -1;
    brSocket* a = TableSocket(&peerA);
    brSocket* b = TableSocket(&peerB);
    // 300 packets of 1,000 bytes to each, from threads: the kernel's
    // buffers fill while the runner holds back.
    std::vector<std::string> wantA, wantB;
    Bytes streamA, streamB;
    for (int i = 0; i < 300; ++i) {
        wantA.push_back("A" + Pattern(999, i));
        wantB.push_back("B" + Pattern(999, 1000 + i));
        const Bytes fa = Framed(wantA.back()), fb = Framed(wantB.back());
        streamA.insert(streamA.end(), fa.begin(), fa.end());
        streamB.insert(streamB.end(), fb.begin(), fb.end());
    }
    std::thread sendA([&] { SendAll(peerA, streamA); });
    std::thread sendB([&] { SendAll(peerB, streamB); });

    // Read ahead until nothing is left to watch: both sockets together stop
    // at the total, neither beyond its own limit.
    for (int i = 0; i < 2000 && NetworkIdleWait(50000); ++i) {
    }
    EXPECT_FALSE(NetworkIdleWait(50000));
    EXPECT_LE(Held(a), g_NetworkHoldLimit);
    EXPECT_LE(Held(b), g_NetworkHoldLimit);
    EXPECT_EQ(Held(a) + Held(b), g_NetworkHoldTotal);

    // Steps and waits take the rest; nothing is lost or repeated, and the
    // read buffers never grow past what a step can take.
    std::vector<std::string> gotA, gotB;
    for (int step = 0; step < 2000 && (gotA.size() < 300 || gotB.size() < 300); ++step) {
        NetworkUpdate();
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) {
            const auto* r = static_cast<const AsyncEventRecord*>(c->userData);
            const Buffers::IBuffer* buffer = r && r->buffer >= 0 ? GetBuffer(r->buffer) : nullptr;
            ASSERT_NE(buffer, nullptr);
            const std::string payload(reinterpret_cast<const char*>(buffer->m_pData), size_t(buffer->m_UsedSize));
            (payload[0] == 'A' ? gotA : gotB).push_back(payload);
        }
        DropAsyncRequests();
        NetworkIdleWait(1000);
        EXPECT_LE(Held(a), g_NetworkHoldLimit);
        EXPECT_LE(Held(a) + Held(b), g_NetworkHoldTotal);
    }
    sendA.join();
    sendB.join();
    EXPECT_EQ(gotA, wantA);
    EXPECT_EQ(gotB, wantB);
    EXPECT_LE(LargestBuffer(a), g_NetworkHoldLimit + 16384);
    EXPECT_LE(LargestBuffer(b), g_NetworkHoldLimit + 16384);
}

TEST_F(NetworkReadAhead, TheFrameWaitReadsAheadAndStillEndsOnTime)
{
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    // A peer that keeps sending through the whole wait.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const Bytes packet = Framed(Pattern(4000, 9));
        while (!stop.load(std::memory_order_acquire)) {
            SendAll(peer, packet);
            usleep(200);
        }
    });
    const int64_t start = Timing_Time();
    Frame_Wait(30000);
    const int64_t took = Timing_Time() - start;
    stop.store(true, std::memory_order_release);
    sender.join();
    EXPECT_GT(Held(s), 0u);
    EXPECT_EQ(g_pHttpHead, nullptr);
    EXPECT_GE(took, 30000);
    // Generous: a loaded two-core machine running the sanitizer build has
    // been seen 23 ms late; copying that ignored the time left is later still.
    EXPECT_LT(took, 30000 + 150000);
}

TEST_F(NetworkReadAhead, HeldBytesGoWithTheConnectionThatClosed)
{
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    SendAll(peer, Framed("stale"));
    ReadAheadUntil(s, 17);
    ASSERT_EQ(Held(s), 17u);
    s->Close();
    EXPECT_EQ(Held(s), 0u);
    NetworkUpdate();
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(NetworkIdleWait(1000));  // a closed socket is not watched
}

TEST_F(NetworkReadAhead, APacketCutShortByAClosedConnectionDoesNotPrefixTheNextConnections)
{
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    const Bytes stale = Framed("stale");
    SendAll(peer, Bytes(stale.begin(), stale.begin() + 14));
    ReadAheadUntil(s, 14);
    NetworkUpdate();
    EXPECT_TRUE(Events().empty());
    s->Close();

    int port = 0;
    const int listener = Listener(&port);
    m_fds.push_back(listener);
    ASSERT_EQ(s->Connect("127.0.0.1", port), 0);
    const int fresh = accept(listener, nullptr, nullptr);
    m_fds.push_back(fresh);
    SendAll(fresh, Framed("fresh"));
    std::vector<std::string> got;
    for (int i = 0; i < 200 && std::find(got.begin(), got.end(), "fresh") == got.end(); ++i) {
        NetworkIdleWait(10000);
        NetworkUpdate();
        for (const std::string& e : Events()) got.push_back(e);
    }
    EXPECT_NE(std::find(got.begin(), got.end(), "fresh"), got.end());
    for (const std::string& e : got) EXPECT_EQ(e.find("stale"), std::string::npos) << e;
}

// The reader thread reads the stream sockets while the main thread is busy
// elsewhere (no step, no frame wait runs here): the next step delivers
// those bytes with what arrived since, in order, whole and once.
TEST_F(NetworkReadAhead, TheReaderReadsBetweenStepsAndTheNextStepDeliversInOrderOnce)
{
    NetworkUpdate();
    EXPECT_FALSE(NetworkReaderRunning());  // no socket, no thread
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    NetworkUpdate();
    ASSERT_TRUE(NetworkReaderRunning());

    const std::string big = Pattern(300000, 4);
    const Bytes first = Framed("first"), second = Framed(big), third = Framed("third");
    Bytes sent = first;
    sent.insert(sent.end(), second.begin(), second.end());
    sent.insert(sent.end(), third.begin(), third.begin() + 7);  // a header cut short
    SendAll(peer, sent);
    ASSERT_TRUE(WaitUntil([&] { return Held(s) == sent.size(); }));
    EXPECT_EQ(g_pHttpHead, nullptr);  // nothing is delivered outside the step

    SendAll(peer, Bytes(third.begin() + 7, third.end()));
    ASSERT_TRUE(WaitUntil([&] { return Held(s) == sent.size() + third.size() - 7; }));
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"first", big, "third"}));

    // Again, now that the step has taken the first buffer's bytes.
    SendAll(peer, Framed("again"));
    ASSERT_TRUE(WaitUntil([&] { return Held(s) > 0; }));
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"again"}));
    NetworkUpdate();
    EXPECT_TRUE(Events().empty());
}

// While the reader runs, a step reads of its own only what was queued as it
// began: bytes wholly queued are cut and delivered at once, and a peer that
// never stops sending does not keep the step reading up to the hold limit.
// A socket opened since the last step is not yet the reader's, so what such
// a step delivers is its own read.
TEST_F(NetworkReadAhead, WhileTheReaderRunsAStepReadsWhatWasQueuedAsItBegan)
{
    int first = -1;
    TableSocket(&first);
    NetworkUpdate();
    ASSERT_TRUE(NetworkReaderRunning());

    int peer = -1;
    brSocket* s = TableSocket(&peer);
    const std::string raw = "x" + Pattern(199, 3);
    SendAll(peer, Bytes(raw.begin(), raw.end()));
    ASSERT_TRUE(WaitUntil([&] { return s->BytesAvailable() == int(raw.size()); }));
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{raw}));

    int flooding = -1;
    brSocket* t = TableSocket(&flooding);
    const int small = 256 << 10;
    setsockopt(t->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    int queueLimit = 0;
    socklen_t n = sizeof queueLimit;
    getsockopt(t->fd, SOL_SOCKET, SO_RCVBUF, &queueLimit, &n);
    std::atomic<bool> stop{false};
    std::thread flood([&, flooding] {
        const Bytes packet = Framed(Pattern(65536, 5));
        while (!stop.load(std::memory_order_acquire))
            if (send(flooding, packet.data(), packet.size(), MSG_NOSIGNAL) <= 0) break;
    });
    ASSERT_TRUE(WaitUntil([&] { return t->BytesAvailable() >= 2 * (65536 + int(kPacketHeaderSize)); }));
    NetworkUpdate();
    size_t delivered = 0;
    for (const std::string& e : Events()) delivered += e.size() + kPacketHeaderSize;
    stop.store(true, std::memory_order_release);
    shutdown(flooding, SHUT_RDWR);
    flood.join();
    EXPECT_GT(delivered, 0u);
    EXPECT_LE(delivered, size_t(queueLimit) + 65536 + kPacketHeaderSize);
}

// Sockets freed, closed and connected again while the reader is reading
// them: the reader never reaches a freed socket (the address sanitizer
// watches), and a new connection in the same slot, often on the same
// descriptor number, gets only its own bytes.
TEST_F(NetworkReadAhead, ASocketFreedOrReconnectedWhileTheReaderReadsIsNotReadAgain)
{
    for (int round = 0; round < 20; ++round) {
        int peer = -1;
        brSocket* s = TableSocket(&peer);
        const int32_t slot = s->index;
        std::atomic<bool> stop{false};
        std::thread flood([&, peer] {
            // Until stopped or the connection is gone.
            const Bytes packet = Framed(Pattern(20000, round));
            while (!stop.load(std::memory_order_acquire))
                if (send(peer, packet.data(), packet.size(), MSG_NOSIGNAL) <= 0) break;
        });
        NetworkUpdate();
        ASSERT_TRUE(WaitUntil([&] { return Held(s) > 0; }));
        if (round % 2 == 0) {
            FreeSocket(slot);
        } else {
            // Closed and connected again: the bytes of the old connection
            // must not turn up behind the new one's.
            int port = 0;
            const int listener = Listener(&port);
            m_fds.push_back(listener);
            s->Close();
            DropAsyncRequests();  // what the first step delivered belongs to the old connection
            ASSERT_EQ(s->Connect("127.0.0.1", port), 0);
            const int fresh = accept(listener, nullptr, nullptr);
            m_fds.push_back(fresh);
            SendAll(fresh, Framed("fresh"));
            std::vector<std::string> got;
            ASSERT_TRUE(WaitUntil([&] {
                NetworkUpdate();
                for (std::string& e : Events()) got.push_back(std::move(e));
                return !got.empty();
            }));
            EXPECT_EQ(got, (std::vector<std::string>{"fresh"}));
            FreeSocket(slot);
        }
        stop.store(true, std::memory_order_release);
        shutdown(peer, SHUT_RDWR);  // the flood's last send returns
        flood.join();
        DropAsyncRequests();
    }
    EXPECT_TRUE(NetworkReaderRunning());
}

// Packets of every size class the reader cuts (empty, small ones cut from
// one read, payloads read straight into their blocks, one that grows as it
// arrives), sent in pieces of every length from a thread while steps and
// frame waits run: each is delivered once, whole and in order.
TEST_F(NetworkReadAhead, PacketsCutAheadArriveWholeInOrderAndOnceHoweverTheStreamIsSplit)
{
    int peer = -1;
    TableSocket(&peer);
    std::vector<std::string> want;
    for (size_t size : {size_t(0), size_t(1), size_t(11), size_t(12), size_t(500), size_t(16383), size_t(16384),
                        size_t(65536), size_t(200000), size_t(3u << 20), size_t(7), size_t(65536), size_t(0)})
        want.push_back(Pattern(size, int(want.size())));
    for (int i = 0; i < 40; ++i) want.push_back(Pattern(size_t(i * 37 % 300), 100 + i));
    Bytes stream;
    for (const std::string& w : want) {
        const Bytes f = Framed(w);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Pieces of 1 to 13 bytes cut every header in every place; larger ones
    // end inside payloads.
    std::thread sender([&] {
        uint32_t seed = 12345;
        for (size_t at = 0; at < stream.size();) {
            seed = seed * 1103515245u + 12345u;
            const size_t piece = (seed >> 16) % 4 == 0 ? 1 + (seed >> 8) % 13 : 1 + (seed >> 4) % 150000;
            const size_t n = std::min(piece, stream.size() - at);
            SendAll(peer, Bytes(stream.begin() + ptrdiff_t(at), stream.begin() + ptrdiff_t(at + n)));
            at += n;
        }
    });
    NetworkUpdate();  // the reader starts
    std::vector<std::string> got;
    const bool all = WaitUntil([&] {
        NetworkIdleWait(500);
        NetworkUpdate();
        for (std::string& e : Events()) got.push_back(std::move(e));
        return got.size() >= want.size();
    });
    shutdown(peer, SHUT_RDWR);  // a sender still blocked returns
    sender.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(got == want) << got.size() << " packets of " << want.size();
    NetworkUpdate();
    EXPECT_TRUE(Events().empty());
}

// A packet larger than the hold limit is read on while nothing else is held
// for the step, so it still arrives; the limit keeps stopping reading for
// the packets behind it.
TEST_F(NetworkReadAhead, APacketLargerThanTheHoldLimitStillArrives)
{
    g_NetworkHoldLimit = 64 << 10;
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    const std::string big = Pattern(300000, 5);
    Bytes stream = Framed(big);
    for (int i = 0; i < 100; ++i) {
        const Bytes f = Framed(Pattern(2000, i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    std::thread sender([&] { SendAll(peer, stream); });
    NetworkUpdate();
    std::vector<std::string> got;
    const bool all = WaitUntil([&] {
        NetworkIdleWait(1000);
        EXPECT_LE(s->HeldBytes(), size_t(300000 + 12) + 4096);
        NetworkUpdate();
        for (std::string& e : Events()) got.push_back(std::move(e));
        return got.size() >= 101;
    });
    shutdown(peer, SHUT_RDWR);  // a sender still blocked returns
    sender.join();
    ASSERT_TRUE(all);
    ASSERT_EQ(got.size(), 101u);
    EXPECT_TRUE(got[0] == big);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(got[size_t(i) + 1] == Pattern(2000, i)) << i;
}

// A header that announces more than a packet may hold ends the connection
// without an allocation for it; the packets read before it are delivered.
TEST_F(NetworkReadAhead, AnOverlongHeaderEndsTheConnectionAfterThePacketsBeforeIt)
{
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    Bytes stream = Framed("before");
    Bytes bad = Framed("");
    WriteLE32(bad.data() + 8, kMaxNetworkPacket + 1);
    stream.insert(stream.end(), bad.begin(), bad.end());
    const Bytes after = Framed("after");
    stream.insert(stream.end(), after.begin(), after.end());
    SendAll(peer, stream);
    ReadAheadUntil(s, stream.size());
    NetworkUpdate();
    EXPECT_EQ(Events(), (std::vector<std::string>{"before"}));
    EXPECT_LT(s->fd, 0);
    EXPECT_EQ(Held(s), 0u);
}

// Bytes without a header are one raw packet per read: nothing is lost,
// repeated or held back, and bytes that only look like the start of a
// header wait for the rest of it.
TEST_F(NetworkReadAhead, RawBytesOnACutAheadSocketAreDeliveredAsTheyCame)
{
    int peer = -1;
    brSocket* s = TableSocket(&peer);
    const std::string raw = Pattern(150000, 7).replace(0, 1, "x");
    SendAll(peer, Bytes(raw.begin(), raw.end()));
    std::string joined;
    ASSERT_TRUE(WaitUntil([&] {
        NetworkIdleWait(500);
        NetworkUpdate();
        for (const std::string& e : Events()) {
            EXPECT_FALSE(e.empty());
            joined += e;
        }
        return joined.size() >= raw.size();
    }));
    EXPECT_TRUE(joined == raw);

    const Bytes framed = Framed("late");
    SendAll(peer, Bytes(framed.begin(), framed.begin() + 6));
    ReadAheadUntil(s, 6);
    NetworkUpdate();
    EXPECT_TRUE(Events().empty());
    SendAll(peer, Bytes(framed.begin() + 6, framed.end()));
    ASSERT_TRUE(WaitUntil([&] {
        NetworkIdleWait(500);
        NetworkUpdate();
        joined.clear();
        for (const std::string& e : Events()) joined += e + "|";
        return !joined.empty();
    }));
    EXPECT_EQ(joined, "late|");
}

TEST_F(NetworkReadAhead, StoppingTheReaderWhileItWaitsInPollIsPrompt)
{
    int peer = -1;
    TableSocket(&peer);
    NetworkUpdate();
    ASSERT_TRUE(NetworkReaderRunning());
    // Nothing arrives: the reader waits in poll without a time-out.
    const int64_t start = Timing_Time();
    FreeAllSockets();
    EXPECT_LT(Timing_Time() - start, 500000);
    EXPECT_FALSE(NetworkReaderRunning());
    // A new game's first socket starts it again.
    TableSocket(&peer);
    NetworkUpdate();
    EXPECT_TRUE(NetworkReaderRunning());
}

} // namespace
