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
#include "IO/Run_Settings.h"
#include "IO/Zip_Extract.h"
#include "support/ScratchArea.h"

namespace {

// Writes the archives of the tests into dir. Sizes in the headers can be
// patched after writing: "declare" sets the entries' uncompressed sizes, in
// order, in both their local and their central headers.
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
def declare(name, *sizes):
    p = d + '/' + name
    b = bytearray(open(p, 'rb').read())
    for tag, at in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
        i = -1
        for size in sizes:
            i = b.find(tag, i + 1); struct.pack_into('<I', b, i + at, size)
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
# The cap is 1 GiB in all: one entry, or two together, exactly at it and one past.
for name, sizes in (('cap1.zip', (1 << 30,)), ('over1.zip', ((1 << 30) + 1,)),
                    ('cap2.zip', (1 << 29, 1 << 29)), ('over2.zip', (1 << 29, (1 << 29) + 1))):
    make(name, [('n%d.bin' % k, b'\0' * 1000) for k in range(len(sizes))])
    declare(name, *sizes)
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

// Declared sizes up to the cap pass it (and then fail as entries that hold
// less than they declare); one byte more, in one entry or in the sum, is
// refused by the cap before anything is read.
TEST_F(ZipUnzip, TheCapTakesDeclaredSizesUpToItsEdgeAlonePerEntryAndSummed)
{
    const struct {
        const char* archive;
        bool overCap;
    } cases[] = {{"cap1.zip", false}, {"over1.zip", true}, {"cap2.zip", false}, {"over2.zip", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        LogCapture log;
        EXPECT_EQ(::ZipUnzip(c.archive, "out"), -1);
        EXPECT_EQ(log.Text().find("is larger than can be extracted") != std::string::npos, c.overCap) << log.Text();
        EXPECT_EQ(log.Text().find("Failed to write compressed file entry") != std::string::npos, !c.overCap)
            << log.Text();
        EXPECT_FALSE(Exists(save + "/out/n0.bin"));
    }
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
