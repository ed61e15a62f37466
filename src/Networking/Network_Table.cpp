// The socket table that scripts index, its mutex, the per-step network pass
// and the network event maps (asynchronous subtype 68).
#include "Networking/Network_ReliableUdp.h"
#include "Networking/Network_Services.h"
#include "Networking/Network_Socket.h"

#include "Buffer/Buffer_Manager.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Room/Room_Step.h"
#include "Runner/Runner_Game.h"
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
    // The data events are the only ones that carry a buffer; it goes with
    // its event.
    g_AsyncRequestHooks.deleteBuffer = DeleteBuffer;
    g_GameRoomHooks.closeSockets = FreeAllSockets;
}
