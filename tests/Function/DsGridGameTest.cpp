// Grids and CSV files as a game sees them: the runner executable plays a
// toolkit-built package that calls the ds_grid built-ins and load_csv and
// prints what they return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Tests that write small programs as instruction text, build them into a package, run it in the
// headless runner and compare what it prints. The helpers return instruction text, so a test
// program is one long string joined with +, and its order is the order the game runs it in. Play
// builds, installs and runs that string. LinesBetween then cuts the game's own lines out of the
// runner's output, using the marker lines the program prints first and last.
std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
using runtest::Call;
using runtest::Do;
using runtest::Print;
using runtest::Set;
using runtest::Str;
using runtest::Var;

// The output lines after the line begin and before the line end.
std::vector<std::string> LinesBetween(const std::string& out, const std::string& begin, const std::string& end)
{
    std::vector<std::string> lines;
    // Set only after the push below, so the begin line itself is left out of the result.
    bool in = false;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        // A last line without a newline still counts: it runs to the end of the text, and at then
        // lies past the size, which ends the loop.
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        if (in && line == end) return lines;
        if (in) lines.push_back(line);
        if (line == begin) in = true;
    }
    // Reached when the end line never came, for example when the game stopped on an error. The
    // extra entry makes the comparison fail even if the expected lines were all printed.
    lines.push_back("<no end>");
    return lines;
}

// Runs code as the package's global init in a fresh install. Pairs are file name and text: those
// in bundle are installed as assets like the package, those in saved go to the project's directory
// under the install's home.
runtest::RunResult Play(const std::string& code, const std::vector<std::pair<std::string, std::string>>& bundle = {},
                        const std::vector<std::pair<std::string, std::string>>& saved = {})
{
    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    const std::vector<uint8_t> package = b.Build();
    // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that has a
    // result.
    EXPECT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    for (const auto& [name, text] : bundle) install.WriteAssetText(name, text);
    for (const auto& [name, text] : saved) {
        // The directory is named after the project in the package's header, so it follows the
        // builder's default name.
        const std::string dir = install.home() + "/.config/" + b.header.projectName;
        // With -p an existing directory is no failure, so a second saved file passes here too.
        EXPECT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    runtest::RunOptions o;
    o.closeAfter = "Entering main loop.";
    // Under AddressSanitizer a refused allocation must come back as null, as
    // it does from the C library, so that the runner reports it.
    o.environment = {{"ASAN_OPTIONS", "allocator_may_return_null=1"}};
    return install.Run({"-headless"}, o);
}

class DsGridGame : public runtest::DisplayTest {};

TEST_F(DsGridGame, CellsRegionsSearchesAndTexts)
{
    const std::string g = Var("g");
    // Each step works on what the earlier ones left, so moving one changes later results. The
    // region 1..2 by 0..1 holds four fives, sum 20. The mean takes the whole 3 by 2 grid: the
    // string "ab" is left out, and 20 over the five numbers gives 4. set_post prints the value
    // before, 5, and set_pre the new one, 8.
    std::string code = runtest::Say("begin") + Set("g", Call("ds_grid_create", {Num(3), Num(2)})) + Print(g) +
                       Print(Call("ds_grid_width", {g})) + Print(Call("ds_grid_height", {g})) +
                       Do(Call("ds_grid_set", {g, Num(0), Num(0), Str("a")})) +
                       Do(Call("ds_grid_add", {g, Num(0), Num(0), Str("b")})) +
                       Print(Call("ds_grid_get", {g, Num(0), Num(0)})) +
                       Do(Call("ds_grid_set", {g, Num(3), Num(0), Num(1)})) +
                       Print(Call("ds_grid_get", {g, Num(-1), Num(0)})) +
                       Do(Call("ds_grid_set_region", {g, Num(1), Num(0), Num(2), Num(1), Num(5)})) +
                       Print(Call("ds_grid_get_sum", {g, Num(1), Num(0), Num(2), Num(1)})) +
                       Print(Call("ds_grid_get_mean", {g, Num(0), Num(0), Num(2), Num(1)})) +
                       Do(Call("ds_grid_set", {g, Num(2), Num(1), Str("x")})) +
                       Print(Call("ds_grid_get_max", {g, Num(1), Num(0), Num(2), Num(1)})) +
                       Print(Call("ds_grid_get_disk_min", {g, Num(2), Num(1), Num(1)})) +
                       Print(Call("ds_grid_value_x", {g, Num(0), Num(0), Num(2), Num(1), Num(5)})) +
                       Print(Call("ds_grid_value_disk_exists", {g, Num(0), Num(0), Num(0.5), Str("ab")})) +
                       Print(Call("ds_grid_set_post", {g, Num(1), Num(1), Num(7)})) +
                       Print(Call("ds_grid_set_pre", {g, Num(1), Num(1), Num(8)})) +
                       Print(Call("ds_grid_get", {g, Num(0), Num(0)})) +
                       Set("h", Call("ds_grid_create", {Num(1), Num(1)})) + Print(Var("h")) +
                       Print(Call("ds_grid_write", {Var("h")})) +
                       Do(Call("ds_grid_read", {Var("h"), Call("ds_grid_write", {g})})) +
                       Print(Call("ds_grid_width", {Var("h")})) +
                       Print(Call("ds_grid_get", {Var("h"), Num(2), Num(1)})) +
                       // The optional legacy flag: kind word and double dropped, then the text.
                       Do(Call("ds_grid_read", {Var("h"),
                                                Str("5B020000" "01000000" "01000000" "00000000" "000000000000F03F"
                                                    "03000000" "6F6C64"),
                                                Num(1)})) +
                       Print(Call("ds_grid_get", {Var("h"), Num(0), Num(0)})) +
                       // Copying onto itself sizes the grid first: every cell becomes 0.
                       Do(Call("ds_grid_resize", {Var("h"), Num(2), Num(2)})) +
                       Do(Call("ds_grid_clear", {Var("h"), Num(6)})) + Do(Call("ds_grid_copy", {Var("h"), Var("h")})) +
                       Print(Call("ds_grid_get_sum", {Var("h"), Num(0), Num(0), Num(1), Num(1)})) +
                       Do(Call("ds_grid_destroy", {g})) + Print(Call("ds_grid_create", {Num(1), Num(1)})) +
                       runtest::Say("done");
    const runtest::RunResult r = Play(code);
    // The whole list is compared, so an unexpected extra warning fails the test as well.
    EXPECT_EQ(LinesBetween(r.out, "begin", "done"),
              (std::vector<std::string>{
                  "0", "3", "2", "ab", "Grid 0, index out of bounds writing [3,0] - size is [3,2]",
                  "Grid 0, index out of bounds reading [-1,0] - size is [3,2]", "undefined", "20", "4",
                  "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values", "5",
                  // Against a string that is no number, a number orders after it.
                  "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values", "x",
                  "1", "1", "5", "8", "ab", "1",
                  // Tag 603, width 1, height 1, the number 0.
                  "5B020000" "01000000" "01000000" "00000000" "0000000000000000", "3", "x", "old", "0",
                  // The freed handle is the first free slot again.
                  "0"}))
        << r.out;
    // Accesses out of bounds and mixed cells only print a line; the game goes on and ends with
    // status 0.
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(DsGridGame, CsvFilesFromTheSaveAreaAndTheBundle)
{
    const std::string c = Var("c");
    // The newline at the end of scores.csv opens a third row. Its first cell is the empty string
    // and its second, which has no field, is 0. The quoted comma stays inside one cell, "1,2". A
    // file that isn't found gives -1 instead of a handle.
    const std::string code =
        runtest::Say("begin") + Set("c", Call("load_csv", {Str("scores.csv")})) + Print(Call("ds_grid_width", {c})) +
        Print(Call("ds_grid_height", {c})) + Print(Call("ds_grid_get", {c, Num(1), Num(1)})) +
        Print(Call("ds_grid_get", {c, Num(0), Num(2)})) + Print(Call("ds_grid_get", {c, Num(1), Num(2)})) +
        Set("s", Call("load_csv", {Str("Mine.csv")})) + Print(Call("ds_grid_get", {Var("s"), Num(0), Num(0)})) +
        Print(Call("load_csv", {Str("missing.csv")})) + runtest::Say("done");
    // mine.csv exists in both places with different text, so the printed cell shows which one was
    // read: the saved one wins, even though the game asks for Mine.csv.
    const runtest::RunResult r = Play(code, {{"scores.csv", "name,score\nann,\"1,2\"\n"}, {"mine.csv", "bundle"}},
                                      {{"mine.csv", "saved"}});
    EXPECT_EQ(LinesBetween(r.out, "begin", "done"), (std::vector<std::string>{"2", "3", "1,2", "", "0", "saved", "-1"}))
        << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(DsGridGame, BadArgumentsStopTheGameWithTheirReport)
{
    // Handle 4 was never created, while handle 0 in the second case was valid until its destroy.
    // The last case asks for about 4.6e18 cells, an allocation that has to be refused; under
    // AddressSanitizer this depends on the option Play sets.
    const struct {
        std::string code;
        const char* report;
    } cases[] = {
        {Do(Call("ds_grid_get", {Num(4), Num(0), Num(0)})), "Data structure with index does not exist."},
        {Do(Call("ds_grid_create", {Num(1), Num(1)})) + Do(Call("ds_grid_destroy", {Num(0)})) +
             Do(Call("ds_grid_width", {Num(0)})),
         "Data structure with index does not exist."},
        {Do(Call("load_csv", {Num(5)})), "load_csv - parameter should be a filename"},
        {Do(Call("ds_grid_create", {Num(2147483647), Num(2147483647)})), "Memory allocation failed"},
    };
    // An error ends the game, so each case needs a run of its own.
    for (const auto& c : cases) {
        const runtest::RunResult r = Play(runtest::Say("before") + c.code + runtest::Say("after"));
        // Seeing "before" first shows that the program had started and that the report comes from
        // the call under test.
        runtest::ExpectInOrder(r.out, {"before\n", c.report});
        // The line after the call must be absent: the error stops the program rather than just
        // being printed.
        EXPECT_EQ(r.out.find("after\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

} // namespace
