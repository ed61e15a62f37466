// What the GL benchmark games share: the byte code that times their frames
// from a draw event, and writing the package they build.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/PackageBuilder.h"

namespace benchgame {

// Frame 1 starts the clock (global.t0 from current_time; global.f counts
// frames and must start at 0).
inline std::string FrameClockStart()
{
    return "push.g.v global.$f$\npush.i 1\nset.i.v eq\nbf counted\n"
           "push.v builtin.$current_time$\npop.v.v global.$t0$\ncounted:\n";
}

// Frame frames + 1 prints the milliseconds per frame and ends the game; every
// frame then counts itself.
inline std::string FrameClockStop(int frames)
{
    return "push.g.v global.$f$\npush.i " + std::to_string(frames + 1) + "\nset.i.v eq\nbf next\n" +
           "push.v builtin.$current_time$\npush.g.v global.$t0$\nsub.v.v\npush.d " + std::to_string(frames) +
           "\ndiv.d.v\ncall.i show_debug_message 1\npopz.v\ncall.i game_end 0\npopz.v\n" +
           "next:\npush.g.v global.$f$\npush.i 1\nadd.i.v\npop.v.v global.$f$\n";
}

// Builds the package and writes it to path: the exit status for main.
inline int WritePackage(toolkit::PackageBuilder& b, const char* path)
{
    const std::vector<uint8_t> package = b.Build();
    if (package.empty()) {
        fprintf(stderr, "%s\n", b.error().c_str());
        return 1;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    return 0;
}

}  // namespace benchgame
