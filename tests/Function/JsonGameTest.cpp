// A game on the real runner that reads and prints JSON in both styles. The
// number text of 0.1 was computed with Python's "%.32g" formatting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Byte code that prints a marker, then the result of the calls applied in
// turn to the text (innermost first).
std::string Chain(int index, const std::string& text, const std::vector<std::string>& calls)
{
    std::string code = runtest::Say("<<" + std::to_string(index) + ">>");
    code += "push.s \"" + text + "\"\nconv.s.v\n";
    for (const std::string& f : calls) code += "call.i " + f + " 1\n";
    code += "call.i show_debug_message 1\npopz.v\n";
    return code;
}

class JsonGame : public runtest::DisplayTest {};

TEST_F(JsonGame, BothStylesReadAndPrintJsonInAGame)
{
    std::string code;
    code += Chain(0, "{'a':[1,2.5,'x',{'m':null}]}", {"json_decode", "json_encode"});
    code += Chain(1, "hello", {"json_decode", "json_encode"});
    code += Chain(2, "[1,{'b':TRUE}]", {"json_parse", "json_stringify"});
    code += runtest::Say("<<3>>");
    code += "push.d 0.1\nconv.d.v\ncall.i json_stringify 1\ncall.i show_debug_message 1\npopz.v\n";
    code += Chain(4, "say \"hi\"", {"json_decode"});
    code += Chain(5, "null", {"json_parse"});
    code += runtest::Say("not reached");
    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, {
                                      "<<0>>\n{ \"a\": [ 1.0, 2.5, \"x\", { \"m\": null } ] }\n",
                                      "<<1>>\n{ \"default\": \"hello\" }\n",
                                      "<<2>>\n[ 1.0, { \"b\": 1.0 } ]\n",
                                      "<<3>>\n0.10000000000000000555111512312578\n",
                                      "<<4>>\n-1\n",
                                      "<<5>>\n",
                                      "JSON parse error",
                                  });
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

} // namespace
