// Servers: the listening socket, accepting up to the maximum, the server side
// of both handshakes, and the passes that read every connection.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Networking/Network_Socket.h"
#include "Platform/Console.h"

// Runs a listening socket and the connections accepted on it. Listen opens the socket, SetIndex
// then gives it its table slot, and Process does one non-blocking pass for either streams or
// datagrams. An accepted stream connection moves through clientState, from the upgrade and login
// waits to connected, and ReceiveFromClient uses that state to choose between a handshake step and
// delivery to the game. A connection dropped during a pass leaves "clients" at once but is freed
// only at the end of the pass, because code further up the call stack may still be using it.
std::string WebSocketAcceptValue(const std::string& key);

brServer::brServer(bool isRaw) : datagramBuffer(65536), raw(isRaw) {}

// Only the listening socket is deleted here; accepted connections belong to entries in the socket
// table.
brServer::~brServer() { delete listening; }

// Returns 0 when ready, -1 for a refused type or a socket that could not be set up, and otherwise
// the failing bind or listen result. Each failure after the type check leaves "listening" null,
// which Process takes as nothing to do.
int brServer::Listen(int32_t socketType, int port, int32_t maximum, bool debuggerLink)
{
    maximumClients = maximum;
    type = socketType;
    if (socketType > 6 || socketType < 0 || socketType == kSocketBluetooth) return -1;
    delete listening;
    listening = new brSocket(socketType);
    listening->debuggerLink = debuggerLink;
    if (listening->Init() < 0 || listening->fd < 0) {
        g_LogConsole.Output("Error: Can't open main server socket\n");
        delete listening;
        listening = nullptr;
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    int r = listening->Bind(a);
    if (r != 0) {
        g_LogConsole.Output("cannot bind port ");
        delete listening;
        listening = nullptr;
        return r;
    }
    // Datagram sockets have no connections to queue, so they are ready once bound.
    if (IsStreamType(socketType)) {
        r = listening->Listen(5);
        if (r != 0) {
            g_LogConsole.Output("cannot listen on selected port");
            delete listening;
            listening = nullptr;
            return r;
        }
    }
    listening->port = port;
    clients.clear();
    return 0;
}

// Has to run after Listen, which creates a new socket object without the slot. Data events of a
// datagram server carry the listening socket's index.
void brServer::SetIndex(int32_t slot)
{
    index = slot;
    if (listening) listening->index = slot;
}

void brServer::Process()
{
    if (!listening) return;
    if (IsDatagramType(type)) PollDatagram();
    else PollStream();
}

// Only takes the connection out of the set; closing and freeing it stay with the caller. False
// means it was not in the set, and the count is left alone.
bool brServer::RemoveClient(brSocket* socket)
{
    auto it = std::find(clients.begin(), clients.end(), socket);
    if (it == clients.end()) return false;
    clients.erase(it);
    --clientCount;
    return true;
}

void brServer::Drop(brSocket* connection)
{
    // Out of the set and out of the table, without an event.
    auto it = std::find(clients.begin(), clients.end(), connection);
    if (it != clients.end()) clients.erase(it), --clientCount;
    connection->Close();
    // ConsumeStream checks for this state after the upgrade step and then leaves the rest of the
    // bytes unread.
    connection->clientState = kClientClosed;
    // Freed after the pass: the connection's own read may still be running.
    m_dropped.push_back(connection);
}

// For a connection that has no table slot yet, which is why it can be deleted directly.
void brServer::Refuse(brSocket* connection)
{
    // Must come before Close: the address is asked of the open descriptor.
    connection->GetPeerAddress();
    g_LogConsole.Output("Client Refused: %s\n", connection->peerAddress);
    if (connection->Send(kFarewellText, 6) < 6) g_LogConsole.Output("send error");
    connection->Close();
    delete connection;
}

void brServer::AcceptOne()
{
    const int descriptor = listening->Accept();
    if (descriptor < 0) return;
    auto* connection = new brSocket(descriptor, type, true);
    connection->server = this;
    // With a maximum of 2 and two clients present, a third is accepted by the system, sent the
    // farewell and closed.
    if (clientCount >= maximumClients) {
        Refuse(connection);
        return;
    }
    const int32_t slot = AllocSocketSlot();
    if (slot < 0) {
        Refuse(connection);
        return;
    }
    g_SocketTable[slot].serverConnection = true;
    g_SocketTable[slot].socket = connection;
    connection->index = slot;
    ++clientCount;
    clients.push_back(connection);
    connection->GetPeerAddress();
    g_LogConsole.Output("Client(%d) Connected: %s\n", int(slot), connection->peerAddress);
    connection->port = listening->port;
    // A WebSocket connection waits for its HTTP request first, even on a raw server;
    // AcceptWebSocket makes the raw distinction later.
    if (type == kSocketWebSocket) {
        connection->clientState = kClientAwaitUpgrade;
    } else if (raw) {
        connection->clientState = kClientConnected;
        PostNetworkConnectEvent(index, slot, connection->port, connection->otherPort, connection->peerAddress, true);
    } else {
        connection->clientState = kClientAwaitLogin;
        // A partly sent greeting counts as a failure too. No event is needed, since the game has
        // not been told of this connection.
        if (connection->Send(kGreetingText, int(sizeof kGreetingText)) < int(sizeof kGreetingText)) {
            g_LogConsole.Output("send error");
            Drop(connection);
        }
    }
}

void brServer::PollStream()
{
    SocketLock lock;
    std::vector<pollfd> set;
    set.reserve(clients.size() + 1);
    // Entry 0 is the listening socket, so entry i belongs to watched[i - 1] and held[i - 1].
    set.push_back(pollfd{listening->fd, POLLIN, 0});
    // A copy, because reading a connection can remove entries from "clients" while the loop runs.
    std::vector<brSocket*> watched = clients;
    std::vector<size_t> held;
    held.reserve(watched.size());
    bool anyHeld = false;
    for (brSocket* c : watched) {
        set.push_back(pollfd{c->fd, POLLIN, 0});
        held.push_back(c->StepBytes());
        anyHeld |= held.back() > 0;
    }
    // Bytes read ahead during the frame wait are taken even when the
    // socket itself has nothing more.
    if (poll(set.data(), set.size(), 0) <= 0 && !anyHeld) return;
    for (size_t i = 1; i < set.size(); ++i) {
        // Hang-ups and errors are read as well: it is the read that finds the connection ended.
        if (!(set[i].revents & (POLLIN | POLLHUP | POLLERR)) && held[i - 1] == 0) continue;
        brSocket* c = watched[i - 1];
        // An earlier connection's packets may have dropped this one.
        if (std::find(clients.begin(), clients.end(), c) == clients.end()) continue;
        // Continues only if something was read and the descriptor is still open. A read that broke
        // the framing returns true but has closed it, so it goes on to the disconnect below.
        if (c->ReadStream(this) && c->fd >= 0) continue;
        // Dropped during its own read, for example by a failed login: Drop has done the removal
        // and no event is due.
        if (std::find(clients.begin(), clients.end(), c) == clients.end()) continue;
        g_LogConsole.Output("Client(%d) Disconnected: %s\n", int(c->index), c->peerAddress);
        // Copied now because the connection is freed below, before the event is posted. The state
        // is also about to be overwritten.
        const int32_t port = c->port, otherPort = c->otherPort, state = c->clientState;
        const std::string address = c->peerAddress;
        RemoveClient(c);
        c->Close();
        c->clientState = kClientClosed;
        const int32_t slot = FreeSocketByPointer(c);
        // Its slot stays taken until the game has had the event: a
        // connection accepted below, or a socket made before the event
        // runs, would otherwise get the id the event names.
        if (slot >= 0 && state >= kClientConnected && state != kClientClosed && state != kClientAwaitUpgrade)
            HoldSocketSlot(slot, PostNetworkConnectEvent(index, slot, port, otherPort, address.c_str(), false));
    }
    // Accepting after the reads lets a place freed in this pass be used at once: at a maximum of
    // 2, one departure makes room for one newcomer.
    if (set[0].revents & POLLIN) AcceptOne();
    // Comes after AcceptOne, which can drop a connection too when its greeting fails.
    for (brSocket* c : m_dropped) FreeSocketByPointer(c);
    m_dropped.clear();
}

// Reads until nothing is waiting, so one pass can deliver many datagrams.
void brServer::PollDatagram()
{
    for (;;) {
        pollfd p{listening->fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        // A datagram is at most 64 KB: the buffer never needs to grow.
        const ssize_t r = recvfrom(listening->fd, datagramBuffer.data(), datagramBuffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &n);
        if (r < 0) return;
        inet_ntop(AF_INET, &from.sin_addr, listening->peerAddress, sizeof listening->peerAddress);
        // The listening socket stands in for each sender in turn. Its port is therefore the last
        // sender's, no longer the bound one.
        listening->port = listening->otherPort = ntohs(from.sin_port);
        // An empty datagram is skipped but does not end the loop.
        if (r > 0) ReceiveFromClient(listening, datagramBuffer.data(), size_t(r));
    }
}

void brServer::ReceiveFromClient(brSocket* c, const uint8_t* bytes, size_t length)
{
    if (IsDatagramType(type) || c->clientState == kClientConnected) {
        c->ReceiveData(bytes, length);
        return;
    }
    if (c->clientState == kClientAwaitUpgrade) {
        AcceptWebSocket(c, bytes, length);
        return;
    }
    // In any other state, such as closed, the bytes are ignored.
    if (c->clientState != kClientAwaitLogin) return;
    // The length test comes first, so the three words are read only when all 12 bytes are there.
    if (length >= 12 && ReadLE32(bytes) == kLoginWord1 && ReadLE32(bytes + 4) == kLoginWord2 &&
        ReadLE32(bytes + 8) == kLoginSize) {
        uint8_t reply[12];
        WriteLE32(reply, kReplyWord1);
        WriteLE32(reply + 4, kReplyWord2);
        WriteLE32(reply + 8, kReplySize);
        // The login reply has to travel as a frame once the connection speaks WebSocket.
        if (type == kSocketWebSocket) c->SendWebSocketFrame(reply, 12, false);
        else c->Send(reply, 12);
        c->clientState = kClientConnected;
        PostNetworkConnectEvent(index, c->index, c->port, c->otherPort, c->peerAddress, true);
        return;
    }
    g_LogConsole.Output("ERROR: login failed\n");
    Drop(c);
}

// Reads the whole request from this one block of bytes. Each failure path ends in Drop, so the
// caller finds the connection closed.
void brServer::AcceptWebSocket(brSocket* c, const uint8_t* bytes, size_t length)
{
    auto fail = [&](const char* why) {
        g_LogConsole.Output("Socket(%d): WS handshake failed (%s).\n", int(c->index), why);
        Drop(c);
    };
    if (length < 3 || memcmp(bytes, "GET", 3) != 0) {
        std::string dump = "Request data:";
        char cell[8];
        // At most 512 bytes are dumped, which bounds the log line whatever the client sends.
        for (size_t i = 0; i < length && i < 512; ++i) {
            if (bytes[i] >= 32 && bytes[i] < 128) snprintf(cell, sizeof cell, " %c", bytes[i]);
            else snprintf(cell, sizeof cell, " %02x", bytes[i]);
            dump += cell;
        }
        g_LogConsole.Output("Socket(%d): WS handshake failed (%s).\n", int(c->index),
                            "first packet isn't a HTTP request");
        g_LogConsole.Output("%s\n", dump.c_str());
        Drop(c);
        return;
    }
    const std::string request(reinterpret_cast<const char*>(bytes), length);
    std::string key;
    bool haveKey = false, haveConnection = false, haveUpgrade = false;
    size_t at = 0;
    while (at < request.size()) {
        size_t end = request.find_first_of("\r\n", at);
        if (end == std::string::npos) end = request.size();
        const std::string line = request.substr(at, end - at);
        at = end + 1;
        // A line ends at its CR; this steps over the LF of the pair, which would otherwise read as
        // an empty line.
        if (end + 1 < request.size() && request[end] == '\r' && request[end + 1] == '\n') ++at;
        const size_t colon = line.find(':');
        // Passes over lines without a colon, such as "GET / HTTP/1.1" and the blank line at the
        // end.
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        // Skips the colon and the space after it: in "Upgrade: websocket" the colon is at 7 and
        // the value starts at 9. The size test keeps substr from throwing on a bare "Name:", which
        // gives an empty value.
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (name == "Sec-WebSocket-Key") {
            key = value;
            haveKey = true;
        } else if (name == "Connection") {
            haveConnection = true;
            // A search rather than a comparison, because browsers may send a list such as
            // "keep-alive, Upgrade".
            if (value.find("Upgrade") == std::string::npos) return fail("'Connection' does not contain 'Upgrade'");
        } else if (name == "Upgrade") {
            haveUpgrade = true;
            if (value.compare(0, 9, "websocket") != 0) return fail("'Upgrade' is not 'websocket'");
        }
    }
    if (!haveKey) return fail("'Sec-WebSocket-Key' was not sent");
    if (!haveConnection) return fail("'Connection' was not sent");
    if (!haveUpgrade) return fail("'Upgrade' was not sent");
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                              "Upgrade\r\nSec-WebSocket-Accept: " +
                              WebSocketAcceptValue(key) + "\r\n\r\n";
    // Sent as plain HTTP and ahead of the greeting, since the client reads frames only after this
    // reply.
    c->Send(reply.data(), int(reply.size()));
    g_LogConsole.Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", int(c->index));
    c->upgraded = true;
    if (raw) {
        c->clientState = kClientConnected;
        PostNetworkConnectEvent(index, c->index, c->port, c->otherPort, c->peerAddress, true);
    } else {
        // The game's own login follows inside the WebSocket: the answer to this greeting comes
        // back through ReceiveFromClient, which posts the connect event.
        c->clientState = kClientAwaitLogin;
        c->SendWebSocketFrame(kGreetingText, int(sizeof kGreetingText), false);
    }
}
