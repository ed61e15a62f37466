// HTTP requests in a game played by the real runner, against a local server
// started by the test: one transfer at a time in the order made, the result
// map of every kind of answer, the map and context gone after the event, and
// hostile peers (endless body, silence) held to the transfer limits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"
#include "toolkit/PackageBuilder.h"
#include "support/BuildPaths.h"

namespace {

using namespace runtest;
using toolkit::PackageBuilder;


// The test server, alive as long as this object.
class Server {
public:
    Server()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("python3", "python3", (std::string(RUNNER_SOURCE_DIR) + "/tests/Networking/http_server.py").c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        FILE* f = fdopen(out[0], "r");
        char cert[4096] = {};
        if (f && fscanf(f, "%d %d %4095s %d", &m_port, &m_tlsPort, cert, &m_silentPort) != 4) m_port = 0;
        m_certificate = cert;
        if (f) fclose(f);
    }
    ~Server()
    {
        if (m_stdin >= 0) close(m_stdin);  // the server ends when its input closes
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }
    // A peer that takes connections and never says a word, TLS handshake
    // included.
    int silentPort() const { return m_silentPort; }
    // The TLS server's self-signed certificate, its own authority.
    const std::string& certificate() const { return m_certificate; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    int m_tlsPort = 0;
    int m_silentPort = 0;
    std::string m_certificate;
};

// A port on which nothing listens.
int ClosedPort(int type = SOCK_STREAM)
{
    const int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// The HTTP event prints the map of each answer: its slot, then the keys.
// Slots are reused lowest first, so the slots seen show what was freed.
const char* kEventCode = R"(push.v builtin.$async_load$
pop.v.v global.$m$
)";

std::string EventCode()
{
    const std::string m = Var("m");
    std::string code = kEventCode;
    code += Print(m);
    code += Print(Call("ds_map_find_value", {m, Str("id")}));
    code += Print(Call("ds_map_find_value", {m, Str("http_status")}));
    code += Print(Call("ds_map_find_value", {m, Str("status")}));
    code += Print(Call("string_length", {Call("ds_map_find_value", {m, Str("result")})}));
    code += Print(Call("string_copy", {Call("ds_map_find_value", {m, Str("result")}), Int(1), Int(60)}));
    code += Print(Call("ds_map_find_value", {Call("ds_map_find_value", {m, Str("response_headers")}), Str("X-Dup")}));
    return code;
}

// Plays a game whose global code is init and whose one instance runs event
// for each HTTP answer, until closeAfter was printed (and closeDelayMs later).
// Scripts (name, body) take the ids from 100000 on in their order.
runtest::RunResult PlayWithHttpEvent(const runtest::Install& install, const std::string& init, const std::string& event,
                                     const std::string& closeAfter, int closeDelayMs,
                                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                                     const std::string& step = "",
                                     const std::vector<std::pair<std::string, std::string>>& scripts = {})
{
    PackageBuilder b;
    for (const auto& [name, body] : scripts) {
        b.AddCode(name + "_body", body);
        b.AddScript(name, name + "_body");
    }
    b.DeclareBuiltin("async_load");
    b.AddCode("glob", init);
    b.AddGlobalInit("glob");
    b.AddCode("on_http", event);
    PackageBuilder::ObjectDef d;
    d.name = "obj_http";
    const int o = b.AddObject(d);
    b.AddEvent(o, EventType::Other, 62, "on_http");
    if (!step.empty()) {
        b.AddCode("on_step", step);
        b.AddEvent(o, EventType::Step, 0, "on_step");
    }
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 0, 0);
    runtest::RunOptions opt;
    opt.closeAfter = closeAfter;
    opt.closeDelayMs = closeDelayMs;
    opt.timeoutMs = 15000;
    opt.environment = environment;
    return runtest::PlayHeadless(install, b, opt);
}

class HttpGame : public runtest::DisplayTest {};

TEST_F(HttpGame, RequestsRunOneAtATimeAndDeliverTheirMaps)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";

    std::string init;
    // Refused before any request is made.
    init += Print(Call("http_get", {Str("ftp://127.0.0.1/")}));
    init += Print(Call("http_get", {Str("HTTP://127.0.0.1/")}));
    init += Set("hm", Call("ds_map_create", {}));
    init += Do(Call("ds_map_add", {Var("hm"), Str("X-Bad"), Call("chr", {Int(10)})}));
    init += Print(Call("http_request", {Str(base + "/echo"), Str("PUT"), Var("hm"), Str("x")}));
    init += Set("first", Call("http_get", {Str(base + "/slow")}));
    init += Print(Var("first"));
    init += Do(Call("http_get", {Str(base + "/big")}));
    init += Do(Call("http_get", {Str(base + "/dup")}));
    init += Do(Call("http_get", {Str(base + "/missing")}));
    init += Do(Call("http_post_string", {Str(base + "/echo"), Str("hello")}));
    // Content-Length bounds the body and is written from what is sent.
    init += Set("hh", Call("ds_map_create", {}));
    init += Do(Call("ds_map_add", {Var("hh"), Str("X-Test"), Str("v")}));
    init += Do(Call("ds_map_add", {Var("hh"), Str("Content-Length"), Str("3")}));
    init += Do(Call("http_request", {Str(base + "/echo"), Str("PUT"), Var("hh"), Str("abcdef")}));
    init += Do(Call("http_get", {Str(refused)}));
    init += Do(Call("http_get_file", {Str(base + "/dup"), Str("Dl/Got.TXT")}));
    init += Do(Call("http_get_file", {Str(base + "/dup"), Str("../outside.txt")}));
    init += Do(Call("http_get", {Str(base + "/last")}));

    runtest::Install install;
    const runtest::RunResult res = PlayWithHttpEvent(install, init, EventCode(), "the end", 0);
    EXPECT_EQ(res.status, 0) << res.out;
    const std::string save = install.home() + "/.config/Game/";
    // The maps of the game take slots 0 and 10, the header maps of the nine
    // requests 1 to 9, so the first event map is 11. Each later one is 1:
    // the header map of the first request (slot 1) went with its context and
    // the event map before it (11, then 1) after its event; a leak of either
    // would move the slot.
    auto answer = [](const std::string& slot, int id, int http, int status, size_t len, const std::string& text,
                     const std::string& dup) {
        return std::vector<std::string>{slot, std::to_string(id) + "\n", std::to_string(http) + "\n",
                                        std::to_string(status) + "\n", std::to_string(len) + "\n", text + "\n",
                                        dup + "\n"};
    };
    std::vector<std::string> want = {"-1\n", "-1\n", "-1\n"};
    const int f = 0;  // ids count on from the first request
    std::vector<std::vector<std::string>> answers = {
        answer("11\n", f, 200, 0, 9, "slow body", "undefined"),
        answer("1\n", f + 1, 200, 0, 300000, std::string(60, 'a'), "undefined"),
        answer("1\n", f + 2, 200, 0, 3, "dup", "one"),
        answer("1\n", f + 3, 404, 0, 4, "nope", "undefined"),
        answer("1\n", f + 4, 200, 0, 34, "POST /echo len=5 x=None body=hello", "undefined"),
        answer("1\n", f + 5, 200, 0, 28, "PUT /echo len=3 x=v body=abc", "undefined"),
        answer("1\n", f + 6, 0, -1, 0, "", "undefined"),
        answer("1\n", f + 7, 200, 0, save.size() + 11, save + "/dl/got.txt", "one"),
        answer("1\n", f + 8, 200, 0, 7, "the end", "undefined"),
    };
    for (const auto& a : answers) want.insert(want.end(), a.begin(), a.end());
    ExpectInOrder(res.out, want);
    EXPECT_EQ(FileBytes(save + "dl/got.txt"), "dup");
    EXPECT_NE(res.out.find("Growing http buffer to"), std::string::npos);
    EXPECT_NE(res.out.find("Http Error: "), std::string::npos);
}

// Buffers as request body and as download target, and a TLS server whose
// certificate nobody vouches for.
TEST_F(HttpGame, BufferBodiesDownloadsAndUntrustedTls)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    std::string init = Set("down", Call("buffer_create", {Int(1), Int(1), Int(1)}));  // grow, nothing used
    init += Set("body", Call("buffer_create", {Int(10), Int(0), Int(1)}));
    init += Do(Call("buffer_write", {Var("body"), Int(13), Str("0123456789")}));
    init += Set("hh", Call("ds_map_create", {}));
    init += Do(Call("ds_map_add", {Var("hh"), Str("Content-Length"), Str("5")}));
    init += Print(Call("http_request", {Str(base + "/echo"), Str("POST"), Var("hh"), Var("body")}));
    init += Print(Call("http_request", {Str(base + "/big"), Str("GET"), Int(-1), Var("down")}));
    init += Print(Call("http_get", {Str("https://127.0.0.1:" + std::to_string(server.tlsPort()) + "/last")}));

    const std::string m = Var("m");
    std::string event = kEventCode;
    for (const char* key : {"id", "http_status", "status", "result", "contentLength"})
        event += Print(Call("ds_map_find_value", {m, Str(key)}));
    event += Print(Call("buffer_peek", {Var("down"), Int(299999), Int(1)}));
    event += Print(Call("buffer_tell", {Var("down")}));

    runtest::Install install;
    const runtest::RunResult res = PlayWithHttpEvent(install, init, event + runtest::Say("event end"), "Http Error: ",
                                                       runtest::TimeLimitMs(500));  // the TLS answer's event follows
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"0\n", "1\n", "2\n",
                            // 5 bytes sent, and said so
                            "0\n", "200\n", "0\n", "POST /echo len=5 x=None body=01234\n", "undefined\n",
                            "event end",
                            // appended to the download buffer, which grew
                            "1\n", "200\n", "0\n", "300000\n", "300000\n", "97\n", "300000\n", "event end",
                            "Http Error: ", "2\n", "0\n", "-1\n", "\n", "undefined\n", "event end"});

    // A download target cannot be deleted while its request runs.
    PackageBuilder g;
    g.AddCode("glob", Set("down", Call("buffer_create", {Int(1), Int(1), Int(1)})) +
                          Do(Call("http_request", {Str(base + "/slow"), Str("GET"), Int(-1), Var("down")})) +
                          Do(Call("buffer_delete", {Var("down")})));
    g.AddGlobalInit("glob");
    install.WriteAsset("game.unx", g.Build());
    runtest::RunOptions opt;
    opt.closeAfter = "ERROR!!!";
    opt.timeoutMs = 15000;
    const runtest::RunResult busy = install.Run({"-headless"}, opt);
    EXPECT_NE(busy.out.find("Cannot delete buffer, it's in use by 1 others"), std::string::npos) << busy.out;

    // The game ends while a transfer runs: its context goes with the request
    // list and the client's teardown must not reach it afterwards.
    PackageBuilder h;
    h.AddCode("glob", Do(Call("http_get", {Str(base + "/slow")})));
    h.AddGlobalInit("glob");
    install.WriteAsset("game.unx", h.Build());
    opt.closeAfter = "Entering main loop.";
    const runtest::RunResult ended = install.Run({"-headless"}, opt);
    EXPECT_EQ(ended.status, 0) << ended.out;
}

// The same TLS server answers once the runner is told to trust the test's
// own certificate authority; without that it stays untrusted (above).
TEST_F(HttpGame, TlsPeerVouchedForByTheTestAuthorityAnswers)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.tlsPort()) + "/last";
    runtest::Install install;
    const runtest::RunResult res = PlayWithHttpEvent(install, Print(Call("http_get", {Str(url)})), EventCode(),
                                                     "the end", 0, {{"RUNNER_HTTP_CA_FILE", server.certificate()}});
    EXPECT_EQ(res.status, 0) << res.out;
    // id, http_status, status, result length and text
    ExpectInOrder(res.out, {"0\n", "0\n", "200\n", "0\n", "7\n", "the end\n"});
    EXPECT_EQ(res.out.find("Http Error: "), std::string::npos) << res.out;
}


// Text with '^' for CR and '|' for LF, built in the script (the byte-code
// text has no escapes).
std::string WithBreaks(const std::string& text)
{
    return Call("string_replace_all", {Call("string_replace_all", {Str(text), Str("^"), Call("chr", {Int(13)})}),
                                       Str("|"), Call("chr", {Int(10)})});
}

// The sizes of the "Growing http buffer to N bytes" lines, in order.
std::vector<long> GrowthSizes(const std::string& out)
{
    std::vector<long> sizes;
    const std::string mark = "Growing http buffer to ";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
        sizes.push_back(strtol(out.c_str() + at + mark.size(), nullptr, 10));
    return sizes;
}

// The answer's header map goes with its request after the event. An event
// that destroys it and makes a map of its own, which takes the freed slot,
// keeps that map: the runner frees only the header map it made.
TEST_F(HttpGame, AMapMadeWhereTheEventFreedTheResponseHeadersOutlivesTheEvent)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string kept = Var("kept");
    std::string init = Set("kept", Call("ds_map_create", {})) + Do(Call("ds_map_add", {kept, Str("k"), Int(0)}));
    init += Do(Call("http_get", {Str(base + "/dup")}));
    init += Do(Call("http_get", {Str(base + "/last")}));
    const std::string headers = Call("ds_map_find_value", {Var("m"), Str("response_headers")});
    std::string event = kEventCode;
    event += Print(Call("ds_map_find_value", {kept, Str("k")}));
    event += Print(Call("ds_map_find_value", {headers, Str("X-Dup")}));
    event += Do(Call("ds_map_destroy", {headers}));
    event += Set("kept", Call("ds_map_create", {})) + Do(Call("ds_map_add", {kept, Str("k"), Int(7)}));
    event += Print(Call("ds_map_find_value", {Var("m"), Str("result")}));
    runtest::Install install;
    const runtest::RunResult res = PlayWithHttpEvent(install, init, event, "the end", 0);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"0\n", "one\n", "dup\n", "7\n", "undefined\n", "the end\n"});
}

// Line breaks in the method or the URL would rewrite the request line and add
// header lines: they are refused like those in the header map, before any
// request starts (so the next request still gets id 0).
TEST_F(HttpGame, LineBreaksInMethodOrUrlAreRefused)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::string init;
    init += Print(Call("http_request", {Str(base + "/echo"), WithBreaks("PUT /echo HTTP/1.1^|X-Test: injected^|X-Pad:"),
                                        Int(-1), Str("x")}));
    init += Print(Call("http_request", {WithBreaks(base + "/echo^|X-Test: injected"), Str("PUT"), Int(-1), Str("x")}));
    init += Print(Call("http_request", {WithBreaks(base + "/echo|"), Str("PUT"), Int(-1), Str("x")}));
    init += Print(Call("http_get", {WithBreaks(base + "/last^|X-Test: injected")}));
    init += Print(Call("http_request", {Str(base + "/echo"), Str("PUT"), Int(-1), Str("fine")}));
    runtest::Install install;
    const std::string event = Print(Call("ds_map_find_value", {Var("m"), Str("result")}));
    const runtest::RunResult res = PlayWithHttpEvent(install, init, kEventCode + event, "body=fine", 0);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"-1\n", "-1\n", "-1\n", "-1\n", "0\n", "PUT /echo len=4 x=None body=fine\n"});
    size_t notices = 0;
    for (size_t at = res.out.find("http_request: header with a line break refused"); at != std::string::npos;
         at = res.out.find("http_request: header with a line break refused", at + 1))
        ++notices;
    EXPECT_EQ(notices, 3u) << res.out;
    EXPECT_EQ(res.out.find("injected"), std::string::npos) << res.out;
}

// Hostile peers cannot hold the one transfer slot or fill memory: an endless
// body or header ends at its size limit, a silent server at the idle limit, a
// TLS handshake that never comes at the connect limit. Each is one failed event
// ("http_status" 0, "status" -1, nothing of the partial body), and the next
// request runs. The limits are lowered through the test seam.
TEST_F(HttpGame, HostilePeersEndInFailedEventsAndTheQueueMovesOn)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string silent = "127.0.0.1:" + std::to_string(server.silentPort()) + "/";

    std::string init = Set("steps", Call("ds_list_create", {}));
    init += Print(Call("http_get", {Str(base + "/endless")}));
    init += Print(Call("http_get_file", {Str(base + "/endless"), Str("endless.bin")}));
    init += Print(Call("http_get", {Str("http://" + silent)}));
    init += Print(Call("http_get", {Str("https://" + silent)}));
    init += Print(Call("http_get", {Str(base + "/endless-headers")}));
    init += Print(Call("http_get", {Str(base + "/last")}));
    const std::string step = Do(Call("ds_list_add", {Var("steps"), Int(1)}));
    const std::string m = Var("m");
    std::string event = kEventCode;
    for (const char* key : {"id", "http_status", "status"}) event += Print(Call("ds_map_find_value", {m, Str(key)}));
    event += Print(Call("string_copy", {Call("ds_map_find_value", {m, Str("result")}), Int(1), Int(20)}));
    event += runtest::Say("steps so far") + Print(Call("ds_list_size", {Var("steps")}));

    runtest::Install install;
    const runtest::RunResult res =
        PlayWithHttpEvent(install, init, event, "the end", 0,
                          {{"RUNNER_HTTP_MAX_RESPONSE_BYTES", "1000000"},
                           {"RUNNER_HTTP_IDLE_TIMEOUT_MS", "1000"},
                           {"RUNNER_HTTP_CONNECT_TIMEOUT_MS", "1000"}},
                          step);
    EXPECT_EQ(res.status, 0) << res.out;
    const std::string save = install.home() + "/.config/Game/";
    ExpectInOrder(res.out, {"0\n", "1\n", "2\n", "3\n", "4\n", "5\n",
                            "Http Error: response larger than 1000000 bytes", "0\n", "0\n", "-1\n", "\n",
                            "Http Error: response larger than 1000000 bytes", "1\n", "0\n", "-1\n",
                            "Http Error: no data for 1000 ms", "2\n", "0\n", "-1\n", "\n",
                            "Http Error: ", "3\n", "0\n", "-1\n", "\n",
                            // a flood of header lines ends at a size limit too
                            "Http Error: ", "4\n", "0\n", "-1\n", "\n",
                            "5\n", "200\n", "0\n", "the end\n"});
    // The TLS peer was stopped by the connect limit, not the idle one.
    EXPECT_EQ(res.out.find("no data for 1000 ms"), res.out.rfind("no data for 1000 ms")) << res.out;
    // A failed download leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(save + "endless.bin"));

    // The step loop ran on while the peers were quiet.
    std::vector<long> steps;
    const std::string mark = "steps so far\n";
    for (size_t at = res.out.find(mark); at != std::string::npos; at = res.out.find(mark, at + 1))
        steps.push_back(strtol(res.out.c_str() + at + mark.size(), nullptr, 10));
    ASSERT_EQ(steps.size(), 6u) << res.out;
    EXPECT_GT(steps[3] - steps[1], 2) << res.out;

    // The body block grows by doubling (up to the limit and its terminating
    // zero), not by a fixed step.
    const std::vector<long> sizes = GrowthSizes(res.out);
    ASSERT_FALSE(sizes.empty()) << res.out;
    for (size_t i = 1; i < sizes.size(); ++i) {
        if (sizes[i] > sizes[i - 1]) {
            EXPECT_TRUE(sizes[i] >= 2 * sizes[i - 1] || sizes[i] == 1000001) << res.out;
        }
    }
}

// A data event whose buffer is empty can have it filled by a download, which
// holds the buffer past the event; the buffer still goes with the event. A
// buffer the script makes later in the freed slot is its own: the answer
// writes nothing into it and releases no hold of it.
TEST_F(HttpGame, ADownloadIntoADataEventsBufferLeavesABufferLaterMadeInItsSlotAlone)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const int port = ClosedPort(SOCK_DGRAM);

    // A framed datagram of no bytes arrives in an empty buffer.
    std::string init = Set("phase", Int(0)) + Set("none", Call("buffer_create", {Int(1), Int(1), Int(1)}));
    init += Set("u", Call("network_create_socket_ext", {Int(1), Int(port)}));
    init += Do(Call("network_send_udp", {Var("u"), Str("127.0.0.1"), Int(port), Var("none"), Int(0)}));
    std::string onNet = kEventCode;
    onNet += Do(Call("http_request", {Str(base + "/big"), Str("GET"), Int(-1),
                                      Call("ds_map_find_value", {Var("m"), Str("buffer")})}));
    onNet += Set("phase", Int(1));
    const std::string step = "push.v global.$phase$\npush.i.e 1\nset.i.v eq\nbf made\n" +
                             Set("mine", Call("buffer_create", {Int(1), Int(1), Int(1)})) +
                             Do(Call("buffer_poke", {Var("mine"), Int(0), Int(1), Int(7)})) + Set("phase", Int(2)) +
                             "made:\n";
    const std::string onHttp = Say("mine") + Print(Call("buffer_peek", {Var("mine"), Int(0), Int(1)})) +
                               Print(Call("buffer_get_size", {Var("mine")})) + Say("the end");
    PackageBuilder b;
    b.DeclareBuiltin("async_load");
    b.AddCode("glob", init);
    b.AddGlobalInit("glob");
    b.AddCode("on_net", onNet);
    b.AddCode("on_http", onHttp);
    b.AddCode("on_step", step);
    const int o = b.AddObject("obj_both");
    b.AddEvent(o, EventType::Other, 68, "on_net");
    b.AddEvent(o, EventType::Other, 62, "on_http");
    b.AddEvent(o, EventType::Step, 0, "on_step");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 0, 0);
    runtest::RunOptions opt;
    opt.closeAfter = "the end";
    opt.timeoutMs = 15000;
    runtest::Install install;
    const runtest::RunResult res = runtest::PlayHeadless(install, b, opt);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"mine\n7\n1\nthe end\n"});
    EXPECT_EQ(res.out.find("less than zero"), std::string::npos) << res.out;
}

} // namespace

// A header value's text may run its struct's toString, which may destroy or
// grow the header map or delete the buffer the body comes from: the request
// goes out with the headers as they were and the body the buffer holds after
// the texts are made.
TEST_F(HttpGame, HeaderTextsThatChangeTheMapOrTheBodyBufferStillMakeOneRequest)
{
    Server server;
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string grow = "push.i 0\nconv.i.v\npop.v.v global.$i$\ngrow:\n" +
                             Do(Call("ds_map_add", {Var("h2"), Call("string", {Var("i")}), Str("v")})) +
                             "push.v global.$i$\npush.i 1\nadd.i.v\npop.v.v global.$i$\npush.v global.$i$\npush.i 64\n"
                             "set.i.v lt\nbt grow\n";
    const std::string meddling[] = {
        Do(Call("ds_map_destroy", {Var("h0")})),
        Do(Call("buffer_delete", {Var("b1")})),
        grow,
    };
    std::vector<std::pair<std::string, std::string>> scripts;
    std::string init;
    for (int n = 0; n < 3; ++n) {
        const std::string h = "h" + std::to_string(n), body = "b" + std::to_string(n);
        scripts.emplace_back("text" + std::to_string(n), meddling[n] + Str("t" + std::to_string(n)) + "ret.v\n");
        init += Set(body, Call("buffer_create", {Int(3), Int(0), Int(1)}));
        init += Do(Call("buffer_write", {Var(body), Int(13), Str("abc")}));
        init += Set(h, Call("ds_map_create", {}));
        for (int k = 0; k < 8; ++k) init += Do(Call("ds_map_add", {Var(h), Str("X-" + std::to_string(k)), Str("v")}));
        const std::string script = Real(std::to_string(100000 + n));
        const std::string text = Call("method", {Call("method_get_index", {Real("3")}), script});
        init += Do(Call("ds_map_add", {Var(h), Str("X-Test"), Call("@@NewObject@@", {Str("toString"), text})}));
        init += Do(Call("http_request", {Str(base + "/echo"), Str("PUT"), Var(h), Var(body)}));
    }
    init += Do(Call("http_get", {Str(base + "/last")}));
    runtest::Install install;
    const std::string event = Print(Call("ds_map_find_value", {Var("m"), Str("result")}));
    const runtest::RunResult res = PlayWithHttpEvent(install, init, kEventCode + event, "the end", 0, {}, "", scripts);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"PUT /echo len=3 x=t0 body=abc\n", "PUT /echo len=None x=t1 body=\n",
                            "PUT /echo len=3 x=t2 body=abc\n", "the end\n"});
}
