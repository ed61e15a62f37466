// The debug server's listening socket (loopback only) and the debug output it
// would send; the debugger protocol and the profiler are stand-ins that do
// nothing yet.
#include "Debug/Debug_Services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

DebugServer* g_DebugServer = nullptr;

namespace {
std::string s_output;
constexpr size_t kOutputLimit = 1 << 20;
constexpr int32_t kMaxPort = 65535;
constexpr int32_t kPortAttempts = 5;
} // namespace

DebugServer::DebugServer(bool) {}

DebugServer::~DebugServer()
{
    if (m_socket >= 0) close(m_socket);
}

DebugPortRange Debug_PortRange(int32_t port)
{
    // The port comes from the package: one that names no TCP port takes the
    // default, and the search never runs past the last port.
    if (port < 1 || port > kMaxPort) port = kDefaultDebugPort;
    return {port, std::min(port + kPortAttempts - 1, kMaxPort)};
}

bool Debug_CreateServer(DebugServer* server, int32_t port)
{
    const DebugPortRange range = Debug_PortRange(port);
    for (int32_t p = range.first; p <= range.last; ++p) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0) {
            server->m_socket = s;
            server->m_port = p;
            return true;
        }
        close(s);
    }
    return false;
}

void Debug_InitRemoteInterface() {}
void VM_InitBreakpoints() {}
void DebuggerCreateIPSocket() {}
void Debug_Update() {}
void Debug_NotifyRestart() {}
void VM_DebugTerm() { s_output.clear(); }

void Debug_AppendOutput(const char* text)
{
    if (s_output.size() < kOutputLimit) s_output += text;
}
