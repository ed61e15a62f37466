// The debug server's listening socket and the datagrams that announce it;
// the debugger link is Debug_NetworkInterface.h. Both stay on loopback
// unless the launcher's "debugIP" names another address of this machine.
#include "Debug/Debug_Services.h"

#include "Platform/Console.h"
#include "Run/Run_Launch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

DebugServer* g_DebugServer = nullptr;

namespace {
constexpr int32_t kMaxPort = 65535;
constexpr int32_t kPortAttempts = 5;
constexpr int64_t kAnnounceIntervalUs = 500000;
// What the development environment listens for: 8 characters, no terminator.
constexpr char kAnnounceText[8] = {'R', 'U', 'N', 'N', 'E', 'R', 'D', 'B'};

int s_announceSocket = -1;
sockaddr_in s_announceTo{};
int64_t s_lastAnnounceUs = 0;

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A loopback address, or one that an interface of this machine holds.
bool AddressOfThisMachine(in_addr address)
{
    if ((ntohl(address.s_addr) >> 24) == 127) return true;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = all; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
    }
    freeifaddrs(all);
    return found;
}

// The launcher's "debugIP" address when it is one of this machine's: the
// developer chose to be reached there. The server never listens beyond
// loopback on its own.
bool NamedAddressOfThisMachine(in_addr* address)
{
    in_addr named{};
    if (g_Launch.debugAddress.empty() || inet_pton(AF_INET, g_Launch.debugAddress.c_str(), &named) != 1 ||
        !AddressOfThisMachine(named))
        return false;
    *address = named;
    return true;
}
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
    in_addr listenOn{htonl(INADDR_LOOPBACK)};
    NamedAddressOfThisMachine(&listenOn);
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
        a.sin_addr = listenOn;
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

void DebuggerCreateIPSocket()
{
    if (g_Launch.debugAddress.empty() || s_announceSocket >= 0) return;
    g_LogConsole.Output("DebuggerCreateIPSocket\n");
    // The server listens there only when the address is this machine's:
    // announcing to another machine would tell the network of a game it
    // cannot reach.
    in_addr address{};
    const int32_t port = g_Launch.debugAnnouncePort;
    if (!NamedAddressOfThisMachine(&address) || port < 1 || port > kMaxPort) {
        g_LogConsole.Output("DebuggerCreateIPSocket: %s:%d is not an address and port of this machine: not announcing\n",
                            g_Launch.debugAddress.c_str(), int(port));
        return;
    }
    s_announceSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    s_announceTo = sockaddr_in{};
    s_announceTo.sin_family = AF_INET;
    s_announceTo.sin_port = htons(static_cast<uint16_t>(port));
    s_announceTo.sin_addr = address;
    s_lastAnnounceUs = 0;
}

bool Debug_Announcing() { return s_announceSocket >= 0; }

void PingIP()
{
    if (s_announceSocket < 0) return;
    const int64_t now = NowUs();
    if (s_lastAnnounceUs != 0 && now - s_lastAnnounceUs <= kAnnounceIntervalUs) return;
    s_lastAnnounceUs = now;
    g_LogConsole.Output("PingIP %s Port:%d\n", g_Launch.debugAddress.c_str(), int(g_Launch.debugAnnouncePort));
    const ssize_t sent = sendto(s_announceSocket, kAnnounceText, sizeof kAnnounceText, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&s_announceTo), sizeof s_announceTo);
    g_LogConsole.Output("---sent= %d\n", int(sent));
}

void DebuggerDestroyIPSocket()
{
    if (s_announceSocket < 0) return;
    g_LogConsole.Output("DebuggerDestroyIPSocket %d\n", s_announceSocket);
    close(s_announceSocket);
    s_announceSocket = -1;
}
void VM_DebugTerm() {}
