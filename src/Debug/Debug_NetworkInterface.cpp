// The remote debugger's link: the one connection on the debug server's
// listener (greeting, login, packet cutting), the pause, step and wait state
// the frame loop and the interpreter consult, and the thread that serves the
// link while a modal dialog blocks the game. Debug_Commands.cpp reads what
// arrives; the reply families are Debug_Replies.h.
#include "Debug/Debug_NetworkInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_Evaluate.h"
#include "Debug/Debug_LinkState.h"
#include "Debug/Debug_Services.h"
#include "Debug/Profiler.h"
#include "Networking/Network_Framing.h"
#include "Networking/Network_Socket.h"
#include "Platform/Console.h"
#include "Platform/Thread.h"
#include "Run/Run_DebugOverlay.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"

extern bool g_VMDebuggerAttached;

namespace dbglink {

LinkState g_link;

void UpdateInterpreterMode()
{
    // The debug loop only while something can stop it: a connected debugger
    // with no breakpoint and no step costs the game nothing. A run keeps the
    // loop it started with (calls and returns of one run must agree), so the
    // switch waits until no script runs.
    if (CurrentVMContext) return;
    g_VMDebuggerAttached = g_link.connected && (VM_BreakpointCount() > 0 || g_VMStep.mode.load() >= 0);
}

void ClearStepState()
{
    g_VMStep.mode.store(-1);
    g_VMStep.breakRequest.store(false);
    g_VMStep.lastSource = nullptr;
    g_VMStep.lastLine = -1;
    g_VMStep.lastDepth = 0;
}

} // namespace dbglink

using dbglink::g_link;

namespace {

// The one debugger connection.
struct Connection {
    int fd = -1;
    bool loggedIn = false;
    std::vector<uint8_t> login;
    PacketCutter cutter;
    bool broken = false;
};
Connection s_conn;

constexpr size_t kMaxMessages = 4096;
constexpr size_t kOutputBlock = 32768;
constexpr size_t kMaxSamples = 128;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- connection

void CloseConnection()
{
    if (s_conn.fd < 0) return;
    close(s_conn.fd);
    const bool wasLoggedIn = s_conn.loggedIn;
    s_conn = Connection{};
    if (wasLoggedIn) Debug_OnConnectionChanged(false);
}

bool SendAll(const uint8_t* p, size_t n)
{
    // A debugger that stops reading ends its connection instead of the game.
    const int64_t deadline = NowMs() + 5000;
    while (n > 0) {
        const ssize_t r = send(s_conn.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && NowMs() < deadline) {
            pollfd w{s_conn.fd, POLLOUT, 0};
            poll(&w, 1, 50);
            continue;
        }
        return false;
    }
    return true;
}

void DeliverPacket(void*, const uint8_t* bytes, size_t length)
{
    if (s_conn.broken) return;
    std::vector<uint8_t> reply;
    ProcessDebugPacket(bytes, length, &reply);
    if (!reply.empty() && !SendAll(reply.data(), reply.size())) s_conn.broken = true;
}

void ReceiveLogin(const uint8_t* bytes, size_t length)
{
    s_conn.login.insert(s_conn.login.end(), bytes, bytes + length);
    if (s_conn.login.size() < kLoginSize) return;
    const uint8_t* b = s_conn.login.data();
    if (ReadLE32(b) != kLoginWord1 || ReadLE32(b + 4) != kLoginWord2 || ReadLE32(b + 8) != kLoginSize) {
        g_LogConsole.Output("ERROR: login failed\n");
        s_conn.broken = true;
        return;
    }
    uint8_t reply[kReplySize];
    WriteLE32(reply, kReplyWord1);
    WriteLE32(reply + 4, kReplyWord2);
    WriteLE32(reply + 8, kReplySize);
    if (!SendAll(reply, sizeof reply)) {
        s_conn.broken = true;
        return;
    }
    s_conn.loggedIn = true;
    std::vector<uint8_t> rest(s_conn.login.begin() + kLoginSize, s_conn.login.end());
    s_conn.login.clear();
    Debug_OnConnectionChanged(true);
    if (!rest.empty() && !s_conn.cutter.Feed(rest.data(), rest.size(), DeliverPacket, nullptr)) s_conn.broken = true;
}

void AcceptPending(int listenFd)
{
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (s_conn.fd >= 0) {
        // One debugger at a time.
        send(fd, kFarewellText, 6, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        return;
    }
    s_conn = Connection{};
    s_conn.fd = fd;
    // A debugger connection holds no slot of the socket table: its index is -1.
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    g_LogConsole.Output("Client(%d) Connected: %s\n", -1, address);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!SendAll(reinterpret_cast<const uint8_t*>(kGreetingText), sizeof kGreetingText)) CloseConnection();
}

// Server passes of the main thread and of the debugger thread never overlap.
std::recursive_mutex s_passMutex;

// One pass: accept, read what arrived, answer it.
void ServerPass(int waitMs)
{
    std::lock_guard<std::recursive_mutex> pass(s_passMutex);
    if (!g_DebugServer || g_DebugServer->ListenFd() < 0) return;
    AcceptPending(g_DebugServer->ListenFd());
    if (s_conn.fd < 0) return;
    pollfd p{s_conn.fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return;
    uint8_t chunk[65536];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t r = recv(s_conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            CloseConnection();
            return;
        }
        if (r < 0) break;
        if (!s_conn.loggedIn) ReceiveLogin(chunk, size_t(r));
        else if (!s_conn.cutter.Feed(chunk, size_t(r), DeliverPacket, nullptr)) s_conn.broken = true;
        if (s_conn.broken) {
            CloseConnection();
            return;
        }
    }
}

} // namespace

// ---------------------------------------------------------------- link interface

bool Debug_IsConnected() { return g_link.connected; }
bool Debug_IsPaused() { return g_link.paused; }
bool Debug_WaitingForDebugger() { return g_link.waitingForDebugger; }
bool Debug_BreakpointsReceived() { return g_link.breakpointsReceived; }
bool Debug_FrameLimiting() { return g_link.frameLimiting; }

void Debug_SetPausedState(bool paused)
{
    g_link.paused = paused;
    g_VMStep.lastLine = -1;
    g_VMStep.lastSource = nullptr;
    g_VMStep.breakRequest.store(false);
    Debug_SetProfilerPaused(paused);
    if (!paused) g_link.handles.clear();
}

void Debug_OnConnectionChanged(bool connected)
{
    if (connected) {
        // Announcing ends with the first login and does not resume.
        DebuggerDestroyIPSocket();
        g_link.connected = true;
        g_LogConsole.Output("Debugger connected\n");
    } else {
        VM_ClearBreakpoints();
        dbglink::ClearStepState();
        Debug_SetPausedState(false);
        g_link.connected = false;
        g_LogConsole.Output("Debugger disconnected\n");
        g_link.frameLimiting = true;
        g_Frame.frameLimiting = true;
        Debug_SetProfilerEnabled(false);
    }
    dbglink::UpdateInterpreterMode();
}

bool Debug_WaitWhilePaused()
{
    g_VMStep.breakRequest.store(false);
    g_link.paused = true;
    for (;;) {
        ServerPass(10);
        if (g_VMStep.mode.load() >= 0) return true;
        if (!g_link.paused) return false;
        if (!g_DebugServer) {
            g_link.paused = false;
            return false;
        }
    }
}

void Debug_ServerStarted()
{
    g_link.waitingForDebugger = true;
    // The link serves the interpreter from now on.
    VMDebuggerServices s;
    s.linked = [] { return g_link.connected; };
    s.conditions = true;
    s.evaluateCondition = Debug_EvaluateCondition;
    s.findBreakpoint = VM_FindBreakpoint;
    s.restoreWords = VM_DisarmBreakpoints;
    s.plantWords = VM_ArmBreakpoints;
    s.breakpointsLifted = [] { return g_link.restartPending; };
    s.waitWhilePaused = [] {
        dbglink::UpdateInterpreterMode();
        Debug_WaitWhilePaused();
    };
    s.pauseProfiler = [] { Debug_SetProfilerPaused(true); };
    g_VMDebugger = s;
    g_ErrorReportHooks.debuggerStop = [](const char* text) {
        if (!g_link.connected) return;
        g_link.pendingError = text ? text : "";
        g_link.hasPendingError = true;
        g_VMStep.mode.store(-1);
        VM_DisarmBreakpoints();
        Debug_WaitWhilePaused();
        g_link.pendingError.clear();
        g_link.hasPendingError = false;
    };
}

void Debug_WaitForDebugger(int64_t timeoutMs)
{
    if (!g_DebugServer || !g_link.waitingForDebugger) return;
    g_LogConsole.Output("Waiting for debugger to connect...\n");
    const int64_t end = NowMs() + timeoutMs;
    while (g_link.waitingForDebugger || !g_link.breakpointsReceived) {
        if (NowMs() >= end) {
            g_LogConsole.Output("No debugger connected within %d ms: running without one\n", int(timeoutMs));
            g_link.waitingForDebugger = false;
            g_link.paused = false;
            return;
        }
        Debug_Update();
        // Waits on the sockets rather than spinning a core.
        if (g_DebugServer) {
            pollfd p[2] = {{g_DebugServer->ListenFd(), POLLIN, 0}, {s_conn.fd, POLLIN, 0}};
            poll(p, s_conn.fd >= 0 ? 2 : 1, 10);
        } else {
            return;
        }
    }
}

void Debug_Update()
{
    if (!g_DebugServer) return;
    VM_DisarmBreakpoints();
    ServerPass(0);
    dbglink::UpdateInterpreterMode();
    VM_ArmBreakpoints();
    if (g_link.waitingForDebugger && !g_link.paused) g_link.waitingForDebugger = false;
    PingIP();
    if (!g_link.paused) {
        g_link.handles.clear();
        const float rate = Debug_LastFrameRate();
        if (g_GameHeader.newerFormat) {
            if (g_link.samples.size() < kMaxSamples) g_link.samples.push_back(rate);
        } else {
            g_link.sampleSum += rate;
            ++g_link.sampleCount;
        }
    }
    if (!g_link.connected && g_link.quitRequested) {
        g_LogConsole.Output("Killing debug server\n");
        DebuggerDestroyIPSocket();
        g_link.quitRequested = false;
        CloseConnection();
        VM_ClearBreakpoints();
        g_VMDebugger = VMDebuggerServices{};
        delete g_DebugServer;
        g_DebugServer = nullptr;
    }
}

void Debug_AddMessage(uint32_t category, const char* format, ...)
{
    if (g_link.messages.size() >= kMaxMessages) {
        g_link.messagesOverflowed = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_link.messages.push_back({category, text});
}

void Debug_AppendOutput(const char* text)
{
    if (!text) return;
    const size_t n = strlen(text);
    if (g_link.output.size() + n <= kOutputBlock - 2) g_link.output.append(text, n);
}

void Debug_RearmAfterRestart()
{
    if (g_DebugServer && g_link.restartPending) {
        g_link.restartPending = false;
        VM_ArmBreakpoints();
    }
}

void Debug_NotifyRestart() {}

namespace {
Thread s_debuggerThread;
// Guards only the thread's stop flag, as its name says.
std::recursive_mutex s_termMutex;  // "TermMutex"
bool s_threadStarted = false;

void* DebuggerThreadMain(Thread* t)
{
    for (;;) {
        ServerPass(0);
        {
            std::lock_guard<std::recursive_mutex> term(s_termMutex);
            if (t->stopRequested.load(std::memory_order_acquire)) break;
        }
        SleepMs(16);
    }
    return nullptr;
}
} // namespace

void Debug_StartThread()
{
    Debug_SetProfilerPaused(true);
    if (s_threadStarted || !g_DebugServer) return;
    g_VMStep.breakRequest.store(false);
    s_debuggerThread.stopRequested.store(false, std::memory_order_release);
    s_threadStarted = Thread::Start(&s_debuggerThread, DebuggerThreadMain, nullptr, "Debugger Thread", 0);
}

void Debug_StopThread()
{
    Debug_SetProfilerPaused(false);
    if (!s_threadStarted) return;
    {
        std::lock_guard<std::recursive_mutex> term(s_termMutex);
        s_debuggerThread.stopRequested.store(true, std::memory_order_release);
    }
    Thread::Join(&s_debuggerThread);
    s_threadStarted = false;
    // The game runs on from the dialog, paused or not, and may free what
    // the thread's replies named: its handles name nothing from here on.
    g_link.handles.clear();
}

bool Debug_ThreadRunning() { return s_threadStarted; }

void Debug_ResetLink()
{
    Debug_StopThread();
    CloseConnection();
    VM_ClearBreakpoints();
    dbglink::ClearStepState();
    g_link = dbglink::LinkState{};
    DebuggerDestroyIPSocket();
    Debug_ForgetWatchInstance();
    dbglink::UpdateInterpreterMode();
}

// The profiler writes its part of the status reply into a script buffer of
// its own; the reply takes the bytes it wrote.
void Debug_WriteProfilerStatus(DebugWriter& out)
{
    Buffers::IBuffer part(256, Buffers::kBufferGrow, 1);
    g_Profiler.WriteToBuffer(part);
    if (part.m_Position > 0) out.Raw(part.m_pData, size_t(part.m_Position));
}
void Debug_SetProfilerEnabled(bool enabled) { g_Profiler.SetEnabled(enabled); }
void Debug_SetProfilerPaused(bool paused) { g_Profiler.SetPaused(paused); }
float Debug_LastFrameRate() { return DebugOverlay_FrameRate(); }
