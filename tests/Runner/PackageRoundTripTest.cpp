// Toolkit text -> package -> load and link -> disassembly gives back the same
// instructions. Lines "source => expected" where the printed form drops
// something the source states (scopes, counts, comparison kinds, labels).
#include <gtest/gtest.h>

#include "Code/Code_Package.h"
#include "Code/Variable_Table.h"
#include "Run/Run_GameHeader.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Assembles small programs from text, packs and loads them, and compares the disassembly line by
// line with what each source line should print. Each row of kPrograms becomes one RoundTrip test;
// Split cuts its lines into the text given to the toolkit and the text expected back. The code
// entries and scripts added around each program let its calls resolve, and the order they are
// added in fixes the numbers in the expected lines.
struct Program {
    const char* name;
    int version;
    const char* text;
};

// Locals keep no names: their id 100000 + slot prints the name of the shared
// slot with that number. Every opcode and every type suffix of the instruction format appears below.
const Program kPrograms[] = {
    {"constants", 17, R"(
        push.d 1.500000
        push.d -0.250000
        push.f 2.250000
        push.i 7
        push.i -2147483648
        push.l 123456789012
        push.l -1
        push.b true
        push.b false
        push.s "hello world"
        push.s ""
        push.ds 3
        push.e 12
        push.e -1
        push.i.e -5
        push.i.e 32767
        push.i.e 0x8000 => push.i.e -32768
        push.u
        push.~
    )"},
    {"arithmetic", 17, R"(
        conv.d.v
        conv.i.v
        conv.~.u
        mul.d.d
        div.f.d
        rem.i.i
        mod.l.l
        add.v.v
        add.s.s
        add.ds.e
        sub.d.i
        and.b.b
        or.i.l
        xor.l.i
        neg.d.d
        not.b.b
        shl.i.i
        shr.l.i
        set.d.d lt => set.d.d
        set.v.v gt => set.v.v
        set.i.i 3 => set.i.i
        popz.v
        popz.i
        dup.v 1 => dup.v
        dup.i
        dup.v 0x8081 => dup.v
        ret.v
        ret.e
        exit.i
    )"},
    {"variables", 17, R"(
        push.v $score$
        push.v self.$score$ => push.v $score$
        push.v global.$hiscore$ => push.v $hiscore$
        push.v other.$hp$ => push.v $hp$
        push.v 3.$hp$ => push.v $hp$
        push.v self.$arr$ array => push.v $arr$
        push.v $arr$ array write => push.v $arr$
        push.v stacktop.$score$ stack => push.v $unknown$
        push.l.v local.$i$ => push.l.v $hiscore$
        push.g.v global.$hiscore$ => push.g.v $hiscore$
        push.b.v $known_builtin$
        push.v builtin.$unknown_builtin$ => push.v $unknown_builtin$
        push.v static.$counter$ => push.v $counter$
        pop.v.v $score$
        pop.v.i global.$hiscore$ => pop.v.i $hiscore$
        pop.v.v local.$i$ => pop.v.v $hiscore$
        pop.e.v 0x0102 => pop.e.v 258
        pushv.v -1 => pushv.v
        popv.v.v -5 => popv.v.v
    )"},
    {"calls", 17, R"(
        call.i show_debug_message 1 => call.i show_debug_message
        call.i scr_add 2 => call.i 100000
        call.i scr_shadowed 0 => call.i 100001
        call.i string 1 => call.i string
        call.i 499999 1 => call.i 499999
        call.v 2 => call.v
    )"},
    {"branches", 17, R"(
        top: push.i.e 1 => push.i.e 1
        bt done => bt 0x00000014
        bf top => bf 0x00000000
        b top => b 0x00000000
        pushenv 0x00000014 => pushenv 0x00000014
        done: popenv top => popenv 0x00000000
        popenv exit => popenv 0xffc00018
        self: b self => b 0x0000001c
    )"},
    {"breaks", 17, R"(
        break 0 => break 0
        break 1 => break 1
        chkindex -1
        pushaf -2
        popaf -3
        pushac -4
        setowner -5
        isstaticok -6
        setstatic -7
        savearef -8
        restorearef -9
        chkindex => chkindex -1
    )"},
    // Older byte code: opcodes renumbered on load, comparison kinds moved.
    {"older byte code", 13, R"(
        push.d 2.000000
        push.v $score$
        pop.v.v global.$hiscore$ => pop.v.v $hiscore$
        conv.i.v
        mul.d.d
        set.d.d lt => set.d.d
        set.d.d gt => set.d.d
        bf 0x00000000
        call.i show_debug_message 1 => call.i show_debug_message
        dup.v
        break 0 => break 0
        ret.v
    )"},
};

// Cuts a line at its first " => ", four characters long. "set.d.d lt => set.d.d" gives the source
// "set.d.d lt" and the expected "set.d.d"; a line with no arrow is used whole for both.
void Split(const std::string& line, std::string& source, std::string& expected)
{
    const size_t arrow = line.find(" => ");
    source = arrow == std::string::npos ? line : line.substr(0, arrow);
    expected = arrow == std::string::npos ? line : line.substr(arrow + 4);
    // Labels are not printed.
    const size_t colon = expected.find(": ");
    // A label is cut only when no quote or dollar sign stands before the colon, so a ": " inside a
    // string operand stays. When the character is absent, find returns npos, the largest size_t,
    // which counts as after the colon.
    if (colon != std::string::npos && expected.find('"') > colon && expected.find('$') > colon) {
        expected = expected.substr(colon + 2);
    }
}

class RoundTrip : public testing::TestWithParam<Program> {};

TEST_P(RoundTrip, DisassemblyGivesBackTheInstructions)
{
    const Program& p = GetParam();
    // The registration outlives a single test and this body runs once per program, so the name is
    // added only the first time. unknown_builtin is declared in the package but not registered, so
    // the variables program covers both kinds.
    static bool builtinRegistered = false;
    if (!builtinRegistered) {
        builtinRegistered = true;
        BuiltinVariable_Add("known_builtin", nullptr, nullptr);
    }
    std::string source;
    std::vector<std::string> expected;
    for (const std::string& line : pkgtest::SplitLines(p.text)) {
        std::string s;
        std::string e;
        Split(line, s, e);
        source += s + "\n";
        // One entry per source line, so each line must assemble to exactly one instruction. In the
        // branches program each takes four bytes: done marks the sixth, at 5 * 4 = 20, hence the
        // expected bt 0x00000014.
        expected.push_back(e);
    }
    toolkit::PackageBuilder b;
    b.header.bytecodeVersion = static_cast<uint8_t>(p.version);
    b.DeclareBuiltin("known_builtin");
    b.DeclareBuiltin("unknown_builtin");
    // main goes in first because the final check disassembles entry 0.
    b.AddCode("main", source, 2, 0);
    b.AddCode("body_add", "ret.v\n");
    b.AddCode("body_shadow", "exit.i\n");
    // Scripts print as 100000 plus their position, so scr_add must come before scr_shadowed to
    // match the calls program.
    b.AddScript("scr_add", "body_add");
    b.AddScript("scr_shadowed", "body_shadow");
    const std::vector<uint8_t> bytes = b.Build();
    ASSERT_FALSE(bytes.empty()) << b.error();
    std::string log;
    ASSERT_TRUE(pkgtest::Load(bytes, &log)) << log;
    // Opcodes of the older program are renumbered on load, yet the header must still report 13.
    EXPECT_EQ(g_GameHeader.bytecodeVersion, p.version);
    EXPECT_EQ(pkgtest::Disassemble(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // "older byte code" becomes older_byte_code. Names that differ
                                 // only in other characters would collide. The cast is needed
                                 // because isalnum is undefined for a negative char.
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

} // namespace
