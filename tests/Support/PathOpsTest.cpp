// Path parts, recursive directory creation and environment lookup.
#include <gtest/gtest.h>

#include <string>

#include "Platform/MemoryManager.h"
#include "Support/Linux/PathOps.h"
#include "support/ScratchArea.h"

namespace {

// Takes over a string returned by the code under test: it is copied, then the original is released
// through MemoryManager, so the getters must hand out buffers from that allocator. A null result
// becomes "<null>", because building a std::string from null is undefined.
std::string Take(char* text)
{
    std::string out = text ? text : "<null>";
    MemoryManager::Free(text);
    return out;
}

TEST(PathParts, NameExtensionAndDrive)
{
    // The extension starts at the last dot of the whole path, not of the last component, so
    // "dir.old/readme" gives ".old/readme" while "archive.tar.gz" gives ".gz". The name starts
    // after the last separator of either kind.
    const struct {
        const char* path;
        const char* name;
        const char* extension;
    } cases[] = {
        {"a/b\\c.txt", "c.txt", ".txt"},
        {"a\\b/c", "c", ""},
        {"dir.old/readme", "readme", ".old/readme"},
        {"readme", "readme", ""},
        {"archive.tar.gz", "archive.tar.gz", ".gz"},
        {"dir/", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Take(GetFileNamePart(c.path)), c.name) << c.path;
        EXPECT_EQ(Take(GetFileExtension(c.path)), c.extension) << c.path;
        EXPECT_EQ(Take(GetDrivePart(c.path)), c.path);
    }
}

TEST(PathDirectories, CreateRecursiveAndItsEdges)
{
    ScratchDir dir;
    // The relative names "ab" and "newtop/sub" below resolve against the current directory, so it
    // is pointed at the scratch directory.
    CwdGuard cwd(dir.Path());

    // The argument is edited in place, so callers must pass writable storage; hence the data() of
    // a std::string and not a literal.
    std::string existing = dir.Path() + "/";
    EXPECT_TRUE(CreateDirectoryRecursive(existing.data()));
    EXPECT_STREQ(existing.c_str(), dir.Path().c_str()) << "the trailing slash is cut in place";

    std::string shortName = "ab";
    EXPECT_TRUE(CreateDirectoryRecursive(shortName.data()));
    EXPECT_FALSE(DirectoryExists("ab")) << "taken as a root, nothing created";

    std::string nested = dir.At("x/y\\z/");
    EXPECT_TRUE(CreateDirectoryRecursive(nested.data()));
    EXPECT_TRUE(PathIsDirectory(dir.At("x/y\\z")));
    EXPECT_TRUE(PathIsDirectory(dir.At("x")));

    // A relative path whose first component is missing is not created.
    std::string relative = "newtop/sub";
    EXPECT_FALSE(CreateDirectoryRecursive(relative.data()));
    EXPECT_FALSE(DirectoryExists("newtop"));

    // A regular file stands where a parent directory is needed, so creation has to fail.
    dir.Put("file", "x");
    std::string blocked = dir.At("file/sub");
    EXPECT_FALSE(CreateDirectoryRecursive(blocked.data()));
    EXPECT_FALSE(CreateDirectoryRecursive(nullptr));
    std::string empty;
    EXPECT_FALSE(CreateDirectoryRecursive(empty.data()));

    EXPECT_TRUE(CreateParentDirectories(dir.At("p/q/file.txt").c_str()));
    EXPECT_TRUE(PathIsDirectory(dir.At("p/q")));
    EXPECT_FALSE(PathIsDirectory(dir.At("p/q/file.txt")));

    EXPECT_TRUE(DirectoryExists(dir.Path().c_str()));
    EXPECT_FALSE(DirectoryExists(dir.At("file").c_str()));
    EXPECT_FALSE(DirectoryExists(dir.At("missing").c_str()));
    EXPECT_FALSE(DirectoryExists(nullptr));
}

TEST(PathEnvironment, GetEnvCopiesOrGivesNull)
{
    EnvGuard set("RUNNER_FILES_TEST_VAR", "value with spaces");
    EXPECT_EQ(Take(GetEnv("RUNNER_FILES_TEST_VAR")), "value with spaces");
    EnvGuard unset("RUNNER_FILES_TEST_UNSET", nullptr);
    // Compared directly, since Take would turn the null into "<null>".
    EXPECT_EQ(GetEnv("RUNNER_FILES_TEST_UNSET"), nullptr);
    EXPECT_EQ(GetEnv(nullptr), nullptr);
}

} // namespace
