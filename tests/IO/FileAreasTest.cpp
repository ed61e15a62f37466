// The save and bundle areas under a scratch HOME and working directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <climits>
#include <cstdlib>
#include <string>

#include "IO/Linux/FileAreas.h"
#include "IO/Linux/SandboxAllowList.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "support/ScratchArea.h"

namespace {

// Gives each test a scratch tree with HOME at home/u and the working directory at its root, so
// that assets/ and the save folder both fall inside it. The project name, sandbox switch, allow
// list and save prefix belong to the process and outlive a test, which is why they are set back
// both before and after each one.
class FileAreas : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file serves only to bring the folder that HOME names into being.
        m_scratch.Put("home/u/.keep", "");
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", Home().c_str());
        Run_SetProjectName("MyGame");
        Run_SetWorkingDirectory("assets/");
        Run_SetSandboxOff(false);
        SandboxAllowList_Clear();
        // Without this GetSavePrefix could go on answering with the folder of an earlier test.
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        SandboxAllowList_Clear();
        Run_SetSandboxOff(false);
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        // HOME and the working directory are put back here, while m_scratch, which they point
        // into, still exists.
        m_home.reset();
        m_cwd.reset();
    }
    std::string Home() const { return m_scratch.At("home/u"); }
    // The double slash is part of the prefix the code forms. These tests compare text, so it must
    // be spelled the same way here.
    std::string Prefix() const { return Home() + "/.config/MyGame//"; }

    // The mapped save path, or "<refused>".
    static std::string Save(const char* name)
    {
        char dest[1024];
        // A character in front shows whether a refusal really clears the buffer, which the
        // empty-text check below relies on.
        dest[0] = 'x';
        if (MakeSavePath(dest, sizeof dest, name) != 0) {
            EXPECT_STREQ(dest, "");
            return "<refused>";
        }
        return dest;
    }

    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(FileAreas, SavePrefixIsFormedOnceLoggedAndCreated)
{
    LogCapture log;
    EXPECT_EQ(std::string(GetSavePrefix()), Prefix());
    EXPECT_TRUE(PathIsDirectory(Home() + "/.config/MyGame"));
    // Two pointers are compared here, not two texts: each call must return the same buffer.
    EXPECT_EQ(GetSavePrefix(), GetSavePrefix());
    // Three calls came before this, and the log holds a single line.
    EXPECT_EQ(log.Text(), "SavePrePend " + Prefix() + " \n");

    // Kept for the process, even when another package names another project.
    Run_SetProjectName("Other");
    EXPECT_EQ(std::string(GetSavePrefix()), Prefix());
}

TEST_F(FileAreas, SavePrefixWaitsForHomeAndProjectName)
{
    // An empty answer is not kept. A missing project name, an unset HOME and an empty HOME each
    // give "", and the next call tries again, so the last line gets the full prefix.
    Run_SetProjectName("");
    EXPECT_STREQ(GetSavePrefix(), "");
    {
        // The guard lasts to the end of the block, so HOME is back for the next step.
        EnvGuard noHome("HOME", nullptr);
        Run_SetProjectName("MyGame");
        EXPECT_STREQ(GetSavePrefix(), "");
    }
    {
        EnvGuard emptyHome("HOME", "");
        EXPECT_STREQ(GetSavePrefix(), "");
    }
    EXPECT_EQ(std::string(GetSavePrefix()), Prefix());
}

TEST_F(FileAreas, ProjectNameThatIsNoSingleFolderIsRefused)
{
    for (const char* bad : {"..", "../../etc", "a/b", "a\\b", "."}) {
        // Forgets that the error was reported, so that each name gets its own line in the log.
        FileAreas_ResetForTests();
        Run_SetProjectName(bad);
        LogCapture log;
        EXPECT_STREQ(GetSavePrefix(), "") << bad;
        EXPECT_STREQ(GetSavePrefix(), "") << bad;
        // Said once, however often the prefix is asked for.
        EXPECT_EQ(log.Text(), std::string("Error: the project name \"") + bad + "\" cannot name a save folder\n");
    }
}

TEST_F(FileAreas, SaveNamesMapLowerCasedIntoTheSaveArea)
{
    const std::string p = Prefix();
    // Backslashes count as slashes, a leading assets/ is dropped, and a name that already starts
    // with the save prefix keeps it while the rest is lower-cased. Only ASCII letters change case,
    // so Ä stays as it is. A component counts as a step up only when it is exactly two dots; ..b
    // and c.. are ordinary names.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Data\\Level1.TXT", p + "data/level1.txt"},
        {"assets/Save.dat", p + "save.dat"},
        {p + "Sub/File.TXT", p + "sub/file.txt"},
        {"ÄBC/Straße.DAT", p + "Äbc/straße.dat"},
        {"a/..b/c..", p + "a/..b/c.."},
        {"", p},
        // Leaving the area is refused, whichever rule applies.
        {"/tmp/X.txt", "<refused>"},
        {"\\tmp\\X.txt", "<refused>"},
        {"../escape.txt", "<refused>"},
        {"a/../../b", "<refused>"},
        {"a\\..\\..\\b", "<refused>"},
        {"assets/../x", "<refused>"},
        {"assets//etc/passwd", "<refused>"},
        {p + "../x", "<refused>"},
        {p + "/etc/passwd", "<refused>"},
    };
    // A name must stay inside after its front is taken off as well: assets//etc/passwd leaves
    // /etc/passwd, which is absolute and refused.
    for (const auto& c : cases) EXPECT_EQ(Save(c.name.c_str()), c.expected) << c.name;
    EXPECT_EQ(Save(nullptr), "<refused>");
}

TEST_F(FileAreas, GrantedPathsAndSandboxOffStayOutside)
{
    // True grants a folder with everything below it; false, on the next line, grants that one
    // path.
    ASSERT_TRUE(SandboxAllowList_Add(m_scratch.At("granted/dir/").c_str(), true));
    ASSERT_TRUE(SandboxAllowList_Add(m_scratch.At("one/File.txt").c_str(), false));
    const std::string g = m_scratch.At("granted/dir");
    // A granted path is used as given, without lower-casing, since it is not mapped into the save
    // area.
    EXPECT_EQ(Save((g + "/Y.TXT").c_str()), g + "/Y.TXT");
    // Dots are resolved before the list is asked, and the resolved path is what comes back.
    EXPECT_EQ(Save((g + "/./sub/../Z.txt").c_str()), g + "/Z.txt");
    EXPECT_EQ(Save(g.c_str()), g);
    EXPECT_EQ(Save((m_scratch.At("one/File.txt")).c_str()), m_scratch.At("one/File.txt"));
    // Whole components only, after normalisation.
    EXPECT_EQ(Save((g + "x/y").c_str()), "<refused>");
    // Resolved, this is granted/z, beside the granted folder, although the text begins with the
    // granted path.
    EXPECT_EQ(Save((g + "/../z").c_str()), "<refused>");
    EXPECT_EQ(Save((m_scratch.At("one/File.txt/more")).c_str()), "<refused>");

    // With the sandbox off nothing is mapped or refused here: backslashes turn into slashes,
    // letter case stays, and a relative name stays relative instead of going to the save area.
    Run_SetSandboxOff(true);
    EXPECT_EQ(Save("/tmp/X.txt"), "/tmp/X.txt");
    EXPECT_EQ(Save("\\tmp\\X.txt"), "/tmp/X.txt");
    EXPECT_EQ(Save("Data\\A.TXT"), "Data/A.TXT");
}

// Letter case: a prefix entry only in its own case, an exact entry in any.
TEST_F(FileAreas, AllowListLetterCaseAndPrefixOnlyQueries)
{
    EXPECT_FALSE(SandboxAllowList_Match("/opt/Items"));  // empty list
    ASSERT_TRUE(SandboxAllowList_Add("/opt/Items", true));
    ASSERT_TRUE(SandboxAllowList_Add("/srv/Straße/Save.DAT", false));
    // The second flag is for MatchPrefix, which looks at folder entries alone, so the exact entry
    // /srv/Straße/Save.DAT is expected to be false there.
    const struct {
        const char* path;
        bool match;
        bool prefixOnly;
    } cases[] = {
        {"/opt/Items", true, true},
        {"/opt/Items/a/B.txt", true, true},
        {"/opt/items/a.txt", false, false},
        {"/OPT/Items/a.txt", false, false},
        {"/srv/Straße/Save.DAT", true, false},
        {"/SRV/STRASSE/save.dat", false, false},
        {"/srv/straße/save.dat", true, false},
        {"/SRV/Straße/SAVE.dat", true, false},
        {"/srv/Straße/Save.DAT/x", false, false},
    };
    // Ignoring case covers ASCII letters only: STRASSE does not match Straße. An exact entry also
    // covers nothing below itself, so Save.DAT/x is no match.
    for (const auto& c : cases) {
        EXPECT_EQ(SandboxAllowList_Match(c.path), c.match) << c.path;
        EXPECT_EQ(SandboxAllowList_MatchPrefix(c.path), c.prefixOnly) << c.path;
    }
}

TEST_F(FileAreas, RemoveSaveFileRemovesOnlyInsideTheSaveArea)
{
    // Written as Dir/Gone.txt and removed as dir/GONE.txt: both map to dir/gone.txt.
    ASSERT_TRUE(WriteSaveFile("Dir/Gone.txt", "x", 1));
    m_scratch.Put("outside.txt", "keep");
    EXPECT_TRUE(RemoveSaveFile("dir/GONE.txt"));
    EXPECT_FALSE(SaveFileExists("dir/gone.txt"));
    // Removing a file that is already gone reports false.
    EXPECT_FALSE(RemoveSaveFile("dir/gone.txt"));
    EXPECT_FALSE(RemoveSaveFile(m_scratch.At("outside.txt").c_str()));
    EXPECT_FALSE(RemoveSaveFile("../../../outside.txt"));
    EXPECT_FALSE(RemoveSaveFile(nullptr));
    EXPECT_TRUE(std::ifstream(m_scratch.At("outside.txt")).good());
}

// Links planted in the save area: one to a file outside, one to a folder
// outside (standing for the bundle, whose game.unx must stay untouched), and
// links that stay inside, relative and absolute, which keep working.
TEST_F(FileAreas, LinksThatLeaveTheSaveAreaAreNotFollowed)
{
    // The call also creates the save folder, which has to exist before links can be planted in it.
    const std::string save = GetSavePrefix();
    m_scratch.Put("outside/secret.txt", "secret");
    m_scratch.Put("outside/game.unx", "package");
    ASSERT_TRUE(WriteSaveFile("real/data.txt", "inside", 6));
    ASSERT_TRUE(WriteSaveFile("mine.txt", "mine", 4));
    const std::string outside = m_scratch.At("outside");
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (save + "tofile.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (save + "todir").c_str()), 0);
    ASSERT_EQ(symlink("real", (save + "alias").c_str()), 0);
    ASSERT_EQ(symlink("real/data.txt", (save + "alias.txt").c_str()), 0);
    ASSERT_EQ(symlink((save + "real/data.txt").c_str(), (save + "absalias.txt").c_str()), 0);
    // A relative link counts from its own folder. From home/u/.config/MyGame/real, five steps up
    // reach the scratch root, where outside lies.
    ASSERT_EQ(symlink("../../../../../outside", (save + "real/up").c_str()), 0);

    // A failed read becomes a text of its own, so it cannot be taken for an empty file.
    const auto read = [](const char* name) {
        int32_t size = 0;
        char* bytes = ReadSaveFile(name, &size);
        const std::string text = bytes ? std::string(bytes, static_cast<size_t>(size)) : "<none>";
        MemoryManager::Free(bytes);
        return text;
    };
    // The functions named GameFile take a full path, those named SaveFile a name that they map
    // themselves.
    const auto path = [&save](const char* name) { return save + name; };
    // Four ways out: a link as the file itself, a linked folder on the way, a relative link, and
    // one link reached through another, since alias leads to real and real/up leads out.
    for (const char* name : {"tofile.txt", "todir/secret.txt", "real/up/secret.txt", "alias/up/secret.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(name), "<none>");
        EXPECT_FALSE(SaveFileExists(name));
        EXPECT_FALSE(WriteSaveFile(name, "x", 1));
    }
    // Through a folder that leads out, nothing is removed or renamed.
    for (const char* name : {"todir/secret.txt", "real/up/secret.txt", "alias/up/secret.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RemoveGameFile(path(name).c_str()));
        EXPECT_FALSE(RenameGameFile(path(name).c_str(), path("taken.txt").c_str()));
        // The outward path is tried as the source and here as the target, because a rename could
        // carry a file out as well as in.
        EXPECT_FALSE(RenameGameFile(path("mine.txt").c_str(), path(name).c_str()));
    }
    EXPECT_FALSE(WriteSaveFile("todir/new/made.txt", "x", 1));
    EXPECT_FALSE(CreateGameDirectories(path("todir/folder").c_str(), true));
    EXPECT_FALSE(RenameGameFile(path("real/data.txt").c_str(), path("todir/game.unx").c_str()));
    // With O_TRUNC the open alone would empty the package, so the refusal has to come before the
    // file is opened.
    EXPECT_FALSE(OpenGameFile(path("todir/game.unx").c_str(), O_WRONLY | O_TRUNC) >= 0);
    // Return values are not enough: the files outside must still hold their first contents, and no
    // folder may have appeared there.
    std::string bytes;
    EXPECT_TRUE(SlurpFile(outside + "/secret.txt", bytes) && bytes == "secret");
    EXPECT_TRUE(SlurpFile(outside + "/game.unx", bytes) && bytes == "package");
    EXPECT_FALSE(PathIsDirectory(outside + "/new") || PathIsDirectory(outside + "/folder"));

    // Links that stay inside are followed, for reading and for writing.
    EXPECT_EQ(read("alias/data.txt"), "inside");
    EXPECT_EQ(read("alias.txt"), "inside");
    EXPECT_EQ(read("absalias.txt"), "inside");
    EXPECT_TRUE(WriteSaveFile("alias/new.txt", "n", 1));
    EXPECT_EQ(read("real/new.txt"), "n");
    EXPECT_TRUE(WriteSaveFile("alias.txt", "changed", 7));
    EXPECT_EQ(read("real/data.txt"), "changed");
    EXPECT_TRUE(CreateGameDirectories(path("alias/deep/er").c_str(), true));
    EXPECT_TRUE(PathIsDirectory(save + "real/deep/er"));
    bool isDirectory = false;
    // A link to a folder inside the area is reported as a folder, so the kind is that of the
    // target and not of the link.
    EXPECT_TRUE(GamePathKind(path("alias").c_str(), &isDirectory) && isDirectory);
    EXPECT_TRUE(RenameGameFile(path("alias/new.txt").c_str(), path("alias/renamed.txt").c_str()));
    EXPECT_EQ(read("real/renamed.txt"), "n");

    // A pipe under a file's name is refused, not waited on.
    ASSERT_EQ(mkfifo((save + "pipe.txt").c_str(), 0600), 0);
    // No process opens the other end of the pipe, so an ordinary blocking open would hang the test
    // here.
    EXPECT_EQ(read("pipe.txt"), "<none>");

    // Removing a link removes the link, never what it points at.
    EXPECT_TRUE(RemoveGameFile(path("tofile.txt").c_str()));
    EXPECT_TRUE(RemoveGameFile(path("todir").c_str()));
    EXPECT_TRUE(SlurpFile(outside + "/secret.txt", bytes) && bytes == "secret");

    // A save area removed since it was made is made again by the next write.
    std::filesystem::remove_all(save);
    // The prefix is still held from the first call although its folder is gone, so the write
    // cannot take the folder for granted.
    EXPECT_TRUE(WriteSaveFile("again.txt", "a", 1));
    EXPECT_EQ(read("again.txt"), "a");
}

TEST_F(FileAreas, LongNamesAndSmallDestinationsAreRefused)
{
    // Longer than the 1024 bytes Save offers. The name is refused and not cut short, because a
    // shortened name would mean another file.
    const std::string longName(5000, 'a');
    EXPECT_EQ(Save(longName.c_str()), "<refused>");
    // Filled beforehand, so that the empty result must come from the call.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(MakeSavePath(small, sizeof small, "x"), -1);
    EXPECT_STREQ(small, "");
    char bundle[12];
    // assets/abcd has 11 characters and fills the 12 bytes with its null; one letter more needs 13
    // and is refused.
    EXPECT_EQ(MakeBundlePath(bundle, sizeof bundle, "abcd"), 0);
    EXPECT_STREQ(bundle, "assets/abcd");
    EXPECT_EQ(MakeBundlePath(bundle, sizeof bundle, "abcde"), -1);
    EXPECT_STREQ(bundle, "");
}

TEST_F(FileAreas, BundleNamesMapBelowAssets)
{
    // A null expected path stands for a refusal. Bundle names follow the same rules as save names,
    // but the result is relative to the working directory.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Sprites\\A.PNG", "assets/sprites/a.png"},
        {"assets/Music/X.OGG", "assets/music/x.ogg"},
        {"../x", nullptr},
        {"/etc/passwd", nullptr},
        {"assets/../../x", nullptr},
    };
    for (const auto& c : cases) {
        char dest[1024];
        const int rc = MakeBundlePath(dest, sizeof dest, c.name);
        if (c.expected) {
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_STREQ(dest, c.expected);
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            EXPECT_STREQ(dest, "");
        }
    }
    EXPECT_STREQ(GetBundlePrefix(), "assets/");
}

TEST_F(FileAreas, ExecutablePathIsReadOnceAndLogged)
{
    LogCapture log;
    char expected[PATH_MAX];
    // Resolves the link to the running program separately, so the expected path does not come from
    // the code under test.
    ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
    EXPECT_STREQ(GetExecutablePath(), expected);
    EXPECT_STREQ(GetExecutablePath(), expected);
    // Two calls, one line: the second answer comes from the path already read.
    EXPECT_EQ(log.Text(), std::string("ExeName= ") + expected + "\n");
}

TEST_F(FileAreas, WholeFileWriteAndReadGoThroughTheMapping)
{
    // The length is given because the text holds a null in the middle. The line end, the null and
    // 0xff would expose any text conversion or a length taken from strlen.
    const std::string bytes("line\r\n\0\xff end", 12);
    ASSERT_TRUE(WriteSaveFile("Data\\Level1.TXT", bytes.data(), static_cast<int64_t>(bytes.size())));
    std::string onDisk;
    ASSERT_TRUE(SlurpFile(Prefix() + "data/level1.txt", onDisk));
    EXPECT_EQ(onDisk, bytes);
    EXPECT_TRUE(SaveFileExists("DATA/level1.txt"));
    // A folder counts as existing too.
    EXPECT_TRUE(SaveFileExists("data"));
    EXPECT_FALSE(SaveFileExists("data/other.txt"));

    int32_t size = -1;
    char* read = ReadSaveFile("data/LEVEL1.txt", &size);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read, static_cast<size_t>(size)), bytes);
    // One null follows the data and is not counted in the size, so a caller can use the buffer as
    // a C string.
    EXPECT_EQ(read[size], '\0');
    MemoryManager::Free(read);

    // Rewriting replaces the whole file.
    ASSERT_TRUE(WriteSaveFile("data/level1.txt", "ab", 2));
    // Two bytes over the former twelve: a write that did not cut the file would leave the old tail
    // behind.
    ASSERT_TRUE(SlurpFile(Prefix() + "data/level1.txt", onDisk));
    EXPECT_EQ(onDisk, "ab");
}

TEST_F(FileAreas, ReadWholeFileEdges)
{
    m_scratch.Put("empty.bin", "");
    // Set to -1 so that the 0 below must have been written by the call.
    int32_t size = -1;
    char* empty = ReadWholeFile(m_scratch.At("empty.bin").c_str(), &size);
    // An empty file gives a buffer holding only the closing null. A null pointer therefore always
    // means failure in these cases, and the size is 0 in both.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(empty[0], '\0');
    MemoryManager::Free(empty);

    size = -1;
    EXPECT_EQ(ReadWholeFile(m_scratch.At("missing").c_str(), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(ReadWholeFile(m_scratch.Path().c_str(), &size), nullptr) << "a directory is no file";
    EXPECT_EQ(ReadWholeFile(nullptr, &size), nullptr);
    EXPECT_EQ(ReadSaveFile("../outside", &size), nullptr);
}

TEST_F(FileAreas, BundleFilesAreReadFromAssets)
{
    m_scratch.Put("assets/sprites/a.png", "PNG");
    int32_t size = 0;
    char* data = ReadBundleFile("Sprites\\A.PNG", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), "PNG");
    MemoryManager::Free(data);
    EXPECT_TRUE(BundleFileExists("SPRITES"));
    EXPECT_TRUE(BundleFileExists("assets/sprites/a.png"));
    EXPECT_FALSE(BundleFileExists("sprites/b.png"));
    // The path would lead back to an existing file, yet a name that starts by stepping up is
    // refused whatever it reaches.
    EXPECT_FALSE(BundleFileExists("../assets/sprites/a.png"));
}

// Without a save area a save name would resolve beside the executable, where
// the bundle is: every write fails, says why, and leaves the bundle alone.
TEST_F(FileAreas, WithoutASaveAreaEveryWriteFailsAndSaysWhy)
{
    const struct {
        const char* home;  // null: unset
        const char* project;
        const char* reason;
    } cases[] = {
        {"", "MyGame", "(HOME is empty)"},
        {nullptr, "MyGame", "(HOME is not set)"},
        {"home", "a/b", "(the project name \"a/b\" cannot name a folder)"},
        {"home", "..", "(the project name \"..\" cannot name a folder)"},
        {"home", ".", "(the project name \".\" cannot name a folder)"},
        {"home", "", "(the game names no project)"},
    };
    for (const auto& c : cases) {
        m_scratch.Put("assets/game.unx", "PACKAGE");
        // Each round must start without a held prefix, or an earlier one would hide the missing
        // save area.
        FileAreas_ResetForTests();
        // The table's home is only a marker: any text but the empty one stands for the scratch
        // HOME, and null makes the guard unset the variable.
        const std::string home = c.home && c.home[0] ? Home() : "";
        EnvGuard env("HOME", c.home ? home.c_str() : nullptr);
        Run_SetProjectName(c.project);
        LogCapture log;
        // With an empty prefix the first three names would fall among the bundle's files and the
        // last two beside them.
        for (const char* name : {"Assets/game.unx", "assets/game.unx", "Assets/options.ini", "hiscore.dat", "x/y.sav"}) {
            EXPECT_FALSE(WriteSaveFile(name, "X", 1)) << name;
            // The message carries the name as the caller gave it, capitals included, and the
            // reason that belongs to this round.
            EXPECT_NE(log.Text().find(std::string("Error: ") + name + " not written: there is no save area " + c.reason),
                      std::string::npos)
                << log.Text();
        }
        std::string package;
        ASSERT_TRUE(SlurpFile(m_scratch.At("assets/game.unx"), package));
        EXPECT_EQ(package, "PACKAGE") << c.project;
        // Nothing may be left behind either: no file beside the bundle, no folder for x/y.sav, and
        // no .config begun under HOME.
        for (const char* stray : {"assets/options.ini", "hiscore.dat", "x", "home/u/.config"}) {
            EXPECT_NE(access(m_scratch.At(stray).c_str(), F_OK), 0) << stray << " for " << c.project;
        }
    }
}

TEST_F(FileAreas, FailedWritesReportFalse)
{
    EXPECT_FALSE(WriteSaveFile("../x", "a", 1));
    EXPECT_FALSE(WriteSaveFile("/tmp/x", "a", 1));
    // Null data with a length of 1 is refused although the name is a good one.
    EXPECT_FALSE(WriteSaveFile("x", nullptr, 1));
    // A directory where the file should go.
    ASSERT_TRUE(WriteSaveFile("dir/inner.txt", "a", 1));
    // The write before this one made dir a folder.
    EXPECT_FALSE(WriteSaveFile("dir", "a", 1));
    // A short write: the device is full.
    if (access("/dev/full", W_OK) == 0) {
        // The device lies outside the save area, so its path passes only with the sandbox off. It
        // accepts the open and fails the write for lack of space; where it does not exist, this
        // part is left out.
        Run_SetSandboxOff(true);
        LogCapture log;
        EXPECT_FALSE(WriteSaveFile("/dev/full", "abc", 3));
        EXPECT_NE(log.Text().find("Error: writing /dev/full failed"), std::string::npos);
    }
}

} // namespace
