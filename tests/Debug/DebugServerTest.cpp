// The debug server's port search on the loopback interface, and the
// datagrams that announce it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "Debug/Debug_NetworkInterface.h"
#include "Debug/Debug_Services.h"
#include "Run/Run_Launch.h"

namespace {

// A port from the package that names no TCP port takes the default; the
// search from a port near the top stays at or below the last port. Other
// tests' runners hold the default ports while they run, so the ranges are
// checked as ranges and only a port of the test's own is listened on.
TEST(DebugServer, PortsOutsideTheTcpRangeTakeTheDefault)
{
    const struct {
        int32_t given;
        int32_t first, last;
    } cases[] = {
        {-1, kDefaultDebugPort, kDefaultDebugPort + 4},
        {0, kDefaultDebugPort, kDefaultDebugPort + 4},
        {65536, kDefaultDebugPort, kDefaultDebugPort + 4},
        {INT32_MAX, kDefaultDebugPort, kDefaultDebugPort + 4},
        {INT32_MAX - 2, kDefaultDebugPort, kDefaultDebugPort + 4},
        {INT32_MIN, kDefaultDebugPort, kDefaultDebugPort + 4},
        {1, 1, 5},
        {65534, 65534, 65535},
        {65535, 65535, 65535},
    };
    for (const auto& c : cases) {
        const DebugPortRange range = Debug_PortRange(c.given);
        EXPECT_EQ(range.first, c.first) << c.given;
        EXPECT_EQ(range.last, c.last) << c.given;
    }
}

TEST(DebugServer, ListensOnTheFirstFreePortOfItsRange)
{
    // A free port of the system's choosing, held so that the server must
    // take the next one.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const int32_t port = ntohs(a.sin_port);

    DebugServer server(false);
    ASSERT_TRUE(Debug_CreateServer(&server, port));
    EXPECT_GT(server.Port(), port);
    EXPECT_LE(server.Port(), std::min(port + 4, 65535));
    close(held);
}

// The announcement goes to the options.ini address only when it is a
// loopback one, as the server itself listens only there; a login ends it.
TEST(DebugServer, AnnouncesOnlyToALoopbackAddressUntilADebuggerLogsIn)
{
    const int listener = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const LaunchSettings saved = g_Launch;

    for (const char* elsewhere : {"192.0.2.7", "0.0.0.0", "255.255.255.255", "localhost"}) {
        g_Launch.debugAddress = elsewhere;
        g_Launch.debugAnnouncePort = ntohs(a.sin_port);
        DebuggerCreateIPSocket();
        EXPECT_FALSE(Debug_Announcing()) << elsewhere;
    }
    g_Launch.debugAddress = "127.0.0.1";
    DebuggerCreateIPSocket();
    ASSERT_TRUE(Debug_Announcing());
    PingIP();
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char text[16] = {};
    EXPECT_EQ(recv(listener, text, sizeof text, 0), 8);
    EXPECT_EQ(std::string(text, 8), "RUNNERDB");

    Debug_OnConnectionChanged(true);
    EXPECT_FALSE(Debug_Announcing());
    Debug_ResetLink();
    g_Launch = saved;
    close(listener);
}

} // namespace
