// The debug server's port search on the loopback interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>

#include "Debug/Debug_Services.h"
#include "support/TimeLimit.h"

namespace {

// A port from the package that names no TCP port takes the default; the
// search from a port near the top stays at or below the last port.
TEST(DebugServer, PortsOutsideTheTcpRangeTakeTheDefault)
{
    const struct {
        int32_t given;
        int32_t lowest, highest;  // where the server may end up listening
    } cases[] = {
        {-1, kDefaultDebugPort, kDefaultDebugPort + 4},
        {0, kDefaultDebugPort, kDefaultDebugPort + 4},
        {65536, kDefaultDebugPort, kDefaultDebugPort + 4},
        {INT32_MAX, kDefaultDebugPort, kDefaultDebugPort + 4},
        {INT32_MAX - 2, kDefaultDebugPort, kDefaultDebugPort + 4},
        {INT32_MIN, kDefaultDebugPort, kDefaultDebugPort + 4},
        {65534, 65534, 65535},
    };
    for (const auto& c : cases) {
        DebugServer server(false);
        // Runners of other tests hold the default ports for a moment each.
        bool created = Debug_CreateServer(&server, c.given);
        const auto giveUpAt = std::chrono::steady_clock::now() + runtest::TimeLimit(5000);
        while (!created && std::chrono::steady_clock::now() < giveUpAt) {
            usleep(100000);
            created = Debug_CreateServer(&server, c.given);
        }
        ASSERT_TRUE(created) << c.given;
        EXPECT_GE(server.Port(), c.lowest) << c.given;
        EXPECT_LE(server.Port(), c.highest) << c.given;
    }
}

} // namespace
