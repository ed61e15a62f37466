// The debug server's port search on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Debug/Debug_Services.h"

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

} // namespace
