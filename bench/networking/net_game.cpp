// Writes the runner side of the framed-stream benchmark (bench/networking/compare_net.py):
// a game with a framed server on PORT whose network event only lets each
// packet's buffer go, as a game that reads its packets elsewhere would.
// Usage: bench_net_game OUTPUT PORT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/PackageBuilder.h"

namespace {
std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTPUT PORT\n", argv[0]);
        return 2;
    }
    toolkit::PackageBuilder b;
    b.AddCode("main", Int(1) + Int(atoi(argv[2])) + Int(0) + "call.i network_create_server 3\npopz.v\n");
    b.AddGlobalInit("main");
    b.AddCode("on_net", "push.i 0\nconv.i.v\npopz.v\n");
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
