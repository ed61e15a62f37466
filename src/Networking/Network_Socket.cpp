// The socket layer and the socket object's reading, packet cutting and
// writing. Descriptors are watched with poll, so any descriptor number works.
#include "Networking/Network_Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Buffer/Buffer_Manager.h"
#include "Networking/Network_ReliableUdp.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

int32_t g_SocketLastResult = 0;
int32_t g_ConnectTimeoutMs = 50000;
bool g_NetworkAsyncConnect = false;
bool g_NetworkDebug = false;
size_t g_NetworkHoldLimit = kNetworkHoldLimit;
size_t g_NetworkHoldTotal = kNetworkHoldTotal;

int64_t NetworkMicros()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

namespace {

std::atomic<uint64_t> s_readTickets{0};
uint64_t NewReadTicket() { return s_readTickets.fetch_add(1, std::memory_order_relaxed) + 1; }

// Stream reads grow the read buffer by what is ready plus this much.
constexpr size_t kReadSlack = 16384;

// Cutting ahead: behind the rest of a payload this large only the next
// header is read, so that the next payload too goes straight into its own
// block; behind a smaller one the read buffer takes what follows, and small
// packets are cut from it a whole read at a time.
constexpr size_t kDirectPayload = 16384;
// A packet block larger than this grows as its bytes arrive, so a header
// alone never makes a large allocation.
constexpr size_t kPartStep = 1u << 20;
constexpr uint8_t kFramedStart[8] = {0xDE, 0xC0, 0xAD, 0xDE, 0x0C, 0x00, 0x00, 0x00};

// A packet block: the capacity (the size, at least 1) and one byte more,
// as the buffer made from it expects.
uint8_t* NewPacketBlock(size_t capacity) { return static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(capacity + 1)); }

// Readable (POLLIN) or writable (POLLOUT) within timeoutMs: 1, 0 on time-out,
// -1 on failure.
int WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

int PendingError(int fd)
{
    int error = 0;
    socklen_t n = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0) return errno;
    return error;
}

void CloseFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

void DeliverToSocket(void* context, const uint8_t* bytes, size_t length)
{
    static_cast<brSocket*>(context)->ReceiveData(bytes, length);
}

struct ServerDelivery {
    brServer* server;
    brSocket* connection;
};
void DeliverToServer(void* context, const uint8_t* bytes, size_t length)
{
    auto* d = static_cast<ServerDelivery*>(context);
    d->server->ReceiveFromClient(d->connection, bytes, length);
}

} // namespace

brSocket::brSocket(int32_t socketType) : type(socketType), readTicket(NewReadTicket()) { g_SocketLastResult = 0; }

brSocket::brSocket(int descriptor, int32_t socketType, bool withReadBuffer)
    : fd(descriptor), type(socketType), readTicket(NewReadTicket())
{
    g_SocketLastResult = 0;
    if (withReadBuffer) AllocReadBuffer(kServerConnectionReadBuffer);
}

brSocket::~brSocket()
{
    ReadAheadForget(this);
    DropHeldPackets();
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        CloseFd(fd);
        NetworkReaderWake();
    }
    CloseFd(broadcastFd);
}

int brSocket::CreateDescriptor()
{
    fd = IsDatagramType(type) ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return fd;
}

int brSocket::Init()
{
    if (fd == -1 && CreateDescriptor() < 0) {
        g_LogConsole.Output("Error: Can't create socket\n");
        return -1;
    }
    if (IsStreamType(type)) {
        const int one = 1;
        int r = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (r != 0) return r;
        linger l{debuggerLink ? 1 : 0, 0};
        r = setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (r != 0) return r;
        // A restarted game binds its port again at once.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) g_LogConsole.Output("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(readTimeout, writeTimeout);
}

int brSocket::Bind(const sockaddr_in& address)
{
    const int r = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (r != 0)
        g_LogConsole.Output("Error: Socket %d Can't bind port %d -- %d\n", fd, int(ntohs(address.sin_port)), errno);
    return r;
}

int brSocket::Listen(int backlog)
{
    const int r = listen(fd, backlog);
    if (r != 0) g_LogConsole.Output("Error: Can't listen to socket\n");
    return r;
}

int brSocket::Accept()
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return accept(fd, reinterpret_cast<sockaddr*>(&a), &n);
}

int brSocket::BytesAvailable() const
{
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

int brSocket::Send(const void* bytes, int length)
{
    if (fd < 0) return -1;
    const ssize_t r = send(fd, bytes, size_t(length), MSG_NOSIGNAL);
    g_SocketLastResult = int32_t(r);
    return int(r);
}

bool LookupAddress(const char* host, sockaddr_in* out)
{
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    if (!host) return false;
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
    addrinfo* answer = nullptr;
    const int r = getaddrinfo(host, nullptr, nullptr, &answer);
    g_SocketLastResult = r;
    if (r != 0) {
        g_LogConsole.Output("getaddrinfo (ipv6) - failed with error %d\n", r);
        return false;
    }
    bool found = false;
    for (addrinfo* a = answer; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            out->sin_addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(answer);
    if (!found) g_SocketLastResult = EAI_NONAME;
    return found;
}

std::string ResolveHostName(const char* host)
{
    sockaddr_in a;
    if (!LookupAddress(host, &a)) return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

int brSocket::SendTo(const char* host, int toPort, const void* bytes, int length)
{
    sockaddr_in a;
    if (!LookupAddress(host, &a)) return g_SocketLastResult;
    a.sin_port = htons(uint16_t(toPort));
    if (fd < 0) return -2;
    const ssize_t r = sendto(fd, bytes, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r < 0) return -2;
    return r == length ? 0 : -3;
}

int brSocket::Broadcast(int toPort, const void* bytes, int length)
{
    if (broadcastFd < 0) {
        broadcastFd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (broadcastFd < 0) return -1;
        const int on = 1;
        if (setsockopt(broadcastFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            g_LogConsole.Output("Error setting SO_BROADCAST\n");
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    a.sin_port = htons(uint16_t(toPort));
    const ssize_t r = sendto(broadcastFd, bytes, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                             sizeof a);
    if (r < 0) return -2;
    return r == length ? 0 : -3;
}

int brSocket::Connect(const char* host, int toPort)
{
    // Nothing read ahead from an earlier connection carries over, nor a
    // packet it left cut short.
    ForgetReadAhead();
    cutter.Clear();
    port = toPort;
    sockaddr_in a;
    if (!LookupAddress(host, &a)) return g_SocketLastResult;
    a.sin_port = htons(uint16_t(toPort));
    inet_ntop(AF_INET, &a.sin_addr, peerAddress, sizeof peerAddress);
    if (fd == -1) fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return g_SocketLastResult = -1;
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r == -1 && errno != EINPROGRESS) {
        g_LogConsole.Output("socket error connecting %d\n", errno);
        CloseFd(fd);
        return g_SocketLastResult = -1;
    }
    r = 0;
    if (g_NetworkAsyncConnect) {
        connectPending = true;
        connectStart = NetworkMicros();
        return g_SocketLastResult = 0;
    }
    const int w = WaitFor(fd, POLLOUT, g_ConnectTimeoutMs);
    if (w > 0) {
        // Only a zero pending error is a made connection: a refusal is
        // reported now, not after the time-out.
        const int error = PendingError(fd);
        if (error == 0) {
            fcntl(fd, F_SETFL, flags);
        } else {
            g_LogConsole.Output("socket error connecting %d\n", error);
            CloseFd(fd);
            r = -1;
        }
    } else if (w == 0) {
        g_LogConsole.Output("Socket timeout connecting\n");
        CloseFd(fd);
        r = -5;
    } else {
        g_LogConsole.Output("Socket error selecting %d\n", errno);
        CloseFd(fd);
        r = -6;
    }
    return g_SocketLastResult = r;
}

void brSocket::PollConnect()
{
    if (connectPending) {
        const int w = fd >= 0 ? WaitFor(fd, POLLOUT, 0) : -1;
        const int error = w > 0 ? PendingError(fd) : 0;
        if (w > 0 && error == 0) {
            connectStart = 0;
            connectPending = false;
            // Handshake reads ask how much is ready first; sends may wait.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
            if (handshakeAfterConnect) {
                handshakeStep = 0;
                handshakeRunning = true;
            } else {
                PostNetworkConnectResult(index, true);
            }
        } else if (w != 0 || NetworkMicros() - connectStart > int64_t(g_ConnectTimeoutMs) * 1000) {
            // A refused or failed attempt is over at once; a silent one at the
            // time-out.
            if (w > 0) g_LogConsole.Output("socket error connecting %d\n", error);
            connectStart = 0;
            connectPending = false;
            handshakeAfterConnect = false;
            CloseFd(fd);
            PostNetworkConnectResult(index, false);
        }
    }
    if (handshakeRunning) {
        const int r = ProcessHandshake();
        if (r == kHandshakeDone) {
            handshakeRunning = false;
            PostNetworkConnectResult(index, true);
        } else if (r == kHandshakeFailed) {
            handshakeRunning = false;
            PostNetworkConnectResult(index, false);
        }
    }
}

void brSocket::Close()
{
    // Bytes read ahead belong to the connection that ended; a new one on
    // this socket starts clean.
    ForgetReadAhead();
    const bool wasOpen = fd >= 0;
    CloseFd(fd);
    // A reader blocked in poll keeps the closed connection alive until it
    // wakes.
    if (wasOpen) NetworkReaderWake();
}

int brSocket::SetTimeouts(int read, int write)
{
    readTimeout = read;
    writeTimeout = write;
    if (fd < 0) return -1;
    // The values are milliseconds.
    timeval r{read / 1000, (read % 1000) * 1000};
    timeval w{write / 1000, (write % 1000) * 1000};
    const int a = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
    const int b = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
    return a != 0 ? a : b;
}

int brSocket::SetLingerOff()
{
    linger l{0, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void brSocket::GetPeerAddress()
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a.sin_addr);
    snprintf(peerAddress, sizeof peerAddress, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    otherPort = ntohs(a.sin_port);
}

void HexDump(const uint8_t* bytes, size_t length)
{
    for (size_t line = 0; line < length; line += 16) {
        std::string text;
        char cell[16];
        snprintf(cell, sizeof cell, "%08x :: ", unsigned(line));
        text += cell;
        const size_t end = line + 16 < length ? line + 16 : length;
        for (size_t i = line; i < end; ++i) {
            snprintf(cell, sizeof cell, " %02x", bytes[i]);
            text += cell;
        }
        text += "\t";
        for (size_t i = line; i < end; ++i) {
            const char c = char(bytes[i]);
            text += ' ';
            text += isalnum(static_cast<unsigned char>(c)) ? c : '.';
        }
        text += "\n";
        g_LogConsole.Output("%s", text.c_str());
    }
}

void brSocket::GrowReadBuffer(size_t need)
{
    if (need <= readBuffer.size()) return;
    // Geometric, but never past what a step can take in: at the hold limit
    // more would only add memory that is not used. A factor of 8 reaches a
    // busy stream's size in three steps: every new block is fresh memory,
    // whose first touch costs more than the reading into it.
    const size_t useful = g_NetworkHoldLimit + kReadSlack;
    const size_t size = std::max(need, std::min(readBuffer.size() * 8, useful));
    readBuffer.reserve(size);
    readBuffer.resize(size);
}

size_t brSocket::ReadReady(size_t at, size_t room, bool* ended)
{
    size_t got = 0;
    while (got < room && fd >= 0) {
        size_t space = std::min(readBuffer.size() - (at + got), room - got);
        if (space == 0) {
            // The buffer is full: grow it by what is ready, bounded by what
            // the kernel holds and the room; never by a peer's header.
            const int n = BytesAvailable();
            if (n <= 0) break;
            GrowReadBuffer(at + got + std::min(size_t(n), room - got) + kReadSlack);
            space = std::min(readBuffer.size() - (at + got), room - got);
        }
        const ssize_t r = recv(fd, readBuffer.data() + at + got, space, MSG_DONTWAIT);
        if (r <= 0) {
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *ended = true;
            break;
        }
        got += size_t(r);
        if (size_t(r) < space) break;  // all that was ready
    }
    return got;
}

size_t brSocket::StepRoom(size_t room) const
{
    if (!NetworkReaderRunning()) return room;
    // One byte past what is queued: a read that comes up short shows that
    // nothing more was ready, so raw bytes are cut and an end is seen.
    return std::min(room, size_t(std::max(BytesAvailable(), 0)) + 1);
}

bool brSocket::ReadStream(brServer* owner)
{
    if (CutsAhead()) {
        bool read = false, broke = false;
        {
            ReadAheadHold hold;
            if (readBuffer.empty()) return false;
            drainEnded = false;
            bool ended = false;
            size_t room = g_NetworkHoldLimit - std::min(held, g_NetworkHoldLimit);
            if (room == 0) room = PartLeft();
            room = StepRoom(room);
            read = ReadPackets(room, &ended) > 0;
            // Reading ahead goes on into a fresh list while these are delivered.
            stepPackets.swap(heldPackets);
            held -= heldPacketBytes;
            heldPacketBytes = 0;
            broke = packetError;
        }
        const bool any = read || broke || !stepPackets.empty();
        for (const HeldPacket& p : stepPackets) DeliverHeldPacket(p, owner);
        stepPackets.clear();
        if (broke) {
            g_LogConsole.Output("Socket(%d): packet longer than %u bytes, connection dropped\n", int(index),
                                unsigned(kMaxNetworkPacket));
            Close();
        }
        return any;
    }
    size_t used = 0;
    {
        ReadAheadHold hold;
        if (readBuffer.empty()) return false;
        // The bytes read ahead come first, then what arrived since, up to
        // the limit that keeps one step's work in hand.
        used = held;
        held = 0;
        drainEnded = false;
        bool ended = false;
        if (used < g_NetworkHoldLimit) used += ReadReady(used, StepRoom(g_NetworkHoldLimit - used), &ended);
        if (used == 0) return false;
        // Reading ahead goes on into the other buffer while these bytes are
        // delivered.
        std::swap(readBuffer, stepBuffer);
        if (readBuffer.size() < readBufferBase) readBuffer.resize(readBufferBase);
    }
    if (!ConsumeStream(stepBuffer.data(), used, owner)) {
        // The peer broke the framing: nothing more can be read from it.
        Close();
    }
    return true;
}

size_t brSocket::Drain(size_t room)
{
    if (readBuffer.empty()) return 0;
    bool ended = false;
    size_t got = 0;
    if (CutsAhead()) {
        got = ReadPackets(room, &ended);
    } else {
        got = ReadReady(held, room, &ended);
        held += got;
    }
    if (ended || packetError) drainEnded = true;
    return got;
}

size_t brSocket::HeldBytes()
{
    ReadAheadHold hold;
    return held;
}

size_t brSocket::StepBytes()
{
    ReadAheadHold hold;
    if (!CutsAhead()) return held;
    return packetError ? heldPacketBytes + 1 : heldPacketBytes;
}

size_t brSocket::ReadPackets(size_t room, bool* ended)
{
    size_t got = 0;
    bool more = true;  // the last read took all it asked for: more may be ready
    for (;;) {
        // Raw bytes are one packet per read: they wait while more may come.
        if (!partBlock) CutChunk(!more || chunkBytes == readBuffer.size());
        if (!more || got >= room || fd < 0 || packetError) break;
        const size_t left = room - got;
        iovec iov[2];
        int parts = 0;
        size_t direct = 0;
        if (partBlock) {
            if (partHave == partCapacity && !GrowPart()) break;
            direct = std::min(partCapacity - partHave, left);
            iov[parts++] = iovec{partBlock + partHave, direct};
        }
        // Behind the packet under way only when its end is in this read.
        size_t tail = 0;
        if (!partBlock || partHave + direct == partWant) {
            const size_t behind = partBlock && partWant >= kDirectPayload ? kPacketHeaderSize : readBuffer.size();
            tail = std::min({readBuffer.size() - chunkBytes, left - direct, behind});
            if (tail) iov[parts++] = iovec{readBuffer.data() + chunkBytes, tail};
        }
        if (parts == 0) break;
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = size_t(parts);
        const ssize_t r = recvmsg(fd, &m, MSG_DONTWAIT);
        if (r <= 0) {
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *ended = true;
            more = false;
            continue;
        }
        got += size_t(r);
        held += size_t(r);
        more = size_t(r) == direct + tail;
        size_t rest = size_t(r);
        if (partBlock) {
            const size_t d = std::min(rest, direct);
            partHave += d;
            rest -= d;
            if (partHave == partWant) FinishPart();
        }
        chunkBytes += rest;
    }
    return got;
}

void brSocket::CutChunk(bool rawNow)
{
    uint8_t* c = readBuffer.data();
    size_t at = 0;
    while (at < chunkBytes && !partBlock && !packetError) {
        const uint8_t* p = c + at;
        const size_t left = chunkBytes - at;
        size_t header = 0, size = 0;
        bool framed = false;
        if (left < kPacketHeaderSize) {
            // The start of a header waits for the rest of it.
            if (memcmp(p, kFramedStart, std::min<size_t>(left, 8)) == 0) break;
        } else {
            const uint32_t magic = ReadLE32(p), headerSize = ReadLE32(p + 4), third = ReadLE32(p + 8);
            if (magic == kPacketMagic && headerSize == kPacketHeaderSize) {
                if (third > kMaxNetworkPacket) packetError = true;
                header = kPacketHeaderSize;
                size = third;
                framed = true;
            } else if (magic == kDebugPacketMagic && headerSize == kDebugPacketHeaderSize) {
                // The debugger's length counts its header: the packet is
                // delivered whole.
                if (third > kMaxNetworkPacket || third < kDebugPacketMinimum) packetError = true;
                size = third;
            }
            if (packetError) break;
        }
        if (header == 0 && size == 0) {
            // No header: the bytes are one raw packet.
            if (!rawNow) break;
            QueuePacket(p, left, false);
            at = chunkBytes;
            break;
        }
        const size_t have = std::min(left - header, size);
        if (have == size) {
            QueuePacket(p + header, size, framed);
            at += header + size;
            continue;
        }
        if (!StartPart(p + header, have, size, header, framed)) break;
        at = chunkBytes;
    }
    if (at > 0) {
        memmove(c, c + at, chunkBytes - at);
        chunkBytes -= at;
    }
}

void brSocket::QueuePacket(const uint8_t* bytes, size_t size, bool framed)
{
    const size_t capacity = size > 0 ? size : 1;
    uint8_t* block = NewPacketBlock(capacity);
    if (!block) {
        packetError = true;
        return;
    }
    if (size > 0) memcpy(block, bytes, size);
    memset(block + size, 0, capacity + 1 - size);
    heldPackets.push_back(HeldPacket{block, uint32_t(size), framed});
    heldPacketBytes += size + (framed ? kPacketHeaderSize : 0);
}

bool brSocket::StartPart(const uint8_t* bytes, size_t have, size_t want, size_t header, bool framed)
{
    partCapacity = want > kPartStep ? std::max(have, kPartStep) : want;
    partBlock = NewPacketBlock(partCapacity);
    if (!partBlock) {
        partCapacity = 0;
        packetError = true;
        return false;
    }
    memcpy(partBlock, bytes, have);
    partHave = have;
    partWant = want;
    partHeader = header;
    partFramed = framed;
    return true;
}

bool brSocket::GrowPart()
{
    const size_t capacity = std::min(partWant, partCapacity * 2);
    uint8_t* block = NewPacketBlock(capacity);
    if (!block) {
        packetError = true;
        return false;
    }
    memcpy(block, partBlock, partHave);
    BR_FREE(partBlock);
    partBlock = block;
    partCapacity = capacity;
    return true;
}

void brSocket::FinishPart()
{
    // A packet under way is never empty, so its capacity is its size.
    partBlock[partWant] = 0;
    heldPackets.push_back(HeldPacket{partBlock, uint32_t(partWant), partFramed});
    heldPacketBytes += partHeader + partWant;
    partBlock = nullptr;
    partHave = partWant = partCapacity = partHeader = 0;
}

void brSocket::ForgetReadAhead()
{
    ReadAheadHold hold;
    ReadAheadForget(this);
    DropHeldPackets();
    held = 0;
    drainEnded = false;
    readTicket = NewReadTicket();
}

void brSocket::DropHeldPackets()
{
    for (const HeldPacket& p : heldPackets) BR_FREE(p.block);
    heldPackets.clear();
    heldPacketBytes = 0;
    if (partBlock) BR_FREE(partBlock);
    partBlock = nullptr;
    partHave = partWant = partCapacity = partHeader = 0;
    chunkBytes = 0;
    packetError = false;
}

void brSocket::DeliverHeldPacket(const HeldPacket& p, brServer* owner)
{
    const bool whole = owner && clientState != kClientConnected;
    if (whole || g_NetworkDebug) {
        // The handshake states, and the traffic dump, read the packet as it
        // came.
        std::vector<uint8_t> bytes;
        if (p.framed) {
            bytes.resize(kPacketHeaderSize);
            WriteLE32(bytes.data(), kPacketMagic);
            WriteLE32(bytes.data() + 4, kPacketHeaderSize);
            WriteLE32(bytes.data() + 8, p.size);
        }
        bytes.insert(bytes.end(), p.block, p.block + p.size);
        if (whole) {
            BR_FREE(p.block);
            owner->ReceiveFromClient(this, bytes.data(), bytes.size());
            return;
        }
        g_LogConsole.Output("RCV : ");
        HexDump(bytes.data(), bytes.size());
    }
    // The block becomes the buffer's memory: the payload is not copied again.
    const int32_t buffer = CreateBufferFromMemory(p.block, int32_t(p.size > 0 ? p.size : 1), true, 0, 1);
    if (Buffers::IBuffer* b = GetBuffer(buffer)) b->m_UsedSize = int32_t(p.size);
    PostNetworkDataEvent(index, buffer, int32_t(p.size));
}

bool brSocket::ConsumeStream(const uint8_t* bytes, size_t length, brServer* owner)
{
    ServerDelivery d{owner, this};
    const PacketCutter::Deliver deliver = owner ? DeliverToServer : DeliverToSocket;
    void* context = owner ? static_cast<void*>(&d) : static_cast<void*>(this);
    auto cut = [&](const uint8_t* p, size_t n) {
        if (cutter.Feed(p, n, deliver, context)) return true;
        g_LogConsole.Output("Socket(%d): packet longer than %u bytes, connection dropped\n", int(index),
                            unsigned(kMaxNetworkPacket));
        return false;
    };
    if (type != kSocketWebSocket) return cut(bytes, length);
    if (clientState == kClientAwaitUpgrade) {
        // A client may send its first frames right behind the request: only
        // the request goes to the upgrade, the rest is read as frames once
        // the upgrade has been accepted.
        static constexpr uint8_t kHeaderEnd[4] = {'\r', '\n', '\r', '\n'};
        const uint8_t* blank = std::search(bytes, bytes + length, kHeaderEnd, kHeaderEnd + 4);
        if (blank == bytes + length) return cut(bytes, length);
        const size_t request = size_t(blank - bytes) + 4;
        if (!cut(bytes, request)) return false;
        if (request == length || clientState == kClientAwaitUpgrade || clientState == kClientClosed || fd < 0)
            return true;
        return ConsumeStream(bytes + request, length - request, owner);
    }
    wsReader.Feed(bytes, length);
    for (;;) {
        const uint8_t* payload = nullptr;
        size_t n = 0;
        int code = -1;
        switch (wsReader.Next(&payload, &n, &code)) {
        case WsEvent::kNeedMore:
            return true;
        case WsEvent::kMessage:
            if (!cut(payload, n)) return false;
            break;
        case WsEvent::kPing: {
            std::vector<uint8_t> pong;
            AppendWsFrame(pong, 10, server == nullptr, nullptr, 0, payload, n);
            Send(pong.data(), int(pong.size()));
            break;
        }
        case WsEvent::kClose:
            if (code >= 0) g_LogConsole.Output("Socket(%d): Connection closed, error code %d.\n", int(index), code);
            else g_LogConsole.Output("Socket(%d): Connection closed, no error.\n", int(index));
            return false;
        case WsEvent::kError:
            if (wsReader.errorTooLong) {
                g_LogConsole.Output("Socket(%d): WebSocket message longer than %u bytes\n", int(index),
                                    unsigned(kMaxNetworkPacket));
                // The peer is told why before the connection ends.
                const uint8_t status[2] = {uint8_t(kWsCloseMessageTooBig >> 8), uint8_t(kWsCloseMessageTooBig)};
                SendWebSocketFrame(status, 2, false, 8);
            } else {
                g_LogConsole.Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                    int(index), wsReader.errorOpcode, unsigned(wsReader.errorHeader),
                                    int(wsReader.errorLeft));
            }
            return false;
        }
    }
}

void brSocket::ReadDatagrams()
{
    for (;;) {
        // The next datagram's size; a datagram never exceeds 64 KB.
        int n = BytesAvailable();
        if (n <= 0) {
            if (WaitFor(fd, POLLIN, 0) <= 0) break;  // an empty datagram reads as 0 ready
        }
        if (size_t(n) > readBuffer.size()) readBuffer.resize(size_t(n) + 32768);
        if (readBuffer.empty()) readBuffer.resize(32768);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t r = recvfrom(fd, readBuffer.data(), readBuffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (r < 0) break;
        inet_ntop(AF_INET, &from.sin_addr, peerAddress, sizeof peerAddress);
        port = ntohs(from.sin_port);
        if (r == 0) continue;
        if (reliableUdp) {
            const int start = ReliableUDP_Receive(index, readBuffer.data(), int(r), peerAddress, port);
            if (start >= 0) ReceiveData(readBuffer.data() + start, size_t(r - start));
        } else {
            ReceiveData(readBuffer.data(), size_t(r));
        }
    }
}

void brSocket::ReceiveData(const uint8_t* bytes, size_t length)
{
    if (g_NetworkDebug) {
        g_LogConsole.Output("RCV : ");
        HexDump(bytes, length);
    }
    const uint8_t* payload = bytes;
    size_t size = length;
    if (length >= kPacketHeaderSize && ReadLE32(bytes) == kPacketMagic && ReadLE32(bytes + 4) == kPacketHeaderSize) {
        const uint32_t announced = ReadLE32(bytes + 8);
        // A datagram's header is the sender's word: never read past the datagram.
        size = announced <= length - kPacketHeaderSize ? announced : length - kPacketHeaderSize;
        payload = bytes + kPacketHeaderSize;
    }
    // A fresh fixed buffer that the script owns, made from a block the payload
    // fills whole: zeroing it first would cost as much as the copy. The block
    // is as large as the buffer's own constructor would make it (size plus the
    // alignment of 1).
    const size_t capacity = size > 0 ? size : 1;
    auto* block = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(capacity + 1));
    if (!block) return;
    if (size > 0) memcpy(block, payload, size);
    memset(block + size, 0, capacity + 1 - size);
    const int32_t buffer = CreateBufferFromMemory(block, int32_t(capacity), true, 0, 1);
    if (Buffers::IBuffer* b = GetBuffer(buffer)) b->m_UsedSize = int32_t(size);
    PostNetworkDataEvent(index, buffer, int32_t(size));
}

int brSocket::SendPacket(const void* bytes, int length)
{
    if (g_NetworkDebug) {
        g_LogConsole.Output("WRI : ");
        HexDump(static_cast<const uint8_t*>(bytes), size_t(length));
    }
    writeBuffer.resize(size_t(length) + kPacketHeaderSize);
    WriteLE32(writeBuffer.data(), kPacketMagic);
    WriteLE32(writeBuffer.data() + 4, kPacketHeaderSize);
    WriteLE32(writeBuffer.data() + 8, uint32_t(length));
    if (length > 0) memcpy(writeBuffer.data() + kPacketHeaderSize, bytes, size_t(length));
    return Send(writeBuffer.data(), int(writeBuffer.size()));
}

int brSocket::SendToPacket(const char* host, int toPort, const void* bytes, int length, bool withHeader)
{
    const size_t header = withHeader ? kPacketHeaderSize : 0;
    writeBuffer.resize(size_t(length) + header);
    if (withHeader) {
        WriteLE32(writeBuffer.data(), kPacketMagic);
        WriteLE32(writeBuffer.data() + 4, kPacketHeaderSize);
        WriteLE32(writeBuffer.data() + 8, uint32_t(length));
    }
    if (length > 0) memcpy(writeBuffer.data() + header, bytes, size_t(length));
    const int r = SendTo(host, toPort, writeBuffer.data(), int(writeBuffer.size()));
    return r < 0 ? r : (r == 0 ? int(writeBuffer.size()) : r);
}
