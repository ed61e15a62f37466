// The HTTP client's own interface, in process: what a request costs while it
// waits for the one transfer slot.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "IO/LoadSaveFOpen.h"
#include "Networking/Http_Client.h"

namespace {

// Resident bytes of this process.
long ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// A loopback listener that never accepts: connections complete in its
// backlog and then hear nothing, so the first transfer holds the slot.
class SilentPeer {
public:
    SilentPeer()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_socket, 4) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentPeer() { close(m_socket); }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

TEST(HttpClient, QueuedRequestsHoldOnlyWhatTheyWillSend)
{
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
    HTTP_REQ_CONTEXT* running = HttpGet(url.c_str(), -1, nullptr, nullptr, nullptr);
    ASSERT_EQ(running->state, kRequestPending);

    constexpr int kQueued = 2000;
    const long before = ResidentBytes();
    for (int i = 0; i < kQueued; ++i) {
        HTTP_REQ_CONTEXT* c = HttpGet(url.c_str(), -1, nullptr, nullptr, nullptr);
        ASSERT_EQ(c->state, kRequestQueuedNoBody);
    }
    const long perRequest = (ResidentBytes() - before) / kQueued;
    // The URL, the context, its header map: well under a page each. A
    // response block taken up front would cost 128 KB apiece.
    EXPECT_LT(perRequest, 8192) << perRequest << " bytes per queued request";
    HttpPoll();
    EXPECT_EQ(running->state, kRequestPending);  // still waiting on the silent peer

    DropAsyncRequests();
    HttpShutdown();
}

} // namespace
