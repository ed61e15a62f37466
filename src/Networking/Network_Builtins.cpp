// The network built-ins, in the registration order that fixes their ids.
// They read their arguments, hold the socket table while they use it and
// call the socket layer.
#include <string>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Networking/Network_Services.h"
#include "Networking/Network_Socket.h"

namespace {

using Args = RValue*;

// This guards direct indexing of g_SocketTable. It says nothing about whether the slot is in use,
// so callers still test its used flag or its pointers.
bool ValidIndex(int32_t i) { return i >= 0 && i < kSocketSlots; }

void SetText(RValue& result, const char* text)
{
    result.pRefString = RefString::Create(text);
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// Returns the new slot, or -1. With ext the descriptor is made at once and, unless the type is
// kSocketTcpUnbound, bound to port; without ext the port is ignored.
int32_t CreateSocket(int32_t type, bool ext, int port)
{
    if (type == kSocketBluetooth) {
        RaiseError("Error: Bluetooth not yet implemented");
        return -1;
    }
    if (type < 0 || type > 6) return -1;
    // The slot is claimed before the socket is built, so a full table ends the call with nothing
    // to undo.
    const int32_t slot = AllocSocketSlot();
    if (slot < 0) {
        RaiseError("Cannot allocate any more sockets");
        return -1;
    }
    // Held until return, so other holders of the lock do not meet a socket whose descriptor or
    // binding is still being set up.
    SocketLock lock;
    auto* s = new brSocket(type);
    s->index = slot;
    s->AllocReadBuffer(kScriptReadBuffer);
    g_SocketTable[slot].socket = s;
    // Datagram types get their descriptor here even without ext; a plain stream socket leaves this
    // function without that call.
    if (ext || IsDatagramType(type)) s->CreateDescriptor();
    if (ext && type != kSocketTcpUnbound) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        // The descriptor is tested first, so Bind is not tried without one. Either failure gives
        // the slot back, so the script's -1 leaves no slot occupied.
        if (s->fd < 0 || s->Bind(a) != 0) {
            FreeSocket(slot);
            return -1;
        }
    }
    return slot;
}

void F_NetworkCreateSocket(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    SetReal(&result, CreateSocket(BRGetInt32(args, argc, 0), false, 0));
}

void F_NetworkCreateSocketExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    const int32_t type = BRGetInt32(args, argc, 0);
    const int32_t port = BRGetInt32(args, argc, 1);
    SetReal(&result, CreateSocket(type, true, port));
}

void CreateServer(RValue& result, int32_t argc, Args args, bool raw)
{
    // The early returns below leave this -1 as the answer; it is replaced by the slot once Listen
    // has succeeded.
    SetReal(&result, -1);
    const int32_t type = BRGetInt32(args, argc, 0);
    const int32_t port = BRGetInt32(args, argc, 1);
    const int32_t maximum = BRGetInt32(args, argc, 2);
    // Counts from 1 to kMaxServerClients, both included, pass. A count outside that range returns
    // before a slot is claimed.
    if (maximum > kMaxServerClients) {
        RaiseError("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
        return;
    }
    if (maximum < 1) {
        RaiseError("Maximum number of clients for server cannot be less than 1");
        return;
    }
    if (type == kSocketBluetooth) RaiseError("Error: Bluetooth not yet implemented");
    const int32_t slot = AllocSocketSlot();
    if (slot < 0) {
        RaiseError("Cannot allocate anymore sockets");
        return;
    }
    SocketLock lock;
    auto* server = new brServer(raw);
    // The server enters its slot before Listen runs, so on failure the slot number is all that
    // FreeSocket needs.
    g_SocketTable[slot].server = server;
    if (server->Listen(type, port, maximum, false) != 0) {
        FreeSocket(slot);
        return;
    }
    server->SetIndex(slot);
    SetReal(&result, slot);
}

void F_NetworkCreateServer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CreateServer(result, argc, args, false);
}

void F_NetworkCreateServerRaw(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CreateServer(result, argc, args, true);
}

// The connect built-ins: framed (runner handshake) or raw, blocking or with
// the result posted as an event. Returns false when an error was raised.
bool Connect(int32_t argc, Args args, bool framed, int* outcome, int32_t* index)
{
    *index = BRGetInt32(args, argc, 0);
    const char* host = BRGetString(args, argc, 1);
    const int port = BRGetInt32(args, argc, 2);
    // A negative index is a script error and returns false. An index that is too high or names an
    // unused slot gets outcome -1 and returns true, so the script sees a failed connect and no
    // error.
    if (*index < 0) {
        RaiseError("Illegal socket index");
        return false;
    }
    // The lock lasts until return, so a blocking handshake inside ConnectWrap runs wholly under
    // it.
    SocketLock lock;
    // Only a client socket connects; anything else is a failed connect.
    brSocket* s = ValidIndex(*index) && g_SocketTable[*index].used && !g_SocketTable[*index].serverConnection
                      ? g_SocketTable[*index].socket
                      : nullptr;
    if (!s || !IsStreamType(s->type)) {
        *outcome = -1;
        return true;
    }
    // A WebSocket takes the ConnectWrap path even for a raw connect, because the HTTP upgrade must
    // come before any data; framed then decides whether the runner handshake follows. Other raw
    // sockets are finished after the plain connect.
    if (framed || s->type == kSocketWebSocket) *outcome = ConnectWrap(s, host, port, framed);
    else *outcome = s->Connect(host, port);
    return true;
}

void F_NetworkConnect(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // A wrong argument count or an error raised in Connect leaves this 0, where the raw form
    // leaves -1.
    SetReal(&result, 0);
    if (argc != 3) {
        RaiseError("Illegal argument count");
        return;
    }
    int outcome = 0;
    int32_t index = -1;
    if (Connect(argc, args, true, &outcome, &index)) SetReal(&result, outcome);
}

void F_NetworkConnectRaw(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    int outcome = 0;
    int32_t index = -1;
    if (Connect(argc, args, false, &outcome, &index)) SetReal(&result, outcome);
}

// The script gets the socket index back, not the outcome, which travels in the event. For socket 3
// with outcome -1, a failure event for 3 is posted and 3 is returned; -1 comes back when an error
// was raised.
void ConnectAsync(RValue& result, int32_t argc, Args args, bool framed)
{
    SetReal(&result, -1);
    if (framed && argc != 3) {
        RaiseError("Illegal argument count");
        return;
    }
    int outcome = 0;
    int32_t index = -1;
    if (!Connect(argc, args, framed, &outcome, &index)) return;
    // Connect released its lock on returning, so the slot is looked up again under a new one. With
    // no socket there, no event is posted.
    SocketLock lock;
    brSocket* s = ValidIndex(index) ? g_SocketTable[index].socket : nullptr;
    if (outcome >= 0) {
        // Success is announced here when nothing is outstanding. A pending connect or a handshake
        // that ConnectWrap put off has not finished yet, and posting now would report it too
        // early.
        if (s && !s->connectPending && !s->handshakeAfterConnect) PostNetworkConnectResult(index, true);
    } else if (s) {
        // A failed attempt is reported as such, not left without an answer.
        PostNetworkConnectResult(index, false);
    }
    SetReal(&result, index);
}

void F_NetworkConnectAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    ConnectAsync(result, argc, args, true);
}

void F_NetworkConnectRawAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    ConnectAsync(result, argc, args, false);
}

// The socket, buffer data and size a send built-in names; size is cut to the
// buffer's data.
bool SendTarget(int32_t argc, Args args, brSocket** socket, Buffers::IBuffer** buffer, int32_t* size)
{
    const int32_t index = BRGetInt32(args, argc, 0);
    const int32_t id = BRGetInt32(args, argc, 1);
    *size = BRGetInt32(args, argc, 2);
    *socket = SlotSocket(index);
    *buffer = GetBuffer(id);
    // The caller must already hold SocketLock, since the socket pointer comes straight from the
    // table. A size of 0 is accepted; a negative one fails.
    if (!*socket || !*buffer || *size < 0) return false;
    // Asking for 500 bytes of a buffer whose m_Size is 256 sends 256, so the send does not read
    // past that size.
    if (*size > (*buffer)->m_Size) *size = (*buffer)->m_Size;
    return true;
}

void F_NetworkSendPacket(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    // Taken before the lookup and kept through the send, so the socket found is still the one in
    // the slot when it is used.
    SocketLock lock;
    brSocket* s;
    Buffers::IBuffer* b;
    int32_t size;
    if (!SendTarget(argc, args, &s, &b, &size)) return;
    // Both branches send a framed packet. For a WebSocket the true argument puts the 12-byte
    // packet header inside the frame's payload, ahead of the buffer data.
    SetReal(&result, s->type == kSocketWebSocket ? s->SendWebSocketFrame(b->m_pData, size, true)
                                                 : s->SendPacket(b->m_pData, size));
}

void F_NetworkSendRaw(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    SocketLock lock;
    brSocket* s;
    Buffers::IBuffer* b;
    int32_t size;
    if (!SendTarget(argc, args, &s, &b, &size)) return;
    // A raw send on a WebSocket still needs a frame around it, as the protocol has no bare bytes;
    // false leaves out the runner's packet header.
    SetReal(&result, s->type == kSocketWebSocket ? s->SendWebSocketFrame(b->m_pData, size, false)
                                                 : s->Send(b->m_pData, size));
}

void F_NetworkSendBroadcast(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    // Socket, port, buffer and size: four arguments, though the slot declares
    // three; the readers check each against the count passed.
    const int32_t index = BRGetInt32(args, argc, 0);
    const int32_t port = BRGetInt32(args, argc, 1);
    const int32_t id = BRGetInt32(args, argc, 2);
    int32_t size = BRGetInt32(args, argc, 3);
    Buffers::IBuffer* b = GetBuffer(id);
    // A missing buffer raises an error here, while the packet and raw sends just answer -1. A
    // missing socket or a negative size stays quiet in this one too.
    if (!b) {
        RaiseError("Illegal Buffer ID");
        return;
    }
    SocketLock lock;
    brSocket* s = SlotSocket(index);
    if (!s || size < 0) return;
    if (size > b->m_Size) size = b->m_Size;
    const int r = s->Broadcast(port, b->m_pData, size);
    // Broadcast reports success as 0, which is turned into the byte count: 64 bytes sent answer
    // 64, and a nonzero result is passed on as it is.
    SetReal(&result, r == 0 ? size : r);
}

void F_NetworkSendUdp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The ids go on unresolved: this built-in takes no lock and looks up neither socket nor
    // buffer. The last argument alone sets it apart from the raw form.
    SetReal(&result, NetworkSendUdp(BRGetInt32(args, argc, 0), BRGetString(args, argc, 1), BRGetInt32(args, argc, 2),
                                    BRGetInt32(args, argc, 3), BRGetInt32(args, argc, 4), true));
}

void F_NetworkSendUdpRaw(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, NetworkSendUdp(BRGetInt32(args, argc, 0), BRGetString(args, argc, 1), BRGetInt32(args, argc, 2),
                                    BRGetInt32(args, argc, 3), BRGetInt32(args, argc, 4), false));
}

void F_NetworkResolve(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The temporary string lives until the end of this statement, so the pointer is good for the
    // whole SetText call and no longer.
    SetText(result, ResolveHostName(BRGetString(args, argc, 0)).c_str());
}

void F_NetworkDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The answer is 0 whether or not the index names a socket.
    SetReal(&result, 0);
    DestroySocketAndEvents(BRGetInt32(args, argc, 0));
}

void F_NetworkSetTimeout(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    const int32_t index = BRGetInt32(args, argc, 0);
    const int32_t read = BRGetInt32(args, argc, 1);
    const int32_t write = BRGetInt32(args, argc, 2);
    SocketLock lock;
    if (brSocket* s = SlotSocket(index)) SetReal(&result, s->SetTimeouts(read, write));
}

void F_NetworkSetConfig(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    const int32_t parameter = BRGetInt32(args, argc, 0);
    SocketLock lock;
    // The second argument is read inside each case because its meaning changes: milliseconds, a
    // flag or a socket index. Cases 0 to 3 answer 0.
    switch (parameter) {
    case 0:
        // ProcessHandshake measures its steps against this value; the blocking path in ConnectWrap
        // uses fixed waits of 5000 ms instead.
        g_ConnectTimeoutMs = BRGetInt32(args, argc, 1);
        break;
    case 1:
        // This decides whether ConnectWrap performs its handshake before returning or leaves it to
        // ProcessHandshake.
        g_NetworkAsyncConnect = BRGetBool(args, argc, 1);
        break;
    // Parameter 2 turns reliableUdp on and 3 turns it off, sharing the same checks. An invalid or
    // unused index is ignored without an error.
    case 2:
    case 3: {
        const int32_t index = BRGetInt32(args, argc, 1);
        if (!ValidIndex(index) || !g_SocketTable[index].used) break;
        if (g_SocketTable[index].server) {
            RaiseError(parameter == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                      : "unable to disable reliable UDP on a server it must be a socket");
            break;
        }
        if (g_SocketTable[index].socket) g_SocketTable[index].socket->reliableUdp = parameter == 2;
        break;
    }
    case 4: {
        const int32_t index = BRGetInt32(args, argc, 1);
        if (brSocket* s = SlotSocket(index)) SetReal(&result, s->SetLingerOff());
        break;
    }
    default:
        RaiseError("network_set_config : unknown parameter");
        SetReal(&result, -1);
        break;
    }
}

// The last field is the declared argument count. Inserting a row shifts the ids of the rows below
// it.
const BuiltinBinding kNetworkBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, 2},
};

} // namespace

void RegisterNetworkFunctions()
{
    // The table is cleared before the names are registered, so no call made through them can come
    // ahead of it.
    ClearSocketTable();
    RegisterBuiltinTable(kNetworkBuiltins);
}
