// The remote debugger against the real runner: a game started for debugging
// waits for tools/debugger_client.py on loopback, which pings, pauses and
// resumes, stops at a breakpoint, steps, reads the paused state and leaves;
// a wrong login is dropped; a client that goes mid-command resumes the game;
// the game's surfaces and texture flushes reach the client as messages.
// The launcher's "debugIP" moves the server and its announcements to another
// address only when that address is this machine's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/BuildPaths.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"
#include "Debug/DebuggerCode.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;
using toolkit::PackageBuilder;

sockaddr_in Address(const std::string& host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address("127.0.0.1", 0);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// An IPv4 address of this machine outside loopback; empty when it has none.
std::string NonLoopbackAddress()
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    std::string found;
    for (const ifaddrs* i = all; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(all);
    return found;
}

// True when nothing listens on host:port (the connection is refused).
bool Refused(const std::string& host, int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Address(host, port);
    const bool refused = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
    close(s);
    return refused;
}

// A UDP socket on host that takes the runner's announcements.
class AnnounceListener {
public:
    explicit AnnounceListener(const std::string& host)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Address(host, 0);
        socklen_t n = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~AnnounceListener() { close(m_fd); }
    int Port() const { return m_port; }
    // The first datagram; empty when none came within the guard time.
    std::string Take()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, runtest::TimeLimitMs(10000)) <= 0) return {};
        char bytes[64];
        const ssize_t n = recv(m_fd, bytes, sizeof bytes, 0);
        return n > 0 ? std::string(bytes, size_t(n)) : std::string();
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The client, started once the runner waits for it; its lines go to a file.
class Client {
public:
    Client(const std::string& address, const std::string& scenario, const std::string& outFile,
           const std::vector<std::string>& extra)
    {
        const std::string script = std::string(RUNNER_SOURCE_DIR) + "/tools/debugger_client.py";
        std::vector<std::string> args = {"python3", script, address, scenario};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            FILE* f = fopen(outFile.c_str(), "w");
            if (f) dup2(fileno(f), 1);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
    }
    ~Client()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    void Wait()
    {
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DebuggerGame : public DisplayTest {
protected:
    // An object whose step runs "step_code" (its first instruction is 8
    // bytes long) in a room; the game listens on port for its debugger.
    std::vector<uint8_t> Package(int port, bool failing = false)
    {
        if (counting) return CountingPackage(port);
        if (!createCode.empty()) return CreatingPackage(port);
        PackageBuilder b;
        b.header.debugPort = uint32_t(port);
        b.AddCode("helper_body", Say("helped"));
        b.AddScript("scr_helper", "helper_body");
        b.AddCode("step_code", "push.i 5\npop.v.i global.$n$\ncall.i scr_helper 0\npopz.v\n" + Say("stepped") +
                                   (failing ? Do(Call("ds_list_add", {Int(12345), Int(1)})) : "") + "exit.i\n");
        PackageBuilder::ObjectDef d;
        d.name = "obj_debugged";
        const int o = b.AddObject(d);
        b.AddEvent(o, EventType::Step, 0, "step_code");
        b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 0, 0);
        return b.Build();
    }

    // An instance at (48, 16) whose step code counts its steps in global.count;
    // in script-object mode global.s holds "hello" and global.a [1, 2, 3].
    std::vector<uint8_t> CountingPackage(int port)
    {
        PackageBuilder b;
        b.header.debugPort = uint32_t(port);
        if (scriptObject) b.header.infoFlags = 1u << 15;
        b.AddCode("create_code", "push.i 0\npop.v.i global.$count$\n" +
                                     std::string(scriptObject ? "push.s \"hello\"\nconv.s.v\npop.v.v global.$s$\n"
                                                                "push.i.e 3\nconv.i.v\npush.i.e 2\nconv.i.v\n"
                                                                "push.i.e 1\nconv.i.v\ncall.i @@NewArray@@ 3\n"
                                                                "pop.v.v global.$a$\n"
                                                              : "") +
                                     "exit.i\n");
        b.AddCode("step_code", "push.v global.$count$\npush.i 1\nadd.i.v\npop.v.v global.$count$\nexit.i\n");
        PackageBuilder::ObjectDef d;
        d.name = "obj_counting";
        const int o = b.AddObject(d);
        b.AddEvent(o, EventType::Create, 0, "create_code");
        b.AddEvent(o, EventType::Step, 0, "step_code");
        b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 48, 16);
        return b.Build();
    }

    // An instance whose create event runs createCode.
    std::vector<uint8_t> CreatingPackage(int port)
    {
        PackageBuilder b;
        b.header.debugPort = uint32_t(port);
        b.AddCode("create_code", createCode + "exit.i\n");
        PackageBuilder::ObjectDef d;
        d.name = "obj_creating";
        const int o = b.AddObject(d);
        b.AddEvent(o, EventType::Create, 0, "create_code");
        b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 60}), o, 0, 0);
        return b.Build();
    }

    // Plays the package with the client of scenario started once the runner
    // waits; the window closes once the client has gone. Returns the
    // client's lines.
    std::string Play(const std::string& scenario, RunResult* result, const std::string& closeAfter = "Debugger disconnected",
                     bool failing = false, const std::vector<std::string>& clientArgs = {})
    {
        const int port = FreePort();
        install.WriteAssetText("options.ini", "[Linux]\nNewDebugger=1\n" + iniLines);
        const std::string outFile = install.home() + "/client.txt";
        std::unique_ptr<Client> client;
        RunOptions opt;
        opt.closeAfter = closeAfter;
        opt.closeDelayMs = 100;
        opt.timeoutMs = 40000;
        opt.actAfter = "Waiting for debugger to connect";
        opt.action = [&](int) {
            if (beforeClient) beforeClient(port);
            client = std::make_unique<Client>(clientHost + ":" + std::to_string(port), scenario, outFile, clientArgs);
        };
        *result = PlayHeadless(install, Package(port, failing), "", opt);
        if (client) client->Wait();
        return ReadAll(outFile);
    }

    Install install;
    bool counting = false;
    std::string iniLines;                   // further lines of the "Linux" section
    std::string clientHost = "127.0.0.1";   // where the client connects
    std::function<void(int port)> beforeClient;  // once the runner waits, before the client starts
    std::string createCode;
    bool scriptObject = false;
};

TEST_F(DebuggerGame, PingPauseResumeAndBatchOverTheWire)
{
    // Without "debugIP" the server is reached on loopback alone.
    const std::string lan = NonLoopbackAddress();
    bool lanRefused = true;
    if (!lan.empty()) beforeClient = [&](int port) { lanRefused = Refused(lan, port); };
    RunResult r;
    const std::string client = Play("session", &r);
    EXPECT_TRUE(lanRefused) << lan;
    // The debugger's connection holds no slot of the socket table.
    EXPECT_NE(r.out.find("Client(-1) Connected: 127.0.0.1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(client.find("ping dec011be100000000f000000ffffffff\n"), std::string::npos) << client;
    EXPECT_NE(client.find("status paused=1 echo=77\n"), std::string::npos) << client;
    EXPECT_NE(client.find("status paused=0 echo=78\n"), std::string::npos) << client;
    EXPECT_NE(client.find("batch 2 15 ffffffff 15 ffffffff\n"), std::string::npos) << client;
    EXPECT_NE(client.find("client ok"), std::string::npos) << client << r.out;
    EXPECT_NE(r.out.find("Debugger connected\n"), std::string::npos);
    EXPECT_NE(r.out.find("[DbgServer]"), std::string::npos);
}

// "debugIP" names where the development environment reaches the game: an
// address of this machine takes the server and the announcements there (and
// off the default loopback address); any other address leaves the server on
// loopback, unannounced.
TEST_F(DebuggerGame, ListensAndAnnouncesOnTheDebugIPAddressOnlyWhenItIsThisMachines)
{
    const std::string lan = NonLoopbackAddress();
    struct Row {
        std::string named, client, refused;  // refused: where nothing may listen ("" when no such address)
        bool announced;
    };
    std::vector<Row> rows = {{"127.0.0.2", "127.0.0.2", "127.0.0.1", true},
                             {"198.51.100.7", "127.0.0.1", lan, false}};  // TEST-NET-2: never this machine's
    if (!lan.empty()) rows.push_back({lan, lan, "127.0.0.1", true});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named);
        AnnounceListener listener(row.announced ? row.named : "127.0.0.1");
        ASSERT_GT(listener.Port(), 0);
        iniLines = "debugIP=" + row.named + ":" + std::to_string(listener.Port()) + "\n";
        clientHost = row.client;
        bool refused = true;
        std::string announcement;
        beforeClient = [&](int port) {
            if (!row.refused.empty()) refused = Refused(row.refused, port);
            if (row.announced) announcement = listener.Take();
        };
        RunResult r;
        const std::string client = Play("session", &r);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(client.find("client ok"), std::string::npos) << client << r.out;
        EXPECT_TRUE(refused) << row.refused;
        if (row.announced) {
            EXPECT_EQ(announcement, "RUNNERDB");
        } else {
            EXPECT_NE(r.out.find("is not an address and port of this machine: not announcing"), std::string::npos)
                << r.out;
        }
    }
}

TEST_F(DebuggerGame, StopsAtABreakpointStepsAndResumes)
{
    RunResult r;
    const std::string client = Play("breakpoint", &r);
    EXPECT_EQ(r.status, 0) << r.out;
    // Stopped on the first instruction of the step code, with self the
    // room's instance and a call stack of one run.
    EXPECT_NE(client.find("stopped unit=step_code pc=0\n"), std::string::npos) << client << r.out;
    EXPECT_NE(client.find("self=1000"), std::string::npos) << client;
    EXPECT_NE(client.find("frames=1\n"), std::string::npos) << client;
    // The room's one instance, of object 0.
    EXPECT_NE(client.find("room instances=[(1000"), std::string::npos) << client;
    EXPECT_NE(client.find(", 0)]\n"), std::string::npos) << client;
    // Without line records the step code is one line: a step into stops
    // in the script it calls.
    EXPECT_NE(client.find("stepped into unit=helper_body pc=0\n"), std::string::npos) << client;
    EXPECT_NE(client.find("resumed paused=0\n"), std::string::npos) << client;
    EXPECT_NE(client.find("client ok"), std::string::npos) << client;
    EXPECT_NE(r.out.find("stepped"), std::string::npos);
}

TEST_F(DebuggerGame, AScriptErrorStopsTheGameWithItsReport)
{
    RunResult r;
    const std::string client = Play("error", &r, "Debugger disconnected", true);
    EXPECT_NE(client.find("error: "), std::string::npos) << client << r.out;
    EXPECT_NE(client.find("Data structure with index does not exist."), std::string::npos) << client;
    EXPECT_NE(client.find("client ok"), std::string::npos) << client;
    // Resumed, the error takes its course.
    EXPECT_NE(r.out.find("ERROR!!! :: "), std::string::npos) << r.out;
}

TEST_F(DebuggerGame, AWrongLoginIsDroppedAndAProperOneServed)
{
    RunResult r;
    const std::string client = Play("badlogin", &r);
    EXPECT_NE(client.find("dropped\n"), std::string::npos) << client << r.out;
    EXPECT_NE(client.find("ping dec011be"), std::string::npos) << client;
    EXPECT_NE(r.out.find("ERROR: login failed\n"), std::string::npos);
    EXPECT_EQ(r.out.find("ERROR: login failed\n"), r.out.rfind("ERROR: login failed\n"));
}

TEST_F(DebuggerGame, AClientGoneMidCommandResumesTheGame)
{
    RunResult r;
    const std::string client = Play("midcommand", &r, "Debugger disconnected");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(client.find("closed mid-command"), std::string::npos) << client;
    // The step event runs again after the pause ended with the connection.
    const size_t gone = r.out.find("Debugger disconnected");
    ASSERT_NE(gone, std::string::npos);
    EXPECT_NE(r.out.find("stepped", gone), std::string::npos) << r.out;
}

// Surfaces made, resized and freed and a texture flush are messages of the
// graphics category (4) in the debugger's status, in the order they happened.
TEST_F(DebuggerGame, SurfacesAndTextureFlushesReachTheDebuggerAsMessages)
{
    createCode = Set("s", Call("surface_create", {Int(8), Int(4)})) + Say("surface made") + Print(Var("s")) +
                 Do(Call("surface_resize", {Var("s"), Int(16), Int(12)})) + Do(Call("surface_free", {Var("s")})) +
                 Print(Call("draw_texture_flush", {}));
    RunResult r;
    const std::string client = Play("messages", &r, "Debugger disconnected", false, {"Flushed all textures"});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("surface made\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string id = r.out.substr(at + 13, r.out.find('\n', at + 13) - (at + 13));
    ExpectInOrder(client, {"message 4 Create 8x4 surface (id " + id + ")\n",
                           "message 4 Resize surface to 16x12 (id " + id + ")\n",
                           "message 4 Free surface (id " + id + ")\n", "message 4 Flushed all textures\n",
                           "client ok"});
    // draw_texture_flush answers 0.
    EXPECT_NE(r.out.find("surface made\n" + id + "\n0\n"), std::string::npos) << r.out;
}

// The condition runs in the stopped step event each step: the game first
// stops once the count has reached 3, and the watches read that step's state.
TEST_F(DebuggerGame, AConditionalBreakpointStopsWhenItHoldsAndWatchesAreAnswered)
{
    counting = true;
    const std::vector<std::string> code = {
        dbgtest::Hex(dbgtest::CompileForDebugger(
            "push.v global.$count$\npush.i 3\nset.i.v ge\nconv.b.v\nret.v\n", false)),
        dbgtest::Hex(dbgtest::CompileForDebugger("push.v global.$count$\nret.v\n", true)),
        dbgtest::Hex(dbgtest::CompileForDebugger("push.v self.$x$\nret.v\n", true)),
        dbgtest::Hex(dbgtest::CompileForDebugger(
            "push.i 1\nconv.i.v\npush.i 12345\nconv.i.v\ncall.i ds_list_add 2\nret.v\n", true)),
        dbgtest::Hex(dbgtest::CompileForDebugger("push.ds 0\nconv.s.v\ncall.i string_length 1\nret.v\n", true,
                                                 {"four"})),
    };
    RunResult r;
    const std::string client = Play("watch", &r, "Debugger disconnected", false, code);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(client.find("watch 1 = 3.0\n"), std::string::npos) << client << r.out;
    EXPECT_NE(client.find("watch 2 = 48.0\n"), std::string::npos) << client;
    EXPECT_NE(client.find("watch 3 = 'Unable to evaluate'\n"), std::string::npos) << client;
    EXPECT_NE(client.find("watch 4 = 4.0\n"), std::string::npos) << client;
    EXPECT_NE(client.find("resumed paused=0\n"), std::string::npos) << client;
    EXPECT_NE(client.find("client ok"), std::string::npos) << client;
    // The watch's error never reached the game.
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << r.out;
}

// In script-object mode the watches reach members as the game's code does:
// a string's and an array's length, a method read off a string and called.
TEST_F(DebuggerGame, WatchesOfScriptObjectModeReachMembersThroughTheLibrary)
{
    counting = true;
    scriptObject = true;
    const std::vector<std::string> code = {
        // count >= 3 (the mode's comparison numbering)
        dbgtest::Hex(dbgtest::CompileForDebugger("push.v global.$count$\npush.i 3\nset.i.v 10\nconv.b.v\nret.v\n", false)),
        dbgtest::Hex(dbgtest::CompileForDebugger("push.v global.$s$\npush.v stacktop.$length$\nret.v\n", true)),
        dbgtest::Hex(dbgtest::CompileForDebugger("push.v global.$a$\npush.v stacktop.$length$\nret.v\n", true)),
        dbgtest::Hex(dbgtest::CompileForDebugger(
            "push.d 1\nconv.d.v\npush.v global.$s$\ndup.v 0\npush.v stacktop.$charAt$\ncall.v 1\nret.v\n", true)),
    };
    RunResult r;
    const std::string client = Play("watch", &r, "Debugger disconnected", false, code);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(client.find("watch 1 = 5.0\n"), std::string::npos) << client << r.out;
    EXPECT_NE(client.find("watch 2 = 3.0\n"), std::string::npos) << client;
    EXPECT_NE(client.find("watch 3 = 'e'\n"), std::string::npos) << client;
    EXPECT_NE(client.find("client ok"), std::string::npos) << client;
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << r.out;
}

} // namespace
