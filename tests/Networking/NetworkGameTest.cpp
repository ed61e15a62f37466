// Sockets in games played by the real runner against loopback peers that the
// test starts (tests/Networking/net_peer.py, with python3-websockets for the
// WebSocket cases): the bytes on the wire, the server's limits, the WebSocket
// upgrade both ways and the network event map of each kind.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;
using toolkit::PackageBuilder;

// One peer process; its output is read line by line.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> all = {"/usr/bin/python3",
                                            std::string(RUNNER_SOURCE_DIR) + "/tests/Networking/net_peer.py"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
    }
    ~Peer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) fclose(m_out);
    }
    // The next line, without its end; empty at the end of output.
    std::string Line()
    {
        char line[4096];
        if (!m_out || !fgets(line, sizeof line, m_out)) return {};
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int Port()
    {
        const std::string l = Line();
        return l.rfind("port ", 0) == 0 ? std::stoi(l.substr(5)) : 0;
    }
    // Everything the peer printed until it ended.
    std::string Rest()
    {
        std::string all, l;
        while (!(l = Line()).empty()) all += l + "\n";
        return all;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

int FreePort(int type = SOCK_STREAM)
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

std::string G(const std::string& name) { return Var(name); }
std::string Find(const std::string& key) { return Call("ds_map_find_value", {G("m"), Str(key)}); }

// A buffer holding text (no terminating zero).
std::string TextBuffer(const std::string& name, const std::string& text)
{
    std::string code = Set(name, Call("buffer_create", {Int(64), Int(1), Int(1)}));
    code += Do(Call("buffer_write", {G(name), Int(13), Str(text)}));
    return code;
}

// The network event prints "ev" and the map's keys; a data event's first
// bytes in Base64. Maps without a buffer get the empty one, so the buffer
// calls serve every kind. reply runs after the prints.
std::string EventCode(const std::string& reply)
{
    std::string code = "push.v builtin.$async_load$\npop.v.v global.$m$\n";
    code += Do(Call("ds_map_add", {G("m"), Str("buffer"), G("empty")}));
    code += Do(Call("ds_map_add", {G("m"), Str("size"), Int(0)}));
    code += Print(Str("ev"));
    for (const char* key : {"type", "id", "socket", "size", "succeeded", "ip"})
        code += Print(Call("string", {Find(key)}));
    code += Print(Call("buffer_base64_encode",
                       {Find("buffer"), Int(0), Call("min", {Find("size"), Int(8)})}));
    code += Print(Call("string", {Find("port")}));
    code += Print(Call("string", {Find("other_port")}));
    code += reply;
    code += Do(Call("buffer_exists", {Find("buffer")}));
    return code;
}

RunResult Play(const std::string& init, const std::string& event, const std::string& closeAfter, int closeDelayMs = 200,
               const std::string& actAfter = "", std::function<void(int)> action = nullptr,
               const std::vector<std::string>& args = {"-headless"}, const std::string& step = "")
{
    PackageBuilder b;
    b.DeclareBuiltin("async_load");
    b.AddCode("glob", TextBuffer("empty", "") + init);
    b.AddGlobalInit("glob");
    b.AddCode("on_net", event);
    PackageBuilder::ObjectDef d;
    d.name = "obj_net";
    const int o = b.AddObject(d);
    b.AddEvent(o, EventType::Other, 68, "on_net");
    if (!step.empty()) {
        b.AddCode("on_step", step);
        b.AddEvent(o, EventType::Step, 0, "on_step");
    }
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 0, 0);
    Install install;
    RunOptions opt;
    opt.closeAfter = closeAfter;
    opt.closeDelayMs = closeDelayMs;
    opt.timeoutMs = 30000;
    opt.actAfter = actAfter;
    opt.action = std::move(action);
    const std::vector<uint8_t> package = b.Build();
    if (package.empty()) {
        ADD_FAILURE() << "the package did not build: " << b.error();
        return {};
    }
    install.WriteAsset("game.unx", package);
    return install.Run(args, opt);
}

// "ev" and the keys of one event as EventCode prints them.
std::vector<std::string> Ev(const std::string& type, const std::string& id, const std::string& socket,
                            const std::string& size, const std::string& ok, const std::string& ip,
                            const std::string& base64)
{
    return {"ev\n" + type + "\n" + id + "\n" + socket + "\n" + size + "\n" + ok + "\n" + ip + "\n", base64 + "\n"};
}

void Append(std::vector<std::string>& a, const std::vector<std::string>& b) { a.insert(a.end(), b.begin(), b.end()); }

class NetworkGame : public DisplayTest {};

TEST_F(NetworkGame, FramedClientUdpAndReliableUdpTalkToLoopbackPeers)
{
    Peer tcp({"framed_server"});
    const int port = tcp.Port();
    ASSERT_GT(port, 0);
    Peer udp({"udp_echo"});
    const int udpPort = udp.Port();
    ASSERT_GT(udpPort, 0);
    const int closed = FreePort();
    const int relyA = FreePort(SOCK_DGRAM), relyB = FreePort(SOCK_DGRAM);

    std::string init = TextBuffer("hello", "hello") + TextBuffer("ok", "ok");
    init += Set("s", Call("network_create_socket", {Int(0)}));
    init += Print(G("s"));
    init += Print(Call("network_connect", {G("s"), Str("127.0.0.1"), Int(port)}));
    init += Print(Call("network_send_packet", {G("s"), G("hello"), Int(5)}));
    // A refusal is reported at once, not after the 50-second time-out.
    init += Set("r", Call("network_create_socket", {Int(0)}));
    init += Print(Call("network_connect_raw", {G("r"), Str("localhost"), Int(closed)}));
    init += Set("u", Call("network_create_socket", {Int(1)}));
    init += Print(Call("network_send_udp", {G("u"), Str("127.0.0.1"), Int(udpPort), G("hello"), Int(5)}));
    init += Print(Call("network_send_udp_raw", {G("u"), Str("127.0.0.1"), Int(udpPort), G("hello"), Int(4)}));
    // Sizes beyond the buffer are cut to it.
    init += Set("ra", Call("network_create_socket_ext", {Int(1), Int(relyA)}));
    init += Set("rb", Call("network_create_socket_ext", {Int(1), Int(relyB)}));
    init += Do(Call("network_set_config", {Int(2), G("ra")}));
    init += Do(Call("network_set_config", {Int(2), G("rb")}));
    init += Print(Call("network_send_udp", {G("ra"), Str("127.0.0.1"), Int(relyB), G("ok"), Int(2)}));
    init += Print(Call("network_send_udp", {G("ra"), Str("127.0.0.1"), Int(relyB), G("ok"), Int(1000000)}));
    init += Print(Call("network_send_packet", {Int(64), G("ok"), Int(2)}));
    init += Print(Call("network_send_packet", {Int(-1), G("ok"), Int(2)}));
    init += Print(Call("network_resolve", {Str("localhost")}));

    const std::string reply = Do(Call("network_send_packet", {G("s"), G("ok"), Int(2)}));
    // The datagrams' events may follow the last stream event.
    const RunResult res = Play(init, EventCode(reply), "cmF3IQ==", runtest::TimeLimitMs(200));
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(tcp.Rest(), "peer ok\n");
    EXPECT_EQ(udp.Rest(), "peer ok\n");
    std::vector<std::string> want = {"0\n", "completed.\n0\n17\n", "-1\n17\n4\n2\n64\n-1\n-1\n127.0.0.1\n"};
    EXPECT_NE(res.out.find("socket error connecting 111"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("RCV : "), std::string::npos);  // no dump without "-networkdebug"
    Append(want, Ev("3", "0", "undefined", "5", "undefined", "127.0.0.1", "Zmlyc3Q="));  // "first"
    Append(want, Ev("3", "0", "undefined", "6", "undefined", "127.0.0.1", "c2Vjb25k"));
    Append(want, Ev("3", "0", "undefined", "70000", "undefined", "127.0.0.1", "eHh4eHh4eHg="));
    Append(want, Ev("3", "0", "undefined", "4", "undefined", "127.0.0.1", "cmF3IQ=="));
    ExpectInOrder(res.out, want);
    // The datagrams: with the header the payload alone, raw the bytes whole;
    // the reliable pair delivers once each, the CRC and id stripped.
    for (const auto& e : {Ev("3", "2", "undefined", "5", "undefined", "127.0.0.1", "aGVsbG8="),
                          Ev("3", "2", "undefined", "4", "undefined", "127.0.0.1", "aGVsbA=="),
                          Ev("3", "4", "undefined", "2", "undefined", "127.0.0.1", "b2s="),
                          Ev("3", "4", "undefined", "64", "undefined", "127.0.0.1", "b2sAAAAAAAA=")})
        EXPECT_NE(res.out.find(e[0] + e[1]), std::string::npos) << e[0] << res.out;
}

// "-networkdebug" dumps every framed packet a socket writes and every packet
// a connection receives, header and all, in lines of 16 bytes.
TEST_F(NetworkGame, TheNetworkDebugOptionDumpsWhatIsWrittenAndReceived)
{
    const int port = FreePort();
    std::string init = TextBuffer("hello", "hello");
    init += Set("srv", Call("network_create_server", {Int(0), Int(port), Int(2)}));
    init += Set("s", Call("network_create_socket", {Int(0)}));
    init += Print(Call("network_connect", {G("s"), Str("127.0.0.1"), Int(port)}));
    init += Print(Call("network_send_packet", {G("s"), G("hello"), Int(5)}));
    const RunResult res = Play(init, EventCode(""), "aGVsbG8=", 200, "", nullptr, {"-headless", "-networkdebug"});
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_NE(res.out.find("WRI : 00000000 ::  68 65 6c 6c 6f\t h e l l o\n"), std::string::npos) << res.out;
    // 0xDEADC0DE, 12, 5, then "hello".
    EXPECT_NE(res.out.find("RCV : 00000000 ::  de c0 ad de 0c 00 00 00 05 00 00 00 68 65 6c 6c\t"
                           " . . . . . . . . . . . . h e l l\n00000010 ::  6f\t o\n"),
              std::string::npos)
        << res.out;
}

TEST_F(NetworkGame, ServerAcceptsUpToItsMaximumAndRefusesTheNext)
{
    const int port = FreePort();
    std::string init = Set("srv", Call("network_create_server", {Int(0), Int(port), Int(2)}));
    init += Print(G("srv"));
    const std::string echo = Do(Call("network_send_packet", {Find("id"), Find("buffer"), Find("size")}));
    Peer clients({"framed_clients", std::to_string(port)});
    const RunResult res = Play(init, EventCode(echo), "Client(1) Disconnected", 300);
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(clients.Rest(), "refused BYEBYE\npeer ok\n");
    EXPECT_NE(res.out.find("Client Refused: 127.0.0.1"), std::string::npos) << res.out;
    std::vector<std::string> want = {"0\n"};
    Append(want, Ev("1", "0", "1", "0", "undefined", "127.0.0.1", ""));
    Append(want, Ev("1", "0", "2", "0", "undefined", "127.0.0.1", ""));
    Append(want, Ev("3", "1", "undefined", "5", "undefined", "127.0.0.1", "ZnJvbTA="));
    ExpectInOrder(res.out, want);
    // Both disconnections, in the order the pass finds them.
    for (const char* slot : {"1", "2"}) {
        const auto e = Ev("2", "0", slot, "0", "undefined", "127.0.0.1", "");
        EXPECT_NE(res.out.find(e[0] + e[1]), std::string::npos) << slot;
    }
}

TEST_F(NetworkGame, WebSocketClientAndServerSpeakToPythonWebsockets)
{
    Peer server({"ws_server"});
    const int wsPort = server.Port();
    ASSERT_GT(wsPort, 0);
    const int port = FreePort();
    std::string init = TextBuffer("hi", "hello-ws") + TextBuffer("thanks", "thanks");
    init += Set("srv", Call("network_create_server_raw", {Int(6), Int(port), Int(4)}));
    init += Set("s", Call("network_create_socket", {Int(6)}));
    init += Print(Call("network_connect_raw", {G("s"), Str("127.0.0.1"), Int(wsPort)}));
    init += Print(Call("network_send_raw", {G("s"), G("hi"), Int(8)}));
    // Data on the client socket is answered with "thanks"; data on a server
    // connection is echoed.
    std::string reply = Do(Call("network_send_raw", {G("s"), G("thanks"), Int(6)}));
    reply += Do(Call("network_send_raw", {Find("id"), Find("buffer"), Find("size")}));
    // The client peer starts once the game's own client is done, so the
    // last line is its disconnection.
    std::unique_ptr<Peer> client;
    const RunResult res = Play(init, EventCode(reply), "Disconnected", 300, "Connection closed",
                               [&](int) { client = std::make_unique<Peer>(std::vector<std::string>{"ws_client", std::to_string(port)}); });
    ASSERT_TRUE(client);
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(server.Rest(), "peer ok\n");
    EXPECT_EQ(client->Rest(), "peer ok\n");
    ExpectInOrder(res.out, {"0\n", "synchronous WebSocket handshake completed"});
    for (const auto& e : {Ev("3", "1", "undefined", "8", "undefined", "127.0.0.1", "aGVsbG8td3M="),
                          Ev("3", "1", "undefined", "8", "undefined", "127.0.0.1", "ZnJhZ21lbnQ="),
                          Ev("1", "0", "2", "0", "undefined", "127.0.0.1", ""),
                          Ev("3", "2", "undefined", "13", "undefined", "127.0.0.1", "b25lLXR3by0="),
                          Ev("3", "2", "undefined", "76800", "undefined", "127.0.0.1", "AAECAwQFBgc="),
                          Ev("2", "0", "2", "0", "undefined", "127.0.0.1", "")})
        EXPECT_NE(res.out.find(e[0] + e[1]), std::string::npos) << e[0] << res.out;
}

TEST_F(NetworkGame, FramesSentRightBehindTheUpgradeRequestAreRead)
{
    // The client's request and its first two frames arrive in one read.
    const int port = FreePort();
    std::string init = Set("srv", Call("network_create_server_raw", {Int(6), Int(port), Int(1)}));
    init += Set("prev", Int(-1));
    // Each event also says whether the buffer of the event before it is
    // still there: a data event's buffer goes with its event.
    std::string echo = Do(Call("network_send_raw", {Find("id"), Find("buffer"), Find("size")}));
    echo += Print(Str("kept")) + Print(Call("string", {Call("buffer_exists", {G("prev")})}));
    echo += Set("prev", Find("buffer"));
    Peer client({"ws_eager", std::to_string(port)});
    const RunResult res = Play(init, EventCode(echo), "Disconnected", 100);
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(client.Rest(), "peer ok\n");
    std::vector<std::string> want;
    Append(want, Ev("1", "0", "1", "0", "undefined", "127.0.0.1", ""));
    Append(want, Ev("3", "1", "undefined", "7", "undefined", "127.0.0.1", "ZWFybHktMQ=="));  // "early-1"
    Append(want, Ev("3", "1", "undefined", "7", "undefined", "127.0.0.1", "ZWFybHktMg=="));  // "early-2"
    ExpectInOrder(res.out, want);
    // The empty buffer stays (the connect event names it); the first data
    // event's buffer is gone by the second.
    ExpectInOrder(res.out, {"kept\n0\n", "kept\n1\n", "kept\n0\n"});
}

TEST_F(NetworkGame, AFragmentedMessagePastTheLimitIsClosedWithStatus1009)
{
    const int port = FreePort();
    const std::string init = Set("srv", Call("network_create_server_raw", {Int(6), Int(port), Int(1)}));
    Peer client({"ws_too_big", std::to_string(port)});
    const RunResult res = Play(init, EventCode(""), "Disconnected", 100);
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(client.Rest(), "peer ok\n");
    ExpectInOrder(res.out, {"WebSocket message longer than 67108864 bytes", "Disconnected"});
}

TEST_F(NetworkGame, NonBlockingConnectsFinishTheirHandshakesStepByStep)
{
    Peer tcp({"handshake_server"});
    const int tcpPort = tcp.Port();
    ASSERT_GT(tcpPort, 0);
    Peer ws({"ws_handshake_server"});
    const int wsPort = ws.Port();
    ASSERT_GT(wsPort, 0);
    // A server that accepts (in its backlog) but never greets, and a port
    // that refuses.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n);
    const int silentPort = ntohs(a.sin_port);
    const int closed = FreePort();

    std::string init = TextBuffer("hello", "hello");
    init += Do(Call("network_set_config", {Int(1), Int(1)}));
    init += Do(Call("network_set_config", {Int(0), Int(1500)}));
    for (const char* s : {"a", "b", "c", "d"}) init += Set(s, Call("network_create_socket", {Int(std::string(s) == "b" ? 6 : 0)}));
    init += Print(Call("network_connect_async", {G("a"), Str("127.0.0.1"), Int(tcpPort)})) + Print(Str("was a"));
    init += Print(Call("network_connect_async", {G("b"), Str("127.0.0.1"), Int(wsPort)})) + Print(Str("was b"));
    init += Print(Call("network_connect_async", {G("c"), Str("127.0.0.1"), Int(silentPort)})) + Print(Str("was c"));
    init += Print(Call("network_connect_raw_async", {G("d"), Str("127.0.0.1"), Int(closed)})) + Print(Str("was d"));
    // A connect result that succeeded sends "hello" on its socket.
    const std::string reply = Find("succeeded") + "push.i 1\nset.i.v eq\nbf no_send\n" +
                              Do(Call("network_send_packet", {Find("socket"), G("hello"), Int(5)})) + "no_send:\n";
    const RunResult res = Play(init, EventCode(reply), "Handshake step 1 timed out", 300);
    close(silent);
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(tcp.Rest(), "peer ok\n");
    EXPECT_EQ(ws.Rest(), "peer ok\n");
    // Every connect returns at once; the results come as events.
    ExpectInOrder(res.out, {"\n0\nwas a\n", "1\nwas b\n", "2\nwas c\n", "3\nwas d\n", "Entering main loop"});
    for (const auto& e : {Ev("4", "0", "0", "0", "1", "127.0.0.1", ""), Ev("4", "1", "1", "0", "1", "127.0.0.1", ""),
                          Ev("4", "2", "2", "0", "0", "127.0.0.1", ""), Ev("4", "3", "3", "0", "0", "127.0.0.1", ""),
                          Ev("3", "0", "undefined", "5", "undefined", "127.0.0.1", "YWZ0ZXI="),     // "after"
                          Ev("3", "1", "undefined", "8", "undefined", "127.0.0.1", "d3MtYWZ0ZXI=")})  // "ws-after"
        EXPECT_NE(res.out.find(e[0] + e[1]), std::string::npos) << e[0] << res.out;
    for (const char* line : {"Starting QVS handshake for socket(0)", "Socket(0): Handshake completed.",
                             "Starting WebSocket handshake for socket(1)", "Socket(1): WebSocket handshake completed.",
                             "Socket(1): Handshake completed.", "Socket(2): Handshake step 1 timed out"})
        EXPECT_NE(res.out.find(line), std::string::npos) << line;
    // The silent server's attempt fails once, at the time-out, not before.
    EXPECT_EQ(CountOf(res.out, "ev\n4\n2\n"), 1);
}

TEST_F(NetworkGame, ARestartedGameFindsItsPortsFreeAgain)
{
    // The first run opens a server with a connection to itself and a bound
    // UDP socket, leaves a file behind and restarts once the connection is
    // accepted; the second run opens the same ports again.
    const int port = FreePort(), udpPort = FreePort(SOCK_DGRAM);
    std::string open = Set("srv", Call("network_create_server", {Int(0), Int(port), Int(4)})) + Print(G("srv"));
    open += Set("u", Call("network_create_socket_ext", {Int(1), Int(udpPort)})) + Print(G("u"));
    std::string init = Call("file_exists", {Str("restarted")}) + "conv.v.b\nbt second\n";
    init += Print(Str("first run")) + open;
    init += Set("c", Call("network_create_socket", {Int(0)}));
    init += Print(Call("network_connect_raw", {G("c"), Str("127.0.0.1"), Int(port)}));
    init += Do(Call("file_text_close", {Call("file_text_open_write", {Str("restarted")})}));
    init += "b done\nsecond:\n";
    init += Print(Str("second run")) + open + Print(Str("ports taken again")) + "done:\n";
    // The instance's create event runs again after the restart; the
    // server's first event restarts the game.
    PackageBuilder b;
    b.AddCode("on_create", init);
    b.AddCode("on_net", Print(Str("ev")) + Do(Call("game_restart", {})));
    PackageBuilder::ObjectDef d;
    d.name = "obj_net";
    const int o = b.AddObject(d);
    b.AddEvent(o, EventType::Create, 0, "on_create");
    b.AddEvent(o, EventType::Other, 68, "on_net");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 0, 0);
    Install install;
    RunOptions opt;
    opt.closeAfter = "ports taken again";
    opt.closeDelayMs = 100;
    const RunResult res = PlayHeadless(install, b, opt);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"first run\n0\n1\n0\n", "second run\n0\n1\nports taken again\n"});
    EXPECT_EQ(res.out.find("Can't bind"), std::string::npos) << res.out;
}

TEST_F(NetworkGame, TheSixtyFifthSocketIsAScriptError)
{
    std::string init;
    for (int i = 0; i < 64; ++i) init += Do(Call("network_create_socket", {Int(0)}));
    init += Do(Call("network_destroy", {Int(5)}));
    init += Print(Call("network_create_socket", {Int(0)}));
    init += Do(Call("network_create_socket", {Int(0)}));
    init += Print(Str("not reached"));
    const RunResult res = Play(init, Print(Str("ev")), "Cannot allocate any more sockets", 0);
    ExpectInOrder(res.out, {"5\n", "Cannot allocate any more sockets"});
    EXPECT_EQ(res.out.find("not reached"), std::string::npos);
}

// A data event's buffer goes with the event. An event that deletes it and
// makes a buffer of its own, which takes the freed slot, keeps that buffer:
// the runner deletes only the buffer it made.
TEST_F(NetworkGame, ABufferMadeWhereADataEventFreedItsBufferOutlivesTheEvent)
{
    const int port = FreePort(SOCK_DGRAM);
    std::string init = TextBuffer("first", "first") + TextBuffer("second", "second");
    init += Set("kept", Call("buffer_create", {Int(1), Int(1), Int(1)}));
    init += Do(Call("buffer_poke", {G("kept"), Int(0), Int(1), Int(1)}));
    init += Set("u", Call("network_create_socket_ext", {Int(1), Int(port)}));
    for (const char* text : {"first", "second"})
        init += Do(Call("network_send_udp_raw", {G("u"), Str("127.0.0.1"), Int(port), G(text), Int(6)}));
    std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n";
    event += Print(Call("buffer_peek", {G("kept"), Int(0), Int(1)}));
    event += Print(Call("buffer_peek", {Find("buffer"), Int(0), Int(11)}));
    event += Do(Call("buffer_delete", {Find("buffer")}));
    event += Set("kept", Call("buffer_create", {Int(1), Int(1), Int(1)}));
    event += Do(Call("buffer_poke", {G("kept"), Int(0), Int(1), Int(7)}));
    const RunResult res = Play(init, event, "second", 300);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"1\nfirst\n", "7\nsecond\n"});
}

// A socket destroyed by a network event takes its queued events with it
// (a server, its connections' events too): whatever the event makes in a
// freed slot never receives the events of the socket it replaced.
TEST_F(NetworkGame, EventsQueuedForADestroyedSocketNeverReachWhatTakesItsSlot)
{
    struct Case {
        const char* name;
        std::string init;  // queues events for the first event to destroy
        std::string make;  // what each event makes in the lowest free slot
        std::string first;  // the first event's type and id
    };
    const int port = FreePort(SOCK_DGRAM), serverPort = FreePort();
    // Two datagrams to itself: two data events of slot 0.
    std::string datagrams = Set("u", Call("network_create_socket_ext", {Int(1), Int(port)}));
    for (const char* text : {"first", "second"})
        datagrams += Do(Call("network_send_udp_raw", {G("u"), Str("127.0.0.1"), Int(port), G(text), Int(6)}));
    // A server in slot 0 and its own client in slot 1: the connection in
    // slot 2 is accepted during the connect, and its two packets come as
    // data events of slot 2 behind the connect event of server 0.
    std::string server = Set("srv", Call("network_create_server", {Int(0), Int(serverPort), Int(2)}));
    server += Set("c", Call("network_create_socket", {Int(0)}));
    server += Do(Call("network_connect", {G("c"), Str("127.0.0.1"), Int(serverPort)}));
    for (const char* text : {"first", "second"})
        server += Do(Call("network_send_packet", {G("c"), G(text), Int(6)}));
    const Case cases[] = {
        {"a datagram socket", datagrams, Call("network_create_socket", {Int(1)}), "3\n0\n"},
        {"a server", datagrams, Call("network_create_server", {Int(0), Int(FreePort()), Int(2)}), "3\n0\n"},
        {"a server with a connection", server, Call("network_create_socket", {Int(1)}), "1\n0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string init = TextBuffer("first", "first") + TextBuffer("second", "second") + c.init;
        std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n" + Print(Str("ev"));
        event += Print(Call("string", {Find("type")})) + Print(Call("string", {Find("id")}));
        event += Do(Call("network_destroy", {Find("id")}));
        event += Set("u", c.make) + Print(Call("string", {G("u")})) + Print(Str("made"));
        const RunResult res = Play(init, event, "made", 300);
        EXPECT_EQ(res.status, 0) << res.out;
        ExpectInOrder(res.out, {"ev\n" + c.first + "0\nmade\n"});
        EXPECT_EQ(CountOf(res.out, "ev\n"), 1) << res.out;
    }
}

// A connection's slot stays its own until its disconnection event has run:
// a game that destroys the socket the event names (the usual cleanup)
// destroys the closed connection, never a socket made in the meantime. The
// server is slot 0 and the game's own client slot 1; the client's
// connection, slot 2, is closed by the first connect event.
TEST_F(NetworkGame, ADisconnectedConnectionsSlotIsNotReusedBeforeItsEventRuns)
{
    struct Case {
        const char* name;
        std::string onFirst;  // the first connect event, before the client closes
        std::string onClose;  // and after
        std::string step;     // the step event
        std::string onData;   // a data event
        std::string check;    // prints whether the socket made meanwhile still works
        std::vector<std::string> want;
    };
    const int port = FreePort(), udpPort = FreePort(SOCK_DGRAM);
    const std::string once = G("made") + "push.i 0\nset.i.v eq\nbf not_now\n" + Set("made", Int(1));
    const std::string makeUdp = Set("n", Call("network_create_socket_ext", {Int(1), Int(udpPort)}));
    const std::string udpCheck =
        Print(Call("string", {Call("network_send_udp_raw", {G("n"), Str("127.0.0.1"), Int(udpPort), G("one"), Int(1)})}));
    const Case cases[] = {
        // A new connection, accepted in the pass that finds the old one
        // closed; checked in its connect event.
        {"a connection accepted in the same pass", "",
         Set("c2", Call("network_create_socket", {Int(0)})) +
             Do(Call("network_connect_raw", {G("c2"), Str("127.0.0.1"), Int(port)})),
         "", "", Print(Call("string", {Call("network_send_raw", {Find("socket"), G("one"), Int(1)})})),
         {"connected\n2\n", "closed\n2\n", "sent\n1\nchecked\n"}},
        // A socket the step event makes between the network pass and the
        // events (slot 1 goes to a stand-in); checked once the closing runs.
        {"a socket made by a step event", "", "",
         G("phase") + "push.i 1\nset.i.v eq\nbf not_now\n" + once + Do(Call("network_create_socket", {Int(1)})) +
             makeUdp + "not_now:\n",
         "", udpCheck, {"connected\n2\n", "closed\n2\n", "sent\n1\nchecked\n"}},
        // The connection's last packet and its closing reach the game in one
        // pass (a room change put the first off); the data event destroys
        // the connection and makes a socket.
        {"a socket made by the event before", Do(Call("network_send_raw", {G("c"), G("one"), Int(1)})), "",
         G("phase") + "push.i 1\nset.i.v eq\nbf not_now\n" + once + Do(Call("room_restart", {})) + "not_now:\n",
         G("made") + "push.i 1\nset.i.v eq\nbf not_now\n" + Set("made", Int(2)) + Print(Str("data")) +
             Do(Call("network_destroy", {Find("id")})) + Do(Call("network_create_socket", {Int(1)})) + makeUdp +
             "not_now:\n",
         udpCheck, {"connected\n2\n", "data\n", "closed\n2\n", "sent\n1\nchecked\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string init = TextBuffer("one", "1") + Set("phase", Int(0)) + Set("made", Int(0)) + Set("n", Int(-1));
        init += Set("srv", Call("network_create_server_raw", {Int(0), Int(port), Int(4)}));
        init += Set("c", Call("network_create_socket", {Int(0)}));
        init += Do(Call("network_connect_raw", {G("c"), Str("127.0.0.1"), Int(port)}));
        std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n";
        event += Find("type") + "push.i 1\nset.i.v eq\nbf not_connect\n";
        event += Print(Str("connected")) + Print(Call("string", {Find("socket")}));
        event += G("phase") + "push.i 0\nset.i.v eq\nbf later\n";
        event += Set("phase", Int(1)) + c.onFirst + Do(Call("network_destroy", {G("c")})) + c.onClose;
        event += "b done\nlater:\n";
        event += Print(Str("sent")) + c.check + Print(Str("checked")) + "b done\nnot_connect:\n";
        event += Find("type") + "push.i 2\nset.i.v eq\nbf not_closed\n";
        event += Print(Str("closed")) + Print(Call("string", {Find("socket")}));
        event += Do(Call("network_destroy", {Find("socket")}));
        if (!c.step.empty()) event += Print(Str("sent")) + c.check + Print(Str("checked"));
        event += "b done\nnot_closed:\n" + c.onData + "done:\n";
        const RunResult res = Play(init, event, "checked", 100, "", nullptr, {"-headless"}, c.step);
        EXPECT_EQ(res.status, 0) << res.out;
        ExpectInOrder(res.out, c.want);
    }
}

// A reliable datagram socket's unanswered datagrams go with it: a socket
// made in its slot sends none of them again.
TEST_F(NetworkGame, ADestroyedReliableSocketsResendsDieWithIt)
{
    const int sinkPort = FreePort(SOCK_DGRAM), oldPort = FreePort(SOCK_DGRAM), newPort = FreePort(SOCK_DGRAM);
    std::string init = TextBuffer("hello", "hello");
    init += Set("sink", Call("network_create_socket_ext", {Int(1), Int(sinkPort)}));
    init += Set("r", Call("network_create_socket_ext", {Int(1), Int(oldPort)}));
    init += Do(Call("network_set_config", {Int(2), G("r")}));
    init += Do(Call("network_send_udp", {G("r"), Str("127.0.0.1"), Int(sinkPort), G("hello"), Int(5)}));
    init += Do(Call("network_destroy", {G("r")}));
    init += Set("r", Call("network_create_socket_ext", {Int(1), Int(newPort)}));
    init += Print(G("r"));
    // The sink answers nothing; the resend would come after 3 seconds.
    const std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n" + Print(Str("from")) +
                              Print(Call("string", {Find("port")}));
    const RunResult res = Play(init, event, "from", 4000);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"1\n", "from\n" + std::to_string(oldPort) + "\n"});
    EXPECT_EQ(CountOf(res.out, "from\n"), 1) << res.out;
}

// An event that asks for another event at once (a connect that fails on
// the spot, asked for again by its failure event) gets it in the next
// step's pass, not in the same one over and over.
TEST_F(NetworkGame, AnEventQueuedByAnEventWaitsForTheNextStep)
{
    std::string init = Set("u", Call("network_create_socket", {Int(1)}));
    const std::string retry = Do(Call("network_connect_raw_async", {G("u"), Str("127.0.0.1"), Int(1)}));
    init += retry;
    const RunResult res = Play(init, Print(Str("retry")) + retry, "retry\ntick\nretry\ntick\nretry\n", 0, "", nullptr,
                               {"-headless"}, Print(Str("tick")));
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_LE(CountOf(res.out, "retry\n"), CountOf(res.out, "tick\n") + 1) << res.out;
}

// A data event that queues a load into its buffer holds the buffer past the
// event, but the buffer still goes with the event. A buffer the script makes
// later in the freed slot is its own: the load (its group ended only then)
// writes nothing into it and releases no hold of it.
TEST_F(NetworkGame, ALoadIntoADataEventsBufferLeavesABufferLaterMadeInItsSlotAlone)
{
    const int port = FreePort(SOCK_DGRAM);
    auto when = [](const std::string& var, int n, const std::string& body, const std::string& label) {
        return "push.v global.$" + var + "$\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body +
               label + ":\n";
    };
    std::string init = TextBuffer("src", "abc") + Set("phase", Int(0)) + Set("steps", Int(0));
    init += Do(Call("buffer_async_group_begin", {Str("g")}));
    init += Do(Call("buffer_save_async", {G("src"), Str("f.bin"), Int(0), Int(3)}));
    init += Do(Call("buffer_async_group_end", {}));
    init += Set("u", Call("network_create_socket_ext", {Int(1), Int(port)}));
    init += Do(Call("network_send_udp_raw", {G("u"), Str("127.0.0.1"), Int(port), G("src"), Int(3)}));
    std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n";
    event += Do(Call("buffer_async_group_begin", {Str("g")}));
    event += Do(Call("buffer_load_async", {Find("buffer"), Str("f.bin"), Int(0), Int(-1)})) + Set("phase", Int(1));
    std::string step =
        when("phase", 2, "push.v global.$steps$\npush.i.e 1\nadd.i.v\npop.v.v global.$steps$\n", "counting");
    step += when("phase", 1,
                 Set("mine", Call("buffer_create", {Int(1), Int(1), Int(1)})) +
                     Do(Call("buffer_poke", {G("mine"), Int(0), Int(1), Int(7)})) +
                     Do(Call("buffer_async_group_end", {})) + Set("phase", Int(2)),
                 "making");
    step += when("steps", 20,
                 Say("mine") + Print(Call("buffer_peek", {G("mine"), Int(0), Int(1)})) +
                     Do(Call("buffer_delete", {G("mine")})) + Print(Call("buffer_exists", {G("mine")})) + Say("done"),
                 "checking");
    const RunResult res = Play(init, event, "done", 0, "", nullptr, {"-headless"}, step);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"mine\n7\n0\ndone\n"});
    EXPECT_EQ(res.out.find("less than zero"), std::string::npos) << res.out;
}

// A data event that makes a sound of its buffer holds the buffer past the
// event, but the buffer still goes with the event. Freeing that sound later
// releases no hold of a buffer the script made in the freed slot, which
// another sound of its own still holds.
TEST_F(NetworkGame, ASoundOfADataEventsBufferReleasesNoLaterBufferInItsSlot)
{
    const int port = FreePort(SOCK_DGRAM);
    auto when = [](const std::string& var, int n, const std::string& body, const std::string& label) {
        return "push.v global.$" + var + "$\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body +
               label + ":\n";
    };
    std::string init = TextBuffer("src", "abcd") + Set("phase", Int(0));
    init += Set("u", Call("network_create_socket_ext", {Int(1), Int(port)}));
    init += Do(Call("network_send_udp_raw", {G("u"), Str("127.0.0.1"), Int(port), G("src"), Int(4)}));
    std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n";
    event += Set("first", Call("audio_create_buffer_sound", {Find("buffer"), Int(1), Int(8000), Int(0), Int(4), Int(0)}));
    event += Say("first") + Print(G("first")) + Set("phase", Int(1));
    std::string step = when("phase", 1,
                            Set("mine", Call("buffer_create", {Int(4), Int(1), Int(1)})) +
                                Do(Call("buffer_write", {G("mine"), Int(13), Str("efgh")})) +
                                Set("second", Call("audio_create_buffer_sound",
                                                   {G("mine"), Int(1), Int(8000), Int(0), Int(4), Int(0)})) +
                                Say("second") + Print(G("second")) + Set("phase", Int(2)) +
                                Do(Call("audio_free_buffer_sound", {G("first")})) +
                                Do(Call("buffer_delete", {G("mine")})) + Say("deleted"),
                            "making");
    const RunResult res = Play(init, event, "in use by", 0, "", nullptr, {"-headless"}, step);
    ExpectInOrder(res.out, {"first\n100000\n", "second\n100001\n", "Cannot delete buffer, it's in use by 1 others"});
    EXPECT_EQ(res.out.find("deleted"), std::string::npos) << res.out;
}

} // namespace
