// A game on the real runner that calls the conversion and text built-ins.
// Expected texts and numbers were computed with Python 3 (str methods on
// Unicode strings, len of the UTF-8 bytes, and '%.2f' / '%8.2f' formatting).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Prints a marker, then the call's result as it is (not through string()).
std::string CallAndPrint(const runtest::CallCase& c, int index)
{
    // The argument count in the call must match what PushArgs leaves on the stack, so both come
    // from the same vector.
    const std::string call = "call.i " + c.function + " " + std::to_string(c.args.size()) + "\n";
    // The marker, such as "<<3>>", ties a printed result to its case. Without it an equal result
    // of another call could be taken for this one.
    return runtest::Say("<<" + std::to_string(index) + ">>") + runtest::Print(runtest::PushArgs(c.args) + call);
}

class StringGame : public runtest::DisplayTest {};

// The calls run one after another in a single game, as its global code, and the output is then
// searched for marker and result in the same order. A failing call comes last, since its run-time
// error ends the script.
TEST_F(StringGame, ConversionAndTextBuiltinsGiveTheirResultsInAGame)
{
    // The prefix of an argument gives its type, "s:" for a string and "d:" for a double. "héllo
    // wörld ✓" has 13 characters and 17 bytes: "é" and "ö" take one byte more than a plain letter,
    // and "✓" two more.
    const std::vector<runtest::CallCase> calls = {
        {"string", {"d:0.3333333333333333"}, "0.33"},
        {"string", {"d:2.675"}, "2.67"},
        {"string", {"d:100000000000000000000"}, "100000000000000000000.00"},
        {"string", {"d:-2.5"}, "-2.50"},
        {"string", {"d:-7"}, "-7"},
        {"string_length", {"s:héllo wörld ✓"}, "13"},
        {"string_byte_length", {"s:héllo wörld ✓"}, "17"},
        {"string_pos", {"s:ö", "s:héllo wörld"}, "8"},
        {"string_pos_ext", {"s:a", "s:banana", "d:2"}, "4"},
        {"string_last_pos", {"s:an", "s:banana"}, "4"},
        {"string_count", {"s:ana", "s:bananarama"}, "2"},
        {"string_copy", {"s:日本語テキスト", "d:3", "d:2"}, "語テ"},
        {"string_char_at", {"s:日本語", "d:2"}, "本"},
        {"string_insert", {"s:✓", "s:héllo", "d:3"}, "hé✓llo"},
        {"string_delete", {"s:wörld", "d:2", "d:2"}, "wld"},
        {"string_replace_all", {"s:a-b-c", "s:-", "s:–"}, "a–b–c"},
        {"string_replace", {"s:a-b-c", "s:-", "s:+"}, "a+b-c"},
        {"string_format", {"d:3.14159", "d:5", "d:2"}, "    3.14"},
        {"string_repeat", {"s:ab✓", "d:3"}, "ab✓ab✓ab✓"},
        {"string_lower", {"s:ÀBÇ straße"}, "àbç straße"},
        {"string_upper", {"s:àbç, x"}, "ÀBÇ, X"},
        {"chr", {"d:128512"}, "\xF0\x9F\x98\x80"},
        {"ord", {"s:\xF0\x9F\x98\x80"}, "128512"},
        {"real", {"s:12.25"}, "12.25"},
    };
    std::string code;
    for (size_t i = 0; i < calls.size(); ++i) code += CallAndPrint(calls[i], static_cast<int>(i));
    // Arguments are pushed last first: the byte 65, the index 9, then the text. Index 9 lies past
    // the three bytes of "abc", so the call must raise the error.
    code += "push.d 65\nconv.d.v\npush.d 9\nconv.d.v\npush.s \"abc\"\nconv.s.v\ncall.i string_set_byte_at 3\npopz.v\n";
    code += runtest::Say("not reached");
    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    runtest::RunOptions options = runtest::MainLoopOptions();
    // The case mapping follows the player's locale.
    options.environment = {{"LC_ALL", "C.UTF-8"}};
    const runtest::RunResult r = runtest::PlayHeadless(install, b, options);

    std::vector<std::string> lines;
    for (size_t i = 0; i < calls.size(); ++i) {
        // Marker, result and line end form one piece, so a result that only begins with the
        // expected text, such as "130" for "13", doesn't pass.
        lines.push_back("<<" + std::to_string(i) + ">>\n" + calls[i].expected + "\n");
    }
    lines.push_back("string_set_byte_at : index beyond end of string");
    runtest::ExpectInOrder(r.out, lines);
    // ExpectInOrder shows what was printed. That the script stopped at the error needs this
    // separate search for the line after it.
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

// Plays the code as the global code of a package of its own, in a fresh install, so nothing a game
// sets or writes carries over to the next one.
runtest::RunResult PlayGlobalCode(const std::string& code)
{
    toolkit::PackageBuilder b;
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    return runtest::PlayHeadless(install, b);
}

TEST_F(StringGame, StructsPrintThroughTheSharedPrototypeWhereverTheyAreMade)
{
    using runtest::Call;
    using runtest::Print;
    using runtest::Say;
    using runtest::Str;
    using runtest::Var;
    // The arguments are names and values in turn, here "k" and 1. The struct stays in the global
    // s, because the steps on "string", the weak reference and the member count need it again.
    std::string code = runtest::Set("s", Call("@@NewObject@@", {Str("k"), runtest::Real("1")}));
    // The struct is printed directly and then through string(), two ways to its text that must
    // agree, hence the doubled "{ k : 1 }" below.
    code += Say("<literal>") + Print(Var("s")) + Print(Call("string", {Var("s")}));
    code += Say("<empty>") + Print(Call("@@NewObject@@", {}));
    code += Say("<parsed>") + Print(Call("json_parse", {Str("{'k':1}")}));
    code += Print(Call("json_parse", {Str("{'a':{'b':'x'}}")}));
    code += Print(Call("json_parse", {Str("{}")}));
    // s still holds the struct here, so the reference is alive and prints its target under "ref".
    code += runtest::Set("w", Call("weak_ref_create", {Var("s")}));
    code += Say("<weak>") + Print(Var("w"));
    // Printing looks "toString" up; it adds no member to the struct.
    code += Say("<names>") + Print(Call("variable_struct_names_count", {Var("s")}));
    code += Say("done");
    const runtest::RunResult r = PlayGlobalCode(code);
    // Inside a struct a string is printed in quotes, as "x" is, and an empty struct keeps both
    // inner spaces.
    runtest::ExpectInOrder(r.out, {"<literal>\n{ k : 1 }\n{ k : 1 }\n", "<empty>\n{  }\n",
                                   "<parsed>\n{ k : 1 }\n{ a : { b : \"x\" } }\n{  }\n", "<weak>\n{ ref : { k : 1 } }\n",
                                   "<names>\n1\n", "done\n"});
}

// Byte code that runs body n times, with global i counting from 0.
std::string Repeat(const std::string& label, int n, const std::string& body)
{
    // The test follows the body, so the body runs at least once, even for n = 0. With n = 3 the
    // counter goes to 1, 2 and 3, and "3 < 3" ends the loop. The counter is one shared global set
    // to 0 at the start, so loops may follow one another under different labels, but a body must
    // not hold another loop or write i.
    return "push.i 0\nconv.i.v\npop.v.v global.$i$\n" + label + ":\n" + body +
           "push.v global.$i$\npush.i 1\nadd.i.v\npop.v.v global.$i$\npush.v global.$i$\npush.i " +
           std::to_string(n) + "\nset.i.v lt\nbt " + label + "\n";
}

std::string Times(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Values nested 20000 deep are built with loops in the game, then turned into text in several
// ways. string() and printing stop after 32 levels and put a warning in place of the rest,
// json_encode gives an empty text, and json_stringify raises a run-time error.
TEST_F(StringGame, DeeplyNestedValuesPrintOnlyAsDeepAsJsonIsRead)
{
    using runtest::Call;
    using runtest::Print;
    using runtest::Real;
    using runtest::Set;
    using runtest::Str;
    using runtest::Var;
    constexpr int kDeep = 20000;  // far past what the native stack held before
    // a holds [ [ ... [ 0 ] ... ] ], s { next : { ... } }, m a map in a map.
    const std::string arrays = Set("a", Real("0")) +
                               Repeat("arrays", kDeep, Set("a", Call("array_create", {Real("1"), Var("a")})));
    // Each pass wraps what s held: after two passes it is { next : { next : 0 } }. The arrays
    // above grow in the same way.
    const std::string structs =
        Set("s", Real("0")) + Repeat("structs", kDeep, Set("s", Call("@@NewObject@@", {Str("next"), Var("s")})));
    // Each pass makes a new map n, puts the map so far into it under "next" and then lets m name
    // the new one, so m ends as the outermost map.
    const std::string maps = Set("m", Call("ds_map_create", {})) +
                             Repeat("maps", kDeep, Set("n", Call("ds_map_create", {})) +
                                                       runtest::Do(Call("ds_map_add_map", {Var("n"), Str("next"), Var("m")})) +
                                                       Set("m", Var("n")));
    // The warning stands where a value would, as a quoted string, so the brackets around it still
    // close: 32 opened, the warning, 32 closed.
    const std::string tooDeep = "\"Warning: nesting too deep\"";
    const struct {
        std::string code;
        std::vector<std::string> lines;
        // The exit status expected: 0 when the game runs to its end, 1 when a run-time error stops
        // it.
        int status;
    } cases[] = {
        {arrays + Print(Call("string", {Var("a")})), {Times("[ ", 32) + tooDeep + Times(" ]", 32) + "\n"}, 0},
        {structs + Print(Var("s")), {Times("{ next : ", 32) + tooDeep + Times(" }", 32) + "\n"}, 0},
        {maps + runtest::Say("<encoded>") + Print(Call("json_encode", {Var("m")})), {"<encoded>\n\n"}, 0},
        {arrays + Print(Call("json_stringify", {Var("a")})), {"json_stringify : value nested deeper than 32 levels"}, 1},
        {structs + Print(Call("json_stringify", {Var("s")})), {"json_stringify : value nested deeper than 32 levels"}, 1},
        // Within the reader's depth the text reads back: 31 arrays round a number.
        {Set("a", Real("7")) + Repeat("arrays", 31, Set("a", Call("array_create", {Real("1"), Var("a")}))) +
             Print(Call("json_stringify", {Call("json_parse", {Call("json_stringify", {Var("a")})})})),
         {Times("[ ", 31) + "7.0" + Times(" ]", 31) + "\n"}, 0},
        // A value inside itself prints a warning or null there.
        {Set("s", Call("@@NewObject@@", {})) + runtest::Do(Call("variable_struct_set", {Var("s"), Str("me"), Var("s")})) +
             Print(Var("s")) + Print(Call("json_stringify", {Var("s")})),
         {"{ me : \"Warning: recursive struct found\" }\n{ \"me\": null }\n"}, 0},
    };
    for (const auto& c : cases) {
        const runtest::RunResult r = PlayGlobalCode(c.code + runtest::Say("<end>"));
        std::vector<std::string> lines = c.lines;
        // A game stopped by an error never prints the end marker, so it is expected only for
        // status 0.
        if (c.status == 0) lines.push_back("<end>\n");
        runtest::ExpectInOrder(r.out, lines);
        // The output can be very long for a value this deep, so a failure shows only its first
        // 2000 characters.
        EXPECT_EQ(r.status, c.status) << r.out.substr(0, 2000);
    }
}

} // namespace

namespace {

// A member's toString may add members to the struct being printed (which
// moves the others in its table) or remove them: each member there before
// prints once, and a removed one not at all.
TEST_F(StringGame, AMemberTextThatChangesTheStructPrintsEachMemberOnce)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Real;
    using runtest::Set;
    using runtest::Str;
    using runtest::Var;
    // Forty new members, m0 to m39, set while s is being printed. None of them may show up in the
    // text of s.
    std::string grow;
    for (int i = 0; i < 40; ++i) grow += Do(Call("variable_struct_set", {Var("s"), Str("m" + std::to_string(i)), Real("7")}));
    const struct {
        const char* name;
        std::string meddle;  // what b's toString does before it answers "B"
        // The 1 on the second line is the global calls: b's toString ran once, so the struct
        // wasn't gone through a second time after it changed.
        std::string expected;
    } cases[] = {
        {"adds members", grow, "{ a : 1, b : B, c : 3 }\n1\n"},
        {"removes a member", Do(Call("variable_struct_remove", {Var("s"), Str("c")})), "{ a : 1, b : B }\n1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder b;
        // The toString counts its run, changes s and then returns "B". This code differs between
        // the cases, so each one gets a package of its own.
        b.AddCode("text_body", Set("calls", "push.v global.$calls$\npush.i 1\nadd.i.v\n") + c.meddle + Str("B") + "ret.v\n");
        b.AddScript("text", "text_body");
        // This is byte code, not a finished value: the method is made when the code that builds
        // the struct runs, and goes in there as the member toString.
        const std::string text = Call("method", {Call("method_get_index", {Real("3")}), Real("100000")});
        std::string code = Set("calls", Real("0"));
        // b stands between a and c, so the change comes when a has been printed and c is still to
        // come. That makes c the member that could be lost, doubled or printed after its removal.
        code += Set("s", Call("@@NewObject@@", {Str("a"), Real("1"), Str("b"), Call("@@NewObject@@", {Str("toString"), text}),
                                                Str("c"), Real("3")}));
        code += runtest::Say("<<s>>") + runtest::Print(Call("string", {Var("s")})) + runtest::Print(Var("calls"));
        b.AddCode("glob", code);
        b.AddGlobalInit("glob");
        runtest::Install install;
        const runtest::RunResult r = runtest::PlayHeadless(install, b);
        runtest::ExpectInOrder(r.out, {"<<s>>\n" + c.expected});
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

} // namespace

namespace {

// A toString that throws while a built-in makes a value's text (after the
// text has begun, inside an array) is caught by the game: the built-in's
// half-made text is freed with the throw, and the game goes on.
TEST_F(StringGame, AToStringThatThrowsWhileABuiltinMakesTextLeavesNothingBehind)
{
    using runtest::Call;
    using runtest::Do;
    using runtest::Real;
    using runtest::Set;
    using runtest::Str;
    using runtest::Var;
    // In the json_encode row the array is the key of a map entry, and in the http_request row it
    // is the value of a header, so these built-ins meet the throw while they work through a map.
    const struct {
        const char* tag;
        std::string code;  // a global a holds [1, a struct whose toString throws]
    } rows[] = {
        {"string", Do(Call("string", {Var("a")}))},
        {"show_debug_message", Do(Call("show_debug_message", {Var("a")}))},
        {"draw_text", Do(Call("draw_text", {Real("0"), Real("0"), Var("a")}))},
        {"ini_write_string", Do(Call("ini_write_string", {Str("s"), Str("k"), Var("a")}))},
        {"show_message", Do(Call("show_message", {Var("a")}))},
        {"json_encode", Set("m", Call("ds_map_create", {})) + Do(Call("ds_map_add", {Var("m"), Var("a"), Real("1")})) +
                            Do(Call("json_encode", {Var("m")}))},
        {"http_request", Set("h", Call("ds_map_create", {})) + Do(Call("ds_map_add", {Var("h"), Str("X"), Var("a")})) +
                             Do(Call("http_request", {Str("http://127.0.0.1:9/"), Str("GET"), Var("h"), Str("")}))},
    };
    toolkit::PackageBuilder b;
    b.header.infoFlags = 1u << 15;  // script-object mode: a throw can be caught
    // The throw leaves the function before it can return a text, so the built-in that asked for
    // one never gets it.
    b.AddCode("text_body", Str("no text") + "call.i @@throw@@ 1\npopz.v\nexit.i\n");
    b.AddScript("text", "text_body");
    const std::string text = Call("method", {Call("method_get_index", {Real("3")}), Real("100000")});
    // The array begins with a plain 1 and the throwing struct is pushed behind it, so some text
    // has been made by the time toString runs. The rows share this one array, so a throw must also
    // leave it usable for the next row.
    std::string code = Set("a", Call("array_create", {Real("1"), Real("1")}));
    code += Do(Call("array_push", {Var("a"), Call("@@NewObject@@", {Str("toString"), text})}));
    // The file is opened once, outside the caught code, so that ini_write_string has one to write
    // to and a throw in its row doesn't skip the closing.
    code += Do(Call("ini_open", {Str("t.ini")}));
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        // Each row is caught on its own, and its handler prints the tag. A row that didn't throw,
        // or a throw that ended the game, would leave its "caught" line out.
        code += runtest::Caught(row.tag, row.code, runtest::Say(std::string("caught ") + row.tag));
        expected.push_back(std::string("caught ") + row.tag + "\n");
    }
    // Reaching this marker shows that the game also went on after the last throw.
    code += Do(Call("ini_close", {})) + runtest::Say("<end>");
    expected.push_back("<end>\n");
    b.AddCode("glob", code);
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    runtest::ExpectInOrder(r.out, expected);
    // If the runner is built with a sanitizer, a leak or bad memory access is reported in its
    // output under a name that holds this word. In a build without one this check has nothing to
    // find.
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
