// Reliable UDP (see Network_ReliableUdp.h). Runs on the main thread inside
// the network pass and the network built-ins, under "SocketMutex".
#include "Networking/Network_ReliableUdp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Base/Crc32.h"
#include "Networking/Network_Framing.h"
#include "Networking/Network_Socket.h"
#include "Platform/Console.h"

namespace {

// Gives datagrams a delivery guarantee by keeping a copy of each one sent until the other side
// names its id in an acknowledgement list. On the way in, ReliableUDP_Receive checks a datagram
// and records its id under its sender, which both filters repeats and queues the id for
// acknowledgement. ReliableUDP_Tick drives the rest: it sends the queued ids in batches and
// resends what has gone unanswered. The peer and resend lists are shared by all sockets and tell
// them apart by table slot, so a slot's records have to be dropped when it is freed.
struct Peer {
    std::string address;
    int port = 0;
    int32_t socket = -1;
    uint32_t received[kRelyRingSize] = {};
    int32_t filled = 0;  // ring entries written so far, up to the ring size
    // Ids from "acknowledged" up to, but not including, "write" still have to be acknowledged;
    // equal indexes mean none.
    uint8_t acknowledged = 0;
    uint8_t write = 0;
    int64_t lastAck = 0;
};

struct Resend {
    uint32_t id;
    std::vector<uint8_t> datagram;
    std::string address;
    int port;
    // A table slot, not a descriptor: the socket is looked up again for each send.
    int32_t socket;
    int64_t sentAt;
};

std::list<Peer> s_peers;
// Ordered by sentAt, oldest first: new and resent entries both go to the back. ReliableUDP_Tick
// and the limit in SendKept rely on this.
std::list<Resend> s_resends;
// One counter serves all peers and acknowledgement lists too, so a receiver sees gaps in the ids
// and must not take them for losses.
uint32_t s_nextId = 1;
float s_resendTime = 3.0f;
float s_ackInterval = 1.0f;
int64_t s_clockShift = 0;

int64_t Now() { return NetworkMicros() + s_clockShift; }

// The first four bytes hold the CRC itself and are left out. The length must be at least 4.
uint32_t Crc(const uint8_t* bytes, int32_t length) { return Crc32Buffer(bytes + 4, length - 4); }

int SendDatagram(int32_t index, const std::string& address, int port, const std::vector<uint8_t>& d)
{
    brSocket* s = SlotSocket(index);
    if (!s) return -1;
    return s->SendToPacket(address.c_str(), port, d.data(), int(d.size()), false);
}

// The datagram is kept even when this first send fails, so a later tick tries it again.
int SendKept(int32_t index, const char* address, int port, uint32_t type, const uint8_t* bytes, int32_t size)
{
    const uint32_t id = s_nextId++;
    std::vector<uint8_t> d(size_t(size) + kRelyHeaderSize);
    WriteLE32(d.data() + 4, type);
    WriteLE32(d.data() + 8, id);
    if (size > 0) memcpy(d.data() + kRelyHeaderSize, bytes, size_t(size));
    // Written last, because it covers the type, the id and the payload.
    WriteLE32(d.data(), Crc(d.data(), int32_t(d.size())));
    const int r = SendDatagram(index, address, port, d);
    // The oldest unanswered datagram gives way: a peer that never answers
    // cannot make this list grow for ever.
    if (int32_t(s_resends.size()) >= kRelyMaxResends) s_resends.pop_front();
    s_resends.push_back(Resend{id, std::move(d), address, port, index, Now()});
    return r;
}

std::vector<uint8_t> AckList(const Peer& p)
{
    std::vector<uint8_t> ids;
    // Walks the ring across its end: with acknowledged 253 and write 2 it takes entries 253, 254,
    // 0 and 1, giving 16 bytes.
    for (uint8_t i = p.acknowledged; i != p.write; i = uint8_t((i + 1) % kRelyRingSize)) {
        uint8_t w[4];
        WriteLE32(w, p.received[i]);
        ids.insert(ids.end(), w, w + 4);
    }
    return ids;
}

void SendAcks(Peer& p)
{
    const std::vector<uint8_t> ids = AckList(p);
    // The list is itself kept and resent until acknowledged. That matters because its ids count as
    // acknowledged from here on and are not listed a second time.
    if (!ids.empty()) SendKept(p.socket, p.address.c_str(), p.port, kRelyAckList, ids.data(), int32_t(ids.size()));
    p.acknowledged = p.write;
    p.lastAck = Now();
}

// Adding the ring size keeps the difference from going negative: write 2 and acknowledged 253 give
// (2 - 253 + 255) % 255 = 4.
int Pending(const Peer& p) { return (p.write - p.acknowledged + kRelyRingSize) % kRelyRingSize; }

} // namespace

int ReliableUDP_SendReliable(int32_t index, const char* address, int port, const uint8_t* bytes, int32_t size)
{
    const int r = SendKept(index, address, port, kRelyReliable, bytes, size);
    // The caller counts payload only: 112 bytes sent are reported as 100.
    if (r > kRelyHeaderSize) return r - kRelyHeaderSize;
    if (r >= 0) return -4;
    return r - kRelyHeaderSize;
}

bool ReliableUDP_RecordReceived(int32_t index, const char* address, int port, uint32_t id)
{
    Peer* peer = nullptr;
    for (Peer& p : s_peers)
        if (p.port == port && p.socket == index && p.address == address) peer = &p;
    if (!peer) {
        // Known peers are not evicted for a new one. The refused datagram is neither delivered nor
        // acknowledged.
        if (int32_t(s_peers.size()) >= kRelyMaxPeers) {
            g_LogConsole.Output("RELY: too many peers, discarding packet from %s:%d\n", address, port);
            return false;
        }
        s_peers.push_back(Peer{});
        peer = &s_peers.back();
        peer->address = address;
        peer->port = port;
        peer->socket = index;
        peer->lastAck = Now();
    } else {
        // Only written entries are compared, so the zeros of a fresh ring do not match an id of 0.
        // The ring remembers the last 255 ids.
        for (int32_t i = 0; i < peer->filled; ++i) {
            if (peer->received[i] == id) {
                g_LogConsole.Output("Already received packet %d from %s:%d\n", int(id), address, port);
                return false;
            }
        }
    }
    peer->received[peer->write] = id;
    peer->write = uint8_t((peer->write + 1) % kRelyRingSize);
    if (peer->filled < kRelyRingSize) ++peer->filled;
    // At 254 pending ids the list goes out at once: one more would make write equal acknowledged,
    // which reads as nothing pending.
    if (Pending(*peer) >= kRelyRingSize - 1) SendAcks(*peer);
    return true;
}

int ReliableUDP_Receive(int32_t index, const uint8_t* d, int32_t length, const char* address, int port)
{
    // Every kind carries the CRC, type and id words: anything shorter is
    // not one of ours.
    if (length < kRelyHeaderSize) {
        g_LogConsole.Output("RELY: short packet from %s:%d, discarding!\n", address, port);
        return -1;
    }
    if (Crc(d, length) != ReadLE32(d)) {
        g_LogConsole.Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        return -1;
    }
    const uint32_t type = d[4];
    const uint32_t id = ReadLE32(d + 8);
    switch (type) {
    case kRelyAckList:
        // The list's own id is recorded first, so it gets acknowledged too and a repeated list
        // stops here.
        if (!ReliableUDP_RecordReceived(index, address, port, id)) return -1;
        for (int32_t at = kRelyHeaderSize; at + 4 <= length; at += 4) {
            const uint32_t acked = ReadLE32(d + at);
            for (auto it = s_resends.begin(); it != s_resends.end(); ++it) {
                if (it->id == acked) {
                    s_resends.erase(it);
                    break;
                }
            }
        }
        return -1;
    case kRelyReliable:
        return ReliableUDP_RecordReceived(index, address, port, id) ? kRelyHeaderSize : -1;
    case kRelyPlain:
        // A plain payload starts right behind the CRC and type, so the word read as an id above is
        // its first four bytes.
        return 8;
    default:
        g_LogConsole.Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return -1;
    }
}

void ReliableUDP_Tick()
{
    const int64_t now = Now();
    for (Peer& p : s_peers)
        if (float(now - p.lastAck) / 1000000.0f > s_ackInterval && Pending(p) > 0) SendAcks(p);
    while (!s_resends.empty()) {
        Resend& r = s_resends.front();
        // The front is the oldest, so if it is not due yet, none behind it is.
        if (float(now - r.sentAt) / 1000000.0f <= s_resendTime) break;
        // A failed resend, such as from an emptied slot, gives the datagram up and moves on to the
        // next.
        if (SendDatagram(r.socket, r.address, r.port, r.datagram) < 0) {
            s_resends.pop_front();
            continue;
        }
        r.sentAt = now;
        // Moves the entry to the back without copying it, which keeps the list in sentAt order.
        s_resends.splice(s_resends.end(), s_resends, s_resends.begin());
        // At most one successful resend per tick.
        break;
    }
}

bool ReliableUDP_SetOption(const char* key, const char* value)
{
    if (!key || !value) return false;
    const float v = strtof(value, nullptr);
    // Values are seconds. One above the limit is refused and the old setting stays: 45 returns
    // false and leaves 3.
    if (strcasecmp(key, "resend_time") == 0 && v <= 30) return s_resendTime = v, true;
    if (strcasecmp(key, "ack_send_time") == 0 && v <= 10) return s_ackInterval = v, true;
    return false;
}

// The id counter keeps running: a peer that still remembers earlier ids would discard restarted
// ones as repeats.
void ReliableUDP_FreeAll()
{
    s_peers.clear();
    s_resends.clear();
}

void ReliableUDP_ForgetSocket(int32_t index)
{
    s_peers.remove_if([index](const Peer& p) { return p.socket == index; });
    s_resends.remove_if([index](const Resend& r) { return r.socket == index; });
}

int32_t ReliableUDP_PeerCount() { return int32_t(s_peers.size()); }
int32_t ReliableUDP_ResendCount() { return int32_t(s_resends.size()); }
void ReliableUDP_AdvanceClock(int64_t micros) { s_clockShift += micros; }
