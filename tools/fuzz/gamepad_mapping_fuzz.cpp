// libFuzzer target: any text as a controller mapping string. A line that
// parses is written back, and that text read and written again until it
// settles: the second writing must already be the settled form. (The first
// may differ: a hat number of two digits or more reads its mask from inside
// itself, as the grammar has it.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IO/Gamepad_Mapping.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    const char* seeds[] = {
        ("030000005e0400008e02000014010000,X360 Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,guide:b8,"
         "leftx:a0,lefty:a1,righttrigger:a5,rightx:a3,platform:Linux,"),
        "guid,Pad,a:b12,lefttrigger:a12~,righttrigger:-a5,leftx:+a0,dpup:h0.1,guide:,start,x:b1",
        "xinput,XInput Controller,platform:Windows,a:z3,b:h9.15,",
        "abc,Name",
    };
    int n = 0;
    for (const char* s : seeds) fuzz::WriteSeed("mapping-" + std::to_string(n++), std::vector<uint8_t>(s, s + strlen(s)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<ControllerMapping> m(ParseMappingLine(text.c_str()));
    if (!m) return 0;
    const auto rewrite = [](const std::string& line) {
        std::unique_ptr<ControllerMapping> r(ParseMappingLine(line.c_str()));
        return r ? MappingToString(*r) : std::string("<does not parse>");
    };
    const std::string written = rewrite(MappingToString(*m));
    const std::string rewritten = rewrite(written);
    if (rewritten != written) {
        fprintf(stderr, "fuzz: mapping does not write back the same\n--- written\n%s\n--- again\n%s\n", written.c_str(),
                rewritten.c_str());
        abort();
    }
    return 0;
}
