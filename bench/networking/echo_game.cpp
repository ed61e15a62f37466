// Writes the runner side of the echo benchmarks (bench/networking/compare_ws_echo.py,
// bench/networking/compare_net_clients.py). The game runs without frame limiting, so a
// round trip costs the network pass and the asynchronous pass, not a frame's
// wait.
//   bench_net_echo_game OUTPUT server TYPE PORT   a raw server of TYPE (0 TCP,
//       6 WebSocket) whose data events send their buffer back
//   bench_net_echo_game OUTPUT client PORT COUNT  a raw WebSocket client that
//       sends 32 bytes, sends them again on every answer, and after COUNT
//       answers prints "echo done", the microseconds the round trips took
//       by the game's own clock, and ends the game
// The game prints "echo ready" once it listens or is connected.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.l " + std::to_string(n) + "\nconv.l.v\n"; }
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Var(const std::string& name) { return "push.v global.$" + name + "$\n"; }
std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v global.$" + name + "$\n"; }
std::string Do(const std::string& call) { return call + "popz.v\n"; }
std::string Find(const std::string& key) { return Call("ds_map_find_value", {"push.v builtin.$async_load$\n", Str(key)}); }

} // namespace

int main(int argc, char** argv)
{
    const bool server = argc >= 5 && strcmp(argv[2], "server") == 0;
    const bool client = argc >= 5 && strcmp(argv[2], "client") == 0;
    if (!server && !client) {
        fprintf(stderr, "usage: %s OUTPUT server TYPE PORT | OUTPUT client PORT COUNT\n", argv[0]);
        return 2;
    }
    std::string init, event;
    // Only data events (type 3) are answered.
    event = Find("type") + "push.i 3\nset.i.v eq\nbf skip\n";
    if (server) {
        init = Do(Call("network_create_server_raw", {Int(atoi(argv[3])), Int(atoi(argv[4])), Int(64)}));
        init += Do(Call("show_debug_message", {Str("echo ready")}));
        event += Do(Call("network_send_raw", {Find("id"), Find("buffer"), Find("size")}));
    } else {
        init = Set("s", Call("network_create_socket", {Int(6)}));
        init += Do(Call("network_connect_raw", {Var("s"), Str("127.0.0.1"), Int(atoi(argv[3]))}));
        init += Set("b", Call("buffer_create", {Int(32), Int(0), Int(1)}));
        init += Set("n", Int(0));
        init += Do(Call("show_debug_message", {Str("echo ready")}));
        init += Set("t0", Call("get_timer", {}));
        init += Do(Call("network_send_raw", {Var("s"), Var("b"), Int(32)}));
        event += Set("n", Var("n") + "push.i 1\nadd.i.v\n");
        event += Var("n") + "push.i " + std::to_string(atoi(argv[4])) + "\nset.i.v lt\nbf finish\n";
        event += Do(Call("network_send_raw", {Var("s"), Var("b"), Int(32)}));
        event += "b skip\nfinish:\n";
        event += Do(Call("show_debug_message", {Str("echo done")}));
        event += Do(Call("show_debug_message", {Call("string", {Call("get_timer", {}) + Var("t0") + "sub.v.v\n"})}));
        event += Do(Call("game_end", {}));
    }
    event += "skip:\n";
    toolkit::PackageBuilder b;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("async_load");
    b.AddCode("main", init);
    b.AddGlobalInit("main");
    b.AddCode("on_net", event);
    toolkit::PackageBuilder::ObjectDef d;
    d.name = "obj_net";
    const int o = b.AddObject(d);
    b.AddEvent(o, EventType::Other, 68, "on_net");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 64, 64, 60}), o, 0, 0);
    const std::vector<uint8_t> package = b.Build();
    if (package.empty()) {
        fprintf(stderr, "%s\n", b.error().c_str());
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                   static_cast<std::streamsize>(package.size()));
    return 0;
}
