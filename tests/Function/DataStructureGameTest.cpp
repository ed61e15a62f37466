// Stacks, queues, lists and priority queues as games use them: toolkit-built
// packages played by the runner executable, checked through their log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// One argument: "s:text" a string, "g:name" a global variable, else a number.
std::string Arg(const std::string& a)
{
    // The prefix decides the kind the built-in receives: "s:10" pushes the string 10, while a bare
    // "10" falls through to the last line and is pushed as a real. rfind with position 0 matches
    // only at the start, so a colon further in does no harm.
    if (a.rfind("s:", 0) == 0) return "push.s \"" + a.substr(2) + "\"\nconv.s.v\n";
    // A global is pushed as a variable already, so it needs none of the conversion the two literal
    // forms go through.
    if (a.rfind("g:", 0) == 0) return "push.v global.$" + a.substr(2) + "$\n";
    return "push.d " + a + "\nconv.d.v\n";
}

// A call with its arguments (pushed last first); the result is stored in a
// global when target is given, else dropped.
std::string Call(const std::string& name, const std::vector<std::string>& args, const std::string& target = "")
{
    // The values are collected in reading order; runtest::Call does the reversing, so a test lists
    // arguments as a script would.
    std::vector<std::string> values;
    for (const std::string& a : args) values.push_back(Arg(a));
    const std::string call = runtest::Call(name, values);
    return target.empty() ? runtest::Do(call) : runtest::Set(target, call);
}

// A call whose result is printed.
std::string Show(const std::string& name, const std::vector<std::string>& args)
{
    // The result passes through the one global named shown, which the next Show overwrites. It is
    // therefore printed at once, and the log lists results in the order of the Show calls.
    return Call(name, args, "shown") + runtest::SayVar("global.$shown$");
}

// Plays the code as a global init script with a last line that prints done. Finding done in the
// log shows that no call before it stopped the game.
runtest::RunResult Play(const std::string& code)
{
    toolkit::PackageBuilder b;
    b.AddCode("glob", code + runtest::Say("done"));
    b.AddGlobalInit("glob");
    const std::vector<uint8_t> package = b.Build();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a result.
    EXPECT_FALSE(package.empty()) << b.error();
    return runtest::RunPackageHeadless(package);
}

class DataStructureGame : public runtest::DisplayTest {};

TEST_F(DataStructureGame, StackAndQueueKeepTheirOrderAndTexts)
{
    // After the pushes and one pop the stack holds 1 and 2. Its copy s2 gives back 2, 1 and then
    // undefined once empty, while copying s onto itself must leave its size at 2. Later, q is slot
    // 0 and q2 slot 1, so once q is destroyed the last create hands out 0 again.
    const std::string code =
        Call("ds_stack_create", {}, "s") + Show("ds_stack_write", {"g:s"}) +
        Call("ds_stack_push", {"g:s", "1", "2", "3"}) + Show("ds_stack_pop", {"g:s"}) +
        Show("ds_stack_top", {"g:s"}) + Call("ds_stack_create", {}, "s2") + Call("ds_stack_copy", {"g:s2", "g:s"}) +
        Call("ds_stack_copy", {"g:s", "g:s"}) + Show("ds_stack_size", {"g:s"}) + Show("ds_stack_pop", {"g:s2"}) +
        Show("ds_stack_pop", {"g:s2"}) + Show("ds_stack_pop", {"g:s2"}) +
        // a queue's text carries its head, end and slot count
        Call("ds_queue_create", {}, "q") + Call("ds_queue_enqueue", {"g:q", "7"}) +
        Show("ds_queue_write", {"g:q"}) + Call("ds_queue_enqueue", {"g:q", "s:b", "s:c"}) +
        Show("ds_queue_dequeue", {"g:q"}) + Call("ds_queue_write", {"g:q"}, "qt") + Call("ds_queue_create", {}, "q2") +
        Call("ds_queue_read", {"g:q2", "g:qt"}) + Show("ds_queue_head", {"g:q2"}) + Show("ds_queue_tail", {"g:q2"}) +
        Show("ds_queue_size", {"g:q2"}) +
        // a text of another type leaves the stack alone
        Call("ds_stack_read", {"g:s", "g:qt"}) + Show("ds_stack_size", {"g:s"}) + Show("ds_exists", {"g:q", "4"}) +
        Show("ds_exists", {"g:q", "7"}) + Call("ds_queue_destroy", {"g:q"}) + Show("ds_exists", {"g:q", "4"}) +
        Show("ds_queue_create", {});
    const runtest::RunResult r = Play(code);
    // The queue text is expected without a line break, so only its beginning is pinned. The two
    // answers after the size of q2 are the untouched stack, still 2, and 1 for q asked as type 4;
    // type 7 and the destroyed q both give 0.
    runtest::ExpectInOrder(r.out, {"6700000000000000\n", "3\n", "2\n", "2\n", "2\n", "1\n", "undefined\n",
                                   "CB000000010000000000000010000000" "00000000" "0000000000001C40" /* 7.0 */
                                   "00000000" "0000000000000000",
                                   "7\n", "b\n", "c\n", "2\n", "2\n", "1\n", "0\n", "0\n", "0\n", "done\n"});
}

TEST_F(DataStructureGame, ListEditsSearchesAndTexts)
{
    // Setting position 5 of an empty list makes six entries, and the gap reads 0. After a clear,
    // three adds and the same set, the gap reads undefined instead. Three deletes at position 3
    // then take away the gap and the last entry, since the rest moves down each time. Inserting at
    // 3, the size, appends; inserting at 5 is past the end and changes nothing, so the size is 4.
    const std::string code =
        Call("ds_list_create", {}, "l") + Call("ds_list_set", {"g:l", "5", "s:x"}) + Show("ds_list_size", {"g:l"}) +
        Show("ds_list_find_value", {"g:l", "2"}) + Call("ds_list_clear", {"g:l"}) +
        Call("ds_list_add", {"g:l", "s:10", "20", "30"}) + Call("ds_list_set", {"g:l", "5", "1"}) +
        Show("ds_list_find_value", {"g:l", "3"}) + Call("ds_list_delete", {"g:l", "3"}) +
        Call("ds_list_delete", {"g:l", "3"}) + Call("ds_list_delete", {"g:l", "3"}) +
        Show("ds_list_find_index", {"g:l", "10"}) + Show("ds_list_find_index", {"g:l", "s:10.0"}) +
        Call("ds_list_insert", {"g:l", "3", "7"}) + Call("ds_list_insert", {"g:l", "5", "s:no"}) +
        Show("ds_list_size", {"g:l"}) + Show("ds_list_set_post", {"g:l", "0", "5"}) +
        Show("ds_list_set_pre", {"g:l", "1", "6"}) + Call("ds_list_set", {"g:l", "-2", "0"}) +
        Call("ds_list_sort", {"g:l", "0"}) + Show("ds_list_write", {"g:l"}) +
        Call("ds_list_write", {"g:l"}, "lt") + Call("ds_list_create", {}, "l2") +
        Call("ds_list_read", {"g:l2", "g:lt"}) + Show("ds_list_find_value", {"g:l2", "0"}) +
        Show("ds_list_find_value", {"g:l2", "3"}) + Call("ds_list_destroy", {"g:l2"}) +
        Call("ds_list_destroy", {"g:l2"}) + Show("ds_list_create", {});
    const runtest::RunResult r = Play(code);
    // The number 10 finds the string "10" at index 0, but the string "10.0" is compared as text
    // and gives -1. set_post returns the old value, 10, and set_pre the new one, 6. The entries 5,
    // 6, 30, 7 sort in descending order to 30, 7, 6, 5, so the list read back has 30 at 0 and 5 at
    // 3. Destroying l2 twice does not stop the game, and its slot 1 is reused.
    runtest::ExpectInOrder(r.out, {"6\n", "0\n", "undefined\n", "0\n", "-1\n", "4\n", "10\n", "6\n",
                                   "LIST 0 index is negative (-2)\n",
                                   "2F01000004000000" "00000000" "0000000000003E40",  // 30 sorts first
                                   "30\n", "5\n", "1\n", "done\n"});
}

TEST_F(DataStructureGame, OwnedStructuresGoWithTheirOwnerButNeverAReusedSlot)
{
    // The owner and child lists mark each other, so destroying the owner has to end although the
    // chain leads back to it. In the second part holder takes slot 0 and gone slot 1, and fresh
    // then takes slot 1 after gone is destroyed. The stored value 1 now equals the handle of
    // fresh, yet destroying holder must spare it: a mark belongs to the list it was taken on, not
    // to the number.
    const std::string code =
        Call("ds_list_create", {}, "owner") + Call("ds_list_create", {}, "child") +
        Call("ds_list_add", {"g:owner", "g:child"}) + Show("ds_list_mark_as_list", {"g:owner", "0"}) +
        Show("ds_list_is_list", {"g:owner", "0"}) + Show("ds_list_is_map", {"g:owner", "0"}) +
        // the owned list holds its owner's handle with a mark: a cycle
        Call("ds_list_add", {"g:child", "g:owner"}) + Call("ds_list_mark_as_list", {"g:child", "0"}) +
        Call("ds_list_destroy", {"g:owner"}) + Show("ds_exists", {"g:child", "2"}) +
        Show("ds_exists", {"g:owner", "2"}) +
        // a mark taken on a destroyed list does not reach the list that reuses its slot
        Call("ds_list_create", {}, "holder") + Call("ds_list_create", {}, "gone") +
        Call("ds_list_add", {"g:holder", "g:gone"}) + Call("ds_list_mark_as_list", {"g:holder", "0"}) +
        Call("ds_list_destroy", {"g:gone"}) + Call("ds_list_create", {}, "fresh") +
        Show("ds_list_find_value", {"g:holder", "0"}) + Show("ds_list_write", {"g:holder"}) +
        Call("ds_list_destroy", {"g:holder"}) + Show("ds_exists", {"g:fresh", "2"});
    const runtest::RunResult r = Play(code);
    runtest::ExpectInOrder(r.out, {"1\n", "1\n", "0\n", "0\n", "0\n", "1\n",
                                   "2F01000001000000" "00000000" "000000000000F03F", "1\n", "done\n"});
}

TEST_F(DataStructureGame, PriorityQueueTiesGoToTheEarlierEntry)
{
    // With a at 5 and both b and c at 1, b was added first and is found and deleted first. The
    // string "2" counts as priority 2, so d stays behind c. Moving a to 0 makes it the minimum and
    // leaves d as the maximum, which delete_max returns from the copy read back.
    const std::string code =
        Call("ds_priority_create", {}, "p") + Call("ds_priority_add", {"g:p", "s:a", "5"}) +
        Call("ds_priority_add", {"g:p", "s:b", "1"}) + Call("ds_priority_add", {"g:p", "s:c", "1"}) +
        Show("ds_priority_find_min", {"g:p"}) + Show("ds_priority_delete_min", {"g:p"}) +
        Show("ds_priority_find_min", {"g:p"}) + Show("ds_priority_find_max", {"g:p"}) +
        Call("ds_priority_add", {"g:p", "s:d", "s:2"}) + Show("ds_priority_find_min", {"g:p"}) +
        Call("ds_priority_change_priority", {"g:p", "s:a", "0"}) + Show("ds_priority_find_min", {"g:p"}) +
        Show("ds_priority_find_priority", {"g:p", "s:c"}) + Call("ds_priority_write", {"g:p"}, "pt") +
        Call("ds_priority_create", {}, "p2") + Call("ds_priority_read", {"g:p2", "g:pt"}) +
        Show("ds_priority_delete_max", {"g:p2"}) + Call("ds_priority_clear", {"g:p2"}) +
        Show("ds_priority_delete_min", {"g:p2"}) + Show("ds_priority_find_min", {"g:p2"});
    const runtest::RunResult r = Play(code);
    // The last two answers come from an empty queue and differ: delete_min gives 0, find_min gives
    // undefined.
    runtest::ExpectInOrder(r.out, {"b\n", "b\n", "c\n", "a\n", "c\n", "a\n", "1\n", "d\n", "0\n", "undefined\n",
                                   "done\n"});
}

TEST_F(DataStructureGame, BadHandlesAndBrokenTextsNeverCrash)
{
    struct Case {
        const char* name;
        std::string code;
        // Looked for as one unbroken piece of the log.
        const char* expected;
    };
    // Every case but the last is expected to report an error. In the last, each text claims more
    // than it carries, such as a list of 2147483647 entries with none following; the list, queue
    // and stack must stay empty and the game must reach done.
    const Case cases[] = {
        {"freed stack handle", Call("ds_stack_create", {}, "s") + Call("ds_stack_destroy", {"g:s"}) +
                                   Call("ds_stack_pop", {"g:s"}),
         "Data structure with index does not exist."},
        {"push with the handle alone", Call("ds_stack_create", {}, "s") + Call("ds_stack_push", {"g:s"}),
         "Data structure with index does not exist."},
        {"list handle outside the pool", Call("ds_list_destroy", {"99"}), "Data structure with index does not exist."},
        {"a position no list can reach", Call("ds_list_create", {}, "l") +
                                             Call("ds_list_set", {"g:l", "2147483647", "1"}),
         "Memory allocation failed"},
        {"negative position for set_pre", Call("ds_list_create", {}, "l") + Call("ds_list_set_pre", {"g:l", "-1", "0"}),
         "DS_LIST index is negative (-1)"},
        {"huge counts and odd texts",
         Call("ds_list_create", {}, "l") + Call("ds_list_read", {"g:l", "s:2F010000FFFFFF7F"}) +
             Call("ds_queue_create", {}, "q") + Call("ds_queue_read", {"g:q", "s:CB0000000500000009000000FFFFFF7F"}) +
             Call("ds_stack_create", {}, "s") + Call("ds_stack_read", {"g:s", "s:6700000001000000020000000000008000"}) +
             Call("ds_priority_create", {}, "p") + Call("ds_priority_read", {"g:p", "s:F7010000FFFFFF3F"}) +
             Show("ds_list_size", {"g:l"}) + Show("ds_queue_size", {"g:q"}) + Show("ds_stack_size", {"g:s"}) +
             runtest::Say("survived"),
         "0\n0\n0\nsurvived\ndone\n"},
    };
    for (const Case& c : cases) {
        // Each case is played in a run of its own, so one that ends early does not keep the others
        // from being tried.
        const runtest::RunResult r = Play(c.code);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_FALSE(r.timedOut) << c.name;
        // A reported error may end the game with a status of its own, so only -1 is refused here.
        EXPECT_NE(r.status, -1) << c.name << " (killed by a signal?)\n" << r.out;
    }
}

// An array that holds itself, directly and through another array, is written
// as undefined where it meets itself again: each writer ends, and the text
// reads back with the rest of the value.
TEST_F(DataStructureGame, ArraysHoldingThemselvesAreWrittenUpToWhereTheyRecur)
{
    using runtest::Real;
    using runtest::Var;
    // The index and the value are pieces of assembly already, so v can be another array as well as
    // a number; only the array is given by its global's name.
    const auto set = [](const char* a, const char* i, const std::string& v) {
        return runtest::Do(runtest::Call("array_set", {Var(a), Real(i), v}));
    };
    // a = [ a, b, 7 ] and b = [ a ]: twice itself at each level, once more
    // through b.
    const std::string arrays = runtest::Set("a", runtest::Call("array_create", {Real("3"), Real("7")})) +
                               runtest::Set("b", runtest::Call("array_create", {Real("1")})) + set("a", "0", Var("a")) +
                               set("a", "1", Var("b")) + set("b", "0", Var("a"));
    // Both holders store a itself, write it, read the text into a second structure and leave the
    // value in r, so the check below is the same for either.
    const struct {
        const char* name;
        std::string code;  // writes a holder of a into text t and reads it back into r
    } cases[] = {
        {"list", Call("ds_list_create", {}, "l") + Call("ds_list_add", {"g:l", "g:a"}) +
                     Call("ds_list_write", {"g:l"}, "t") + Call("ds_list_create", {}, "l2") +
                     Call("ds_list_read", {"g:l2", "g:t"}) + Call("ds_list_find_value", {"g:l2", "0"}, "r")},
        {"map", Call("ds_map_create", {}, "m") + Call("ds_map_add", {"g:m", "s:k", "g:a"}) +
                    Call("ds_map_write", {"g:m"}, "t") + Call("ds_map_create", {}, "m2") +
                    Call("ds_map_read", {"g:m2", "g:t"}) + Call("ds_map_find_value", {"g:m2", "s:k"}, "r")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrays are built anew for each case, as every Play starts another game.
        const runtest::RunResult r =
            Play(arrays + c.code + runtest::Print(runtest::Call("string", {Var("r")})));
        EXPECT_FALSE(r.timedOut);
        // Reading the result against a: entry 0 is a again and becomes undefined, entry 1 is b,
        // whose only entry is a and becomes undefined inside its own brackets, and entry 2 is the
        // 7 that array_create filled in.
        runtest::ExpectInOrder(r.out, {"[ undefined,[ undefined ],7 ]\n", "done\n"});
    }
}

} // namespace
