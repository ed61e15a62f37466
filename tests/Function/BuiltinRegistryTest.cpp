// The registry's ids against the checked-in registration lists: a built-in
// that moves, disappears or changes its declared argument count fails here.
// builtins/*.txt hold one list per group, in group order; each line is
//   name argc [if:version2|if:notsteam|if:gen8|if:beforegen8|if:newformat] [stub]
// and a name that holds a blank is written in double quotes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Function/Builtin_Groups.h"
#include "support/BuildPaths.h"

namespace {

// One row of a list. The defaults stand for a line that holds just a name and a count: registered
// under no condition, and with a body.
struct Expected {
    std::string name;
    int32_t argc = 0;
    BuiltinWhen when = BuiltinWhen::Unconditional;
    bool stub = false;
    std::string where;  // file:line, for the failure message
};

// Returns the rows of all the lists joined into one sequence. The position of a row matters, since
// ExpectRegistryMatches derives the expected id from it.
std::vector<Expected> ReadGoldenLists()
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(RUNNER_SOURCE_DIR) / "tests/Function/builtins")) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    // directory_iterator gives no fixed order, so the paths are sorted to bring the groups into
    // the order of their file names.
    std::sort(files.begin(), files.end());
    std::vector<Expected> rows;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        // The count goes up in the loop header, so skipped blank and # lines are counted too and
        // row.where gives the real line in the file.
        for (int number = 1; std::getline(in, line); ++number) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            Expected row;
            row.where = file.filename().string() + ":" + std::to_string(number);
            // std::quoted reads a name without quotes as a plain word, and one in quotes up to the
            // closing quote, blanks included.
            words >> std::quoted(row.name) >> row.argc;
            for (std::string word; words >> word;) {
                if (word == "stub") row.stub = true;
                else if (word == "if:version2") row.when = BuiltinWhen::Version2;
                else if (word == "if:notsteam") row.when = BuiltinWhen::NotSteam;
                else if (word == "if:gen8") row.when = BuiltinWhen::Gen8;
                else if (word == "if:beforegen8") row.when = BuiltinWhen::BeforeGen8;
                else if (word == "if:newformat") row.when = BuiltinWhen::NewFormat;
                else ADD_FAILURE() << row.where << ": unknown word " << word;
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// Registers as the runner does when it reads a package's header.
void RegisterLikeTheRunner(const BuiltinConditions& conditions)
{
    // Old entries go first, because the ids are compared from 0. The conditions must be set before
    // the groups are registered, as they decide which rows get a slot.
    FreeBuiltins();
    SetBuiltinConditions(conditions);
    RegisterBuiltinGroups(false);
}

void ExpectRegistryMatches(const BuiltinConditions& conditions)
{
    const std::vector<Expected> golden = ReadGoldenLists();
    RegisterLikeTheRunner(conditions);
    int32_t id = 0;
    for (const Expected& row : golden) {
        // A row whose condition fails uses up no id, so id stays put for the next row. This asks
        // about the conditions set by the registration above, which therefore has to come first.
        if (!BuiltinConditionHolds(row.when)) continue;
        // Stops before the index would run past the table.
        ASSERT_LT(id, g_BuiltinFunctionCount) << "registry ends before " << row.where << " " << row.name;
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[id];
        // Fatal, because after one missing or extra entry the later names would be off as well; a
        // wrong count or stub mark concerns one row and lets the loop go on.
        ASSERT_EQ(std::string(e.name), row.name) << "id " << id << ", " << row.where;
        EXPECT_EQ(e.argc, row.argc) << row.name << " (" << row.where << ")";
        EXPECT_EQ(BuiltinIsStub(id), row.stub) << row.name << (row.stub ? " has a body: drop its stub mark in " : " is a stub: mark it in ") << row.where;
        ++id;
    }
    EXPECT_EQ(id, g_BuiltinFunctionCount) << "registry has more built-ins than the lists";
}

TEST(BuiltinRegistry, IdsOfAVersion2PackageMatchTheRegistrationLists)
{
    ExpectRegistryMatches(BuiltinConditions{});
}

TEST(BuiltinRegistry, IdsOfAnOlderSteamPackageMatchTheRegistrationLists)
{
    BuiltinConditions older;
    older.version2 = false;
    older.steamMode = true;
    older.gen8 = false;
    older.newFormat = false;
    ExpectRegistryMatches(older);
}

TEST(BuiltinRegistry, RowsWhoseConditionFailsLeaveNoSlot)
{
    static const BuiltinBinding table[] = {
        {"reg_cond_always", nullptr, 1},
        {"reg_cond_v2", nullptr, 2, BuiltinWhen::Version2},
        {"reg_cond_next", nullptr, 0},
    };
    FreeBuiltins();
    BuiltinConditions v1;
    v1.version2 = false;
    SetBuiltinConditions(v1);
    RegisterBuiltinTable(table);
    // The version2 row is left out, so reg_cond_always has id 0 and reg_cond_next moves up from 2
    // to 1.
    ASSERT_EQ(g_BuiltinFunctionCount, 2);
    EXPECT_STREQ(g_BuiltinFunctions[1].name, "reg_cond_next");
    // A row with a null function pointer counts as a stub.
    EXPECT_TRUE(BuiltinIsStub(0));
    SetBuiltinConditions(BuiltinConditions{});
    FreeBuiltins();
}

} // namespace
