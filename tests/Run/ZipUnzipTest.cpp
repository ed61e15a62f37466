// Extraction of zip archives into the save area: the entries written, the
// names refused before anything is written, the cap on what an archive may
// write, and failures reported as failures. The archives are made by
// Python's zipfile, an independent writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "IO/Linux/FileAreas.h"
#include "Run/Run_Command.h"
#include "Run/Run_Settings.h"
#include "support/ScratchArea.h"

namespace {

// Writes the archives of the tests into dir. Sizes in the headers can be
// patched after writing: "declare" sets an entry's uncompressed size in both
// its local and its central header.
const char* kMakeArchives = R"PY(
import struct, sys, zipfile
d = sys.argv[1]
def make(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(d + '/' + name, 'w', method) as z:
        for n, data in entries:
            if isinstance(n, zipfile.ZipInfo):
                z.writestr(n, data)
            elif n.endswith('/'):
                z.writestr(zipfile.ZipInfo(n), b'')
            else:
                z.writestr(n, data)
def declare(name, size):
    p = d + '/' + name
    b = bytearray(open(p, 'rb').read())
    i = b.find(b'PK\x03\x04'); struct.pack_into('<I', b, i + 22, size)
    i = b.find(b'PK\x01\x02'); struct.pack_into('<I', b, i + 24, size)
    open(p, 'wb').write(bytes(b))
make('good.zip', [('a.txt', b'hello'), ('sub/b.txt', b'world' * 1000), ('empty.txt', b''), ('dir/', b'')])
make('dotdot.zip', [('ok.txt', b'x'), ('../escape.txt', b'x')])
make('absolute.zip', [('ok.txt', b'x'), ('/tmp/abs_escape.txt', b'x')])
make('backslash.zip', [('ok.txt', b'x'), ('sub\\..\\..\\..\\bs_escape.txt', b'x')])
link = zipfile.ZipInfo('link')
link.create_system = 3  # Unix, whose mode bits mark the entry as a link
link.external_attr = 0o120777 << 16
make('link.zip', [('ok.txt', b'x'), (link, b'/etc/passwd')], zipfile.ZIP_STORED)
make('huge.zip', [('ok.txt', b'x'), ('big.bin', b'\0' * 100000)])
declare('huge.zip', 0xFFFFFFF0)
make('short.zip', [('big.bin', b'\0' * 100000)])
declare('short.zip', 10)
open(d + '/broken.zip', 'wb').write(b'PK\x03\x04 not an archive')
)PY";

class ZipUnzip : public ::testing::Test {
protected:
    // The archives are made once (Python starts slowly) and copied into each
    // test's save area.
    static void SetUpTestSuite()
    {
        s_archives = new ScratchDir();
        s_archives->Put("script.py", kMakeArchives);
        s_archives->Put("zips/.keep", "");
        const std::string cmd = "python3 " + s_archives->At("script.py") + " " + s_archives->At("zips");
        s_made = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_archives;
        s_archives = nullptr;
    }

    void SetUp() override
    {
        m_scratch.Put("home/u/.config/zipper/.keep", "");
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("zipper");
        FileAreas_ResetForTests();
        GetSavePrefix();  // its one log line comes now
        save = m_scratch.At("home/u/.config/zipper");
        ASSERT_TRUE(s_made);
        for (const auto& e : std::filesystem::directory_iterator(s_archives->At("zips"))) {
            std::filesystem::copy_file(e.path(), save + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    void TearDown() override
    {
        Run_SetProjectName("");
        FileAreas_ResetForTests();
        m_home.reset();
    }
    bool Exists(const std::string& path) const
    {
        std::string bytes;
        return SlurpFile(path, bytes);
    }

    static inline ScratchDir* s_archives = nullptr;
    static inline bool s_made = false;
    ScratchDir m_scratch;
    std::unique_ptr<EnvGuard> m_home;
    std::string save;
};

TEST_F(ZipUnzip, EntriesAreWrittenBelowTheDestinationAndEmptyOnesSkipped)
{
    LogCapture log;
    EXPECT_EQ(::ZipUnzip("good.zip", "out"), 4);
    std::string bytes;
    ASSERT_TRUE(SlurpFile(save + "/out/a.txt", bytes));
    EXPECT_EQ(bytes, "hello");
    ASSERT_TRUE(SlurpFile(save + "/out/sub/b.txt", bytes));
    EXPECT_EQ(bytes.size(), 5000u);
    EXPECT_FALSE(Exists(save + "/out/empty.txt"));
    EXPECT_FALSE(PathIsDirectory(save + "/out/dir"));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(ZipUnzip, RefusedArchivesWriteNothingAndReportFailure)
{
    const struct {
        const char* archive;
        const char* escape;  // where an escaping entry would land
    } cases[] = {
        {"dotdot.zip", "escape.txt"},
        {"absolute.zip", "tmp/abs_escape.txt"},
        {"backslash.zip", "bs_escape.txt"},
        {"link.zip", "out/link"},
        {"huge.zip", ""},   // declares more than the cap
        {"short.zip", ""},  // inflates past its declared size: the stream fails its check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        LogCapture log;
        EXPECT_EQ(::ZipUnzip(c.archive, "out"), -1);
        EXPECT_NE(log.Text().find("UNZIP: "), std::string::npos) << log.Text();
        EXPECT_FALSE(Exists(save + "/out/ok.txt"));
        EXPECT_FALSE(Exists(save + "/out/big.bin"));
        if (c.escape[0]) {
            EXPECT_FALSE(Exists(save + "/" + c.escape));
            EXPECT_FALSE(Exists(m_scratch.At("home/u/.config/" + std::string(c.escape))));
        }
    }
    EXPECT_FALSE(Exists("/tmp/abs_escape.txt"));
}

TEST_F(ZipUnzip, LinksPlantedInTheSaveAreaAreNotFollowedOut)
{
    // A folder link standing for the bundle (whose game.unx must stay), and
    // an archive link to an archive outside the area.
    m_scratch.Put("bundle/game.unx", "package");
    m_scratch.Put("elsewhere/.keep", "");
    std::filesystem::copy_file(save + "/good.zip", m_scratch.At("elsewhere/outside.zip"));
    std::filesystem::create_symlink(m_scratch.At("bundle"), save + "/tobundle");
    std::filesystem::create_symlink(m_scratch.At("elsewhere/outside.zip"), save + "/linked.zip");
    std::filesystem::create_symlink("out", save + "/alias");
    {
        LogCapture log;
        EXPECT_EQ(::ZipUnzip("good.zip", "tobundle"), -1);
        EXPECT_NE(log.Text().find("UNZIP: Failed to write compressed file entry :o"), std::string::npos) << log.Text();
    }
    EXPECT_FALSE(Exists(m_scratch.At("bundle/a.txt")));
    std::string bytes;
    EXPECT_TRUE(SlurpFile(m_scratch.At("bundle/game.unx"), bytes) && bytes == "package");
    {
        LogCapture log;
        EXPECT_EQ(::ZipUnzip("linked.zip", "out"), 0);
        EXPECT_EQ(log.Text(), "Unable to open " + save + "//linked.zip for decompression\n");
    }
    // A link that stays inside the area is followed.
    std::filesystem::create_directories(save + "/out");
    EXPECT_EQ(::ZipUnzip("good.zip", "alias"), 4);
    EXPECT_TRUE(SlurpFile(save + "/out/a.txt", bytes) && bytes == "hello");
}

TEST_F(ZipUnzip, AnArchiveThatCannotBeOpenedGivesZeroAndNamesThePathTried)
{
    // The save area's file comes first, then the bundle's; a name found in
    // neither is tried in the save area. A name that maps nowhere has no path.
    CwdGuard cwd(m_scratch.Path());
    m_scratch.Put("assets/bundled.zip", "PK\x03\x04 not an archive");
    const struct {
        const char* archive;
        std::string tried;
    } cases[] = {
        {"missing.zip", save + "//missing.zip"},
        {"broken.zip", save + "//broken.zip"},
        {"Bundled.zip", "assets/bundled.zip"},
        {"../outside.zip", "../outside.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        LogCapture log;
        EXPECT_EQ(::ZipUnzip(c.archive, "out"), 0);
        EXPECT_EQ(log.Text(), "Unable to open " + c.tried + " for decompression\n");
    }
}

} // namespace
