// Remote debugging and profiling as the runner core reaches them: the debug
// server the start-up opens (on loopback, or on the address of this machine
// that the launcher's "debugIP" names), the per-frame
// debugger work (Debug_NetworkInterface.cpp) and the profiler's frame and
// teardown calls.
#pragma once
#include <cstdint>

#include "Debug/Profiler.h"

class DebugServer {
public:
    explicit DebugServer(bool flag);
    ~DebugServer();
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;
    int32_t Port() const { return m_port; }
    int ListenFd() const { return m_socket; }
    bool forwardOutput = false;

private:
    friend bool Debug_CreateServer(DebugServer* server, int32_t port);
    int m_socket = -1;
    int32_t m_port = 0;
};
extern DebugServer* g_DebugServer;

constexpr int32_t kDefaultDebugPort = 6502;

// The ports the server tries for a port from the package, first to last:
// port .. port + 4, none above 65535; a port outside 1..65535 is taken as
// kDefaultDebugPort.
struct DebugPortRange {
    int32_t first, last;
};
DebugPortRange Debug_PortRange(int32_t port);
// Listens on the first free port of Debug_PortRange(port), on the loopback
// address or on the "debugIP" address when that is one of this machine's.
// False when none is free.
bool Debug_CreateServer(DebugServer* server, int32_t port);
void Debug_InitRemoteInterface();
// The announcement of the server by datagrams to the options.ini debugIP
// address (only an address of this machine), every half second until a
// debugger logs in.
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void PingIP();
bool Debug_Announcing();
void Debug_Update();
void Debug_NotifyRestart();
void VM_DebugTerm();
// Every log-console line while output forwarding is on.
void Debug_AppendOutput(const char* text);
