// The runner's sockets over BSD sockets: the socket object with its buffers,
// packet framing and handshakes, servers, the 64-slot socket table that
// scripts index, and the network events it posts. Every table socket is used
// under "SocketMutex" (LockSockets). All of it runs on the main thread but
// the network reader, which reads stream sockets ahead: what it touches (the
// read buffer, the held bytes, the end seen) sits under "ReadAheadMutex".
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Networking/Network_Framing.h"

class brServer;
class Mutex;

// Leaves the elements that a vector grows by as they are: a read buffer is
// written before it is read, and zeroing the megabytes a busy stream takes
// in each step cost as much as reading them.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ReadBytes = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

// Socket types as scripts number them.
enum : int32_t {
    kSocketTcp = 0,
    kSocketUdp = 1,
    kSocketBluetooth = 2,
    kSocketTcpUnbound = 3,
    kSocketUdp4 = 4,
    kSocketUdp5 = 5,
    kSocketWebSocket = 6,
};
inline bool IsDatagramType(int32_t type) { return type == 1 || type == 4 || type == 5; }
inline bool IsStreamType(int32_t type) { return type == 0 || type == 3 || type == 6; }

// Client states of a connection a server accepted.
enum : int32_t { kClientAwaitLogin = 1, kClientConnected = 2, kClientClosed = 3, kClientAwaitUpgrade = 4 };

// Handshake results of the stepwise handshake.
enum : int32_t { kHandshakeFailed = 0, kHandshakePending = 1, kHandshakeDone = 2 };

// The peer handshake's fixed blocks; both ends of a connection use these.
constexpr char kGreetingText[18] = "RUNNER-PEER-HELLO";  // 17 characters and the NUL
constexpr uint32_t kLoginWord1 = 0xCAFEBABEu, kLoginWord2 = 0xDEADB00Bu, kLoginSize = 16;
constexpr uint32_t kReplyWord1 = 0xDEAFBEADu, kReplyWord2 = 0xF00DBEEBu, kReplySize = 12;
constexpr char kFarewellText[7] = "BYEBYE";  // the 6 bytes sent to a refused connection

// A packet that reading ahead has cut from a stream of type 0 or 3. Its
// bytes sit in a block (size, at least 1, plus one zero byte) that becomes
// the delivered buffer's memory: a framed packet's block holds its payload,
// any other packet's block all its bytes.
struct HeldPacket {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    bool framed = false;
};

constexpr int32_t kSocketSlots = 64;
constexpr int32_t kMaxServerClients = 1014;
constexpr int32_t kScriptReadBuffer = 65536;
constexpr int32_t kServerConnectionReadBuffer = 4096;

class brSocket {
public:
    explicit brSocket(int32_t socketType);
    brSocket(int fd, int32_t socketType, bool withReadBuffer);
    ~brSocket();
    brSocket(const brSocket&) = delete;
    brSocket& operator=(const brSocket&) = delete;

    // Socket layer.
    int CreateDescriptor();
    int Init();
    int Bind(const sockaddr_in& address);
    int Listen(int backlog);
    int Accept();
    int BytesAvailable() const;
    int Send(const void* bytes, int length);
    int SendTo(const char* host, int port, const void* bytes, int length);
    int Broadcast(int port, const void* bytes, int length);
    int Connect(const char* host, int port);
    void PollConnect();
    void Close();
    int SetTimeouts(int read, int write);
    int SetLingerOff();
    void GetPeerAddress();

    // Reading and framing.
    void AllocReadBuffer(int32_t capacity)
    {
        readBufferBase = size_t(capacity);
        readBuffer.resize(readBufferBase);
    }
    // Takes the held bytes and what is ready now (up to the hold limit) and
    // delivers every complete packet. The bytes taken are delivered from the
    // step buffer, so reading ahead goes on meanwhile.
    bool ReadStream(brServer* server);
    // Reads ahead between steps: what is ready goes into the read buffer
    // behind the held bytes, at most room bytes; nothing is delivered.
    // Returns the bytes read; sets drainEnded when the peer has closed or
    // the socket failed. Under ReadAheadMutex.
    size_t Drain(size_t room);
    // The bytes read ahead, for the step.
    size_t HeldBytes();
    // What the next step has to take from reading ahead: packets cut, or
    // the end of a stream that broke its framing (1), or the bytes held on
    // a socket that is not cut ahead.
    size_t StepBytes();
    // Type 0 and 3 streams are cut into packets as they are read ahead;
    // WebSocket streams are held as bytes for the step's frame decoder.
    bool CutsAhead() const { return type == kSocketTcp || type == kSocketTcpUnbound; }
    // With nothing cut for the step, a packet under way may be read on past
    // the hold limits: a packet larger than a limit would never end
    // otherwise. The bytes it still lacks. Under ReadAheadMutex.
    size_t PartLeft() const { return heldPackets.empty() && partBlock ? partWant - partHave : 0; }
    void ReadDatagrams();
    void ReceiveData(const uint8_t* bytes, size_t length);
    int SendPacket(const void* bytes, int length);
    int SendToPacket(const char* host, int port, const void* bytes, int length, bool withHeader);

    // Handshakes and WebSocket.
    int ProcessHandshake();
    int SendWebSocketUpgrade(const char* host);
    int CheckWebSocketReply(int timeoutMs, bool runnerHandshake);
    bool AnswerGreeting(int timeoutMs, const uint8_t* bytes, int length);
    // Reads during a handshake: up to wanted bytes (or the first WebSocket
    // message on an upgraded type-6 socket) within the time-out.
    std::vector<uint8_t> ReadSync(int timeoutMs, int wanted);
    int SendWebSocketFrame(const void* bytes, int length, bool framed, int opcode = 2);
    // Feeds received stream bytes through the WebSocket decoder (type 6) and
    // the packet cutter; each packet goes to the server or to ReceiveData.
    // False when the stream broke (a length over the limit, a close frame).
    bool ConsumeStream(const uint8_t* bytes, size_t length, brServer* server);

    int fd = -1;
    int broadcastFd = -1;
    int32_t type = 0;
    int32_t clientState = 0;
    bool debuggerLink = false;
    bool connectPending = false;
    bool handshakeAfterConnect = false;
    bool runnerHandshake = false;
    bool handshakeRunning = false;
    bool reliableUdp = false;
    bool upgraded = false;  // type 6: the upgrade is done, bytes are frames
    int32_t handshakeStep = 0;
    int64_t handshakeStart = 0;
    int64_t connectStart = 0;
    ReadBytes readBuffer;
    std::vector<uint8_t> writeBuffer, packetBuffer;
    ReadBytes stepBuffer;  // the bytes the step is delivering
    size_t readBufferBase = 0;        // the read buffer's first size
    // Bytes read ahead for the next step, as they came: at the start of
    // readBuffer, or (cutting ahead) the packets cut, the packet under way
    // and the uncut bytes at the start of readBuffer.
    size_t held = 0;
    // Cutting ahead, under ReadAheadMutex: the packets cut, in order, and
    // their bytes as they came; the packet being read into its block.
    std::vector<HeldPacket> heldPackets;
    size_t heldPacketBytes = 0;
    uint8_t* partBlock = nullptr;
    size_t partHave = 0, partWant = 0, partCapacity = 0, partHeader = 0;
    bool partFramed = false;
    size_t chunkBytes = 0;     // uncut bytes at the start of readBuffer
    bool packetError = false;  // a header announced more than kMaxNetworkPacket
    std::vector<HeldPacket> stepPackets;  // the packets the step is delivering
    bool drainEnded = false;  // reading ahead found the end: not watched again before the step
    // New whenever the descriptor is (re)opened or closed: reading ahead
    // that polled the socket before reads it only while this is unchanged.
    uint64_t readTicket = 0;
    PacketCutter cutter;
    WsReader wsReader;
    std::string wsKey;  // the key of the upgrade request this client sent
    int32_t index = -1;
    char peerAddress[64] = {};
    int32_t port = 0;
    int32_t otherPort = 0;
    int32_t readTimeout = 120, writeTimeout = 120;
    brServer* server = nullptr;

private:
    // Reads what is ready into the read buffer from offset at, at most room
    // bytes; ended when the peer has closed or the socket failed.
    size_t ReadReady(size_t at, size_t room, bool* ended);
    // What the step itself reads of room: while the network reader runs,
    // only what was queued as the step began. Chasing a fast sender would
    // hold the reader off and stretch the frame, and a frame that overruns
    // takes in less per second at the hold limit.
    size_t StepRoom(size_t room) const;
    void GrowReadBuffer(size_t need);
    // Cutting ahead: reads what is ready, at most room bytes, payloads
    // straight into their packets' blocks, and cuts the packets; counts the
    // bytes in held. Under ReadAheadMutex.
    size_t ReadPackets(size_t room, bool* ended);
    // Cuts the uncut bytes: whole packets are queued, a packet that goes on
    // past them gets its block. Raw bytes wait for the rest of their read
    // unless rawNow.
    void CutChunk(bool rawNow);
    void QueuePacket(const uint8_t* bytes, size_t size, bool framed);
    bool StartPart(const uint8_t* bytes, size_t have, size_t want, size_t header, bool framed);
    bool GrowPart();
    void FinishPart();
    void DropHeldPackets();
    // Out of the reader's table, its held bytes and packets dropped, under a
    // new ticket: what an ended connection read ahead never reaches the next.
    void ForgetReadAhead();
    void DeliverHeldPacket(const HeldPacket& packet, brServer* owner);
};

class brServer {
public:
    explicit brServer(bool raw);
    ~brServer();
    int Listen(int32_t type, int port, int32_t maximumClients, bool debuggerLink);
    void SetIndex(int32_t index);
    void Process();
    void PollStream();
    void PollDatagram();
    void ReceiveFromClient(brSocket* connection, const uint8_t* bytes, size_t length);
    void AcceptWebSocket(brSocket* connection, const uint8_t* bytes, size_t length);
    bool RemoveClient(brSocket* socket);

    brSocket* listening = nullptr;
    std::vector<brSocket*> clients;  // accepted connections being watched
    std::vector<uint8_t> datagramBuffer;
    int32_t index = -1;
    bool raw = false;
    int32_t type = 0;
    int32_t maximumClients = kMaxServerClients;
    int32_t clientCount = 0;

private:
    void AcceptOne();
    void Refuse(brSocket* connection);
    void Drop(brSocket* connection);
    std::vector<brSocket*> m_dropped;
};

// Process-wide settings of the socket layer.
extern int32_t g_SocketLastResult;
extern int32_t g_ConnectTimeoutMs;
extern bool g_NetworkAsyncConnect;
extern bool g_NetworkDebug;
// What one stream socket takes in per step, its bytes read ahead between
// steps included, and what all sockets together hold read ahead. At a limit
// reading stops, so TCP's flow control holds the sender back. At 60 steps a
// second one socket takes in up to about 4 GB/s: a loopback stream of 64 KB
// packets runs at 2 to 3.5 GB/s here, and a step that met the limit would
// hold the sender back for the rest of its frame.
constexpr size_t kNetworkHoldLimit = 64u << 20;
constexpr size_t kNetworkHoldTotal = 128u << 20;
extern size_t g_NetworkHoldLimit;
extern size_t g_NetworkHoldTotal;

// A new IPv4 address for the host ("localhost" is 127.0.0.1), or false.
bool LookupAddress(const char* host, sockaddr_in* out);
// Dotted text of the host's address, or empty.
std::string ResolveHostName(const char* host);
void HexDump(const uint8_t* bytes, size_t length);
int ConnectWrap(brSocket* socket, const char* host, int port, bool runnerHandshake);
int64_t NetworkMicros();

// The socket table.
struct SocketSlot {
    bool used = false;
    bool serverConnection = false;
    brSocket* socket = nullptr;
    brServer* server = nullptr;
    // A closed connection keeps its slot, without a socket, while the map of
    // its disconnection event lives: the game's event may still destroy or
    // send to the id, and must not reach a socket made in its place.
    int32_t heldFor = -1;  // the map
    uint32_t heldGeneration = 0;
};
extern SocketSlot g_SocketTable[kSocketSlots];
void LockSockets();
void UnlockSockets();
struct SocketLock {
    SocketLock() { LockSockets(); }
    ~SocketLock() { UnlockSockets(); }
    SocketLock(const SocketLock&) = delete;
    SocketLock& operator=(const SocketLock&) = delete;
};
int32_t AllocSocketSlot();
void FreeSocket(int32_t index);
// FreeSocket for a script: the events still queued for the socket (for a
// server, for its connections too) go with it, so that nothing made later in
// a freed slot receives them. A held slot stays held until its map is gone.
void DestroySocketAndEvents(int32_t index);
int32_t FreeSocketByPointer(brSocket* socket);
int32_t FindSocketIndex(brSocket* socket);
void ClearSocketTable();
// The slot's socket, or a server slot's listening socket; null otherwise.
brSocket* SlotSocket(int32_t index);
// Returns the event's map.
int32_t PostNetworkConnectEvent(int32_t serverIndex, int32_t socketIndex, int32_t port, int32_t otherPort,
                                const char* address, bool connected);
// Keeps a freed slot from reuse while the map lives.
void HoldSocketSlot(int32_t index, int32_t map);
void PostNetworkConnectResult(int32_t index, bool succeeded);
void PostNetworkDataEvent(int32_t index, int32_t buffer, int32_t size);
void ProcessAllServers();
void NetworkUpdate();
// The frame wait's idle hook: waits at most micros for the stream sockets
// that the next step reads and reads ahead what arrives; false when none is
// left to watch (none open, all at their limit or ended).
bool NetworkIdleWait(int64_t micros);
// The network reader: a thread that reads the stream sockets that the step
// reads ahead of it, into their held bytes, while the step and the drawing
// run. NetworkUpdate starts it once such a socket exists; FreeAllSockets
// stops it. Wake makes it look at the sockets again (taken bytes, a closed
// descriptor); both are cheap when it is not running.
//
// Reading ahead reaches a socket only through the table of sockets the main
// thread hands it (each step, and each frame wait), under ReadAheadMutex;
// a socket that closes, connects again or is freed leaves that table first
// (ReadAheadForget), so it is never read, nor touched, afterwards.
Mutex* ReadAheadMutex();
// Holds ReadAheadMutex. The reader lets a waiting holder of another thread
// in before it takes the mutex again, so the step never waits behind a run
// of its reads.
struct ReadAheadHold {
    ReadAheadHold();
    ~ReadAheadHold();
    ReadAheadHold(const ReadAheadHold&) = delete;
    ReadAheadHold& operator=(const ReadAheadHold&) = delete;
};
void ReadAheadForget(brSocket* socket);
void NetworkReaderWake();
void NetworkReaderStop();
bool NetworkReaderRunning();
int NetworkSendUdp(int32_t index, const char* host, int port, int32_t buffer, int32_t size, bool withHeader);
// Makes the step run NetworkUpdate right after the begin-step event.
void Network_Install();
