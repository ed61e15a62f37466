// Files in a game played by the real runner: binary and text handles, the
// file system and file names, with bytes on disk under a scratch HOME, the
// bundle read before the save area, and the errors of handles that are not
// open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;
namespace fs = std::filesystem;


// Scripts (name, body) take the ids from 100000 on in their order.
runtest::RunResult Play(const std::string& code, runtest::Install& install,
                        const std::vector<std::pair<std::string, std::string>>& scripts = {})
{
    // Each body becomes a code entry named after its script plus "_body", and the script entry
    // then points to it by that name.
    toolkit::PackageBuilder b;
    for (const auto& [name, body] : scripts) {
        b.AddCode(name + "_body", body);
        b.AddScript(name, name + "_body");
    }
    // "done" is printed after the last statement of the case, so finding it in the output shows
    // that the code ran to its end, and missing it shows that the game stopped on the way.
    b.AddCode("glob", code + runtest::Say("done"));
    b.AddGlobalInit("glob");
    return runtest::PlayHeadless(install, b, runtest::MainLoopOptions(0, 15000));
}

// Adds nothing to the base fixture. State is kept apart by the tests themselves: each one, and
// each case inside a loop, makes its own Install, so files written by one run don't reach the
// next.
class FileGame : public runtest::DisplayTest {};

TEST_F(FileGame, TextFilesAreWrittenAndReadLineByLine)
{
    runtest::Install install;
    // A 0xFF byte is dropped from a string read.
    install.WriteAssetText("in.txt", "a\xff" "b\r\nc");
    // Exists only in the bundle at first, so the later append has to deal with a file that the
    // save area doesn't have yet.
    install.WriteAssetText("log.txt", "L1\n");
    // These are pieces of script text, not values. The C++ below only glues code together; nothing
    // is opened or written until Play runs it, so the order of the += lines is the order of
    // execution.
    const std::string w = Var("w"), r = Var("r"), e = Var("e");
    // Mixed case and a folder that doesn't exist yet are deliberate: the bytes are looked for
    // under out/notes.txt below, so the name must be lowercased and the folder made on opening.
    std::string code = Set("w", Call("file_text_open_write", {Str("Out/Notes.TXT")}));
    code += Print(w);
    code += Do(Call("file_text_write_string", {w, Str("ab")}));
    // A real is followed by one space, which is why the file holds "1.5 -0.25 " before the line
    // end, while strings are written with nothing added.
    code += Do(Call("file_text_write_real", {w, Real("1.5")}));
    code += Do(Call("file_text_write_real", {w, Real("-0.25")}));
    code += Do(Call("file_text_writeln", {w}));
    // A number given to the string writer is turned into text first and gets no trailing space, so
    // the file ends in a plain "7".
    code += Do(Call("file_text_write_string", {w, Real("7")}));
    code += Do(Call("file_text_close", {w}));

    // Every piece read is echoed into another file between bars.
    code += Set("r", Call("file_text_open_read", {Str("in.txt")}));
    // Both handles stay open together, so a read on one must not move the other.
    code += Set("e", Call("file_text_open_write", {Str("echo.txt")}));
    // Passes the result of a read function straight to the writer and then adds a bar, so that
    // even an empty result leaves a trace on disk.
    const auto echo = [&](const std::string& fn) {
        return Do(Call("file_text_write_string", {e, Call(fn, {r})})) +
               Do(Call("file_text_write_string", {e, Str("|")}));
    };
    // Traced on "a\xff" "b\r\nc": the string read gives "ab" and stops before the line end, readln
    // gives "\r\n", the next string read gives "c", and readln at the end of the file gives
    // nothing. With the bars that makes "ab|\r\n|c||".
    code += echo("file_text_read_string");
    code += Print(Call("file_text_eoln", {r}));
    code += echo("file_text_readln");
    code += echo("file_text_read_string");
    code += Print(Call("file_text_eof", {r}));
    code += echo("file_text_readln");
    code += Do(Call("file_text_close", {r}));
    code += Do(Call("file_text_close", {e}));

    // A bundle-only file is copied into the save area before appending.
    code += Set("a", Call("file_text_open_append", {Str("log.txt")}));
    code += Do(Call("file_text_write_string", {Var("a"), Str("L2")}));
    code += Do(Call("file_text_close", {Var("a")}));

    // Reading a real skips the blanks before it and stops after the number: the first read takes
    // 12.5e1, which is 125, the second takes 7, and the handle is then at its end.
    code += Set("s", Call("file_text_open_from_string", {Str("  12.5e1 7")}));
    code += Print(Call("file_text_read_real", {Var("s")}));
    code += Print(Call("file_text_read_real", {Var("s")}));
    code += Print(Call("file_text_eof", {Var("s")}));
    code += Do(Call("file_text_close", {Var("s")}));
    // A number isn't a file name and nowhere.txt doesn't exist; both log a message and answer -1,
    // and the script carries on.
    code += Print(Call("file_text_open_from_string", {Int(5)}));
    code += Print(Call("file_text_open_read", {Str("nowhere.txt")}));
    code += Do(Call("file_text_close", {Int(5)}));  // never opened: nothing happens
    // Left open: written when the runner shuts down.
    code += Set("k", Call("file_text_open_write", {Str("kept.txt")}));
    code += Do(Call("file_text_write_string", {Var("k"), Str("kept")}));

    const runtest::RunResult res = Play(code, install);
    EXPECT_EQ(res.status, 0) << res.out;
    // The first two entries are the handle and the end-of-line answer, the third is the
    // end-of-file answer. The first text handle given out is 1, not 0.
    ExpectInOrder(res.out, {"1\n", "1\n", "1\n", "125\n", "7\n", "1\n", "ERROR!!! :: wrong type for filename\n", "-1\n",
                            "ERROR!!! :: Failed to open file: nowhere.txt\n", "-1\n", "done\n"});
    const std::string save = install.home() + "/.config/Game/";
    // Looked up by the lowercase name, since that is how the file lands on a case-sensitive disk.
    EXPECT_EQ(FileBytes(save + "out/notes.txt"), "ab1.5 -0.25 \r\n7");
    EXPECT_EQ(FileBytes(save + "echo.txt"), "ab|\r\n|c||");
    EXPECT_EQ(FileBytes(save + "log.txt"), "L1\nL2");
    EXPECT_EQ(FileBytes(save + "kept.txt"), "kept");
}

// md5_file and sha1_file hash files only: "." and "" (each area itself) and
// other folders of either area answer the empty string.
TEST_F(FileGame, HashesOfNamesThatAreNoFilesAreEmpty)
{
    // "shipped" will be a folder only in the bundle and "made" a folder only in the save area, so
    // both places are tried with a name that exists but can't be hashed.
    runtest::Install install;
    install.WriteAssetText("shipped/readme.txt", "abc");
    std::string code = Do(Call("directory_create", {Str("made")}));
    code += Set("f", Call("file_text_open_write", {Str("saved.txt")}));
    code += Do(Call("file_text_write_string", {Var("f"), Str("abc")}));
    code += Do(Call("file_text_close", {Var("f")}));
    // The length is printed instead of the hash, so an empty answer shows as "0". Four names with
    // two hashes each give the eight zeros expected below.
    for (const char* name : {".", "", "shipped", "made"}) {
        code += Print(Call("string_length", {Call("md5_file", {Str(name)})}));
        code += Print(Call("string_length", {Call("sha1_file", {Str(name)})}));
    }
    // Real files in both areas are hashed last: one the script wrote and closed, one from the
    // bundle. Without them, functions that answered an empty string for everything would pass.
    code += Print(Call("md5_file", {Str("saved.txt")}));
    code += Print(Call("sha1_file", {Str("shipped/readme.txt")}));
    const runtest::RunResult res = Play(code, install);
    EXPECT_EQ(res.status, 0) << res.out;
    // MD5 and SHA-1 of "abc" (RFC 1321, FIPS 180-1).
    ExpectInOrder(res.out, {"0\n0\n0\n0\n0\n0\n0\n0\n900150983cd24fb0d6963f7d28e17f72\n"
                            "a9993e364706816aba3e25717850c26c9cd0d89d\ndone\n"});
}

// The second argument of file_bin_open picks the mode: 0 reads only, 1 writes and 2 does both. The
// cases below go through each of them on new, saved and bundled files.
TEST_F(FileGame, BinaryFilesByModeAndRewrite)
{
    runtest::Install install;
    install.WriteAsset("bundled.bin", {10, 20, 30});
    const std::string b = Var("b");
    std::string code = Set("b", Call("file_bin_open", {Str("Data/Sub/B.bin"), Int(1)}));
    code += Print(b);
    // A byte is all that is kept of each number: 300 is stored as 300 - 256 = 44, the \x2c in the
    // expected bytes.
    for (int v : {1, 2, 300, 4, 5}) code += Do(Call("file_bin_write_byte", {b, Int(v)}));
    // Moving to offset 1 must change the position but not the size, so the two prints after it
    // give 5 and 1.
    code += Do(Call("file_bin_seek", {b, Int(1)}));
    code += Print(Call("file_bin_size", {b}));
    code += Print(Call("file_bin_position", {b}));
    code += Do(Call("file_bin_close", {b}));

    // Opening for both starts at offset 0 and keeps the content. The read returns the 1 there and
    // moves on by one, so the 9 replaces the second byte and the other three stay.
    code += Set("b", Call("file_bin_open", {Str("data/sub/b.bin"), Int(2)}));
    code += Print(Call("file_bin_read_byte", {b}));
    code += Do(Call("file_bin_write_byte", {b, Int(9)}));
    code += Do(Call("file_bin_close", {b}));

    // Read from the bundle, written back into the save area.
    code += Set("c", Call("file_bin_open", {Str("bundled.bin"), Int(2)}));
    // The read gives 10 and leaves the position at 1, so 11 goes over the 20 and the 30 behind it
    // must survive. The saved copy therefore holds 10, 11, 30, not just the byte written.
    code += Print(Call("file_bin_read_byte", {Var("c")}));
    code += Do(Call("file_bin_write_byte", {Var("c"), Int(11)}));
    code += Do(Call("file_bin_close", {Var("c")}));

    code += Set("d", Call("file_bin_open", {Str("bundled.bin"), Int(0)}));
    code += Do(Call("file_bin_write_byte", {Var("d"), Int(99)}));  // read-only: nothing
    // Still 3, as the refused write added nothing.
    code += Print(Call("file_bin_size", {Var("d")}));
    code += Do(Call("file_bin_close", {Var("d")}));

    // Mode 2 also creates a file that doesn't exist, whereas mode 0 refuses missing.bin further
    // down.
    code += Set("r", Call("file_bin_open", {Str("re.bin"), Int(2)}));
    code += Do(Call("file_bin_write_byte", {Var("r"), Int(1)}));
    // Rewriting drops the content and goes back to the start. If only one of the two happened, the
    // file would hold more than the single byte 7.
    code += Do(Call("file_bin_rewrite", {Var("r")}));
    code += Do(Call("file_bin_write_byte", {Var("r"), Int(7)}));
    code += Do(Call("file_bin_close", {Var("r")}));

    // A path that climbs out of the save area, an absolute path and a missing file opened for
    // reading all end the same way: a logged line that repeats the name as given, and -1.
    code += Print(Call("file_bin_open", {Str("../escape.bin"), Int(1)}));
    code += Print(Call("file_bin_open", {Str("/tmp/escape.bin"), Int(1)}));
    code += Print(Call("file_bin_open", {Str("missing.bin"), Int(0)}));
    // Left open: written when the runner shuts down.
    code += Set("k", Call("file_bin_open", {Str("kept.bin"), Int(1)}));
    code += Do(Call("file_bin_write_byte", {Var("k"), Int(65)}));

    const runtest::RunResult res = Play(code, install);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"1\n", "5\n", "1\n", "1\n", "10\n", "3\n", "Error opening binary file ../escape.bin\n",
                            "-1\n", "Error opening binary file /tmp/escape.bin\n", "-1\n",
                            "Error opening binary file missing.bin\n", "-1\n", "done\n"});
    const std::string save = install.home() + "/.config/Game/";
    EXPECT_EQ(FileBytes(save + "data/sub/b.bin"), std::string("\x01\x09\x2c\x04\x05", 5));
    EXPECT_EQ(FileBytes(save + "bundled.bin"), std::string("\x0a\x0b\x1e", 3));
    EXPECT_EQ(FileBytes(install.home() + "/../escape.bin"), "<missing>");
    EXPECT_EQ(FileBytes(save + "re.bin"), "\x07");
    // 65 is the letter A, written although the script never closes the handle.
    EXPECT_EQ(FileBytes(save + "kept.bin"), "A");
}

TEST_F(FileGame, FileSystemChangesLandInTheSaveArea)
{
    runtest::Install install;
    // Three bundled files with different jobs: shipped.txt is copied and looked up, shipdir proves
    // that bundle folders count as folders, and b.txt stays in the bundle alone for the listing.
    install.WriteAssetText("shipped.txt", "ship");
    install.WriteAssetText("shipdir/x.txt", "x");
    install.WriteAssetText("b.txt", "b");
    const std::string save = install.home() + "/.config/Game/";
    std::string code;
    code += Print(Call("file_exists", {Str("Shipped.txt")}));
    code += Print(Call("file_delete", {Str("shipped.txt")}));  // bundle only: stays
    // Copying makes the missing folder of the target and answers 0 when it works; failures answer
    // -1. The other functions here use 1 for success.
    code += Print(Call("file_copy", {Str("shipped.txt"), Str("Copies/A.txt")}));
    code += Print(Call("file_exists", {Str("copies/a.txt")}));
    code += Print(Call("file_rename", {Str("copies/a.txt"), Str("copies/b.txt")}));
    // Unlike a copy, a rename doesn't make the target's folder. It answers 0 and the source stays,
    // which is why copies/b.txt can still be deleted below.
    code += Print(Call("file_rename", {Str("copies/b.txt"), Str("nofolder/c.txt")}));
    // With no such file in the save area the answer is undefined, not the 0 of a rename that was
    // tried and failed.
    code += Print(Call("file_rename", {Str("shipped.txt"), Str("r.txt")}));  // not in the save area
    code += Print(Call("file_copy", {Str("nothing.txt"), Str("d.txt")}));
    code += Print(Call("file_copy", {Str("shipped.txt"), Str("../d.txt")}));
    code += Print(Call("file_delete", {Str("copies/b.txt")}));
    code += Print(Call("file_exists", {Str("copies/b.txt")}));
    code += Print(Call("directory_create", {Str("New/Deep")}));
    code += Print(Call("directory_exists", {Str("new/deep")}));
    code += Print(Call("directory_exists", {Str("shipdir")}));
    code += Print(Call("directory_exists", {Str("shipped.txt")}));
    code += Print(Call("directory_create", {Str("../up")}));
    // The bundle lies next to its own package file, but a name with ".." isn't followed even for a
    // mere existence check.
    code += Print(Call("file_exists", {Str("../game.unx")}));
    code += Print(Call("environment_get_variable", {Str("FILE_TEST_VAR")}));
    // An unset variable and a parameter index below zero both give the empty string, so only a
    // line end is printed for each.
    code += Print(Call("environment_get_variable", {Str("FILE_TEST_UNSET")}));
    code += Print(Call("parameter_string", {Int(-1)}));
    // Save-area names first, each name once.
    code += Do(Call("file_copy", {Str("shipped.txt"), Str("ZZ.txt")}));
    // Source and target share a name but not a place: the bundled file is read and a copy appears
    // in the save area. From here on shipped.txt is in both, which puts the "each name once" rule
    // to the test.
    code += Do(Call("file_copy", {Str("shipped.txt"), Str("shipped.txt")}));
    // The pattern is in capitals and the names are not, so matching must ignore case. Files in
    // subfolders, such as shipdir/x.txt, aren't listed.
    code += Print(Call("file_find_first", {Str("*.TXT"), Int(0)}));
    // Two names are left after the first, so the last two of these four calls run past the end and
    // must answer the empty string.
    for (int i = 0; i < 4; ++i) code += Print(Call("file_find_next", {}));
    code += Do(Call("file_find_close", {}));
    // With the search closed there is nothing to continue; the answer is again empty, not an
    // error.
    code += Print(Call("file_find_next", {}));
    code += Print(Call("file_find_first", {Str("none*"), Int(0)}));
    code += runtest::Say("names");
    // Columns are the function, its argument and the expected answer. Both kinds of slash count as
    // separators and are kept as written, and a name without a drive comes back whole from
    // filename_drive.
    const char* nameCases[][3] = {
        {"filename_name", "dir/sub/file.txt", "file.txt"},
        {"filename_path", "dir/sub/file.txt", "dir/sub/"},
        {"filename_dir", "dir\\sub\\file.txt", "dir\\sub"},
        {"filename_ext", "dir/sub/file.txt", ".txt"},
        {"filename_ext", "noext", ""},
        {"filename_drive", "dir/sub/file.txt", "dir/sub/file.txt"},
        {"filename_name", "plain", "plain"},
    };
    // Follows the Print calls above one for one; adding or moving a call means changing this list
    // at the same place.
    std::vector<std::string> expected = {"1\n", "0\n", "0\n", "1\n", "1\n", "0\n", "undefined\n",
                                         "Unable to open source file nothing.txt\n", "-1\n",
                                         "Unable to open destination file ../d.txt\n", "-1\n", "1\n", "0\n", "1\n",
                                         "1\n", "1\n", "0\n", "0\n", "0\n", "yes\n", "\n", "\n", "shipped.txt\n", "zz.txt\n", "b.txt\n",
                                         "\n", "\n", "\n", "\n", "names\n"};
    // Code and expectation are added in the same pass, so they can't get out of step.
    for (const auto& c : nameCases) {
        code += Print(Call(c[0], {Str(c[1])}));
        expected.push_back(std::string(c[2]) + "\n");
    }
    // The old extension goes together with its dot and the new one is put in as given, hence
    // "a.txt" with "dat" gives "adat". Only a name that had no extension gets a dot added, and
    // only if the new one lacks it and isn't empty.
    const char* extCases[][3] = {{"a.txt", "dat", "adat"}, {"a", "dat", "a.dat"}, {"a", ".dat", "a.dat"}, {"a", "", "a"}};
    for (const auto& c : extCases) {
        code += Print(Call("filename_change_ext", {Str(c[0]), Str(c[1])}));
        expected.push_back(std::string(c[2]) + "\n");
    }
    // A bare name takes the folder of the file it names.
    code += Print(Call("filename_dir", {Str("b.txt")}));
    expected.push_back("assets\n");
    expected.push_back("done\n");

    // Built and run by hand instead of through Play, because the run needs FILE_TEST_VAR in its
    // environment and Play offers no way to pass one.
    toolkit::PackageBuilder b;
    b.AddCode("glob", code + runtest::Say("done"));
    b.AddGlobalInit("glob");
    install.WriteAsset("game.unx", b.Build());
    runtest::RunOptions o;
    o.closeAfter = "Entering main loop.";
    o.timeoutMs = 15000;
    o.environment = {{"FILE_TEST_VAR", "yes"}};
    const runtest::RunResult res = install.Run({"-headless"}, o);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, expected);
    // The script's own answers said that the file was deleted; this confirms it on disk.
    EXPECT_EQ(FileBytes(save + "copies/b.txt"), "<missing>");
    EXPECT_TRUE(std::ifstream(install.home() + "/../d.txt").fail());
}

// Links planted in the save area by someone else: to a file outside, to a
// folder outside and to the bundle's folder, none followed by any file
// built-in; a link that stays inside keeps working.
TEST_F(FileGame, LinksPlantedInTheSaveAreaLeadNowhereOutsideIt)
{
    runtest::Install install;
    const std::string save = install.home() + "/.config/Game/";
    const std::string outside = install.home() + "/outside/";
    // The save area is made here, before the game ever runs, so that the links are already in
    // place at its first file access.
    fs::create_directories(save + "real");
    fs::create_directories(outside);
    std::ofstream(outside + "secret.txt") << "secret";
    std::ofstream(outside + "victim.txt") << "victim";
    std::ofstream(save + "mine.txt") << "mine";
    std::ofstream(save + "real/data.txt") << "inside";
    fs::create_symlink(outside + "secret.txt", save + "tofile.txt");
    fs::create_symlink(outside, save + "todir");
    fs::create_symlink(install.dir() + "/assets", save + "tobundle");
    // A relative link, resolved from the save folder itself, so alias leads to real beside it.
    fs::create_symlink("real", save + "alias");

    const std::string h = Var("h"), b = Var("b");
    std::string code;
    code += Print(Call("file_text_open_read", {Str("tofile.txt")}));
    code += Print(Call("file_exists", {Str("todir/secret.txt")}));
    // The handle isn't printed. What counts is that working with it doesn't stop the game and that
    // no w.txt turns up outside.
    code += Set("h", Call("file_text_open_write", {Str("todir/w.txt")}));
    code += Do(Call("file_text_write_string", {h, Str("x")}));
    code += Do(Call("file_text_close", {h}));
    // victim.txt already exists, so following the link here would empty or overwrite it; its bytes
    // are compared after the run.
    code += Set("h", Call("file_bin_open", {Str("todir/victim.txt"), Int(1)}));
    code += Do(Call("file_bin_write_byte", {h, Int(65)}));
    code += Do(Call("file_bin_close", {h}));
    code += Print(Call("file_delete", {Str("todir/victim.txt")}));
    // Both calls aim at the package the game is running from, and mine.txt is a valid source, so
    // only the target can be the reason for refusing.
    code += Print(Call("file_rename", {Str("mine.txt"), Str("tobundle/game.unx")}));
    code += Print(Call("file_copy", {Str("mine.txt"), Str("tobundle/game.unx")}));
    code += Print(Call("directory_create", {Str("todir/made")}));
    code += Print(Call("directory_exists", {Str("todir")}));
    code += Print(Call("file_find_first", {Str("todir/*.txt"), Int(0)}));
    code += Print(Call("buffer_load", {Str("todir/secret.txt")}));
    code += Set("b", Call("buffer_create", {Int(4), Int(1), Int(1)}));
    // Buffers and INI files reach the disk by other built-ins than the text and binary handles, so
    // each needs its own attempt through the link.
    code += Do(Call("buffer_save", {b, Str("todir/b.bin")}));
    code += Do(Call("ini_open", {Str("todir/x.ini")}));
    code += Do(Call("ini_write_string", {Str("s"), Str("k"), Str("v")}));
    code += Do(Call("ini_close", {}));
    // Separates the refused half from the half that must work. The word comes twice in the
    // expected output: once from here and once as the content of data.txt.
    code += runtest::Say("inside");
    code += Set("h", Call("file_text_open_read", {Str("alias/data.txt")}));
    code += Print(Call("file_text_read_string", {h}));
    code += Do(Call("file_text_close", {h}));
    // The same kinds of call as above, now through the link that stays inside: 0 for the copy and
    // 1 for each of the other three mean success.
    code += Print(Call("file_copy", {Str("alias/data.txt"), Str("alias/copy.txt")}));
    code += Print(Call("file_rename", {Str("alias/copy.txt"), Str("alias/moved.txt")}));
    code += Print(Call("directory_create", {Str("alias/sub")}));
    code += Print(Call("file_exists", {Str("alias/moved.txt")}));

    const runtest::RunResult res = Play(code, install);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"-1\n", "0\n", "0\n", "0\n", "Unable to open destination file tobundle/game.unx\n", "-1\n",
                            "0\n", "0\n", "\n", "-1\n", "inside\n", "inside\n", "0\n", "1\n", "1\n", "1\n", "done\n"});
    EXPECT_EQ(FileBytes(outside + "secret.txt"), "secret");
    EXPECT_EQ(FileBytes(outside + "victim.txt"), "victim");
    for (const char* made : {"w.txt", "b.bin", "x.ini", "made"}) EXPECT_FALSE(fs::exists(outside + made)) << made;
    EXPECT_NE(FileBytes(install.dir() + "/assets/game.unx"), "mine");
    EXPECT_EQ(FileBytes(save + "mine.txt"), "mine");
    // What was done under alias must have reached the real folder.
    EXPECT_EQ(FileBytes(save + "real/moved.txt"), "inside");
    EXPECT_TRUE(fs::is_directory(save + "real/sub"));
}

TEST_F(FileGame, IniFilesAreWrittenWithQuotedValuesAndCrLf)
{
    runtest::Install install;
    std::string code = Do(Call("ini_open", {Str("Settings.ini")}));
    code += Do(Call("ini_write_string", {Str("Main"), Str("name"), Str("Ann")}));
    code += Do(Call("ini_write_real", {Str("Main"), Str("vol"), Real("0.5")}));
    code += Do(Call("ini_write_string", {Str("Other"), Str("n"), Int(12)}));
    // Answered from the open file in memory, before anything has been closed or saved.
    code += Print(Call("ini_key_exists", {Str("Main"), Str("vol")}));
    code += Print(Call("ini_section_exists", {Str("Nope")}));
    // The default may be a number and is then returned as text with two decimals, "2.50".
    code += Print(Call("ini_read_string", {Str("Main"), Str("missing"), Real("2.5")}));
    // A key that exists but holds no number reads as 0; the default of 7 is used only when the key
    // is missing, as the next line shows.
    code += Print(Call("ini_read_real", {Str("Main"), Str("name"), Int(7)}));  // not a number
    code += Print(Call("ini_read_real", {Str("Main"), Str("missing"), Int(7)}));
    // Deleting the key and then its section must leave no trace of [Other] in the saved file.
    code += Do(Call("ini_key_delete", {Str("Other"), Str("n")}));
    code += Do(Call("ini_section_delete", {Str("Other")}));
    code += Do(Call("ini_close", {}));
    // Reopened under the lowercase name, so these reads go through what the close saved rather
    // than through the earlier state.
    code += Do(Call("ini_open", {Str("settings.ini")}));
    code += Print(Call("ini_read_string", {Str("Main"), Str("name"), Str("")}));
    code += Print(Call("ini_read_real", {Str("Main"), Str("vol"), Int(0)}));
    code += Do(Call("ini_close", {}));
    // A text-only file is rebuilt on close and never written.
    code += Do(Call("ini_open_from_string", {Str("[a]")}));
    code += Do(Call("ini_write_string", {Str("a"), Str("k"), Int(1)}));
    // Closing returns the whole text. Print adds its own line end, which is the lone \n after the
    // last \r\n in the expected output.
    code += Print(Call("ini_close", {}));
    code += Print(Call("ini_close", {}));  // none open: empty text

    const runtest::RunResult res = Play(code, install);
    EXPECT_EQ(res.status, 0) << res.out;
    ExpectInOrder(res.out, {"1\n", "0\n", "2.50\n", "0\n", "7\n", "Ann\n", "0.50\n", "[a]\r\nk=\"1\"\r\n\n", "\n",
                            "done\n"});
    const std::string save = install.home() + "/.config/Game/";
    // The file keeps the newest key first.
    EXPECT_EQ(FileBytes(save + "settings.ini"), "[Main]\r\nvol=\"0.500000\"\r\nname=\"Ann\"\r\n");
}

// The value's text may run its struct's toString, which may close the INI
// file or open another: the value is written to the file open once the text
// is made, and with none open the write fails as it does without a file.
TEST_F(FileGame, AnIniValueWhoseTextClosesOrSwapsTheFileIsWrittenToTheOpenOne)
{
    const struct {
        // Shown only in failure messages.
        const char* name;
        std::string meddle;  // what the value's toString does before it answers "v"
        // Pieces the game must print, in this order.
        std::vector<std::string> lines;
        int status;
        const char* other;  // b.ini's bytes afterwards
    } cases[] = {
        {"closes the file", Do(Call("ini_close", {})), {"Trying to write to undefined INI file"}, 1, nullptr},
        {"opens another", Do(Call("ini_open", {Str("b.ini")})), {"done\n"}, 0, "[s]\r\nk=\"v\"\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtest::Install install;
        // 100000 is the id of the first script given to Play, so the struct's toString runs the
        // "text" script below.
        const std::string text = Call("method", {Call("method_get_index", {Real("3")}), Real("100000")});
        std::string code = Do(Call("ini_open", {Str("a.ini")}));
        // The struct is turned into text in the middle of this call, after a.ini was opened but
        // before anything is written to it.
        code += Do(Call("ini_write_string", {Str("s"), Str("k"), Call("@@NewObject@@", {Str("toString"), text})}));
        code += Do(Call("ini_close", {}));
        // The script does its meddling first and only then returns "v", so the file has already
        // changed when the write gets its value.
        const runtest::RunResult res = Play(code, install, {{"text", c.meddle + Str("v") + "ret.v\n"}});
        EXPECT_EQ(res.status, c.status) << res.out;
        ExpectInOrder(res.out, c.lines);
        const std::string save = install.home() + "/.config/Game/";
        // Null where the run ends in the error, as no b.ini is made then.
        if (c.other) {
            EXPECT_EQ(FileBytes(save + "b.ini"), c.other);
        }
    }
}

// Handles that are not open, or open the wrong way, stop the game.
TEST_F(FileGame, HandlesThatAreNotOpenReportTheirErrors)
{
    // Opened for writing only, so that reading from it is the wrong direction. The text handle on
    // the next line is the reverse: open for reading only.
    const std::string write1 = Set("h", Call("file_bin_open", {Str("w.bin"), Int(1)}));
    const std::string text1 = Set("t", Call("file_text_open_from_string", {Str("x")}));
    std::string thirtyTwo;
    // Nothing is closed in between, so the handles pile up until the table is full. They count
    // from 1, and the 32nd opening is already one too many.
    for (int i = 0; i < 32; ++i) thirtyTwo += Do(Call("file_text_open_from_string", {Str("x")}));
    std::string bin32;
    // Each opening uses a file name of its own, so the error can only come from the number of
    // handles.
    for (int i = 0; i < 32; ++i) bin32 += Do(Call("file_bin_open", {Str("f" + std::to_string(i)), Int(1)}));
    const struct {
        std::string code;
        std::string message;
    } cases[] = {
        {Do(Call("file_bin_rewrite", {Int(3)})), "Trying to rewrite unopened file."},
        {Do(Call("file_bin_close", {Int(0)})), "Trying to close unopened file."},
        {Do(Call("file_bin_position", {Int(32)})), "File is not opened."},
        {Do(Call("file_bin_size", {Int(-1)})), "File is not opened."},
        {write1 + Do(Call("file_bin_read_byte", {Var("h")})), "Error reading byte."},
        {Do(Call("file_text_close", {Int(0)})), "Trying to close text file that has not been opened."},
        {Do(Call("file_text_eof", {Int(1)})), "File is not opened for reading."},
        {text1 + Do(Call("file_text_writeln", {Var("t")})), "File not opened for writing."},
        {thirtyTwo, "Cannot open another file (maximum exceeded)."},
        {bin32, "Cannot open another file (maximum exceeded)."},
        {Do(Call("ini_read_real", {Str("s"), Str("k"), Int(0)})), "Trying to read from undefined INI file"},
        {Do(Call("ini_write_string", {Str("s"), Str("k"), Str("v")})), "Trying to write to undefined INI file"},
        {Do(Call("ini_section_delete", {Str("s")})), "Trying to change undefined INI file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        runtest::Install install;
        // "start" comes before the faulty call, so a message found after it was raised by the case
        // and not while the game was loading.
        const runtest::RunResult r = Play(runtest::Say("start") + c.code, install);
        ExpectInOrder(r.out, {"start\n", c.message});
        // No "done" and a nonzero status together show that the error ended the game instead of
        // just being logged.
        EXPECT_EQ(r.out.find("done\n"), std::string::npos) << r.out;
        EXPECT_NE(r.status, 0);
    }
}

} // namespace
