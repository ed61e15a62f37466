// The real runner with toolkit-made packages: the start-up lines, the log
// consoles, missing and broken packages, skeletal sprites that did not load,
// the window's close message, the restart loop and "options.ini".
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Graphics/Graphics_Splash.h"
#include "Platform/MemoryManager.h"
#include "support/ProcessStatus.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/SkeletalPayload.h"
#include "support/BuildPaths.h"

namespace {

using runtest::CountOf;
using runtest::Install;
using runtest::RunOptions;
using runtest::RunResult;

// Builds a small package that starts without errors; most tests here write its bytes as
// "game.unx". A test changes the project name to tell packages apart, or the debug byte to keep
// the debug server closed.
std::vector<uint8_t> Package(const std::string& project = "Game", uint8_t debugByte = 0)
{
    toolkit::PackageBuilder b;
    b.header.projectName = project;
    b.header.debugByte = debugByte;
    b.header.gameSpeed = 30;
    b.AddCode("init", "push.i.e 1\npop.v.i global.$x$\nexit.i\n");
    b.AddGlobalInit("init");
    // Options in the word layout (36 words, no constants; audio on) and one
    // language.
    std::vector<uint8_t> optn(144, 0);
    // Each option is a four-byte little-endian word, so setting the byte at index * 4 sets the low
    // byte of that word; 36 words make the 144 bytes that the start-up test expects in the "OPTN"
    // line.
    optn[2 * 4] = 1;     // audio
    optn[8 * 4] = 0x40;  // window colour
    b.AddRawChunk("OPTN", optn);
    // The start-up test checks this size too, as "LANG   12".
    b.AddRawChunk("LANG", std::vector<uint8_t>(12, 0));
    // One sound in the default audio group.
    b.AddAudioGroup("audiogroup_default");
    // 480 samples at 48000 per second are 10 ms of sound, enough to give the loader an AUDO chunk
    // to read.
    b.AddAudio(toolkit::EncodeWav(std::vector<int16_t>(480, 1000), 1, 48000));
    b.AddSound({"snd_click", "click.wav", 101, 1.0f, 0, 0});
    return b.Build();
}

// Each text must appear after the one before it.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& l : lines) {
        // The search starts at the end of the previous match, so unlisted lines may stand in
        // between, and an entry may be just the fixed start of a line whose rest varies.
        const size_t found = out.find(l, at);
        // A failed ASSERT returns from this helper only; the calling test goes on to its remaining
        // checks.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << l << "\"\n" << out;
        // Stepping over the whole match means a text listed twice has to be printed twice, which
        // the "-exit" test relies on for its two main loops.
        at = found + l.size();
    }
}

// For runs that should reach the main loop and then end through the window's close message. Tests
// of a failing start pass it as well: the awaited line is then not printed, and the runner ends by
// itself.
RunOptions CloseOnMainLoop()
{
    RunOptions o;
    o.closeAfter = "Entering main loop.";
    o.closeDelayMs = 100;  // a few frames
    return o;
}

// GoogleTest builds a new fixture object for each test, so every test writes its assets into an
// Install object of its own.
class RunnerProcess : public runtest::DisplayTest {
protected:
    Install install;
};

TEST_F(RunnerProcess, DebugOutputShowsTheWholeStartUpInOrder)
{
    install.WriteAsset("game.unx", Package());
    install.WriteAsset("other.unx", Package("Other"));
    // The argument with a space shows that the echoed command line puts quotes around it.
    // "-debugoutput" turns on the loader's console, which prints most of the lines checked below.
    const RunResult r = install.Run({"a b", "-debugoutput", "out.txt", "-game", "other.unx"}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {
        "\n***************************************\n*     Brannock Games Linux Runner V1.3    *\n"
        "***************************************\t \n",
        "CommandLine: \"a b\" -debugoutput out.txt -game other.unx -game game.unx\n",
        "ExeName= " + install.dir() + "/runner\n",
        "MemoryManager allocated: ",
        "Create Error Form\n",
        "\n***************************************\n*     Brannock Games Runner v1.0(999)[r32908]    *\n"
        "***************************************\t \n",
        // The appended default game replaces the one named on the command line.
        "RunnerLoadGame: game.unx\n",
        "RunnerLoadGame() - ",
        "BRG Game launching. Game file: ",
        "Checking if INIFile exists at ",
        "Reading File ",
        "Loaded File ",
        "IFF wad found\n",
        "Get Resolution\n",
        "Get Header Information\n",
        "InitQVLFunctions\n",
        // Reading the highscore file may be the first use of the save area,
        // whose "SavePrePend" line then stands between the group names.
        "HighScore..",
        "Game..Math..Graphic..Action..File..Resource..Interaction..3D..Particle..Misc..DS..Sound..Physics.."
        "Gamepad..GAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\n"
        "Buffers..Networking..Shaders..InitPushFunctions...Brannock..Fini\n",
        "Create Window\n",
        "Init Graphics\n",
        "GR_D3D_Init()\n",
        "Background_InitTextures()\n",
        "Sprite_InitTextures()\n",
        "IO Init\n",
        "Process Messages\n",
        "Splash!\n",
        "Start Frame\n",
        "Part Create Textures\n",
        "Debug Init Remote Interface\n",
        "VM Init\n",
        "Create Load Form\n",
        "Do The Work\n",
        "LoadGameData()\n",
        "initialise everything!\n",
        "Process Chunk: GEN8",
        "Process Chunk: OPTN   144\n",
        "Process Chunk: LANG   12\n",
        "Process Chunk: SOND",
        "Audio_Load()\n",
        "Process Chunk: AGRP",
        "AudioGroup_Load()\n",
        "Process Chunk: AUDO",
        "Audio_WAVs()\n",
        "PrepareGame()\n",
        "Extension_Prepare() \n",
        "Code_Constant_Prepare() \n",
        "Script_Prepare() \n",
        "TimeLine_Prepare() \n",
        "Object_Prepare() \n",
        "Room_Prepare() \n",
        "InitGraphics() \n",
        "Finished PrepareGame() \n",
        "Run_Start\n",
        "**********************************.\nEntering main loop.\n**********************************.\n",
        "Window closed\n",
    });
    // The path with its "assets/" prefix is searched for, because the bare name does appear in the
    // echoed command line.
    EXPECT_EQ(r.out.find("assets/other.unx"), std::string::npos);
    // The colon and space matter: "Create Error Form" is a normal start-up line and must not
    // match.
    EXPECT_EQ(r.out.find("Error: "), std::string::npos) << r.out;
}

TEST_F(RunnerProcess, WithoutDebugOutputOnlyTheLogConsolePrints)
{
    install.WriteAsset("game.unx", Package());
    const RunResult r = install.Run({}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"CommandLine: -game game.unx\n", "Entering main loop.\n", "Window closed\n"});
    // Substrings are enough here: "Fini" covers the end of the function group line as well as
    // "Finished PrepareGame()".
    for (const char* loaderLine : {"Create Error Form", "Get Resolution", "Process Chunk", "RunnerLoadGame", "Fini"}) {
        EXPECT_EQ(r.out.find(loaderLine), std::string::npos) << loaderLine;
    }
}

TEST_F(RunnerProcess, AnUnknownChunkFailsTheStartWithStatus1)
{
    toolkit::PackageBuilder b;
    b.AddRawChunk("ZZZZ", {1, 2, 3, 4});
    install.WriteAsset("game.unx", b.Build());
    const RunResult r = install.Run({}, CloseOnMainLoop());
    // The number is the tag read as a 32-bit integer: 'Z' is 0x5A, and 0x5A5A5A5A is 1515870810.
    EXPECT_NE(r.out.find("unknown Chunk ZZZZ:1515870810\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed to load the game\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Entering main loop."), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

// Each skeletal sprite that does not load is logged as it is read; once the
// game has started, their count and the last one's line end it as an error.
TEST_F(RunnerProcess, SkeletalSpritesThatDidNotLoadEndTheStartWithTheirCount)
{
    toolkit::PackageBuilder b;
    b.header.majorVersion = 2;
    b.AddCode("init", "exit.i\n");
    b.AddGlobalInit("init");
    toolkit::PackageBuilder::SpriteDef s;
    s.extended = true;
    s.kind = 2;
    s.recordVersion = 3;
    s.name = "spr_future";
    s.kindWords = {3, 0, 0};  // a payload version this runner does not know
    b.AddSprite(s);
    // The definition is reused, so the second sprite keeps the extended flag, the kind and the
    // record version; only its name and payload differ.
    s.name = "spr_orphan";
    // The bone "arm" names a parent "zz" that is not in the list, which gives the "Parent bone not
    // found: zz" text below. The atlas page is a matching 4x4 image, 4 * 4 * 4 = 64 bytes of
    // opaque white.
    s.kindWords = toolkit::SkeletonPayloadWords(
        R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "zz"}]})", "a.png\nsize: 4,4\nbody\n  xy: 0, 0\n  size: 4, 4\n",
        {{4, 4, toolkit::EncodePng(4, 4, std::vector<uint8_t>(64, 255))}}, 2);
    b.AddSprite(s);
    const RunResult r = runtest::PlayHeadless(install, b);
    // Both sprite lines must come before the main loop starts, and the summary after it: a sprite
    // that fails to load does not stop the loading itself.
    ExpectInOrder(r.out, {"Spine Error Detected: spr_future - ", "Spine Error Detected: spr_orphan - ",
                          "Entering main loop.",
                          "ERROR!!! :: ", "Spine Errors Detected: 2 errors found - last error:\n"
                          "Spine Error Detected: spr_orphan - Parent bone not found: zz\n\n"
                          " see console output for further errors"});
    EXPECT_EQ(r.status, 1) << r.out;
}

TEST_F(RunnerProcess, ExitRunsTheNextPackageInTheSameProcess)
{
    install.WriteAsset("game.unx", Package());
    install.WriteAsset("next.unx", Package("Next"));
    const RunResult r = install.Run({"-exit", "next.unx", "-debugoutput", "x"}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(CountOf(r.out, "Entering main loop."), 2) << r.out;
    EXPECT_EQ(CountOf(r.out, "Window closed"), 2);
    // The command line is echoed once although two games run, which shows that the second pass
    // does not go through the process start again.
    EXPECT_EQ(CountOf(r.out, "CommandLine:"), 1);
    // The "MemoryManager allocated" line between the two games shows that the memory manager is
    // set up anew for the second pass.
    ExpectInOrder(r.out, {"RunnerLoadGame: game.unx\n", "Entering main loop.", "Window closed",
                          "MemoryManager allocated: ", "RunnerLoadGame: next.unx\n", "Loaded File assets/next.unx",
                          "Entering main loop.", "Window closed"});
    // A game not started for debugging opens no debug port, in either pass.
    EXPECT_EQ(CountOf(r.out, "Start debug server"), 0);
}

TEST_F(RunnerProcess, AMissingNextPackageEndsWithStatus1)
{
    install.WriteAsset("game.unx", Package());
    const RunResult r = install.Run({"-exit", "gone.unx"}, CloseOnMainLoop());
    // The first game must run its course; the missing package matters only once that game has
    // ended.
    EXPECT_EQ(CountOf(r.out, "Entering main loop."), 1) << r.out;
    // The "ShowMessage: " prefix is the form a message takes in the log, when there is no game
    // window to show it as a dialog.
    EXPECT_NE(r.out.find("ShowMessage: Unable to find game!!: "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST_F(RunnerProcess, OptionsIniBesideThePackageIsApplied)
{
    // The package's debugger byte keeps the debug server closed, so the
    // start does not wait for a debugger.
    install.WriteAsset("game.unx", Package("Game", 1));
    install.WriteAssetText("options.ini", "[Linux]\ndebugIP=127.0.0.1:7007\n");
    const RunResult r = install.Run({"-debugoutput", "x"}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    // "Reading File " comes last because the options have to be applied before the package is
    // read.
    ExpectInOrder(r.out, {"Checking if INIFile exists at assets/options.ini\n",
                          "INIFile assets/options.ini Exists, loading....\n", "debugIP=127.0.0.1 Port=7007\n",
                          "Reading File "});
}

TEST_F(RunnerProcess, ACaptionInOptionsIniDoesNotStopTheGame)
{
    install.WriteAsset("game.unx", Package());
    install.WriteAssetText("options.ini", "[Linux]\nDisplayName=My Game\n");
    const RunResult r = install.Run({}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"INI DisplayName=My Game\n", "Entering main loop.", "Window closed"});
    // The display name is a caption only. Were it taken for the name of an X display, opening the
    // display would fail with this message.
    EXPECT_EQ(r.out.find("cannot open the X display"), std::string::npos) << r.out;
}

// A 2x1 RGBA PNG (red, half-transparent green) written by Python's zlib.
const std::vector<uint8_t> kSplashPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x08, 0x1b, 0x00, 0x10, 0x79,
    0x03, 0x7e, 0x7d, 0x63, 0xce, 0xd7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(SplashImage, DecodesToRGBA)
{
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(DecodePngRGBA(kSplashPng.data(), static_cast<int64_t>(kSplashPng.size()), &pixels, &w, &h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // Two pixels of four bytes each, in the order red, green, blue, alpha; the half-transparent
    // green has alpha 128.
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 128}));
    // The caller owns the decoded pixels and has to release them through MemoryManager, not with
    // free or delete.
    MemoryManager::Free(pixels);
    // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so a cut at 40 leaves the size
    // readable but ends inside the header of the next chunk.
    std::vector<uint8_t> cut(kSplashPng.begin(), kSplashPng.begin() + 40);
    EXPECT_FALSE(DecodePngRGBA(cut.data(), static_cast<int64_t>(cut.size()), &pixels, &w, &h));
    // The variable still held the freed address from the first call, so this shows that a failing
    // decode resets it to null.
    EXPECT_EQ(pixels, nullptr);
}

// A PNG that claims width x height RGBA pixels and holds no image data.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
    // PNG stores its integers with the most significant byte first: 16384 is written as 00 00 40
    // 00.
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(v >> s));
    };
    // Appends one PNG chunk: length, tag, data, checksum. The length counts the data alone.
    auto chunk = [&](const char* tag, const std::vector<uint8_t>& data) {
        be32(static_cast<uint32_t>(data.size()));
        // Taken after the length is written, because the checksum covers the tag and the data but
        // not the length.
        const size_t from = png.size();
        png.insert(png.end(), tag, tag + 4);
        png.insert(png.end(), data.begin(), data.end());
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = from; i < png.size(); ++i) {
            crc ^= png[i];
            // The bitwise CRC-32 that PNG uses: it starts with all bits set, shifts towards the
            // low bit, and is inverted when stored.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
        }
        be32(~crc);
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
    }
    // 8 bits per channel and colour type 6, which is RGBA, then the default compression and filter
    // methods and no interlacing. With width and height this makes the 13 bytes of IHDR.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

using runtest::StatusKb;

// In a child (whose peak address space starts at its size): exits 2 when the
// decoder reserved the pixels of the image (1 GB and more here; the data then
// fails to decode), 0 when it refused the image before that.
void DecodeInAChild(uint32_t width, uint32_t height)
{
    const std::vector<uint8_t> png = PngHeaderOnly(width, height);
    const uint64_t before = StatusKb("VmSize:");
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    const bool decoded = DecodePngRGBA(png.data(), static_cast<int64_t>(png.size()), &pixels, &w, &h);
    // Code 1 is expected by no caller, so an image that decodes, or a pointer left set after a
    // failure, fails the test in every case.
    if (decoded || pixels) _exit(1);
    // The peak is read because the pixels may already be released again. The values are in kB, so
    // the threshold is 512 MB: well below the 16384 * 16384 * 4 bytes = 1 GB of the largest image,
    // yet above what small allocations add.
    _exit(StatusKb("VmPeak:") > before + (512u << 10) ? 2 : 0);
}

// One row or one column more than the limit must be refused. Each EXPECT_EXIT runs in its own
// child, so the peak of one decode does not carry over to the next, and GoogleTest runs suites
// named "DeathTest" ahead of the others.
TEST(SplashImageDeathTest, TheSizeLimitIs16384Squared)
{
    EXPECT_EXIT(DecodeInAChild(16384, 16384), testing::ExitedWithCode(2), "");  // taken: goes on to decode
    EXPECT_EXIT(DecodeInAChild(16384, 16385), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(DecodeInAChild(16385, 16384), testing::ExitedWithCode(0), "");
}

TEST_F(RunnerProcess, ASplashImageIsShownBeforeTheGame)
{
    install.WriteAsset("game.unx", Package());
    install.WriteAsset("splash.png", kSplashPng);
    const RunResult r = install.Run({}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    // A single "Window closed" line: the splash phase must not log a close of its own.
    EXPECT_EQ(CountOf(r.out, "Window closed"), 1);
}

// A splash image is optional, but one that is present and cannot be decoded is fatal even though
// the package is good.
TEST_F(RunnerProcess, AnUnreadableSplashImageEndsTheProcess)
{
    install.WriteAsset("game.unx", Package());
    install.WriteAssetText("splash.png", "not an image");
    const RunResult r = install.Run({}, CloseOnMainLoop());
    EXPECT_NE(r.out.find("Unable to load the splash file\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST_F(RunnerProcess, TheDebugSideFileIsReadBeforeThePackage)
{
    install.WriteAsset("game.unx", Package());
    // FORM, length, then DBGI: one index entry, one (empty) offset.
    const std::vector<uint8_t> side = {'F', 'O', 'R', 'M', 24, 0, 0, 0, 'D', 'B', 'G', 'I', 16, 0, 0, 0,
                                       1,   0,   0,   0,   0,  0, 0, 0, 1,   0,   0,   0,   0,  0, 0, 0};
    // The file shares the package's base name. Its outer length of 24 is the 8-byte DBGI header
    // plus 16 bytes of payload, the size printed in the "DBGI   16" line.
    install.WriteAsset("game.brdebug", side);
    const RunResult r = install.Run({"-debugoutput", "x"}, CloseOnMainLoop());
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectInOrder(r.out, {"BRG Game launching.", "Process Chunk: DBGI   16\n", "Reading File "});
}

// Without a display or a package: no window tests, run everywhere.
TEST(RunnerProcessNoWindow, AMissingPackageEndsWithStatus1)
{
    // A local Install stands in for the RunnerProcess fixture, whose base class is for tests with
    // a display.
    Install install;
    RunOptions o;
    o.withDisplay = false;
    const RunResult r = install.Run({}, o);
    // The file name is a separate entry because the path printed before it is left open.
    ExpectInOrder(r.out, {"FAILED to load File ", "game.unx\n", "ShowMessage: Unable to find game!!: ", "game.unx\n"});
    EXPECT_EQ(r.status, 1);
}

TEST(RunnerProcessNoWindow, NoDisplayMeansTheGameCannotStart)
{
    Install install;
    install.WriteAsset("game.unx", Package());
    RunOptions o;
    o.withDisplay = false;
    const RunResult r = install.Run({}, o);
    // The package is present and valid here, so the display is the only thing the start lacks.
    EXPECT_NE(r.out.find("Error: cannot open the X display"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Entering main loop."), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

} // namespace

namespace {

// Runs a separate probe program that leaks on purpose, under the options from LeakCheckOptions, to
// show that they do not silence leaks in general.
TEST(LeakSuppressions, ALeakOutsideTheGLDriversStillFails)
{
#if !defined(RUNTEST_ASAN)
    // GTEST_SKIP returns from the test, so in other builds the probe is not started.
    GTEST_SKIP() << "the leak checker runs in the sanitizer build";
#endif
    // The shell sets LSAN_OPTIONS for the probe alone; the quotes keep the options in one piece.
    // The leak report goes to stderr, and popen passes on only stdout, hence the redirection.
    const std::string command = std::string("LSAN_OPTIONS='") + runtest::LeakCheckOptions() + "' " + LEAK_PROBE_EXE + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until the end of the output before pclose, so that the probe cannot block on a full
    // pipe or lose part of its report.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = pclose(p);
    EXPECT_NE(out.find("leaked"), std::string::npos) << out;
    EXPECT_NE(out.find("Direct leak of 128 byte(s)"), std::string::npos) << out;
    // pclose returns a wait status, not an exit code. The probe has to exit by itself with a
    // non-zero code; being killed by a signal does not count.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
}

} // namespace
