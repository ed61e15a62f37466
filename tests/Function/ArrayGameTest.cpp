// A game on the real runner that builds, edits, copies and sorts an array,
// once by order and once with a script comparator, then fails on a bad index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
const std::string kA = "push.v global.$a$\n";
std::string Show(const std::string& label)
{
    return runtest::Say(label) + kA + "call.i string 1\ncall.i show_debug_message 1\npopz.v\n";
}

class ArrayGame : public runtest::DisplayTest {};

TEST_F(ArrayGame, ArraysAreEditedSortedAndCopiedInAGame)
{
    std::string code;
    code += Num(5) + Num(3) + "call.i array_create 2\npop.v.v global.$a$\n";
    code += Num(1) + Num(9) + kA + "call.i array_push 3\npopz.v\n";
    code += Num(7) + Num(1) + kA + "call.i array_insert 3\npopz.v\n";
    code += Show("<<edited>>");
    code += Num(2) + Num(2) + kA + "call.i array_delete 3\npopz.v\n";
    code += "push.b true\nconv.b.v\n" + kA + "call.i array_sort 2\npopz.v\n";
    code += Show("<<ascending>>");
    // A comparator method: argument1 - argument0 sorts descending.
    code += "push.i 100000\nconv.i.v\ncall.i @@script_ref@@ 1\n" + kA + "call.i array_sort 2\npopz.v\n";
    code += Show("<<by method>>");
    // Overlapping copy within the array, to a higher index, growing it.
    code += Num(4) + Num(0) + kA + Num(2) + kA + "call.i array_copy 5\npopz.v\n";
    code += Show("<<copied>>");
    code += runtest::Say("<<popped>>") + kA + "call.i array_pop 1\ncall.i show_debug_message 1\npopz.v\n";
    code += runtest::Say("<<length>>") + kA + "call.i array_length 1\ncall.i show_debug_message 1\npopz.v\n";
    code += runtest::Say("<<index>>") +
            "push.i 100000\nconv.i.v\ncall.i @@script_ref@@ 1\ncall.i method_get_index 1\n"
            "call.i show_debug_message 1\npopz.v\n";
    code += Num(1) + Num(-1) + kA + "call.i array_delete 3\npopz.v\n";
    code += runtest::Say("not reached");

    toolkit::PackageBuilder b;
    b.DeclareBuiltin("argument0");
    b.DeclareBuiltin("argument1");
    b.AddCode("cmp", "push.v arg.$argument1$\npush.v arg.$argument0$\nsub.v.v\nret.v\n", 0, 2);
    b.AddScript("cmp", "cmp");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, {
                                      "<<edited>>\n[ 5,7,5,5,9,1 ]\n",
                                      "<<ascending>>\n[ 1,5,7,9 ]\n",
                                      "<<by method>>\n[ 9,7,5,1 ]\n",
                                      "<<copied>>\n[ 9,7,9,7,5,1 ]\n",
                                      "<<popped>>\n1\n",
                                      "<<length>>\n5\n",
                                      "<<index>>\n100000\n",
                                      "array_delete :: base index cannot be negative",
                                  });
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

// Source and destination indexes below 0 name no elements: array_copy skips
// them without a walk or a snapshot that grows with the count asked for.
TEST_F(ArrayGame, ArrayCopyFromAndToNegativeIndexesCopiesOnlyTheRealElements)
{
    using runtest::Call;
    using runtest::Real;
    using runtest::Var;
    const std::string kMin = Real("-2147483648"), kMinPlus1 = Real("-2147483647"), kMaxInt = Real("2147483647");
    std::string code;
    code += runtest::Set("a", Call("array_create", {Real("0")}));
    code += runtest::Do(Call("array_push", {Var("a"), Real("1"), Real("2"), Real("3")}));
    code += runtest::Set("b", Call("array_create", {Real("2"), Real("5")}));
    struct Row {
        const char* label;
        std::vector<std::string> args;
        const char* shown;
    };
    const Row rows[] = {
        // Within one array, every index of the range below 0.
        {"same", {Var("a"), kMin, Var("a"), kMinPlus1, kMaxInt}, "a"},
        // Between two arrays, the same range.
        {"other", {Var("b"), kMin, Var("a"), kMinPlus1, kMaxInt}, "b"},
        // Partly below 0: the elements from index 0 on are copied.
        {"partly", {Var("b"), Real("-1"), Var("a"), Real("-2"), Real("4")}, "b"},
        {"partly same", {Var("a"), Real("1"), Var("a"), Real("-1"), Real("3")}, "a"},
    };
    for (const Row& row : rows) {
        code += runtest::Do(Call("array_copy", row.args));
        code += runtest::Say(std::string("<<") + row.label + ">>") +
                runtest::Print(Call("string", {Var(row.shown)}));
    }
    code += runtest::Say("<<done>>");

    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, {
                                      "<<same>>\n[ 1,2,3 ]\n",
                                      "<<other>>\n[ 5,5 ]\n",
                                      "<<partly>>\n[ 5,1,2 ]\n",
                                      "<<partly same>>\n[ 1,2,1,2 ]\n",
                                      "<<done>>\n",
                                  });
}

} // namespace

namespace {

// A comparator that throws in any pass of the merge, after the merge has
// written part of a buffer, is caught by the game: every string of the array
// is still held once (none released twice, none lost), and the array is
// left as it was.
TEST_F(ArrayGame, AComparatorThatThrowsInAnyPassLeavesTheArrayAsItWas)
{
    using runtest::Call;
    using runtest::Real;
    using runtest::Var;
    // Four strings: comparisons 1 and 2 are the first pass, 3 to 5 the second.
    std::string code;
    for (const int throwAt : {1, 3, 4, 5, 0}) {
        const std::string tag = "t" + std::to_string(throwAt);
        code += "push.d " + std::to_string(throwAt) + "\nconv.d.v\npop.v.v global.$throwAt$\n";
        code += "push.d 0\nconv.d.v\npop.v.v global.$calls$\n";
        code += runtest::Set("a", Call("array_create", {Real("1"), Call("string", {Real("3")})}));
        code += runtest::Do(Call("array_push", {Var("a"), Call("string", {Real("1")}), Call("string", {Real("4")}),
                                                Call("string", {Real("2")})}));
        code += runtest::Caught(tag,
                                "push.i 100000\nconv.i.v\ncall.i @@script_ref@@ 1\n" + kA +
                                    "call.i array_sort 2\npopz.v\n",
                                runtest::SayVar("global.$e$"));
        code += runtest::Say("<<" + tag + ">>") + runtest::Print(Call("string", {Var("a")}));
    }
    code += runtest::Say("<<done>>");

    toolkit::PackageBuilder b;
    b.header.infoFlags = 1u << 15;  // script-object mode: a throw can be caught
    b.DeclareBuiltin("argument0");
    b.DeclareBuiltin("argument1");
    b.AddCode("cmp",
              "push.v global.$calls$\npush.d 1\nadd.d.v\npop.v.v global.$calls$\n"
              "push.v global.$calls$\npush.v global.$throwAt$\nset.v.v eq\nbf go\n"
              "push.s \"cmp failed\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n"
              "go:\npush.v arg.$argument0$\ncall.i real 1\npush.v arg.$argument1$\ncall.i real 1\nsub.v.v\nret.v\n",
              0, 2);
    b.AddScript("cmp", "cmp");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    const std::string unsorted = "[ \"3\",\"1\",\"4\",\"2\" ]\n";
    runtest::ExpectInOrder(r.out, {"cmp failed\n<<t1>>\n" + unsorted, "cmp failed\n<<t3>>\n" + unsorted,
                                   "cmp failed\n<<t4>>\n" + unsorted, "cmp failed\n<<t5>>\n" + unsorted,
                                   "<<t0>>\n[ \"1\",\"2\",\"3\",\"4\" ]\n", "<<done>>\n"});
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// The index of the last dimension of a nested write is worked out after the
// reference to the element it writes into: a script it runs that grows,
// shrinks or replaces the array holding that element leaves the write to land
// in the array as it now is, never in the element block it had before.
TEST_F(ArrayGame, AnIndexScriptThatResizesTheArrayLeavesTheNestedWriteSound)
{
    using runtest::Call;
    using runtest::Real;
    using runtest::Var;
    const std::string two = Call("array_create", {Real("1"), Call("array_create", {Real("1"), Real("5")})});
    const std::string three =
        Call("array_create",
             {Real("1"), Call("array_create", {Real("1"), Call("array_create", {Real("1"), Real("5")})})});
    // a[0][idx()] = 7 and a[0][0][idx()] = 7: the index comes after the
    // reference that the variable read, or pushac, made.
    const std::string write2 = "push.d 7\nconv.d.v\npush.i 0\npush.v global.$a$ array write\n";
    const std::string write3 = write2 + "push.i 0\npushac\n";
    const std::string middle = "push.i 0\npush.v global.$a$ array\n";  // a[0]
    struct Case {
        const char* tag;
        std::string init, write;
        std::string change;  // what the index script does
        const char* shown;   // global a afterwards
    };
    const Case cases[] = {
        {"grow", two, write2, runtest::Do(Call("array_resize", {Var("a"), Real("4")})), "[ [ 5,7 ],0,0,0 ]"},
        {"shrink", two, write2, runtest::Do(Call("array_resize", {Var("a"), Real("0")})), "[ [ 0,7 ] ]"},
        {"push", two, write2, runtest::Do(Call("array_push", {Var("a"), Real("3"), Real("4"), Real("5"), Real("6")})),
         "[ [ 5,7 ],3,4,5,6 ]"},
        {"replace", two, write2, runtest::Set("a", Call("array_create", {Real("2"), Real("9")})), "[ 9,9 ]"},
        {"middle", three, write3, "push.d 3\nconv.d.v\n" + middle + "call.i array_resize 2\npopz.v\n",
         "[ [ [ 5,7 ],0,0 ] ]"},
    };
    toolkit::PackageBuilder b;
    std::string code;
    for (const Case& c : cases) {
        const std::string name = std::string("idx_") + c.tag;
        b.AddCode(name, c.change + "push.d 1\nconv.d.v\nret.v\n");
        b.AddScript(name, name);
        code += runtest::Set("a", c.init);
        code += c.write + "call.i " + name + " 0\nconv.v.i\npopaf\n";
        code += runtest::Say(std::string("<<") + c.tag + ">>") + runtest::Print(Call("string", {Var("a")}));
    }
    code += runtest::Say("<<done>>");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    for (const Case& c : cases)
        runtest::ExpectInOrder(r.out, {std::string("<<") + c.tag + ">>\n" + c.shown + "\n"});
    runtest::ExpectInOrder(r.out, {"<<done>>\n"});
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace

namespace {

// A ptr argument names an array for the array built-ins only as the element
// reference array_get's write mode hands out: a ptr made from a number is
// refused with the built-in's error, never read as an address, and a
// reference kept while its array is resized reaches the element in the array
// as it now is, or is refused once the array no longer has it.
TEST_F(ArrayGame, APtrArgumentIsFollowedOnlyAsAnElementReference)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Real;
    using runtest::Set;
    using runtest::Var;
    const struct {
        const char* tag;
        std::string code;
        const char* error;
    } refused[] = {
        {"get", Do(Call("array_get", {Var("bad"), Real("0")})), "array_get :: argument 0 is not an array"},
        {"set", Do(Call("array_set", {Var("bad"), Real("0"), Real("1")})), "array_set :: argument 0 is not an array"},
        {"set_pre", Do(Call("array_set_pre", {Var("bad"), Real("0"), Real("1")})),
         "array_set_pre :: argument 0 is not an array"},
        {"set_post", Do(Call("array_set_post", {Var("bad"), Real("0"), Real("1")})),
         "trying to index a variable which is not an array"},
        {"get_2d", Do(Call("array_get_2D", {Call("array_create", {Real("1"), Var("bad")}), Real("0"), Real("0")})),
         "array_get_2D :: first referenced entry is not an array"},
    };
    std::string code = Set("bad", Call("ptr", {Real("12345")}));
    std::vector<std::string> expected;
    for (const auto& row : refused) {
        code += runtest::Caught(row.tag, row.code,
                                runtest::Say(std::string("caught ") + row.tag) + runtest::SayVar("global.$e$"));
        expected.push_back(std::string("caught ") + row.tag + "\n");
        expected.push_back(row.error);
    }
    code += Set("a", Call("array_create", {Real("1"), Call("array_create", {Real("1"), Real("5")})}));
    code += Set("r", Call("array_get", {Var("a"), Real("0"), "push.b true\nconv.b.v\n"}));
    // Moves a's elements to a new block.
    code += Do(Call("array_resize", {Var("a"), Real("100")}));
    code += Do(Call("array_set", {Var("r"), Real("0"), Real("9")}));
    code += Do(Call("array_set_pre", {Var("r"), Real("1"), Real("6")}));
    code += runtest::Say("<<moved>>") + runtest::Print(Call("string", {Call("array_get", {Var("a"), Real("0")})})) +
            runtest::Print(Call("array_get", {Var("r"), Real("1")}));
    expected.push_back("<<moved>>\n[ 9,6 ]\n6\n");
    // Element 0 of a, which r refers to, is gone once a is emptied; following
    // r does not bring it back.
    code += runtest::Caught("stale",
                            Do(Call("array_resize", {Var("a"), Real("0")})) +
                                Do(Call("array_set", {Var("r"), Real("0"), Real("8")})),
                            runtest::Say("caught stale") + runtest::SayVar("global.$e$"));
    code += runtest::Say("<<emptied>>") + runtest::Print(Call("array_length", {Var("a")}));
    expected.insert(expected.end(), {"caught stale\n", "array_set :: argument 0 is not an array", "<<emptied>>\n0\n"});

    toolkit::PackageBuilder b;
    b.header.infoFlags = 1u << 15;  // script-object mode: the errors can be caught
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, expected);
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
