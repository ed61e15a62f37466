// The socket table that scripts index, its mutex, the per-step network pass,
// the reading ahead (a reader thread, and the frame loop's wait), and the
// network event maps (asynchronous subtype 68).
#include "Networking/Network_ReliableUdp.h"
#include "Networking/Network_Services.h"
#include "Networking/Network_Socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "Platform/Thread.h"
#include "Room/Room_Step.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Support/Support_DsMap.h"

SocketSlot g_SocketTable[kSocketSlots];

namespace {

// Holders of ReadAheadMutex other than the reader that wait for it.
std::atomic<int> s_readAheadWaiting{0};
thread_local bool t_onReader = false;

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
    ReliableUDP_ForgetSocket(i);
}

} // namespace

void LockSockets() { SocketMutex()->Lock(); }
void UnlockSockets() { SocketMutex()->Unlock(); }

namespace {

bool HoldEnded(const SocketSlot& s)
{
    DsMutexHold ds;
    return DsGeneration(DsType::Map, s.heldFor) != s.heldGeneration;
}

} // namespace

int32_t AllocSocketSlot()
{
    SocketLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        const SocketSlot& s = g_SocketTable[i];
        if (!s.used || (s.heldFor >= 0 && HoldEnded(s))) {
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

namespace {

// Whether an event map's "id" (the socket of a data or connect-result event,
// the server of a connection's event) is one of the slots (vector<int32_t>).
bool NamesSlot(int32_t map, void* data)
{
    const auto& slots = *static_cast<const std::vector<int32_t>*>(data);
    CDS_Map* m = GetDsMap(map);
    if (!m) return false;
    RValue key;
    key.pRefString = RefString::Create("id");
    key.flags = 0;
    key.kind = VALUE_STRING;
    const RValue* v = m->FindValue(&key);
    FreeValue(&key);
    return v && v->Kind() == VALUE_REAL && std::find(slots.begin(), slots.end(), int32_t(v->val)) != slots.end();
}

} // namespace

void DestroySocketAndEvents(int32_t index)
{
    if (index < 0 || index >= kSocketSlots) {
        FreeSocket(index);  // reports the index
        return;
    }
    std::vector<int32_t> slots;
    {
        SocketLock lock;
        const SocketSlot& s = g_SocketTable[index];
        if (!s.used) return;
        slots.push_back(index);
        for (int32_t j = 0; s.server && j < kSocketSlots; ++j) {
            const SocketSlot& c = g_SocketTable[j];
            if (c.used && c.serverConnection && c.socket && c.socket->server == s.server) slots.push_back(j);
        }
        // Its closing event may be the one running: the id is not free
        // before that event ends.
        if (s.heldFor < 0) DestroySlot(index);
    }
    DropQueuedEvents(kAsyncNetworking, NamesSlot, &slots);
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
    // Before the mutex, which the reader may be waiting for.
    NetworkReaderStop();
    SocketLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i)
        if (g_SocketTable[i].used) DestroySlot(i);
    ReliableUDP_FreeAll();
}

int32_t PostNetworkConnectEvent(int32_t serverIndex, int32_t socketIndex, int32_t port, int32_t otherPort,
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
    return map;
}

void HoldSocketSlot(int32_t index, int32_t map)
{
    SocketLock lock;
    SocketSlot& s = g_SocketTable[index];
    if (s.used) return;
    DsMutexHold ds;
    s.used = s.serverConnection = true;
    s.heldFor = map;
    s.heldGeneration = DsGeneration(DsType::Map, map);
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

namespace {
void StartReaderIfNeeded();
void SetReaderReading(bool changed);
bool PublishReadAhead();
} // namespace

void NetworkUpdate()
{
    SocketLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        SocketSlot& s = g_SocketTable[i];
        if (!s.used) continue;
        if (s.socket && !s.serverConnection) {
            brSocket* socket = s.socket;
            socket->PollConnect();
            // The read buffer itself is the reader's to grow: its first size
            // tells whether the socket has one.
            if (g_SocketTable[i].socket != socket || socket->fd < 0 || socket->readBufferBase == 0 ||
                socket->connectPending || socket->handshakeRunning)
                continue;
            if (IsDatagramType(socket->type)) socket->ReadDatagrams();
            else socket->ReadStream(nullptr);
        } else if (s.server) {
            s.server->Process();
        }
    }
    ReliableUDP_Tick();
    // The step has taken the held bytes: the reader looks again at what it
    // may read, and at sockets opened since. When nothing it knows of
    // changed it is not woken: a game stepping without a frame limit would
    // wake it for every step.
    const bool changed = PublishReadAhead();
    StartReaderIfNeeded();
    SetReaderReading(changed);
}

namespace {

// The slot's stream socket when the next step reads it; null otherwise.
brSocket* ReadAheadSocket(int32_t i)
{
    const SocketSlot& s = g_SocketTable[i];
    brSocket* socket = s.used ? s.socket : nullptr;
    if (!socket || socket->fd < 0 || socket->readBufferBase == 0 || !IsStreamType(socket->type)) return nullptr;
    if (s.serverConnection) return socket->clientState != kClientClosed ? socket : nullptr;
    return socket->connectPending || socket->handshakeRunning ? nullptr : socket;
}

// What one wake-up of the idle wait reads from one socket at most (about a
// millisecond's copying), and at least however little time is left.
constexpr size_t kReadAheadShare = 2u << 20;
constexpr size_t kReadAheadMinimum = 64u << 10;
// What the reader takes from one socket while it holds the mutex, so that
// the step and the scripts' sends never wait long for it.
constexpr size_t kReaderShare = 1u << 20;

// The sockets reading ahead may fill, by slot, as the main thread handed
// them over; under ReadAheadMutex. The ticket tells a socket that closed and
// opened again from the one that was handed over.
struct ReadAheadEntry {
    brSocket* socket = nullptr;
    uint64_t ticket = 0;
};
ReadAheadEntry s_readAhead[kSocketSlots];

// Set when reading ahead left a socket out for its limits or its end: the
// step's taking of the bytes is news to the reader then.
std::atomic<bool> s_leftOut{false};

// Main thread: hands over the sockets the next step reads; true when they
// changed.
bool PublishReadAhead()
{
    SocketLock lock;
    ReadAheadHold hold;
    bool changed = false;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        brSocket* s = ReadAheadSocket(i);
        const ReadAheadEntry e = s ? ReadAheadEntry{s, s->readTicket} : ReadAheadEntry{};
        changed |= e.socket != s_readAhead[i].socket || e.ticket != s_readAhead[i].ticket;
        s_readAhead[i] = e;
    }
    return changed;
}

// Under ReadAheadMutex.
size_t HeldTotal()
{
    size_t total = 0;
    for (const ReadAheadEntry& e : s_readAhead)
        if (e.socket) total += e.socket->held;
    return total;
}

// A socket as it was polled: after the poll, which runs without the mutex,
// only the same slot's entry with the same ticket is read.
struct Watched {
    int32_t slot;
    uint64_t ticket;
};

// Appends the sockets that can take more bytes read ahead.
void GatherReadAhead(std::vector<pollfd>& set, std::vector<Watched>& watched)
{
    ReadAheadHold hold;
    const bool full = HeldTotal() >= g_NetworkHoldTotal;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        brSocket* s = s_readAhead[i].socket;
        if (!s) continue;
        if (s->drainEnded || ((full || s->held >= g_NetworkHoldLimit) && s->PartLeft() == 0)) {
            s_leftOut.store(true, std::memory_order_release);
            continue;
        }
        set.push_back(pollfd{s->fd, POLLIN, 0});
        watched.push_back(Watched{i, s_readAhead[i].ticket});
    }
}

// Reads what the poll found ready behind each socket's held bytes, at most
// share bytes a socket, within the hold limits.
void DrainReady(const pollfd* set, const Watched* watched, size_t count, size_t share)
{
    ReadAheadHold hold;
    size_t total = HeldTotal();
    for (size_t k = 0; k < count; ++k) {
        if (!set[k].revents) continue;
        const ReadAheadEntry& e = s_readAhead[watched[k].slot];
        brSocket* s = e.socket;
        if (!s || e.ticket != watched[k].ticket || s->readTicket != e.ticket || s->fd != set[k].fd) continue;
        if (set[k].revents & POLLNVAL) {
            s->drainEnded = true;
            continue;
        }
        size_t room = std::min({g_NetworkHoldLimit - std::min(s->held, g_NetworkHoldLimit),
                                      g_NetworkHoldTotal - std::min(total, g_NetworkHoldTotal), share});
        if (room == 0) room = std::min(s->PartLeft(), share);
        if (room == 0) continue;
        total += s->Drain(room);
    }
}

struct NetworkReader {
    Thread thread;
    // The reader's wake-up (an eventfd); -1 while it does not run.
    std::atomic<int> wake{-1};
    // While the frame loop waits the main thread reads ahead itself, and
    // the reader rests: two threads woken for each arrival would only cost
    // time. The next step's network pass sets it reading again.
    std::atomic<bool> resting{false};
    std::atomic<uint64_t> steps{0};  // network passes so far
    bool started = false;            // main thread only
};
NetworkReader s_reader;

// What the reader leaves to the next step when it is all that is ready, and
// how long it leaves it.
constexpr int kReaderTrickle = 16384;
constexpr int kTricklePauseMs = 1;

// True when every socket the poll found ready has only a trickle queued (no
// end, no failure). The descriptors may be stale: this only asks.
bool OnlyTrickles(const pollfd* set, size_t count)
{
    bool any = false;
    for (size_t k = 0; k < count; ++k) {
        if (!set[k].revents) continue;
        int queued = 0;
        if (set[k].revents != POLLIN || ioctl(set[k].fd, FIONREAD, &queued) != 0 || queued >= kReaderTrickle)
            return false;
        any = true;
    }
    return any;
}

void* NetworkReaderMain(Thread* t)
{
    t_onReader = true;
    const int wake = s_reader.wake.load(std::memory_order_acquire);
    std::vector<pollfd> set;
    std::vector<Watched> watched;
    bool paused = false;
    uint64_t pauseStep = 0;
    while (!t->stopRequested.load(std::memory_order_acquire)) {
        set.assign(1, pollfd{wake, POLLIN, 0});
        watched.assign(1, Watched{-1, 0});
        if (!s_reader.resting.load(std::memory_order_acquire)) GatherReadAhead(set, watched);
        // Not under the mutex: the step runs meanwhile. With nothing to
        // watch it sleeps until woken, at no cost.
        const int ready = poll(set.data(), set.size(), -1);
        if (ready < 0) {
            if (errno == EINTR || errno == ENOMEM) continue;
            break;  // the step and the frame wait still read
        }
        if (set[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(wake, &count, sizeof count);
        }
        if (t->stopRequested.load(std::memory_order_acquire)) break;
        // A trickle is the step's to read, unless no step comes for a
        // while: taking each small message here would cost a hand-over
        // for nothing.
        const uint64_t step = s_reader.steps.load(std::memory_order_acquire);
        if (paused && step != pauseStep) paused = false;
        if (!paused && OnlyTrickles(set.data() + 1, set.size() - 1)) {
            paused = true;
            pauseStep = step;
            pollfd w{wake, POLLIN, 0};
            poll(&w, 1, kTricklePauseMs);
            continue;
        }
        paused = false;
        DrainReady(set.data() + 1, watched.data() + 1, set.size() - 1, kReaderShare);
    }
    return nullptr;
}

// Main thread: starts the reader once a socket needs it.
void StartReaderIfNeeded()
{
    if (s_reader.started) return;
    bool needed = false;
    {
        ReadAheadHold hold;
        for (const ReadAheadEntry& e : s_readAhead) needed |= e.socket != nullptr;
    }
    if (!needed) return;
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) return;
    s_reader.wake.store(wake, std::memory_order_release);
    s_reader.thread.stopRequested.store(false, std::memory_order_release);
    s_reader.started = Thread::Start(&s_reader.thread, NetworkReaderMain, nullptr, "Network reader", 0);
    if (!s_reader.started) close(s_reader.wake.exchange(-1, std::memory_order_acq_rel));
}

void SetReaderReading(bool changed)
{
    s_reader.steps.fetch_add(1, std::memory_order_acq_rel);
    const bool rested = s_reader.resting.exchange(false, std::memory_order_acq_rel);
    if (s_leftOut.exchange(false, std::memory_order_acq_rel) || rested || changed) NetworkReaderWake();
}

} // namespace

Mutex* ReadAheadMutex()
{
    static Mutex* m = new Mutex("ReadAheadMutex");
    return m;
}

ReadAheadHold::ReadAheadHold()
{
    if (t_onReader) {
        for (int w; (w = s_readAheadWaiting.load(std::memory_order_acquire)) > 0;)
            s_readAheadWaiting.wait(w, std::memory_order_acquire);
        ReadAheadMutex()->Lock();
        return;
    }
    s_readAheadWaiting.fetch_add(1, std::memory_order_acq_rel);
    ReadAheadMutex()->Lock();
    if (s_readAheadWaiting.fetch_sub(1, std::memory_order_acq_rel) == 1) s_readAheadWaiting.notify_all();
}

ReadAheadHold::~ReadAheadHold() { ReadAheadMutex()->Unlock(); }

void ReadAheadForget(brSocket* socket)
{
    ReadAheadHold hold;
    for (ReadAheadEntry& e : s_readAhead)
        if (e.socket == socket) e = ReadAheadEntry{};
}

void NetworkReaderWake()
{
    const int wake = s_reader.wake.load(std::memory_order_acquire);
    if (wake < 0) return;
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
}

void NetworkReaderStop()
{
    if (!s_reader.started) return;
    s_reader.thread.stopRequested.store(true, std::memory_order_release);
    NetworkReaderWake();
    Thread::Join(&s_reader.thread);
    s_reader.started = false;
    close(s_reader.wake.exchange(-1, std::memory_order_acq_rel));
}

bool NetworkReaderRunning() { return s_reader.started; }

bool NetworkIdleWait(int64_t micros)
{
    // Main thread only, as the step: the sets are kept between calls.
    static std::vector<pollfd> set;
    static std::vector<Watched> watched;
    set.clear();
    watched.clear();
    PublishReadAhead();
    GatherReadAhead(set, watched);
    if (set.empty()) return false;
    if (micros < 0) micros = 0;
    const timespec timeout{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    s_reader.resting.store(true, std::memory_order_release);
    const int64_t start = NetworkMicros();
    // Not under the mutexes: the debugger thread and the reader need them
    // meanwhile.
    const int ready = ppoll(set.data(), set.size(), &timeout, nullptr);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    // Copying is bounded by the time left (at a gigabyte a second, a
    // conservative rate), so the frame starts on time.
    const int64_t left = micros - (NetworkMicros() - start);
    const size_t share = std::clamp<size_t>(size_t(std::max<int64_t>(left, 0)) * 1000, kReadAheadMinimum,
                                            kReadAheadShare);
    DrainReady(set.data(), watched.data(), set.size(), share);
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
    g_AsyncRequestHooks.bufferGeneration = BufferGeneration;
    g_GameRoomHooks.closeSockets = FreeAllSockets;
    // "-networkdebug" dumps the bytes sockets send and receive.
    g_NetworkDebug = g_Launch.networkDebug;
}
