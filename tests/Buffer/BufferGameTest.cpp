// Buffers in a game played by the real runner: typed values, digests,
// base64, compression and files in the save and bundle areas, and the
// errors that stop a game. Expected bytes come from Python's struct,
// hashlib, zlib and base64.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;


runtest::RunResult Play(const std::string& code, runtest::Install& install)
{
    toolkit::PackageBuilder b;
    b.AddCode("glob", code + runtest::Say("done"));
    b.AddGlobalInit("glob");
    return runtest::PlayHeadless(install, b, runtest::MainLoopOptions(0, 15000));
}

std::string When(const std::string& var, int n, const std::string& body, const std::string& label)
{
    return "push.v " + var + "\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + label + "\n" + body + label + ":\n";
}

class BufferGame : public runtest::DisplayTest {};

TEST_F(BufferGame, TypedValuesDigestsCompressionAndFiles)
{
    runtest::Install install;
    install.WriteAsset("asset.bin", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::string b = Var("b");
    std::string code = Set("b", Call("buffer_create", {Int(4), Int(1), Int(4)}));  // grow, alignment 4
    code += Do(Call("buffer_write", {b, Int(1), Int(1)}));                         // u8 at 0
    code += Do(Call("buffer_write", {b, Int(5), Int(4294967295)}));                // u32 at 4
    code += Do(Call("buffer_write", {b, Int(4), Int(-2)}));                        // s16 at 8
    code += Do(Call("buffer_write", {b, Int(7), Real("1.5")}));                    // f16 at 12
    code += Do(Call("buffer_write", {b, Int(9), Real("0.1")}));                    // f64 at 16
    code += Do(Call("buffer_write", {b, Int(11), Str("hi")}));                     // string at 24
    code += Print(Call("buffer_get_size", {b}));
    code += Print(Call("buffer_tell", {b}));
    code += Print(Call("buffer_base64_encode", {b, Int(0), Int(-1)}));
    code += Print(Call("buffer_md5", {b, Int(0), Int(27)}));
    code += Print(Call("buffer_sha1", {b, Int(0), Int(-1)}));
    code += Print(Call("buffer_crc32", {b, Int(-3), Int(8)}));
    code += Do(Call("buffer_seek", {b, Int(0), Int(1)}));
    code += Print(Call("buffer_read", {b, Int(5)}));  // aligned up to 4
    code += Print(Call("buffer_read", {b, Int(4)}));
    code += Print(Call("buffer_peek", {b, Int(24), Int(11)}));
    code += Set("c", Call("buffer_compress", {b, Int(0), Int(-1)}));
    code += Set("d", Call("buffer_decompress", {Var("c")}));
    code += Print(Call("buffer_md5", {Var("d"), Int(0), Int(-1)}));
    code += Print(Call("buffer_get_type", {Var("d")}));
    code += Do(Call("buffer_save", {b, Str("out/data.bin")}));
    code += Do(Call("buffer_save_ext", {b, Str("part.bin"), Int(4), Int(100)}));
    code += Do(Call("buffer_save", {Call("buffer_create", {Int(8), Int(0), Int(1)}), Str("empty.bin")}));
    code += Set("e", Call("buffer_load", {Str("out/data.bin")}));
    code += Print(Call("buffer_get_size", {Var("e")}));
    code += Print(Call("buffer_load", {Str("missing.bin")}));
    code += Print(Call("buffer_load", {Str("https://example.invalid/x")}));
    code += Set("f", Call("buffer_load", {Str("asset.bin")}));
    code += Print(Call("buffer_base64_encode", {Var("f"), Int(0), Int(-1)}));
    code += Set("g", Call("buffer_create", {Int(4), Int(0), Int(1)}));
    code += Do(Call("buffer_load_ext", {Var("g"), Str("asset.bin"), Int(2)}));
    code += Print(Call("buffer_base64_encode", {Var("g"), Int(0), Int(-1)}));
    code += Set("h", Call("buffer_create", {Int(4), Int(2), Int(1)}));
    code += Do(Call("buffer_load_partial", {Var("h"), Str("asset.bin"), Int(7), Int(10), Int(3)}));
    code += Print(Call("buffer_base64_encode", {Var("h"), Int(0), Int(-1)}));
    code += Do(Call("buffer_copy", {Var("f"), Int(8), Int(4), Var("g"), Int(0)}));
    code += Print(Call("buffer_base64_encode", {Var("g"), Int(0), Int(-1)}));
    code += Set("k", Call("buffer_base64_decode", {Str("AP8Q")}));
    code += Print(Call("buffer_peek", {Var("k"), Int(1), Int(1)}));
    code += Print(Call("buffer_base64_decode", {Str("")}));
    code += Do(Call("buffer_delete", {b}));
    code += Print(Call("buffer_exists", {b}));
    code += Print(Call("buffer_create", {Int(0), Int(2), Int(3)}));  // reuses the freed slot
    code += Print(Call("buffer_get_alignment", {b}));
    code += Print(Call("buffer_get_type", {Int(500)}));
    code += Print(Call("buffer_sizeof", {Int(9)}));

    const runtest::RunResult r = Play(code, install);
    EXPECT_EQ(r.status, 0) << r.out;
    // struct.pack: 01 000000 ffffffff feff 0000 003e 0000 (0.1 as '<d') 'hi\0'
    ExpectInOrder(r.out, {
                             "32\n",
                             "27\n",
                             "AQAAAP/////+/wAAAD4AAJqZmZmZmbk/aGkA\n",
                             "07623b566fb55a5d278c1c4311a38e3b\n",  // hashlib.md5(used 27 bytes)
                             "73779eb631d15c4eeb1a2610b6119a95202f40ac\n",  // hashlib.sha1(all 32 bytes)
                             "2295070955\n",  // zlib.crc32(bytes 0..7) ^ 0xffffffff; negative offset is 0
                             "4294967295\n",
                             "-2\n",
                             "hi\n",
                             "07623b566fb55a5d278c1c4311a38e3b\n",
                             "1\n",
                             "27\n",
                             "ERROR!!! :: Failed to open file: missing.bin for buffer_load()\n",
                             "-1\n",
                             "-1\n",
                             "AAECAwQFBgcICQ==\n",  // the bundle's file
                             "AAAAAQ==\n",          // fixed 4 at offset 2: 00 00 00 01
                             "CAkABw==\n",          // wrap 4 from 3: 07 at 3, then 08 09 at 0 and 1
                             "CAkAAQ==\n",
                             "255\n",
                             "-1\n",
                             "0\n",
                             "0\n",
                             "4\n",
                             "-1\n",
                             "8\n",
                             "done\n",
                         });
    const std::string save = install.home() + "/.config/Game/";
    EXPECT_EQ(FileBytes(save + "out/data.bin"),
              std::string("\x01\0\0\0\xff\xff\xff\xff\xfe\xff\0\0\0\x3e\0\0\x9a\x99\x99\x99\x99\x99\xb9\x3fhi\0", 27));
    EXPECT_EQ(FileBytes(save + "part.bin"), FileBytes(save + "out/data.bin").substr(4));
    // A buffer with nothing written saves an empty file.
    EXPECT_TRUE(std::ifstream(save + "empty.bin").good());
    EXPECT_EQ(FileBytes(save + "empty.bin"), "");
}

// A text that stops decoding early ("=", a space or a line break inside it)
// still gives a block of the length its groups promise: the bytes past what
// decoded are zeros, never what the memory held before. The first decode
// leaves 0xFF bytes behind in freed memory of the same size.
TEST_F(BufferGame, Base64TextThatStopsEarlyFillsTheRestWithZeros)
{
    runtest::Install install;
    std::string code = Do(Call("buffer_base64_decode", {Str("////////")}));
    code += Set("d", Call("buffer_base64_decode", {Str("QUJD QUJD")}));
    code += Print(Call("buffer_get_size", {Var("d")}));
    code += Print(Call("buffer_base64_encode", {Var("d"), Int(0), Int(-1)}));
    code += Set("e", Call("buffer_create", {Int(8), Int(0), Int(1)}));
    code += Do(Call("buffer_fill", {Var("e"), Int(0), Int(1), Int(7), Int(8)}));
    code += Do(Call("buffer_base64_decode_ext", {Var("e"), Str("QUJD=QUJD"), Int(1)}));
    code += Print(Call("buffer_base64_encode", {Var("e"), Int(0), Int(-1)}));
    const runtest::RunResult r = Play(code, install);
    EXPECT_EQ(r.status, 0) << r.out;
    // base64.b64encode(b"ABC\0\0\0") and (b"\x07ABC\0\0\0\x07")
    ExpectInOrder(r.out, {"6\n", "QUJDAAAA\n", "B0FCQwAAAAc=\n", "done\n"});
}

// Bad handles and reads past the end stop the game with the exact report.
TEST_F(BufferGame, BadHandlesAndReadsPastTheEndReportTheirErrors)
{
    const std::string fixed3 = Set("b", Call("buffer_create", {Int(3), Int(0), Int(1)}));
    const struct {
        std::string code;
        std::string message;
    } cases[] = {
        {Do(Call("buffer_write", {Int(7), Int(1), Int(1)})), "Illegal Buffer Index 7"},
        {fixed3 + Do(Call("buffer_read", {Var("b"), Int(5)})), "Attempting to read from outside the buffer, returning 0"},
        {Do(Call("buffer_create", {Int(-1), Int(0), Int(1)})), "buffer_create: Illegal size -1"},
        {Do(Call("buffer_create", {Int(4), Int(0), Int(1025)})), "buffer_create: Illegal alignment size 1025"},
        {Do(Call("buffer_create", {Int(2147483647), Int(0), Int(1)})), "buffer_create: Illegal size 2147483647"},
        {Do(Call("buffer_create", {Int(4), Int(5), Int(1)})),
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
        {fixed3 + Do(Call("buffer_copy", {Var("b"), Int(0), Int(1), Var("b"), Int(0)})),
         "Source and Destination buffers can't be the same"},
        {fixed3 + Do(Call("buffer_copy", {Var("b"), Int(0), Int(1), Int(9), Int(0)})),
         "Illegal Destination Buffer Index 9"},
        {Do(Call("buffer_decompress", {Int(3)})), "Error in buffer_decompress(): Illegal Buffer Index"},
        {fixed3 + Do(Call("buffer_set_used_size", {Var("b"), Int(-4)})),
         "Illegal size passed to buffer_set_used_size -4"},
        {fixed3 + Do(Call("buffer_resize", {Var("b"), Int(-4)})), "buffer_resize: Illegal size -4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        runtest::Install install;
        const runtest::RunResult r = Play(runtest::Say("start") + c.code, install);
        ExpectInOrder(r.out, {"start\n", c.message});
        EXPECT_EQ(r.out.find("done\n"), std::string::npos) << r.out;
        EXPECT_NE(r.status, 0);
    }
}

// A game saved into a buffer in one step and loaded back from it in the next:
// the load reads a copy taken when it was queued, so deleting the buffer
// right after queueing is safe. An array the load puts into a global stays
// the global's when the collector runs; one that holds itself twice is saved
// up to where it meets itself again.
TEST_F(BufferGame, SaveAndLoadAGameThroughABuffer)
{
    toolkit::PackageBuilder pb;
    pb.header.gameSpeed = 120;
    const int room = pb.AddRoom({"rm", "", false, 640, 480, 60});
    const int ctrl = pb.AddObject("obj_ctrl");
    pb.AddCode("c_create", "push.i.e 0\npop.v.i self.$n$\n");
    const std::string cyclic = Set("cyc", Call("array_create", {Int(2)})) +
                               Do(Call("array_set", {Var("cyc"), Int(0), Var("cyc")})) +
                               Do(Call("array_set", {Var("cyc"), Int(1), Call("array_create", {Int(1), Var("cyc")})}));
    const std::string save = Set("gv", Int(3)) +
                             Set("held", Call("array_create", {Int(2), Call("array_create", {Int(1), Int(5)})})) +
                             cyclic + Set("b", Call("buffer_create", {Int(16), Int(1), Int(1)})) +
                             Do(Call("game_save_buffer", {Var("b")})) + runtest::Say("saved");
    // Highscores are not part of a saved game: entry 1 marks that the load was asked for.
    const std::string load = Call("highscore_value", {Int(1)}) + "push.i.e 0\nset.i.v eq\nbf skip_load\n" +
                             Set("gv", Int(44)) + Do(Call("highscore_add", {Str("mark"), Int(1)})) +
                             Do(Call("game_load_buffer", {Int(99)})) + Do(Call("game_load_buffer", {Var("b")})) +
                             Do(Call("game_load_buffer", {Var("b")})) + Do(Call("buffer_delete", {Var("b")})) +
                             runtest::Say("load queued") + "skip_load:\n";
    pb.AddCode("c_end", "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n" + When("self.$n$", 1, save, "w1") +
                            When("self.$n$", 2, load, "w2") +
                            When("self.$n$", 3, runtest::Say("after load") + Print(Var("gv")) +
                                     Print(Call("string", {Var("held")})) + Print(Call("string", {Var("cyc")})) +
                                     "call.i game_end 0\npopz.v\n",
                                 "w3"));
    pb.AddEvent(ctrl, EventType::Create, 0, "c_create");
    pb.AddEvent(ctrl, EventType::Step, kStepEnd, "c_end");
    pb.AddRoomInstance(room, ctrl, 10, 10);
    const std::vector<uint8_t> package = pb.Build();
    ASSERT_FALSE(package.empty()) << pb.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    runtest::RunOptions o;
    o.timeoutMs = 15000;
    const runtest::RunResult r = install.Run({}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"saved\n", "WARNING: No buffer available for 99\n",
                          "WARNING: Load game being ignored due to load game already queued\n", "load queued\n",
                          "after load\n", "3\n", "[ [ 5 ],[ 5 ] ]\n",
                          "[ undefined,[ undefined ] ]\n"});
}

} // namespace
