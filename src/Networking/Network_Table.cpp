// The socket table that scripts index, its mutex, the per-step network pass,
// the reading ahead while the frame loop waits, and the network event maps
// (asynchronous subtype 68).
#include "Networking/Network_ReliableUdp.h"
#include "Networking/Network_Services.h"
#include "Networking/Network_Socket.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Room/Room_Step.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_Timing.h"
#include "Support/Support_DsMap.h"

SocketSlot g_SocketTable[kSocketSlots];

namespace {

Mutex* SocketMutex()
{
    static Mutex* m = new Mutex("SocketMutex");
    return m;
}

void DestroySlot(int32_t i)
{
    SocketSlot& s = g_SocketTable[i];
    s.used = s.serverConnection = false;
    if (brServer* server = s.server) {
        s.server = nullptr;
        for (int32_t j = 0; j < kSocketSlots; ++j) {
            SocketSlot& c = g_SocketTable[j];
            if (c.used && c.serverConnection && c.socket && c.socket->server == server) {
                server->RemoveClient(c.socket);
                delete c.socket;
                c = SocketSlot{};
            }
        }
        delete server;
    }
    if (brSocket* socket = s.socket) {
        s.socket = nullptr;
        for (SocketSlot& other : g_SocketTable)
            if (other.used && other.server) other.server->RemoveClient(socket);
        socket->Close();
        socket->clientState = kClientClosed;
        delete socket;
    }
    s = SocketSlot{};
}

} // namespace

void LockSockets() { SocketMutex()->Lock(); }
void UnlockSockets() { SocketMutex()->Unlock(); }

int32_t AllocSocketSlot()
{
    SocketLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        if (!g_SocketTable[i].used) {
            g_SocketTable[i] = SocketSlot{};
            g_SocketTable[i].used = true;
            return i;
        }
    }
    return -1;
}

void FreeSocket(int32_t index)
{
    if (index < 0 || index >= kSocketSlots) {
        g_LogConsole.Output("FreeSocket: Specified socket %d invalid\n", int(index));
        return;
    }
    SocketLock lock;
    if (g_SocketTable[index].used) DestroySlot(index);
}

int32_t FindSocketIndex(brSocket* socket)
{
    for (int32_t i = 0; i < kSocketSlots; ++i)
        if (g_SocketTable[i].used && g_SocketTable[i].socket == socket) return i;
    return -1;
}

int32_t FreeSocketByPointer(brSocket* socket)
{
    SocketLock lock;
    const int32_t i = FindSocketIndex(socket);
    if (i >= 0) DestroySlot(i);
    return i;
}

void ClearSocketTable()
{
    SocketLock lock;
    for (SocketSlot& s : g_SocketTable) s = SocketSlot{};
}

brSocket* SlotSocket(int32_t index)
{
    if (index < 0 || index >= kSocketSlots || !g_SocketTable[index].used) return nullptr;
    if (g_SocketTable[index].socket) return g_SocketTable[index].socket;
    return g_SocketTable[index].server ? g_SocketTable[index].server->listening : nullptr;
}

void FreeAllSockets()
{
    SocketLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i)
        if (g_SocketTable[i].used) DestroySlot(i);
    ReliableUDP_FreeAll();
}

void PostNetworkConnectEvent(int32_t serverIndex, int32_t socketIndex, int32_t port, int32_t otherPort,
                             const char* address, bool connected)
{
    SocketLock lock;
    int32_t map;
    {
        DsMutexHold ds;
        map = CreateDsMap(6, "type", connected ? 1.0 : 2.0, nullptr, "id", double(serverIndex), nullptr, "socket",
                          double(socketIndex), nullptr, "port", double(port), nullptr, "other_port",
                          double(otherPort), nullptr, "ip", 0.0, address ? address : "");
    }
    CreateAsyncEventWithDSMap(map, kAsyncNetworking);
}

void PostNetworkConnectResult(int32_t index, bool succeeded)
{
    SocketLock lock;
    brSocket* s = SlotSocket(index);
    int32_t map;
    {
        DsMutexHold ds;
        map = CreateDsMap(6, "type", 4.0, nullptr, "socket", double(index), nullptr, "id", double(index), nullptr,
                          "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip", 0.0, s ? s->peerAddress : "", "port",
                          double(s ? s->port : 0), nullptr);
    }
    CreateAsyncEventWithDSMap(map, kAsyncNetworking);
}

void PostNetworkDataEvent(int32_t index, int32_t buffer, int32_t size)
{
    SocketLock lock;
    brSocket* s = SlotSocket(index);
    int32_t map;
    {
        DsMutexHold ds;
        map = CreateDsMap(6, "type", 3.0, nullptr, "id", double(index), nullptr, "buffer", double(buffer), nullptr,
                          "size", double(size), nullptr, "ip", 0.0, s ? s->peerAddress : "", "port",
                          double(s ? s->port : 0), nullptr);
    }
    CreateAsyncEventWithDSMapAndBuffer(map, buffer, kAsyncNetworking);
}

void ProcessAllServers()
{
    SocketLock lock;
    for (SocketSlot& s : g_SocketTable)
        if (s.used && s.server) s.server->Process();
}

void NetworkUpdate()
{
    SocketLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        SocketSlot& s = g_SocketTable[i];
        if (!s.used) continue;
        if (s.socket && !s.serverConnection) {
            brSocket* socket = s.socket;
            socket->PollConnect();
            if (g_SocketTable[i].socket != socket || socket->fd < 0 || socket->readBuffer.empty() ||
                socket->connectPending || socket->handshakeRunning)
                continue;
            if (IsDatagramType(socket->type)) socket->ReadDatagrams();
            else socket->ReadStream(nullptr);
        } else if (s.server) {
            s.server->Process();
        }
    }
    ReliableUDP_Tick();
}

namespace {

// The slot's stream socket when the next step reads it; null otherwise.
brSocket* ReadAheadSocket(int32_t i)
{
    const SocketSlot& s = g_SocketTable[i];
    brSocket* socket = s.used ? s.socket : nullptr;
    if (!socket || socket->fd < 0 || socket->readBuffer.empty() || !IsStreamType(socket->type)) return nullptr;
    if (s.serverConnection) return socket->clientState != kClientClosed ? socket : nullptr;
    return socket->connectPending || socket->handshakeRunning ? nullptr : socket;
}

// What one wake-up of the idle wait reads from one socket at most (about a
// millisecond's copying), and at least however little time is left.
constexpr size_t kReadAheadShare = 2u << 20;
constexpr size_t kReadAheadMinimum = 64u << 10;

size_t HeldTotal()
{
    size_t total = 0;
    for (int32_t i = 0; i < kSocketSlots; ++i)
        if (brSocket* s = ReadAheadSocket(i)) total += s->held;
    return total;
}

} // namespace

bool NetworkIdleWait(int64_t micros)
{
    // Main thread only, as the step: the sets are kept between calls.
    static std::vector<pollfd> set;
    static std::vector<std::pair<int32_t, brSocket*>> watched;
    set.clear();
    watched.clear();
    {
        SocketLock lock;
        if (HeldTotal() >= g_NetworkHoldTotal) return false;
        for (int32_t i = 0; i < kSocketSlots; ++i) {
            brSocket* s = ReadAheadSocket(i);
            if (!s || s->drainEnded || s->held >= g_NetworkHoldLimit) continue;
            set.push_back(pollfd{s->fd, POLLIN, 0});
            watched.emplace_back(i, s);
        }
    }
    if (set.empty()) return false;
    if (micros < 0) micros = 0;
    const timespec timeout{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    const int64_t start = NetworkMicros();
    // Not under the mutex: the debugger thread may need it meanwhile.
    const int ready = ppoll(set.data(), set.size(), &timeout, nullptr);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    // Copying is bounded by the time left (at a gigabyte a second, a
    // conservative rate), so the frame starts on time.
    const int64_t left = micros - (NetworkMicros() - start);
    const size_t share = std::clamp<size_t>(size_t(std::max<int64_t>(left, 0)) * 1000, kReadAheadMinimum,
                                            kReadAheadShare);
    SocketLock lock;
    size_t total = HeldTotal();
    for (size_t k = 0; k < set.size(); ++k) {
        if (!set[k].revents) continue;
        brSocket* s = ReadAheadSocket(watched[k].first);
        if (s != watched[k].second || s->fd != set[k].fd) continue;
        if (set[k].revents & POLLNVAL) {
            s->drainEnded = true;
            continue;
        }
        const size_t room = std::min({g_NetworkHoldLimit - std::min(s->held, g_NetworkHoldLimit),
                                      g_NetworkHoldTotal - std::min(total, g_NetworkHoldTotal), share});
        if (room == 0) continue;
        total += s->Drain(room);
    }
    return true;
}

int NetworkSendUdp(int32_t index, const char* host, int port, int32_t buffer, int32_t size, bool withHeader)
{
    SocketLock lock;
    if (index < 0 || index >= kSocketSlots || !g_SocketTable[index].used) return -1;
    Buffers::IBuffer* b = GetBuffer(buffer);
    if (!b || size < 0) return -1;
    // Never past the buffer's data.
    if (size > b->m_Size) size = b->m_Size;
    brSocket* s = g_SocketTable[index].socket;
    if (s && withHeader && s->reliableUdp) return ReliableUDP_SendReliable(index, host, port, b->m_pData, size);
    if (!s) s = SlotSocket(index);
    if (!s) return -1;
    return s->SendToPacket(host, port, b->m_pData, size, withHeader);
}

void Network_Install()
{
    g_NetworkPassHook = NetworkUpdate;
    g_FrameIdleWait = NetworkIdleWait;
    // The data events are the only ones that carry a buffer; it goes with
    // its event.
    g_AsyncRequestHooks.deleteBuffer = DeleteBuffer;
    g_GameRoomHooks.closeSockets = FreeAllSockets;
}
