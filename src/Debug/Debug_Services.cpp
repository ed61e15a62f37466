// The debug server's listening socket (loopback only); the debugger protocol
// is Debug_NetworkInterface.cpp.
#include "Debug/Debug_Services.h"

#include "Platform/Console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

DebugServer* g_DebugServer = nullptr;

namespace {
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
        g_LogConsole.Output("Creating Debugger server port:%d\n", int(p));
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        // A game started again at once finds its port free though the last
        // run's connection still lingers; a listening socket still holds it.
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0) {
            server->m_socket = s;
            server->m_port = p;
            g_LogConsole.Output("[DbgServer]%d\n", int(p));
            return true;
        }
        close(s);
    }
    return false;
}

void Debug_InitRemoteInterface() {}
// Announcing to the development environment is not done by this runner.
void DebuggerCreateIPSocket() {}
void VM_DebugTerm() {}
