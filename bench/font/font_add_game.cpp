// Writes the runner side of the font_add benchmark (bench/font/compare_font_add.py):
// a game that adds the TrueType font FILE (a name in the bundle area) at SIZE
// points RUNS times, deleting each, then prints the mean milliseconds per
// font_add and ends.
// Usage: bench_font_add_game OUTPUT FILE SIZE RUNS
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
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT FILE SIZE RUNS\n", argv[0]);
        return 2;
    }
    const std::string file = argv[2];
    const int size = atoi(argv[3]), runs = atoi(argv[4]);
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("current_time");
    std::string code = "push.v builtin.$current_time$\npop.v.v global.$t0$\n" + Int(0) + "pop.v.v global.$i$\n";
    code += "again:\n" + Int(128) + Int(32) + Int(0) + Int(0) + Int(size) + "push.s \"" + file +
            "\"\nconv.s.v\ncall.i font_add 6\ncall.i font_delete 1\npopz.v\n";
    code += "push.g.v global.$i$\npush.i 1\nadd.i.v\npop.v.v global.$i$\n";
    code += "push.g.v global.$i$\npush.i " + std::to_string(runs) + "\nset.i.v lt\nbt again\n";
    code += "push.v builtin.$current_time$\npush.g.v global.$t0$\nsub.v.v\npush.d " + std::to_string(runs) +
            "\ndiv.d.v\ncall.i show_debug_message 1\npopz.v\ncall.i game_end 0\npopz.v\nexit.i\n";
    b.AddCode("main", code);
    b.AddGlobalInit("main");
    const std::vector<uint8_t> package = b.Build();
    if (package.empty()) {
        fprintf(stderr, "%s\n", b.error().c_str());
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                   static_cast<std::streamsize>(package.size()));
    return 0;
}
