// Games made with the toolkit and run by the real runner: number, random and
// date built-ins against values computed independently (Python's math and
// datetime; cos in single precision), and the domain errors that stop a game.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CheckReal;
using runtest::ExpectInOrder;
using runtest::Num;
using runtest::Say;

// A call whose arguments are reals in full precision.
std::string Call(const std::string& name, const std::vector<double>& args)
{
    std::vector<std::string> values;
    for (double a : args) values.push_back(runtest::Real(Num(a)));
    return runtest::Call(name, values);
}

// One row of the value table. The tag is the text the output is searched for, so it must differ
// between rows even when they call the same built-in, as round_even and round_big do.
struct Case {
    const char* tag;
    const char* name;
    std::vector<double> args;
    double expected;
};

// Run plays whatever b holds at that moment, so a test adds its code and global init first. The
// install is shared by all runs within one test.
class MathDateGame : public runtest::DisplayTest {
protected:
    runtest::RunResult Run() { return runtest::PlayHeadless(install, b, runtest::MainLoopOptions(300)); }

    toolkit::PackageBuilder b;
    runtest::Install install;
};

// All rows become one script in one game, so state set by a row carries into later ones and the
// row order matters: random_get_seed reads back the -1 set just before it as 4294967295, which is
// 2^32 - 1.
TEST_F(MathDateGame, NumberRandomAndDateBuiltinsGiveTheIndependentValues)
{
    // Edge cases: 2.5 rounds to the even 2; the median of four numbers is the upper middle one, 3
    // of 1, 2, 3, 4; clamp with swapped bounds raises 5 to 10, then caps it at 0. Dates are day
    // numbers carrying an extra half second, about 0.0000058 of a day. Day 44227 is 31 January
    // 2021, and a month later overflows February into 3 March, 44258.
    const Case cases[] = {
        {"sin", "sin", {1}, 0.8414709848078965},
        {"cos_single", "cos", {1}, 0.5403022766113281},
        {"dsin_snap", "dsin", {180}, 0.0},
        {"round_even", "round", {2.5}, 2.0},
        {"round_big", "round", {1e19}, 1e19},
        {"sqrt", "sqrt", {2}, 1.4142135623730951},
        {"power", "power", {2, 0.5}, 1.4142135623730951},
        {"logn", "logn", {2, 8}, 3.0},
        {"darctan2", "darctan2", {1, -1}, 135.0},
        {"median", "median", {4, 1, 3, 2}, 3.0},
        {"clamp", "clamp", {5, 10, 0}, 0.0},
        {"lerp", "lerp", {1.5, 4, 0.3}, 2.25},
        {"seed_set", "random_set_seed", {-1}, 0.0},
        {"seed_get", "random_get_seed", {}, 4294967295.0},
        {"irandom_zero", "irandom", {0}, 0.0},
        {"irange_one", "irandom_range", {4, 4}, 4.0},
        {"tz_utc", "date_set_timezone", {1}, 0.0},
        {"create", "date_create_datetime", {1969, 7, 20, 20, 17, 0}, 25404.845144675925},
        {"year_2100", "date_get_year", {73110.50006365741}, 2100.0},
        {"weekday_2100", "date_get_weekday", {73110.50006365741}, 1.0},
        {"second_1969", "date_get_second", {25404.845144675925}, 0.0},
        {"inc_month", "date_inc_month", {44227.000005787035, 1}, 44258.000005787035},
        {"valid_leap", "date_valid_datetime", {2020, 2, 29, 0, 0, 0}, 1.0},
    };
    std::string code;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        code += CheckReal(c.tag, c.name, c.args, c.expected);
        expected.push_back(std::string("ok ") + c.tag + "\n");
    }
    b.AddCode("glob", code + Say("checks done"));
    b.AddGlobalInit("glob");
    const runtest::RunResult r = Run();
    EXPECT_EQ(r.out.find("bad "), std::string::npos) << r.out;
    ExpectInOrder(r.out, expected);
    // The marker shows that the script ran on to its end.
    ExpectInOrder(r.out, {"checks done\n"});
}

// An error ends the game, so each row needs a run of its own.
TEST_F(MathDateGame, OutOfDomainArgumentsStopTheGameWithTheirText)
{
    const struct {
        const char* name;
        double arg;
        const char* text;
    } cases[] = {
        {"sqrt", -1, "Cannot apply sqrt to negative number."},
        {"arcsin", 1.1, "Error in function arcsin()."},
        {"darccos", -2, "Error in function arccos()."},
    };
    for (const auto& c : cases) {
        // Starts from an empty package, so the previous row's code is not carried into this game.
        b = toolkit::PackageBuilder();
        // The marker follows the call in the same script, so it prints only if the call returns.
        b.AddCode("glob", Call(c.name, {c.arg}) + "popz.v\n" + Say("after"));
        b.AddGlobalInit("glob");
        const runtest::RunResult r = Run();
        // The degree variant darccos reports its error under the name arccos.
        ExpectInOrder(r.out, {c.text});
        EXPECT_EQ(r.out.find("after\n"), std::string::npos) << r.out;
    }
}

} // namespace
