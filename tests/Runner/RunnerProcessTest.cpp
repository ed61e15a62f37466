// The runner executable with toolkit-made packages, and the command-line
// package tool: log lines and exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"
#include "support/BuildPaths.h"

namespace {

// Runs the runner and the package tool as child processes and judges them by their output and exit
// status. RunPackage gives each package an install of its own and starts the runner there, while
// the tool goes through Execute, a shell call. Both hand back a ProcessResult; Execute leaves its
// status at -1 when popen fails or the child does not exit normally. The fixture's scratch
// directory holds only the tool's files.
struct ProcessResult {
    std::string out;
    int status;
};

// The redirect is added to the end of the text and covers only the last simple command, so pass
// one command at a time. Output is read to its end before pclose, which waits for the child and
// gives its status.
ProcessResult Execute(const std::string& command)
{
    ProcessResult r{"", -1};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return r;
}

class RunnerProcess : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char dir[] = "/tmp/pkgtestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    // Runs even when SetUp failed; m_dir is then still empty and rm -rf gets no path.
    void TearDown() override { Execute("rm -rf " + m_dir); }

    // The runner plays "assets/game.unx" beside itself: an install of its own.
    ProcessResult RunPackage(const std::vector<uint8_t>& bytes)
    {
        runtest::Install install;
        install.WriteAsset("game.unx", bytes);
        runtest::RunOptions options;
        // None of these packages calls game_end, so a good one is ended at this log line. A broken
        // one is expected to exit by itself with status 1.
        options.closeAfter = "Entering main loop.";
        const runtest::RunResult r = install.Run({}, options);
        return ProcessResult{r.out, r.status};
    }
    std::string m_dir;
};

TEST_F(RunnerProcess, AGoodPackageLoads)
{
    toolkit::PackageBuilder b;
    b.AddCode("main", "push.i.e 1\npop.v.i global.$x$\nexit.i\n");
    const ProcessResult r = RunPackage(b.Build());
    EXPECT_EQ(r.out.find("Error: chunk"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Failed to load the game"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Entering main loop."), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(RunnerProcess, TexturePagesLoadWhateverTheirImagesAndBrokenOffsetsFailTheLoad)
{
    // A damaged page image is only found when the page is drawn; its entry
    // and group still load.
    auto build = [](uint32_t groupCount) {
        toolkit::PackageBuilder b;
        const std::vector<uint8_t> rgba(16, 0xFF);
        std::vector<uint8_t> damaged = toolkit::EncodePng(2, 2, rgba);
        // Drops the 12-byte end chunk of the PNG and the 8 bytes before it.
        damaged.resize(damaged.size() - 20);
        const int page = b.AddTexture(damaged);
        b.AddTexture(toolkit::EncodePng(2, 2, rgba));
        toolkit::PackageBuilder::TexturePageDef entry;
        entry.page = static_cast<int16_t>(page);
        b.AddTexturePage(entry);
        b.AddTextureGroup({"Default", {0, 1}, {}, {}, {}, {}});
        b.AddEmbeddedImage("image", 0);
        std::vector<uint8_t> bytes = b.Build();
        // Walks the chunks to TGIN; the at + 16 bound keeps the write inside the buffer. The group
        // count is the second word of the chunk's data, at + 12. One group was added, so build(1)
        // writes back the same value and only build(100000) does damage.
        for (size_t at = 8; at + 16 <= bytes.size();) {
            uint32_t n;
            memcpy(&n, &bytes[at + 4], 4);
            if (memcmp(&bytes[at], "TGIN", 4) == 0) memcpy(&bytes[at + 12], &groupCount, 4);
            at += 8 + n;
        }
        return bytes;
    };
    const ProcessResult good = RunPackage(build(1));
    EXPECT_EQ(good.out.find("Error: "), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("Entering main loop."), std::string::npos) << good.out;
    EXPECT_EQ(good.status, 0) << good.out;
    const ProcessResult broken = RunPackage(build(100000));
    EXPECT_NE(broken.out.find("Error: chunk TGIN: count 100000 is larger than the chunk"), std::string::npos) << broken.out;
    EXPECT_EQ(broken.status, 1);
}

TEST_F(RunnerProcess, AnUnknownChunkEndsWithFailureStatus)
{
    toolkit::PackageBuilder b;
    b.AddRawChunk("ZZZZ", {0, 0, 0, 0});
    const ProcessResult r = RunPackage(b.Build());
    // The number is the tag read as a 32-bit integer: Z is 0x5A, and 0x5A5A5A5A is 1515870810.
    EXPECT_NE(r.out.find("unknown Chunk ZZZZ:1515870810"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed to load the game"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST_F(RunnerProcess, ABrokenPackageEndsWithFailureStatus)
{
    toolkit::PackageBuilder b;
    std::vector<uint8_t> bytes = b.Build();
    // The FORM length in the header still counts the three bytes cut here.
    bytes.resize(bytes.size() - 3);
    const ProcessResult r = RunPackage(bytes);
    EXPECT_NE(r.out.find("Error: the FORM length"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST_F(RunnerProcess, AnUnresolvedFunctionEndsWithStatus1)
{
    toolkit::PackageBuilder b;
    b.AddCode("main", "call.i no_such_function 0\npopz.v\n");
    const ProcessResult r = RunPackage(b.Build());
    EXPECT_NE(r.out.find("Error on load\nUnable to find function no_such_function"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST_F(RunnerProcess, PackageToolBuildsFromADescription)
{
    const std::string desc = m_dir + "/game.txt";
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the tool reads the file.
    std::ofstream(desc) << "header version=17 project=Demo width=320 height=240 rooms=0\n"
                           "builtin room_speed\n"
                           "code main locals=1\n"
                           "  push.b.v $room_speed$\n"
                           "  pop.v.v global.$speed$\n"
                           "  exit.i\n"
                           "end\n"
                           "globalinit main\n";
    const ProcessResult ok = Execute(std::string(RUNNER_PACK_EXE) + " " + desc + " " + m_dir + "/out.unx");
    EXPECT_EQ(ok.status, 0) << ok.out;
    std::ifstream in(m_dir + "/out.unx", std::ios::binary);
    char form[4] = {};
    in.read(form, 4);
    EXPECT_EQ(std::string(form, 4), "FORM");

    std::ofstream(desc) << "code main\n  push.q 1\nend\n";
    const ProcessResult bad = Execute(std::string(RUNNER_PACK_EXE) + " " + desc + " " + m_dir + "/bad.unx");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("code main: line 2: unknown type suffix .q"), std::string::npos) << bad.out;
}

} // namespace
