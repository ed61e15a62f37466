// The fast loop runs common instructions inline and hands everything else to
// their handlers; the debug loop always calls the plain handlers. Each
// program here must come out the same in both: result, reference counts and
// error text. The cases sit where an inline step must give way: values that
// are not reals, comparisons at the edges of the reals, branches to the end
// of the code, arguments that were not passed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Value.h"
#include "Code/Code_Function.h"
#include "Code/VM_CallInline.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Code/Variable_Table.h"
#include "Room/Room_Variables.h"
#include "VMFixture.h"
#include "support/LeakCheck.h"

extern bool g_VMDebuggerAttached;

using vmtest::VMTest;

namespace {

class FastLoop : public VMTest {
protected:
    // The runner's own built-ins: argument0.. and argument[i] have their getters.
    void SetUp() override
    {
        VMTest::SetUp();
        BuiltinVariable_Free();
        SetBuiltinVariableLists(nullptr, RegisterGlobalBuiltinVariables);
        Variable_BuiltIn_Init();
    }
    void TearDown() override
    {
        SetBuiltinVariableLists(nullptr, nullptr);
        VMTest::TearDown();
    }

    std::string Outcome(bool plain, const std::vector<RValue>& args)
    {
        g_VMDebuggerAttached = plain;
        struct Reset {
            ~Reset() { g_VMDebuggerAttached = false; }
        } reset;
        std::vector<RValue> copies;
        for (const RValue& a : args) {
            RValue c = a;
            CopyValue(&c, &a);
            copies.push_back(c);
        }
        return RunOutcome("main", copies);
    }

    // Runs text in both loops (a script "twice" beside it doubles its
    // argument0); the outcomes must agree, and start with want when given.
    void Same(const std::string& text, const char* want, const std::vector<RValue>& args = {})
    {
        SCOPED_TRACE(text);
        std::string outcome[2];
        for (int plain = 0; plain < 2; ++plain) {
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("main", text, 4, int(args.size()));
            b.AddCode("twice_body", "push.v builtin.$argument0$\npush.v builtin.$argument0$\nadd.v.v\nret.v\n", 0, 1);
            Load(b, {{"twice", "twice_body"}});
            outcome[plain] = Outcome(plain != 0, args);
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        if (want) {
            EXPECT_EQ(outcome[0].substr(0, std::string(want).size()), want);
        }
    }

    static RValue Real(double d)
    {
        RValue v;
        SetReal(&v, d);
        return v;
    }
};

TEST_F(FastLoop, ArithmeticOnEveryOperandPairGivesWayToWhatIsNotAReal)
{
    // x = 1.5 (a value), then x op K with K pushed as int, double or value on
    // either side.
    const std::string x = "push.d 1.5\nconv.d.v\npop.v.v local.$x$\n";
    const std::string s = "push.s \"ab\"\nconv.s.v\npop.v.v local.$s$\n";
    const std::string l = "push.l 7\nconv.l.v\npop.v.v local.$l$\n";
    const struct {
        const char* text;
        const char* want;
    } rows[] = {
        {"push.v local.$x$\npush.i 2\nsub.i.v\nret.v\n", "real -0.500000"},
        {"push.i 2\npush.v local.$x$\nsub.v.i\nret.v\n", "real 0.500000"},
        {"push.v local.$x$\npush.d 0.25\nmul.d.v\nret.v\n", "real 0.375000"},
        {"push.d 0.25\npush.v local.$x$\nsub.v.d\nret.v\n", "real -1.250000"},
        {"push.v local.$x$\npush.v local.$x$\nadd.v.v\nret.v\n", "real 3.000000"},
        // A constant added or subtracted runs with its push as one step, in each constant form.
        {"push.v local.$x$\npush.i 3\nadd.i.v\nret.v\n", "real 4.500000"},
        {"push.v local.$x$\npush.i 100000\nadd.i.v\nret.v\n", "real 100001.500000"},
        {"push.v local.$x$\npush.i -100000\nsub.i.v\nret.v\n", "real 100001.500000"},
        {"push.v local.$x$\npush.d 0.25\nsub.d.v\nret.v\n", "real 1.250000"},
        {"push.v local.$x$\npush.d 0.25\nadd.d.v\nret.v\n", "real 1.750000"},
        {"push.v local.$s$\npush.d 2\nadd.d.v\nret.v\n", "error "},
        {"push.v local.$l$\npush.i 100000\nsub.i.v\nret.v\n", nullptr},
        // A branch may land on the add of such a pair.
        {"push.v local.$x$\npush.i 3\npush.i 1\nbt a\npopz.i\npush.i 7\na:\nadd.i.v\nret.v\n", "real 4.500000"},
        {"push.v local.$x$\npush.i 3\npush.i 0\nbt a\npopz.i\npush.i 7\na:\nadd.i.v\nret.v\n", "real 8.500000"},
        {"push.v local.$x$\npush.i 4\ndiv.i.v\nret.v\n", "real 0.375000"},
        {"push.v local.$x$\npush.i 0\ndiv.i.v\nret.v\n", "real inf"},
        {"push.v local.$x$\npush.d 0.4\nmod.d.v\nret.v\n", "real 0.300000"},
        {"push.d -7.5\npush.v local.$x$\nmod.v.d\nret.v\n", "real -0.000000"},
        // A modulus that is (nearly) zero is an error; a not-a-number one is not.
        {"push.v local.$x$\npush.d 0.00000000001\nmod.d.v\nret.v\n", "error "},
        {"push.v local.$x$\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\nmod.v.v\nret.v\n", "real "},
        // Not reals: the handler decides (concatenation, int64 arithmetic, errors).
        {"push.v local.$s$\npush.v local.$s$\nadd.v.v\nret.v\n", "string abab"},
        {"push.v local.$l$\npush.i 2\nmul.i.v\nret.v\n", nullptr},
        {"push.v local.$s$\npush.i 2\nsub.i.v\nret.v\n", "error "},
        {"push.v local.$never$\npush.v local.$x$\nadd.v.v\nret.v\n", "error "},
        // The result stored by the pop after it: over a real, over a text,
        // a text result, values that are not reals.
        {"push.v local.$x$\npush.v local.$x$\nadd.v.v\npop.v.v local.$y$\npush.v local.$y$\nret.v\n", "real 3.000000"},
        {"push.i 10\nconv.i.v\npush.v local.$x$\nsub.v.v\npop.v.v local.$x$\npush.v local.$x$\nret.v\n",
         "real 8.500000"},
        {"push.v local.$x$\npush.v local.$x$\nadd.v.v\npop.v.v local.$s$\npush.v local.$s$\nret.v\n", "real 3.000000"},
        {"push.v local.$s$\npush.v local.$s$\nadd.v.v\npop.v.v local.$s$\npush.v local.$s$\nret.v\n", "string abab"},
        {"push.v local.$l$\npush.v local.$x$\nsub.v.v\npop.v.v local.$x$\npush.v local.$x$\nret.v\n", nullptr},
        {"push.v local.$x$\npush.v local.$s$\nsub.v.v\npop.v.v local.$x$\npush.v local.$x$\nret.v\n", "error "},
        // A branch may land on the pop.
        {"push.v local.$x$\npush.v local.$x$\npush.i 1\nbt p\nadd.v.v\npush.v local.$x$\np:\npop.v.v local.$y$\n"
         "push.v local.$y$\nadd.v.v\nret.v\n",
         "real 3.000000"},
        {"push.v local.$x$\npush.v local.$x$\npush.i 0\nbt p\nadd.v.v\npush.v local.$x$\np:\npop.v.v local.$y$\n"
         "push.v local.$y$\nadd.v.v\nret.v\n",
         "real 4.500000"},
    };
    for (const auto& r : rows) Same(x + s + l + r.text, r.want);
}

void ExpectSameBits(double got, double want)
{
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
    } else {
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
}

TEST(FastLoopRemainder, WholeRemaindersAreTheLibrarysToTheBit)
{
    // The integer paths, the division and the one by a divisor fixed ahead,
    // must give fmod's number and sign everywhere they are taken, and give
    // way to fmod at their edges.
    constexpr double k2p51 = 2251799813685248.0;
    constexpr double k2p52 = 4503599627370496.0;
    constexpr double k2p53 = 9007199254740992.0;
    constexpr double k2p63 = 9223372036854775808.0;
    const double cases[][2] = {
        {282475249.0, 2147483647.0}, {16807.0 * 2147483646.0, 2147483647.0}, {6.0, 3.0},   {7.0, -3.0},
        {-7.0, 3.0},                  {-6.0, 3.0},                             {-0.0, 3.0},  {1.0, 1.0},
        {9007199254740991.0, 2.0},    {9007199254740992.0, 3.0},               {1e300, 7.0}, {7.5, 2.0},
        {7.0, 2.5},                   {0.5, 3.0},                              {5.0, 0.0},   {5.0, 1e300},
        {k2p53 + 2, 3.0},             {k2p63 - 1024, 7.0},                     {k2p63, 7.0}, {5.0, -k2p63},
        {k2p63 - 1024, -k2p63},       {k2p53, k2p53},                          {k2p53 - 1, k2p53}, {k2p53, 1.0},
        {k2p53, k2p53 - 1},           {k2p53 + 2, k2p53 + 2},                  {1.0, -1.0},  {6.0, -1.0},
        {INFINITY, 3.0},              {NAN, 3.0},                              {3.0, INFINITY}, {3.0, NAN},
        {-INFINITY, 3.0},             {1e-300, 3.0},                           {3.0, -0.0},  {12.0, -4.0},
        // Where the quotient stops being taken in reals: dividends about 2^52,
        // divisors about 2^51.
        {k2p52, 3.0},                 {k2p52 + 1, 3.0},                        {k2p52 - 1, k2p51}, {k2p52, k2p51},
        {k2p52, k2p51 + 1},           {k2p52 - 1, -(k2p51 - 1)},               {k2p52 + 2, k2p51 + 1}, {1e15 + 1, 1e15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + " mod " + std::to_string(c[1]));
        const double want = std::fmod(c[0], c[1]);
        ExpectSameBits(ModReals(c[0], c[1]), want);
        WholeDivisor k;
        if (MakeWholeDivisor(c[1], &k)) {
            ExpectSameBits(ModWhole(c[0], k), want);
            if (HasRoundInstruction()) ExpectSameBits(ModWholeRounded(c[0], k), want);
        }
    }
    // Divisors fixed ahead are whole and from 1 to 2^53 in size.
    WholeDivisor k;
    for (const double d : {0.0, 0.5, -0.5, 2.5, k2p53 + 2, double(INFINITY), double(NAN)})
        EXPECT_FALSE(MakeWholeDivisor(d, &k)) << d;
    for (const double d : {1.0, -1.0, 7.0, -2147483647.0, k2p53, -k2p53}) EXPECT_TRUE(MakeWholeDivisor(d, &k)) << d;
}

TEST(FastLoopRemainder, ADivisorFixedAheadAgreesWithTheLibraryOverEveryDividendSize)
{
    // Dividends and divisors of every size up to 2^53, near multiples
    // included, where a quotient from the inverse is most often one off.
    uint64_t seed = 88172645463325252ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int n = 0; n < 200000; ++n) {
        const double d = double(1 + (next() >> (11 + next() % 53)));
        const uint64_t q = next() >> (11 + next() % 53);
        const int64_t off = int64_t(next() % 5) - 2;
        const double a = n % 2 ? double(next() >> (11 + next() % 53)) : double(q) * d + double(off);
        WholeDivisor k;
        ASSERT_TRUE(MakeWholeDivisor(n % 3 ? d : -d, &k));
        const double want = std::fmod(a, k.k);
        for (const bool rounded : {false, true}) {
            if (rounded && !HasRoundInstruction()) continue;
            const double got = rounded ? ModWholeRounded(a, k) : ModWhole(a, k);
            if (got != want || std::signbit(got) != std::signbit(want)) {
                ADD_FAILURE() << a << " mod " << k.k << (rounded ? " (rounded)" : "") << ": " << got << " against "
                              << want;
                return;
            }
        }
    }
}

TEST_F(FastLoop, JoiningOntoALocalLeavesEveryOtherHolderOfItsTextAlone)
{
    // s = s + "abcdefg" 300 times (the text outgrows its first blocks), with a
    // copy of s taken into t after round 100; then what a row returns.
    auto loop = [](const std::string& after) {
        return "push.s \"\"\nconv.s.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\n"
               "top:\npush.v local.$s$\npush.s \"abcdefg\"\nconv.s.v\nadd.v.v\npop.v.v local.$s$\n"
               "push.v local.$i$\npush.i 100\nset.i.v eq\nbf skip\npush.v local.$s$\npop.v.v local.$t$\nskip:\n"
               "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 300\nset.i.v lt\n"
               "bt top\n" +
               after;
    };
    std::string all, early;
    for (int i = 0; i < 300; ++i) {
        all += "abcdefg";
        if (i == 100) early = all;
    }
    const std::string ab = "push.s \"ab\"\nconv.s.v\npop.v.v local.$s$\n";
    const std::string doubled = "push.v local.$s$\npush.v local.$s$\nadd.v.v\npop.v.v local.$s$\n";
    const struct {
        std::string text;
        std::string want;
    } rows[] = {
        {loop("push.v local.$s$\nret.v\n"), "string " + all + " refs 1"},
        {loop("push.v local.$t$\nret.v\n"), "string " + early + " refs 1"},
        // The text joined onto itself is held three times at the join.
        {ab + doubled + doubled + doubled, ""},
        {ab + doubled + doubled + doubled + "push.v local.$s$\nret.v\n", "string abababababababab refs 1"},
        // A join stored into another local leaves the source as it was.
        {ab + "push.v local.$s$\npush.s \"x\"\nconv.s.v\nadd.v.v\npop.v.v local.$u$\n"
              "push.v local.$s$\npush.s \"y\"\nconv.s.v\nadd.v.v\npop.v.v local.$u$\n"
              "push.v local.$s$\npush.v local.$u$\nadd.v.v\nret.v\n",
         "string ababy refs 1"},
    };
    for (const auto& r : rows) Same(r.text, r.want.empty() ? nullptr : r.want.c_str());
}

TEST_F(FastLoop, JoiningOntoAJoinsOwnResultGivesFreshJoinsTextsAndLeavesOtherHoldersAlone)
{
    auto text = [](const char* t) { return std::string("push.s \"") + t + "\"\nconv.s.v\n"; };
    const std::string add = "add.v.v\n";
    // "a" then 300 joins of 7 bytes onto the growing result, past every
    // small block and into blocks of its own.
    std::string chain = text("a"), all = "a";
    for (int i = 0; i < 300; ++i) {
        chain += text("bcdefgh") + add;
        all += "bcdefgh";
    }
    const struct {
        std::string text;
        std::string want;
    } rows[] = {
        {chain + "ret.v\n", "string " + all + " refs 1"},
        // The first join's left is the local's text, held twice: s stays.
        {text("ab") + "pop.v.v local.$s$\npush.v local.$s$\n" + text("x") + add + text("y") + add +
             "pop.v.v local.$u$\npush.v local.$s$\n" + text("|") + add + "push.v local.$u$\n" + add + "ret.v\n",
         "string ab|abxy refs 1"},
        // A result kept in two locals is joined onto as a shared text.
        {text("ab") + text("cd") + add + "pop.v.v local.$u$\npush.v local.$u$\npop.v.v local.$t$\n" +
             "push.v local.$u$\n" + text("e") + add + "pop.v.v local.$u$\npush.v local.$t$\n" + text("|") + add +
             "push.v local.$u$\n" + add + "ret.v\n",
         "string abcd|abcde refs 1"},
        // A result joined onto itself, and two results joined.
        {text("ab") + text("cd") + add + "dup.v 0\n" + add + "ret.v\n", "string abcdabcd refs 1"},
        {text("ab") + text("cd") + add + text("ef") + text("gh") + add + add + "ret.v\n", "string abcdefgh refs 1"},
        {text("") + text("") + add + text("") + add + "ret.v\n", "string  refs 1"},
    };
    for (const auto& r : rows) Same(r.text, r.want.c_str());
}

TEST_F(FastLoop, ComparisonsAndTheirBranchesMatchThePlainSetAtTheEdgesOfTheReals)
{
    const double inf = 1.0 / 0.0;
    const double nan = 0.0 / 0.0;
    const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    // argument0 against argument1, as values, and against constants of both types.
    const std::vector<std::vector<RValue>> pairs = {
        {Real(1), Real(2)},     {Real(2), Real(2)},         {Real(2), Real(2.000001)}, {Real(inf), Real(inf)},
        {Real(-inf), Real(inf)}, {Real(nan), Real(1)},      {Real(nan), Real(nan)},
    };
    for (const char* kind : kinds) {
        const std::string k = kind;
        // A set followed by a branch each way, and a set whose result is kept.
        const std::string bf = "push.v builtin.$argument0$\npush.v builtin.$argument1$\nset.v.v " + k +
                               "\nbf no\npush.i 1\nconv.i.v\nret.v\nno:\npush.i 0\nconv.i.v\nret.v\n";
        const std::string bt = "push.v builtin.$argument0$\npush.v builtin.$argument1$\nset.v.v " + k +
                               "\nbt yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n";
        const std::string kept = "push.v builtin.$argument0$\npush.v builtin.$argument1$\nset.v.v " + k +
                                 "\nconv.b.v\nret.v\n";
        for (const auto& args : pairs) {
            Same(bf, "real ", args);
            Same(bt, "real ", args);
            Same(kept, nullptr, args);
        }
        const std::string typed[] = {
            "push.v builtin.$argument0$\npush.i 2\nset.i.v " + k + "\nbf no\n",
            "push.i 2\npush.v builtin.$argument0$\nset.v.i " + k + "\nbf no\n",
            "push.v builtin.$argument0$\npush.d 2\nset.d.v " + k + "\nbt no\n",
            "push.d 2\npush.v builtin.$argument0$\nset.v.d " + k + "\nbt no\n",
            "push.v builtin.$argument0$\npush.i 2\nset.i.v " + k + "\nbt no\n",
            "push.v builtin.$argument0$\npush.i 100000\nset.i.v " + k + "\nbf no\n",
            "push.v builtin.$argument0$\npush.i -100000\nset.i.v " + k + "\nbt no\n",
            "push.v builtin.$argument0$\npush.d 3\nset.d.v " + k + "\nbf no\n",
            // A local compared with a constant, in each constant form.
            "push.v builtin.$argument0$\npop.v.v local.$x$\npush.v local.$x$\npush.i 2\nset.i.v " + k + "\nbf no\n",
            "push.v builtin.$argument0$\npop.v.v local.$x$\npush.l.v local.$x$\npush.i 100000\nset.i.v " + k +
                "\nbt no\n",
            "push.v builtin.$argument0$\npop.v.v local.$x$\npush.v local.$x$\npush.d 3\nset.d.v " + k + "\nbf no\n",
        };
        for (const std::string& t : typed) {
            const std::string text = t + "push.i 1\nconv.i.v\nret.v\nno:\npush.i 0\nconv.i.v\nret.v\n";
            for (double a : {1.0, 2.0, 3.0, inf, nan}) Same(text, "real ", {Real(a)});
        }
    }
    // Strings compare through the handler.
    Same("push.s \"a\"\nconv.s.v\npush.s \"b\"\nconv.s.v\nset.v.v lt\nbf no\npush.i 1\nconv.i.v\nret.v\n"
         "no:\npush.i 0\nconv.i.v\nret.v\n",
         "real 1.000000");
}

TEST_F(FastLoop, BranchesLoopsAndTheEndOfTheCode)
{
    const struct {
        const char* text;
        const char* want;
    } rows[] = {
        // A loop tested at the top: s = 1 + 2 + ... + 10.
        {"push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 1\nconv.i.v\npop.v.v local.$i$\n"
         "top:\npush.v local.$i$\npush.i 10\nset.i.v le\nbf out\n"
         "push.v local.$s$\npush.v local.$i$\nadd.v.v\npop.v.v local.$s$\n"
         "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\n"
         "out:\npush.v local.$s$\nret.v\n",
         "real 55.000000"},
        // Branches to the end of the code end the run with nothing returned.
        {"push.i 1\nconv.i.v\npop.v.v local.$x$\nb out\npush.i 2\nconv.i.v\nret.v\nout:\n", "undefined"},
        {"push.i 1\nbt out\npush.i 2\nconv.i.v\nret.v\nout:\n", "undefined"},
        {"push.i 0\nbf out\npush.i 2\nconv.i.v\nret.v\nout:\n", "undefined"},
        {"push.d 1\nconv.d.v\npush.d 2\nconv.d.v\nset.v.v lt\nbt out\npush.i 2\nconv.i.v\nret.v\nout:\n", "undefined"},
        {"push.d 1\nconv.d.v\npush.i 2\nset.i.v lt\nbt out\npush.i 2\nconv.i.v\nret.v\nout:\n", "undefined"},
        {"push.d 1\nconv.d.v\npush.d 2\nset.d.v gt\nbf out\npush.i 2\nconv.i.v\nret.v\nout:\n", "undefined"},
        // A branch may land on the comparison after a constant; a value that
        // is not a real compares through the handler.
        {"push.d 1\nconv.d.v\npush.i 3\npush.i 1\nbt c\npopz.i\npush.i 0\nc:\nset.i.v lt\nbt yes\n"
         "push.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 1.000000"},
        {"push.d 1\nconv.d.v\npush.i 3\npush.i 0\nbt c\npopz.i\npush.i 0\nc:\nset.i.v lt\nbt yes\n"
         "push.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 0.000000"},
        {"push.s \"a\"\nconv.s.v\npush.i 3\nset.i.v eq\nbt yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 0.000000"},
        // A called script that runs off its end returns 0 to the caller.
        {"push.i 3\nconv.i.v\ncall.i twice 1\npush.i 1\nconv.i.v\nadd.v.v\nret.v\n", "real 7.000000"},
        // dup, popz and conversions around the inline steps.
        {"push.d 2.5\nconv.d.v\ndup.v 0\nadd.v.v\nret.v\n", "real 5.000000"},
        {"push.s \"q\"\nconv.s.v\ndup.v 0\npopz.v\nret.v\n", "string q refs 1"},
        {"push.i 4\ndup.i 0\npopz.i\nconv.i.v\nret.v\n", "real 4.000000"},
        {"push.d 2.75\nconv.d.v\nconv.v.i\nconv.i.v\nret.v\n", "real 2.000000"},
        {"push.s \"x\"\nconv.s.v\nconv.v.i\nconv.i.v\nret.v\n", nullptr},
        // An int constant and its conversion run as one step; a branch may
        // still land on the conversion.
        {"push.i -3\nconv.i.v\npush.i 100000\nconv.i.v\nadd.v.v\nret.v\n", "real 99997.000000"},
        {"push.i 5\npush.i 1\nbt c\npopz.i\npush.i 7\nc:\nconv.i.v\nret.v\n", "real 5.000000"},
        {"push.i 5\npush.i 0\nbt c\npopz.i\npush.i 7\nc:\nconv.i.v\nret.v\n", "real 7.000000"},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

TEST_F(FastLoop, ALocalUpdatedOrTestedByAConstantAgreesWithThePlainSteps)
{
    const std::string x = "push.d 1.5\nconv.d.v\npop.v.v local.$x$\n";
    const std::string s = "push.s \"ab\"\nconv.s.v\npop.v.v local.$s$\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        // x = x + K and x = x - K in each constant form.
        {x + "push.v local.$x$\npush.i 3\nadd.i.v\npop.v.v local.$x$\npush.l.v local.$x$\npush.i 100000\nsub.i.v\n"
             "pop.v.v local.$x$\npush.v local.$x$\npush.d 0.25\nadd.d.v\npop.v.v local.$x$\npush.v local.$x$\nret.v\n",
         "real -99995.250000"},
        {x + "push.v local.$x$\npush.i 3\nsub.i.v\npop.v.v local.$x$\npush.v local.$x$\npush.d 0.5\nsub.d.v\n"
             "pop.v.v local.$x$\npush.v local.$x$\nret.v\n",
         "real -2.000000"},
        // The sum stored into another local leaves x as it was.
        {x + "push.v local.$x$\npush.i 1\nadd.i.v\npop.v.v local.$y$\npush.v local.$x$\npush.v local.$y$\nadd.v.v\nret.v\n",
         "real 4.000000"},
        // A local that is not a real: the handlers decide.
        {s + "push.v local.$s$\npush.i 1\nadd.i.v\npop.v.v local.$s$\npush.v local.$s$\nret.v\n", "error "},
        {"push.l 7\nconv.l.v\npop.v.v local.$l$\npush.v local.$l$\npush.i 1\nadd.i.v\npop.v.v local.$l$\n"
         "push.v local.$l$\nret.v\n",
         nullptr},
        {s + "push.v local.$s$\npush.i 3\nset.i.v eq\nbt yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 0.000000"},
        // Branches that land on the constant or on the pop (taken, with 10 on the stack).
        {x + "push.d 10\nconv.d.v\npush.i 1\nbt k\npopz.v\npush.v local.$x$\nk:\npush.i 3\nadd.i.v\npop.v.v local.$x$\n"
             "push.v local.$x$\nret.v\n",
         "real 13.000000"},
        {x + "push.d 10\nconv.d.v\npush.i 1\nbt p\npopz.v\npush.v local.$x$\npush.i 3\nadd.i.v\np:\npop.v.v local.$x$\n"
             "push.v local.$x$\nret.v\n",
         "real 10.000000"},
        {x + "push.d 10\nconv.d.v\npush.i 1\nbt k\npopz.v\npush.v local.$x$\nk:\npush.i 3\nset.i.v lt\nbt yes\npush.i 0\n"
             "conv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 0.000000"},
        // The loop counter's update and test, the test going to the end of the code.
        {"push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n"
         "push.v local.$i$\npush.d 7.5\nset.d.v lt\nbt top\npush.v local.$i$\npush.i 100000\nset.i.v ge\nbt out\n"
         "push.v local.$i$\nret.v\nout:\n",
         "real 8.000000"},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

// Loops run fused only when every update is one it knows; updates with a
// remainder or with two operators, x = (a op b) op2 c or c op2 (a op b), are
// among them. Each must agree with the plain instructions, also where a step
// gives way midway.
TEST_F(FastLoop, LoopUpdatesWithRemaindersAndTwoOperatorsAgreeWithThePlainSteps)
{
    auto top = [](const std::string& init, int limit, const std::string& body, const std::string& result) {
        return init + "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.i " + std::to_string(limit) +
               "\nset.i.v lt\nbf out\n" + body + "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\n" +
               result;
    };
    const std::string zero = "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.d 0\nconv.d.v\npop.v.v local.$j$\n";
    const std::string sum = "push.v local.$s$\nret.v\n";
    const std::string scatter = "push.v local.$j$\npush.d 7919\nadd.d.v\npush.d 100\nmod.d.v\npop.v.v local.$j$\n";
    const std::string addJ = "push.v local.$s$\npush.v local.$j$\nadd.v.v\npop.v.v local.$s$\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        // Scattered positions: j runs through 0..99 once.
        {top(zero, 100, scatter + addJ, sum), "real 4950.000000"},
        // A generator's state kept below 2^31 by a whole constant divisor.
        {"push.d 1\nconv.d.v\npop.v.v local.$s$\n" +
             top("", 1000, "push.v local.$s$\npush.d 16807\nmul.d.v\npush.d 2147483647\nmod.d.v\npop.v.v local.$s$\n",
                 sum),
         "real 522329230.000000"},
        // Whole divisors with dividends that are negative, fractional or too
        // large for an integer: fmod's answers.
        {top(zero, 40,
             "push.v local.$j$\npush.d -2.5\nadd.d.v\npush.i -7\nmod.i.v\npop.v.v local.$j$\n"
             "push.v local.$j$\npush.d 1e30\nmul.d.v\npush.d 9007199254740992\nmod.d.v\npop.v.v local.$s$\n"
             "push.v local.$i$\npush.d 3\nmod.d.v\npop.v.v local.$t$\n",
             "push.v local.$s$\npush.i 1000\nmul.i.v\npush.v local.$j$\nadd.v.v\npush.v local.$t$\nadd.v.v\n"
             "ret.v\n"),
         "real "},
        // Negative and fractional remainders, a remainder by a value, and s = (s * 3 - j) * 0.5.
        {top(zero, 30,
             "push.v local.$j$\npush.i 7\nsub.i.v\npush.i 5\nmod.i.v\npop.v.v local.$j$\n"
             "push.v local.$s$\npush.d 1.5\nadd.d.v\npush.v local.$j$\npush.d 2.25\nadd.d.v\nmod.v.v\npop.v.v local.$s$\n"
             "push.v local.$s$\npush.i 3\nmul.i.v\npush.v local.$j$\nsub.v.v\npop.v.v local.$s$\n"
             "push.v local.$s$\npush.d 0.5\nmul.d.v\npop.v.v local.$s$\n",
             "push.v local.$s$\npush.i 1000\nmul.i.v\npush.v local.$j$\nadd.v.v\nret.v\n"),
         "real "},
        // The modulus reaches zero on the fourth pass: the plain step's error.
        {top(zero + "push.i 3\nconv.i.v\npop.v.v local.$m$\n", 10,
             "push.v local.$j$\npush.i 1\nadd.i.v\npush.v local.$m$\nmod.v.v\npop.v.v local.$j$\n"
             "push.v local.$m$\npush.i 1\nsub.i.v\npop.v.v local.$m$\n",
             sum),
         "error "},
        // An int64 right operand: the update runs as plain steps each time.
        {top(zero + "push.l 3\nconv.l.v\npop.v.v local.$m$\n", 10,
             "push.v local.$s$\npush.i 1\nadd.i.v\npush.v local.$m$\nmul.v.v\npop.v.v local.$s$\n", sum),
         nullptr},
        // A text left operand: the plain step's error.
        {top("push.s \"x\"\nconv.s.v\npop.v.v local.$s$\n", 10,
             "push.v local.$s$\npush.v local.$i$\nadd.v.v\npush.i 2\nmod.i.v\npop.v.v local.$s$\n", sum),
         "error "},
        // x = c op2 (a op b), as x = x + a * b compiles: the outer operand is
        // pushed first and taken first, also where the order matters (a
        // difference, a remainder by the inner result, a constant c).
        {top(zero, 100, scatter + "push.v local.$s$\npush.v local.$j$\npush.i 1\nadd.i.v\nadd.v.v\npop.v.v local.$s$\n", sum),
         "real 5050.000000"},
        {top(zero, 10, "push.i 1000\npush.v local.$s$\npush.d 0.5\nmul.d.v\nsub.v.i\npop.v.v local.$s$\n", sum),
         "real 666.015625"},
        {top(zero, 12,
             "push.v local.$s$\npush.i 100\npush.v local.$i$\npush.i 1\nadd.i.v\nmod.v.i\nadd.v.v\npop.v.v local.$s$\n",
             sum),
         "real 17.000000"},
        {top(zero, 10,
             "push.v local.$s$\npush.v local.$i$\npush.d 0.25\nsub.d.v\npush.v local.$i$\nmul.v.v\nsub.v.v\n"
             "pop.v.v local.$s$\n",
             sum),
         "real -273.750000"},
        // An element as the inner left operand: s = s + a[i] * 1.5.
        {top(zero, 10, "push.v local.$i$\npush.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\n", "") +
             "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop2:\npush.v local.$i$\npush.i 10\nset.i.v lt\nbf out2\n"
             "push.v local.$s$\npush.v local.$i$\nconv.v.i\npush.v local.$a$ array\npush.d 1.5\nmul.d.v\nadd.v.v\n"
             "pop.v.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top2\nout2:\n" + sum,
         "real 67.500000"},
        // The inner result reaches zero on the third pass: the remainder's error.
        {top(zero, 10, "push.i 5\npush.i 2\npush.v local.$i$\nsub.v.i\nmod.v.i\npop.v.v local.$s$\n", sum), "error "},
        // The outer operand a text, or an int64 that the first pass makes a real.
        {top("push.s \"x\"\nconv.s.v\npop.v.v local.$s$\n", 10,
             "push.v local.$s$\npush.v local.$i$\npush.i 2\nmul.i.v\nadd.v.v\npop.v.v local.$s$\n", sum),
         "error "},
        {top("push.l 3\nconv.l.v\npop.v.v local.$s$\n", 10,
             "push.v local.$s$\npush.v local.$i$\npush.i 2\nmul.i.v\nadd.v.v\npop.v.v local.$s$\n", sum),
         "real 93.000000"},
        // Elements as operands, and a loop tested at the bottom.
        {top(zero, 10, "push.v local.$i$\npush.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\n", "") +
             "push.i 0\nconv.i.v\npop.v.v local.$i$\nagain:\n"
             "push.v local.$s$\npush.v local.$i$\nconv.v.i\npush.v local.$a$ array\nadd.v.v\npush.i 7\nmod.i.v\n"
             "pop.v.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n"
             "push.v local.$i$\npush.i 10\nset.i.v lt\nbt again\n" + sum,
         "real 3.000000"},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

// j = (j + b) mod k, k a whole constant, runs on integers while j, b and the
// sum are whole and in range, and must give way everywhere else: negative,
// fractional, -0 and int64 values of j, sums past 2^53, b changing kind or
// value, other updates writing j, negative and extreme divisors.
TEST_F(FastLoop, ARemainderSteppingRoundARingAgreesWithThePlainSteps)
{
    // s = 0, m = 1, j = jInit; 40 times (tested at the top or the bottom):
    // the ring step, then `more` (or s = s + j); returns s * 1000 + j. Three
    // updates with the counter, as such loops run.
    auto ring = [](const std::string& jInit, const std::string& step, const std::string& more = "",
                   bool atTop = true) {
        std::string text = "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 1\nconv.i.v\npop.v.v local.$m$\n" + jInit +
                           "pop.v.v local.$j$\npush.i 0\nconv.i.v\npop.v.v local.$i$\n";
        const std::string body =
            step + (more.empty() ? "push.v local.$s$\npush.v local.$j$\nadd.v.v\npop.v.v local.$s$\n" : more) +
            "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
        const std::string test = "push.v local.$i$\npush.i 40\nset.i.v lt\n";
        text += atTop ? "top:\n" + test + "bf out\n" + body + "b top\nout:\n" : "top:\n" + body + test + "bt top\n";
        return text + "push.v local.$s$\npush.i 1000\nmul.i.v\npush.v local.$j$\nadd.v.v\nret.v\n";
    };
    // j = (j op b) mod k, b pushed as given (push.K: the operation's kind).
    auto step = [](const std::string& b, const char* k, const char* op = "add") {
        return "push.v local.$j$\n" + b + op + "." + b[5] + ".v\npush.d " + k + "\nmod.d.v\npop.v.v local.$j$\n";
    };
    auto real = [](const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; };
    // s = j + j: a -0 in j shows in the result.
    const std::string sIsJ = "push.v local.$j$\npush.v local.$j$\nadd.v.v\npop.v.v local.$s$\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        {ring(real("0"), step("push.d 7919\n", "100")), "real 1980060.000000"},
        {ring(real("0"), step("push.d 7919\n", "100"), "", false), "real 1980060.000000"},
        // Negative, then positive; negative to the end, through -0.
        {ring(real("-5"), step("push.d 3\n", "7")), nullptr},
        {ring(real("5"), step("push.d 3\n", "7", "sub")), nullptr},
        {ring(real("0"), step("push.d -3\n", "7")), nullptr},
        {ring(real("-0"), step("push.d 0\n", "5", "sub"), sIsJ), "real -0.000000"},
        {ring(real("-0"), step("push.d 0\n", "5"), sIsJ), "real 0.000000"},
        // Fractional throughout, and from the start only.
        {ring(real("0.5"), step("push.d 3\n", "7")), nullptr},
        {ring(real("0.5"), step("push.d 3.5\n", "7")), nullptr},
        // Sums past 2^53 round as reals; a sum of exactly 2^53 is whole.
        {ring(real("9007199254740990"), step("push.d 7\n", "1000")), nullptr},
        {ring(real("9007199254740970"), step("push.d 1\n", "9007199254740992")), nullptr},
        {ring(real("0"), step("push.d 9007199254740992\n", "9007199254740991")), nullptr},
        {ring(real("0"), step("push.d 18014398509481984\n", "1000")), nullptr},
        // Divisors 1, negative, and 2^53.
        {ring(real("3"), step("push.d 1\n", "1")), "real 0.000000"},
        {ring(real("0"), step("push.d 3\n", "-7")), nullptr},
        {ring(real("0"), step("push.d 4503599627370497\n", "9007199254740992")), nullptr},
        // b a local that turns fractional every other pass, an int64, or a text.
        {ring(real("0"), step("push.v local.$m$\n", "13"),
              "push.v local.$m$\npush.d 0.5\nadd.d.v\npop.v.v local.$m$\n"),
         nullptr},
        {ring("push.l 5\nconv.l.v\npop.v.v local.$m$\n" + real("0"), step("push.v local.$m$\n", "13")), nullptr},
        {ring(real("0"), step("push.v local.$m$\n", "13"),
              "push.v local.$i$\npush.i 20\nset.i.v eq\nbf keep\npush.s \"x\"\nconv.s.v\npop.v.v local.$m$\nkeep:\n"),
         "error "},
        // Another update writes j after the ring step.
        {ring(real("0"), step("push.d 5\n", "11"), "push.v local.$j$\npush.i 2\nmul.i.v\npop.v.v local.$j$\n"), nullptr},
        {ring(real("0"), step("push.d 5\n", "11"), "push.v local.$j$\npush.d 0.25\nsub.d.v\npop.v.v local.$j$\n"),
         nullptr},
        // j an int64 (the first pass makes it a real), or a text.
        {ring("push.l 3\nconv.l.v\n", step("push.d 4\n", "9")), nullptr},
        {ring("push.s \"x\"\nconv.s.v\n", step("push.d 4\n", "9")), "error "},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

// A loop tested at the top runs fused with ifs and elses in its body: tests
// of a value or of an expression (a op b cmp c) that branch forward, and
// jumps forward over an else. Each must agree with the plain instructions,
// also where a test gives way midway or a branch leaves the body.
TEST_F(FastLoop, LoopsWithIfsAndElsesAgreeWithThePlainSteps)
{
    // s = t = j = 0; for i in 0..limit-1 { body }; returns result.
    auto loop = [](const std::string& init, int limit, const std::string& body) {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$t$\n"
               "push.d 0\nconv.d.v\npop.v.v local.$j$\n" +
               init + "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.i " +
               std::to_string(limit) + "\nset.i.v lt\nbf out\n" + body +
               "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\n"
               "push.v local.$s$\npush.i 1000\nmul.i.v\npush.v local.$t$\nadd.v.v\nret.v\n";
    };
    const std::string scatter = "push.v local.$j$\npush.d 7919\nadd.d.v\npush.d 100\nmod.d.v\npop.v.v local.$j$\n";
    const std::string sPlusJ = "push.v local.$s$\npush.v local.$j$\nadd.v.v\npop.v.v local.$s$\n";
    const std::string tPlus1 = "push.v local.$t$\npush.i 1\nadd.i.v\npop.v.v local.$t$\n";
    const std::string jEven = "push.v local.$j$\npush.i 2\nmod.i.v\npush.i 0\nset.i.v eq\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        // if (j mod 2 == 0) s += j; the same with bt over the update.
        {loop("", 100, scatter + jEven + "bf skip\n" + sPlusJ + "skip:\n"), "real 2450000.000000"},
        {loop("", 100, scatter + jEven + "bt skip\n" + sPlusJ + "skip:\n"), "real 2500000.000000"},
        // if ... else ...: a jump over the else.
        {loop("", 100, scatter + jEven + "bf els\n" + sPlusJ + "b endif\nels:\n" + tPlus1 + "endif:\n"),
         "real 2450050.000000"},
        // Nested ifs, and a test of a value against a local.
        {loop("push.i 50\nconv.i.v\npop.v.v local.$m$\n", 100,
              scatter + jEven + "bf skip\npush.v local.$j$\npush.v local.$m$\nset.v.v lt\nbf skip\n" + sPlusJ +
                  "skip:\n"),
         "real 600000.000000"},
        // A test that skips to the end of the body, the counter stepped before it.
        {"push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\n"
         "push.i 30\nset.i.v lt\nbf out\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\n"
         "push.i 3\nmod.i.v\npush.i 0\nset.i.v eq\nbt top_end\npush.v local.$s$\npush.v local.$i$\nadd.v.v\n"
         "pop.v.v local.$s$\ntop_end:\nb top\nout:\npush.v local.$s$\nret.v\n",
         "real 300.000000"},
        // A remainder by a whole constant of negative and fractional dividends.
        {loop("", 40,
              "push.v local.$j$\npush.d 2.5\nsub.d.v\npop.v.v local.$j$\npush.v local.$j$\npush.i 3\nmod.i.v\n"
              "push.d -1\nset.d.v lt\nbf skip\n" + tPlus1 + "skip:\n"),
         "real 21.000000"},
        // Equality within the comparisons' tolerance: j steps by tenths.
        {loop("", 30,
              "push.v local.$j$\npush.d 0.1\nadd.d.v\npop.v.v local.$j$\npush.v local.$j$\npush.d 10\nmul.d.v\n"
              "push.i 3\nmod.i.v\npush.i 0\nset.i.v eq\nbf skip\n" + tPlus1 + "skip:\n"),
         nullptr},
        // The tested local turns into a text midway: the plain comparison from there.
        {loop("", 10,
              "push.v local.$i$\npush.i 6\nset.i.v eq\nbf skip\npush.s \"x\"\nconv.s.v\npop.v.v local.$j$\nskip:\n"
              "push.v local.$j$\npush.i 0\nset.i.v eq\nbf skip2\n" + tPlus1 + "skip2:\n"),
         nullptr},
        // The expression's remainder reaches a zero divisor: its error.
        {loop("push.i 3\nconv.i.v\npop.v.v local.$m$\n", 10,
              "push.v local.$m$\npush.i 1\nsub.i.v\npop.v.v local.$m$\npush.v local.$i$\npush.v local.$m$\nmod.v.v\n"
              "push.i 0\nset.i.v eq\nbf skip\n" + tPlus1 + "skip:\n"),
         "error "},
        // A NaN and infinities in the tests.
        {loop("push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\npop.v.v local.$n$\n", 10,
              "push.v local.$n$\npush.v local.$i$\nset.v.v ne\nbf skip\n" + tPlus1 + "skip:\n"),
         nullptr},
        {loop("push.d 1e308\nconv.d.v\npop.v.v local.$n$\n", 10,
              "push.v local.$n$\npush.d 10\nmul.d.v\npush.v local.$n$\npush.d 100\nmul.d.v\nset.v.v eq\nbf skip\n" +
                  tPlus1 + "skip:\n"),
         nullptr},
        // An element in the tested expression.
        {"push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\nfill:\n"
         "push.v local.$i$\npush.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\npush.v local.$i$\npush.i 1\n"
         "add.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 10\nset.i.v lt\nbt fill\n"
             "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop2:\npush.v local.$i$\npush.i 10\n"
             "set.i.v lt\nbf out2\npush.v local.$i$\nconv.v.i\npush.v local.$a$ array\npush.i 3\nmod.i.v\npush.i 1\n"
             "set.i.v eq\nbf skip2\npush.v local.$s$\npush.v local.$i$\nadd.v.v\npop.v.v local.$s$\nskip2:\n"
             "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top2\nout2:\npush.v local.$s$\nret.v\n",
         "real 12.000000"},
        // Texts compared from the first pass: the loop runs plainly from
        // then on, its test still fused when it is entered again.
        {"push.s \"ab\"\nconv.s.v\npop.v.v local.$a$\npush.s \"ab\"\nconv.s.v\npop.v.v local.$b$\n"
         "push.i 0\nconv.i.v\npop.v.v local.$t$\npush.i 0\nconv.i.v\npop.v.v local.$r$\nagain:\n"
         "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.i 5\nset.i.v lt\nbf out\n"
         "push.v local.$a$\npush.v local.$b$\nset.v.v eq\nbf skip\n" + tPlus1 +
             "skip:\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\n"
             "push.v local.$r$\npush.i 1\nadd.i.v\npop.v.v local.$r$\npush.v local.$r$\npush.i 3\nset.i.v lt\n"
             "bt again\npush.v local.$t$\nret.v\n",
         "real 15.000000"},
        // A loop of two passes entered forty times: after a run of such short
        // entries it runs plainly, its test's step given back.
        {"push.i 0\nconv.i.v\npop.v.v local.$t$\npush.i 0\nconv.i.v\npop.v.v local.$r$\nagain:\n"
         "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.i 2\nset.i.v lt\nbf out\n"
         "push.v local.$i$\npush.i 2\nmod.i.v\npush.i 0\nset.i.v eq\nbf skip\n" +
             tPlus1 + "skip:\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\n"
             "push.v local.$r$\npush.i 1\nadd.i.v\npop.v.v local.$r$\npush.v local.$r$\npush.i 40\nset.i.v lt\n"
             "bt again\npush.v local.$t$\nret.v\n",
         "real 40.000000"},
        // A test that leaves the body (a break) and a jump out of it: the
        // plain steps.
        {loop("", 100, scatter + "push.v local.$j$\npush.i 90\nset.i.v gt\nbt out\n" + sPlusJ), nullptr},
        {loop("", 100, scatter + sPlusJ + "push.v local.$s$\npush.i 500\nset.i.v lt\nbt skip\nb out\nskip:\n"), nullptr},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

TEST_F(FastLoop, LoopsEnteredAgainAndAgainAgreeWithThePlainSteps)
{
    // for r in 0..29: an inner loop over i; returns s.
    auto nested = [](const std::string& inner) {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$r$\nouter:\n"
               "push.v local.$r$\npush.i 30\nset.i.v lt\nbf done\npush.i 0\nconv.i.v\npop.v.v local.$i$\n" +
               inner +
               "push.v local.$r$\npush.i 1\nadd.i.v\npop.v.v local.$r$\nb outer\ndone:\npush.v local.$s$\nret.v\n";
    };
    const std::string sPlusI = "push.v local.$s$\npush.v local.$i$\nadd.v.v\npop.v.v local.$s$\n";
    const std::string iPlus1 = "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        // Tested at the top, i < r: from no pass to 29.
        {nested("top:\npush.v local.$i$\npush.v local.$r$\nset.v.v lt\nbf top_out\n" + sPlusI + iPlus1 +
                "b top\ntop_out:\n"),
         "real 4060.000000"},
        // Tested at the bottom: one pass at least.
        {nested("again:\n" + sPlusI + iPlus1 + "push.v local.$i$\npush.v local.$r$\nset.v.v lt\nbt again\n"),
         "real 4060.000000"},
        // The inner bound turns into a text on the last entry.
        {nested("push.v local.$r$\npush.i 29\nset.i.v eq\nbf keep\npush.s \"x\"\nconv.s.v\npop.v.v local.$r$\n"
                "keep:\ntop:\npush.v local.$i$\npush.v local.$r$\nset.v.v lt\nbf top_out\n" +
                sPlusI + iPlus1 + "b top\ntop_out:\n"),
         nullptr},
    };
    for (const auto& r : rows) Same(r.text, r.want);

    // A script whose loop sums 0 .. argument0 - 1 in its own locals, called
    // from a loop: each entry finds its own frame's cells. Called for 0 ..
    // 19, and 40 times for 3 and then once for 100: after a run of short
    // entries the loop runs plainly, the long one too.
    const std::string upto =
        "push.i 0\nconv.i.v\npop.v.v local.$t$\npush.i 0\nconv.i.v\npop.v.v local.$k$\ntop:\n"
        "push.v local.$k$\npush.v builtin.$argument0$\nset.v.v lt\nbf out\npush.v local.$t$\n"
        "push.v local.$k$\nadd.v.v\npop.v.v local.$t$\npush.v local.$k$\npush.i 1\nadd.i.v\n"
        "pop.v.v local.$k$\nb top\nout:\npush.v local.$t$\nret.v\n";
    // s += upto(argument) for r in 0 .. count - 1, then s += upto(last).
    auto calls = [](int count, const std::string& argument, int last) {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$r$\nouter:\n"
               "push.v local.$r$\npush.i " + std::to_string(count) + "\nset.i.v lt\nbf done\npush.v local.$s$\n" +
               argument + "call.i upto 1\nadd.v.v\npop.v.v local.$s$\npush.v local.$r$\npush.i 1\nadd.i.v\n"
               "pop.v.v local.$r$\nb outer\ndone:\npush.v local.$s$\npush.i " + std::to_string(last) +
               "\nconv.i.v\ncall.i upto 1\nadd.v.v\nret.v\n";
    };
    const struct {
        std::string main;
        const char* want;
    } scripted[] = {
        {calls(20, "push.v local.$r$\n", 0), "real 1140.000000"},
        {calls(40, "push.i 3\nconv.i.v\n", 100), "real 5070.000000"},
    };
    for (const auto& c : scripted) {
        for (int plain = 0; plain < 2; ++plain) {
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("main", c.main, 4, 0);
            b.AddCode("upto_body", upto, 2, 1);
            Load(b, {{"upto", "upto_body"}});
            EXPECT_EQ(Outcome(plain != 0, {}), c.want);
        }
    }
}

// A loop's code changed in place between two runs (one operation for
// another of the same size) runs as its new code says.
TEST_F(FastLoop, ALoopWhoseCodeChangedRunsTheNewCode)
{
    One("push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\n"
        "push.i 10\nset.i.v lt\nbf out\npush.v local.$s$\npush.v local.$i$\nadd.v.v\npop.v.v local.$s$\n"
        "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\npush.v local.$s$\nret.v\n");
    EXPECT_EQ(Outcome(false, {}), "real 45.000000");
    VMBuffer* code = Unit("main")->code;
    const uint32_t add = vm::MakeWord(vm::OP_ADD, vm::T_VAR, vm::T_VAR, 0);
    const uint32_t sub = vm::MakeWord(vm::OP_SUB, vm::T_VAR, vm::T_VAR, 0);
    int changed = 0;
    for (int32_t o = 0, size = 0; o + 4 <= code->size; o += size) {
        uint32_t w;
        memcpy(&w, code->bytes + o, 4);
        size = int32_t(vm::InstructionSize(w));
        if (w == add) {
            memcpy(code->bytes + o, &sub, 4);
            ++changed;
        }
    }
    ASSERT_EQ(changed, 1);
    EXPECT_EQ(Outcome(false, {}), "real -45.000000");
}

// A loop whose last update steps the real its test compares carries that
// count in a register; the count must still be the one the plain steps
// see, also when the body writes it, the bound moves or is no real.
TEST_F(FastLoop, ALoopCounterAgreesWithThePlainStepsWhateverTheBodyDoesToIt)
{
    // i from start; while (i cmp bound) { body; i = i op step }; returns i * 1000 + s.
    auto loop = [](const std::string& start, const std::string& cmp, const std::string& bound, const std::string& body,
                   const std::string& update) {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\n" + start + "pop.v.v local.$i$\ntop:\npush.v local.$i$\n" +
               bound + "set." + cmp + "\nbf out\n" + body + "push.v local.$i$\n" + update +
               "pop.v.v local.$i$\nb top\nout:\npush.v local.$i$\npush.i 1000\nmul.i.v\npush.v local.$s$\nadd.v.v\n"
               "ret.v\n";
    };
    // The same tested at the bottom: do { body; i = i op step } while (i cmp bound).
    auto bottom = [](const std::string& start, const std::string& cmp, const std::string& bound,
                     const std::string& body, const std::string& update) {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\n" + start + "pop.v.v local.$i$\nagain:\n" + body +
               "push.v local.$i$\n" + update + "pop.v.v local.$i$\npush.v local.$i$\n" + bound + "set." + cmp +
               "\nbt again\npush.v local.$i$\npush.i 1000\nmul.i.v\npush.v local.$s$\nadd.v.v\nret.v\n";
    };
    const std::string zero = "push.i 0\nconv.i.v\n";
    const std::string countS = "push.v local.$s$\npush.i 1\nadd.i.v\npop.v.v local.$s$\n";
    const std::string halfStep = "push.v local.$i$\npush.d 0.5\nadd.d.v\npop.v.v local.$i$\n";
    const std::string nan = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        {loop(zero, "i.v lt", "push.i 10\n", countS, "push.i 1\nadd.i.v\n"), "real 10010.000000"},
        {loop("push.i 10\nconv.i.v\n", "i.v gt", "push.i 0\n", countS, "push.i 2\nsub.i.v\n"), "real 5.000000"},
        // The body steps the counter too: 0, 1.5, 3 ... up to 10.5.
        {loop(zero, "i.v lt", "push.i 10\n", halfStep + countS, "push.i 1\nadd.i.v\n"), "real 10507.000000"},
        {loop(zero, "i.v lt", "push.i 10\n", countS + halfStep, "push.i 1\nadd.i.v\n"), "real 10507.000000"},
        // The bound is a local the body lowers, or is no real.
        {"push.i 20\nconv.i.v\npop.v.v local.$n$\n" +
             loop(zero, "v.v lt", "push.v local.$n$\n",
                  countS + "push.v local.$n$\npush.i 1\nsub.i.v\npop.v.v local.$n$\n", "push.i 1\nadd.i.v\n"),
         "real 10010.000000"},
        {"push.s \"ab\"\nconv.s.v\npop.v.v local.$n$\n" +
             loop(zero, "v.v lt", "push.v local.$n$\n", countS, "push.i 1\nadd.i.v\n"),
         nullptr},
        // Tenths that reach 1 within the comparisons' tolerance, or never do exactly.
        {loop(zero, "d.v ne", "push.d 1\n", countS, "push.d 0.1\nadd.d.v\n"), "real 1010.000000"},
        {loop(zero, "d.v le", "push.d 1\n", countS, "push.d 0.1\nadd.d.v\n"), "real 1111.000000"},
        // A count that is not a number or not a real from the start.
        {loop(nan, "i.v lt", "push.i 10\n", countS, "push.i 1\nadd.i.v\n"), nullptr},
        {loop("push.l 3\nconv.l.v\n", "i.v lt", "push.i 10\n", countS, "push.i 1\nadd.i.v\n"), nullptr},
        // Three updates before the counter's, the last of them a remainder.
        {loop(zero, "i.v lt", "push.i 100\n",
              countS + countS + "push.v local.$s$\npush.d 7919\nadd.d.v\npush.d 1000\nmod.d.v\npop.v.v local.$s$\n",
              "push.i 1\nadd.i.v\n"),
         "real "},
        {bottom(zero, "i.v lt", "push.i 10\n", countS, "push.i 1\nadd.i.v\n"), "real 10010.000000"},
        {bottom(zero, "i.v lt", "push.i 10\n", "", "push.i 1\nadd.i.v\n"), "real 10000.000000"},
        {bottom("push.i 10\nconv.i.v\n", "i.v ge", "push.i 0\n", countS, "push.d 0.5\nsub.d.v\n"),
         "real -479.000000"},
        {bottom(zero, "i.v lt", "push.i 10\n", halfStep + countS, "push.i 1\nadd.i.v\n"), "real 10507.000000"},
        {"push.i 20\nconv.i.v\npop.v.v local.$n$\n" +
             bottom(zero, "v.v lt", "push.v local.$n$\n",
                    countS + "push.v local.$n$\npush.i 1\nsub.i.v\npop.v.v local.$n$\n", "push.i 1\nadd.i.v\n"),
         "real 10010.000000"},
        {bottom(nan, "i.v lt", "push.i 10\n", countS, "push.i 1\nadd.i.v\n"), nullptr},
        {bottom(zero, "d.v ne", "push.d 1\n", countS, "push.d 0.1\nadd.d.v\n"), "real 1010.000000"},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

// An update that adds to its own cell, s = s + x, carries the sum in a
// register; the sum must still be the plain steps' to the bit, also when
// another update writes the cell, its kind changes midway, or it holds a
// -0 or a NaN.
TEST_F(FastLoop, AnAccumulatorAgreesWithThePlainStepsWhateverElseWritesIt)
{
    // s = sInit, t = 0, x = 1, a[0..9] = i * 0.5 then a[5] = five; for i in
    // 0..9 (tested at the top or the bottom) { body }; returns s * 1000 - t.
    auto loop = [](bool atTop, const std::string& sInit, const std::string& five, const std::string& body) {
        std::string text = sInit + "pop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$t$\n"
                                   "push.i 1\nconv.i.v\npop.v.v local.$x$\n"
                                   "push.i 0\nconv.i.v\npop.v.v local.$i$\nfill:\npush.v local.$i$\npush.d 0.5\n"
                                   "mul.d.v\npush.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\npush.v local.$i$\n"
                                   "push.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 10\nset.i.v lt\n"
                                   "bt fill\n" +
                           five + "push.i 5\npop.v.v local.$a$ array\npush.i 0\nconv.i.v\npop.v.v local.$i$\n";
        const std::string step = "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
        const std::string test = "push.v local.$i$\npush.i 10\nset.i.v lt\n";
        if (atTop)
            text += "top:\n" + test + "bf out\n" + body + step + "b top\nout:\n";
        else
            text += "top:\n" + body + step + test + "bt top\n";
        return text + "push.v local.$s$\npush.i 1000\nmul.i.v\npush.v local.$t$\nsub.v.v\nret.v\n";
    };
    const std::string zero = "push.i 0\nconv.i.v\n";
    const std::string real = "push.d 2.5\nconv.d.v\n";
    // dest = a op b, b a push whose kind (push.K) names the operation's.
    auto add = [](const char* dest, const char* a, const std::string& b, const char* op = "add") {
        return std::string("push.v local.$") + a + "$\n" + b + op + "." + b[5] + ".v\npop.v.v local.$" + dest + "$\n";
    };
    const std::string sPlusI = add("s", "s", "push.v local.$i$\n");
    const std::string xFromA = "push.v local.$i$\nconv.v.i\npush.v local.$a$ array\npush.i 1\nmul.i.v\npop.v.v local.$x$\n";
    const std::string sHalved = add("s", "s", "push.d 0.5\n", "mul");
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        {loop(true, zero, real, sPlusI), "real 45000.000000"},
        {loop(false, zero, real, sPlusI), "real 45000.000000"},
        {loop(true, zero, real, add("s", "s", "push.d 0.1\n", "sub")), "real -1000.000000"},
        {loop(true, zero, real, xFromA + add("s", "s", "push.v local.$x$\n")), "real 22500.000000"},
        // Another update writes the accumulator before or after it, or it
        // accumulates twice.
        {loop(true, zero, real, sHalved + sPlusI), "real 16003.906250"},
        {loop(false, zero, real, sPlusI + sHalved), "real 8001.953125"},
        {loop(true, zero, real, sPlusI + add("s", "s", "push.d 0.25\n")), "real 47500.000000"},
        {loop(true, zero, real, add("s", "i", "push.d 0.25\n") + sPlusI), "real 18250.000000"},
        // Two accumulators, one fed by the other.
        {loop(true, zero, real, sPlusI + add("t", "t", "push.v local.$s$\n", "sub")), "real 45165.000000"},
        {loop(false, zero, real, add("t", "t", "push.v local.$s$\n", "sub") + sPlusI), "real 45120.000000"},
        // The accumulator starts as an int64 (the first add makes it a real),
        // an element read feeds it an int64 or a text midway, or one is
        // written over it.
        {loop(true, "push.l 3\nconv.l.v\n", real, sPlusI), "real 48000.000000"},
        {loop(false, "push.l 3\nconv.l.v\n", real, add("s", "s", "push.d 0.5\n", "sub")), "real -2000.000000"},
        {loop(true, zero, "push.l 3\nconv.l.v\n", xFromA + add("s", "s", "push.v local.$x$\n")),
         "real 23000.000000"},
        {loop(true, zero, "push.l 3\nconv.l.v\n",
              sPlusI + "push.v local.$i$\nconv.v.i\npush.v local.$a$ array\npop.v.v local.$s$\n" + sPlusI),
         "real 13500.000000"},
        {loop(true, "push.s \"a\"\nconv.s.v\n", "push.s \"b\"\nconv.s.v\n",
              xFromA + add("s", "s", "push.v local.$x$\n")),
         "error "},
        {loop(false, zero, "push.s \"b\"\nconv.s.v\n",
              "push.v local.$i$\nconv.v.i\npush.v local.$a$ array\npop.v.v local.$s$\n" + sPlusI),
         "error "},
        // -0 stays -0 taking 0 away and turns +0 adding it; a NaN stays one.
        {loop(true, "push.d -0\nconv.d.v\n", real, add("s", "s", "push.d 0\n", "sub")), "real -0.000000"},
        {loop(false, "push.d -0\nconv.d.v\n", real, add("s", "s", "push.d 0\n")), "real 0.000000"},
        {loop(true, "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n", real, sPlusI), "real "},
        {loop(true, "push.d 1e308\nconv.d.v\n", real,
              add("s", "s", "push.d 1e308\n") + add("s", "s", "push.v local.$s$\n", "sub")),
         "real "},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

// A loop's element stores (a[i] = v) and reads (s = s + a[i]) run inline
// for a real at a real index of an array this code owns, within its length
// or appended within its room, and must give way everywhere else: a holder
// that is no array, an index that is no real, negative or past the end, an
// element that is no real, growth past the room, a gap, and an array of
// another owner, which the store must copy and not write.
TEST_F(FastLoop, ElementStoresAndReadsAgreeWithThePlainStepsWhereverTheyMustGiveWay)
{
    // `before`; for i in 0..9 { j = i + shift; a[j] = i }; s = 0; for i in
    // 0..n - 1 { j = i + shift; s = s + a[j] }; `after` (by default returns
    // s). The shift is a push whose kind (push.K) names the addition's; with
    // none, j is what `before` left.
    auto loops = [](const std::string& before, const std::string& shift, int n, const std::string& after = "") {
        const std::string counted = "push.i 0\nconv.i.v\npop.v.v local.$i$\n";
        auto top = [](const char* label, int count) {
            return std::string(label) + ":\npush.v local.$i$\npush.i " + std::to_string(count) + "\nset.i.v lt\nbf " +
                   label + "_out\n";
        };
        auto next = [](const char* label) {
            return "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb " + std::string(label) + "\n" + label +
                   "_out:\n";
        };
        const std::string j =
            shift.empty() ? "" : "push.v local.$i$\n" + shift + "add." + shift[5] + ".v\npop.v.v local.$j$\n";
        return before + counted + top("fill", 10) + j +
               "push.v local.$i$\npush.v local.$j$\nconv.v.i\npop.v.v local.$a$ array\n" + next("fill") +
               "push.i 0\nconv.i.v\npop.v.v local.$s$\n" + counted + top("sum", n) + j +
               "push.v local.$s$\npush.v local.$j$\nconv.v.i\npush.v local.$a$ array\nadd.v.v\npop.v.v local.$s$\n" +
               next("sum") + (after.empty() ? "push.v local.$s$\nret.v\n" : after);
    };
    // a[k] = value before the loops.
    auto element = [](int k, const std::string& value) {
        return value + "push.i " + std::to_string(k) + "\npop.v.v local.$a$ array\n";
    };
    auto by = [](int k) { return "push.i " + std::to_string(k) + "\n"; };
    const std::string text = "push.s \"t\"\nconv.s.v\n";
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        // Grown from nothing, past its room and then within it.
        {loops("", by(0), 10), "real 45.000000"},
        // Stored over reals, over a text, an int64 and an int; read back.
        {loops(element(14, "push.d 0.5\nconv.d.v\n"), by(0), 15), "real 45.500000"},
        {loops(element(3, text), by(0), 10), "real 45.000000"},
        // The text stored over is released: its other holder keeps it alone.
        {loops("push.s \"t\"\nconv.s.v\npush.s \"x\"\nconv.s.v\nadd.v.v\npop.v.v local.$t$\n" +
                   element(3, "push.v local.$t$\n"),
               by(0), 10, "push.v local.$t$\nret.v\n"),
         "string tx refs 1"},
        {loops(element(3, "push.l 8\nconv.l.v\n"), by(0), 10), "real 45.000000"},
        {loops(element(9, "push.i 1\nconv.i.v\n"), by(0), 10), "real 45.000000"},
        // A text or an int64 read midway.
        {loops(element(12, text), by(0), 13), "error "},
        {loops(element(12, "push.l 8\nconv.l.v\n"), by(0), 13), "real 53.000000"},
        // Stored past the end, leaving a gap the plain step fills with zeros.
        {loops("", by(5), 10, "push.i 2\npush.v local.$a$ array\npush.v local.$s$\nadd.v.v\nret.v\n"),
         "real 45.000000"},
        // A negative index.
        {loops("", by(-3), 10), "error "},
        // An int64 index: a[i + int64 0], and a[j] with j an int64 2.
        {loops("", "push.l 0\n", 10), "real 45.000000"},
        {loops("push.l 2\nconv.l.v\npop.v.v local.$j$\n", "", 10), "real 90.000000"},
        // Read past the end.
        {loops("", by(0), 11), "error "},
        // An element update over a text (x = a[i] * 2) releases it.
        {loops("push.s \"t\"\nconv.s.v\npush.s \"x\"\nconv.s.v\nadd.v.v\npop.v.v local.$t$\npush.v local.$t$\n"
               "pop.v.v local.$x$\n",
               by(0), 10,
               "push.i 0\nconv.i.v\npop.v.v local.$i$\ntwice:\npush.v local.$i$\npush.i 10\nset.i.v lt\nbf twice_out\n"
               "push.v local.$i$\nconv.v.i\npush.v local.$a$ array\npush.i 2\nmul.i.v\npop.v.v local.$x$\n"
               "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb twice\ntwice_out:\npush.v local.$t$\nret.v\n"),
         "string tx refs 1"},
        // A holder that is a real or a text is left to the plain steps.
        {loops("push.i 5\nconv.i.v\npop.v.v local.$a$\n", by(0), 10), nullptr},
        {loops(text + "pop.v.v local.$a$\n", by(0), 10), nullptr},
        // An array of another owner: the store copies it, and the other
        // holder keeps the old elements (b[4] * 1000 + a[4]).
        {loops(element(9, "push.i 7\nconv.i.v\n") + "push.v local.$a$\npop.v.v local.$b$\npush.i 77\nsetowner\n", by(0), 10,
               "push.i 4\npush.v local.$b$ array\npush.i 1000\nmul.i.v\npush.i 4\npush.v local.$a$ array\nadd.v.v\n"
               "ret.v\n"),
         "real 4.000000"},
        // The same array under the same owner: one array, written in place.
        {loops(element(9, "push.i 7\nconv.i.v\n") + "push.v local.$a$\npop.v.v local.$b$\n", by(0), 10,
               "push.i 4\npush.v local.$b$ array\npush.i 1000\nmul.i.v\npush.i 4\npush.v local.$a$ array\nadd.v.v\n"
               "ret.v\n"),
         nullptr},
    };
    for (const auto& r : rows) Same(r.text, r.want);
}

TEST_F(FastLoop, ArgumentsThatWereNotPassedOrAreNotRealsGoToTheHandler)
{
    RValue text;
    // A run that ends in an error does not release its arguments yet: the
    // leak checker passes over this one text.
    text.pRefString = runtest::IgnoredByLeakCheck([] { return RefString::Create("t"); });
    text.flags = 0;
    text.kind = VALUE_STRING;
    const std::vector<RValue> args = {Real(5), text};
    const struct {
        const char* text;
        const char* want;
    } rows[] = {
        {"push.v builtin.$argument0$\nret.v\n", "real 5.000000"},
        {"push.v builtin.$argument1$\nret.v\n", "string t"},
        {"push.v builtin.$argument3$\nret.v\n", nullptr},
        {"push.i 0\npush.v builtin.$argument$ array\nret.v\n", "real 5.000000"},
        {"push.i 1\npush.v builtin.$argument$ array\nret.v\n", "string t"},
        {"push.i 2\npush.v builtin.$argument$ array\nret.v\n", nullptr},
        {"push.i 16\npush.v builtin.$argument$ array\nret.v\n", nullptr},
        {"push.i -1\npush.v builtin.$argument$ array\nret.v\n", nullptr},
        // The index and the read run as one step; a branch may still land on the read.
        {"push.i 1\nbt read0\npush.i 1\nb read\nread0:\npush.i 0\nread:\npush.v builtin.$argument$ array\nret.v\n",
         "real 5.000000"},
        {"push.i 0\nbt read0\npush.i 1\nb read\nread0:\npush.i 0\nread:\npush.v builtin.$argument$ array\nret.v\n",
         "string t"},
        {"push.i 0\npush.v arg.$argument$ array\nret.v\n", "real 5.000000"},
        {"push.i 2\npush.v arg.$argument$ array\nret.v\n", nullptr},
        {"push.v arg.$argument0$\npush.v arg.$argument0$\nmul.v.v\nret.v\n", "real 25.000000"},
        {"push.v arg.$argument1$\nret.v\n", "string t"},
        {"push.v arg.$argument3$\nret.v\n", nullptr},
        {"push.v builtin.$argument4$\nret.v\n", nullptr},
    };
    for (const auto& r : rows) Same(r.text, r.want, args);
    FreeValue(&text);
}

// An argument read and the int constant's step after it (x - K, x + K, x
// compared with K and its branch) run as one step while the argument was
// passed and is a real; otherwise the read and the constant's step run apart.
// A branch may land on the constant, which then runs as its own step.
TEST_F(FastLoop, AnArgumentJoinedWithAConstantAgreesWithThePlainSteps)
{
    RValue text;
    text.pRefString = runtest::IgnoredByLeakCheck([] { return RefString::Create("t"); });
    text.flags = 0;
    text.kind = VALUE_STRING;
    const std::vector<RValue> args = {Real(5), text, Real(-2.5)};
    const struct {
        std::string text;
        const char* want;
    } rows[] = {
        {"push.v builtin.$argument0$\npush.i 1\nsub.i.v\nret.v\n", "real 4.000000"},
        {"push.v arg.$argument2$\npush.i 3\nadd.i.v\nret.v\n", "real 0.500000"},
        {"push.i 2\npush.v builtin.$argument$ array\npush.i 100000\nsub.i.v\nret.v\n", "real -100002.500000"},
        {"push.i 0\npush.v arg.$argument$ array\npush.i -7\nadd.i.v\nret.v\n", "real -2.000000"},
        // The run's last argument returned: its frame has no caller.
        {"push.v builtin.$argument2$\nret.v\n", "real -2.500000"},
        // A text, an argument not passed, an index past the arguments.
        {"push.v builtin.$argument1$\npush.i 1\nsub.i.v\nret.v\n", "error "},
        {"push.v builtin.$argument1$\npush.i 1\nadd.i.v\nret.v\n", nullptr},
        {"push.v builtin.$argument3$\npush.i 1\nsub.i.v\nret.v\n", nullptr},
        {"push.i 3\npush.v builtin.$argument$ array\npush.i 1\nsub.i.v\nret.v\n", nullptr},
        {"push.i 1\npush.v builtin.$argument$ array\npush.i 1\nset.i.v eq\nbt yes\npush.i 0\nconv.i.v\nret.v\n"
         "yes:\npush.i 1\nconv.i.v\nret.v\n",
         nullptr},
        {"push.v arg.$argument3$\npush.i 1\nset.i.v lt\nbf no\npush.i 1\nconv.i.v\nret.v\nno:\npush.i 0\nconv.i.v\n"
         "ret.v\n",
         nullptr},
        // Branches that land on the constant (taken, with 10 on the stack) or on the operation.
        {"push.i 10\nconv.i.v\npush.i 1\nbt k\npopz.v\npush.v builtin.$argument0$\nk:\npush.i 3\nsub.i.v\nret.v\n",
         "real 7.000000"},
        {"push.i 10\nconv.i.v\npush.i 0\nbt k\npopz.v\npush.v builtin.$argument0$\nk:\npush.i 3\nsub.i.v\nret.v\n",
         "real 2.000000"},
        {"push.i 10\nconv.i.v\npush.i 1\nbt k\npopz.v\npush.v builtin.$argument0$\npush.i 3\nk:\nsub.i.v\nret.v\n",
         nullptr},
        {"push.i 10\nconv.i.v\npush.i 1\nbt k\npopz.v\npush.v builtin.$argument0$\nk:\npush.i 6\nset.i.v lt\nbt yes\n"
         "push.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 0.000000"},
        {"push.i 10\nconv.i.v\npush.i 0\nbt k\npopz.v\npush.i 0\npush.v builtin.$argument$ array\nk:\npush.i 6\n"
         "set.i.v lt\nbt yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
         "real 1.000000"},
    };
    for (const auto& r : rows) Same(r.text, r.want, args);
    // Every comparison kind against a constant below, at and above argument0,
    // each with the branch taken on true and on false, in both read forms.
    const char* const kKinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    const char* const kReads[] = {"push.v builtin.$argument0$\n", "push.i 0\npush.v builtin.$argument$ array\n"};
    for (int kind = 0; kind < 6; ++kind) {
        for (int k = 4; k <= 6; ++k) {
            const bool holds = kind == 0 ? 5 < k : kind == 1 ? 5 <= k : kind == 2 ? 5 == k : kind == 3 ? 5 != k
                             : kind == 4 ? 5 >= k : 5 > k;
            for (const char* branch : {"bt", "bf"}) {
                for (const char* read : kReads) {
                    const std::string text = std::string(read) + "push.i " + std::to_string(k) + "\nset.i.v " +
                                             kKinds[kind] + "\n" + branch +
                                             " there\npush.i 0\nconv.i.v\nret.v\nthere:\npush.i 1\nconv.i.v\nret.v\n";
                    const bool taken = holds == (branch[1] == 't');
                    Same(text, taken ? "real 1.000000" : "real 0.000000", args);
                }
            }
        }
    }
    FreeValue(&text);
}

// Script calls and returns run inline only for the plain frame; padding,
// arguments that hold something, recursion, a call that ends its unit and an
// error below a call must come out as the handlers make them.
TEST_F(FastLoop, ScriptCallsAndReturnsAgreeWithTheHandlers)
{
    // add3(a, b, c) = a + b + c; pair(a, b) takes two but is called with one;
    // fact(n) recurses; name(s) hands back its string argument; bad(x) fails;
    // skip(x) branches to its end (a return of 0) when x > 0, else returns 5.
    const char* const kScripts[][2] = {
        {"add3", "push.v builtin.$argument0$\npush.v builtin.$argument1$\nadd.v.v\npush.v builtin.$argument2$\n"
                 "add.v.v\nret.v\n"},
        {"pair", "push.v builtin.$argument1$\nret.v\n"},
        {"fact", "push.v builtin.$argument0$\npush.i 2\nset.i.v lt\nbf more\npush.i 1\nconv.i.v\nret.v\nmore:\n"
                 "push.v builtin.$argument0$\npush.i 1\nsub.i.v\ncall.i fact 1\npush.v builtin.$argument0$\n"
                 "mul.v.v\nret.v\n"},
        {"name", "push.v builtin.$argument0$\nret.v\n"},
        {"bad", "push.v builtin.$argument0$\npush.s \"x\"\nconv.s.v\nsub.v.v\nret.v\n"},
        {"skip", "push.v builtin.$argument0$\npush.i 0\nset.i.v gt\nbt out\npush.i 5\nconv.i.v\nret.v\nout:\n"},
        // diff(a, b) = a - b; bump(a, b) raises its argument0 by 1, then a + b;
        // relay(a, b) = add3(b, a, 100000) from its own arguments.
        {"diff", "push.v arg.$argument0$\npush.v arg.$argument1$\nsub.v.v\nret.v\n"},
        {"bump", "push.v builtin.$argument0$\npush.i 1\nadd.i.v\npop.v.v builtin.$argument0$\n"
                 "push.v builtin.$argument0$\npush.v builtin.$argument1$\nadd.v.v\nret.v\n"},
        {"relay", "push.i 100000\nconv.i.v\npush.v builtin.$argument0$\npush.v builtin.$argument1$\n"
                  "call.i add3 3\nret.v\n"},
        // keep(a, b) = add3(1, 2, 3) + b - a, its own arguments read after a
        // plain call and after one that pads (pair with one argument).
        {"keep", "push.i 1\nconv.i.v\npush.i 2\nconv.i.v\npush.i 3\nconv.i.v\ncall.i add3 3\n"
                 "push.v builtin.$argument1$\nadd.v.v\npush.i 4\nconv.i.v\ncall.i pair 1\npopz.v\n"
                 "push.v arg.$argument0$\nsub.v.v\nret.v\n"},
        // seven(a, b) = 7, called with two arguments and three.
        {"seven", "push.i 7\nconv.i.v\nret.v\n"},
        // fib(n) returns its own argument below 2; retext(x) makes its
        // argument a text and returns it.
        {"fib", "push.v arg.$argument0$\npush.i 2\nset.i.v lt\nbf more\npush.v arg.$argument0$\nret.v\nmore:\n"
                "push.v arg.$argument0$\npush.i 1\nsub.i.v\ncall.i fib 1\npush.v arg.$argument0$\npush.i 2\nsub.i.v\n"
                "call.i fib 1\nadd.v.v\nret.v\n"},
        {"retext", "push.s \"q\"\nconv.s.v\npop.v.v builtin.$argument0$\npush.v builtin.$argument0$\nret.v\n"},
    };
    const int kArgs[] = {3, 2, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1};
    // Locals for the rows below: x = 1.5, y = 2, s = "ab".
    const std::string xys = "push.d 1.5\nconv.d.v\npop.v.v local.$x$\npush.i 2\nconv.i.v\npop.v.v local.$y$\n"
                            "push.s \"ab\"\nconv.s.v\npop.v.v local.$s$\n";
    const struct {
        const char* text;
        const char* want;
    } rows[] = {
        // The cached call taken many times, then its result used.
        {"push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\n"
         "push.v local.$i$\npush.i 100\nset.i.v lt\nbf out\npush.v local.$s$\npush.i 2\nconv.i.v\npush.i 1\n"
         "conv.i.v\npush.v local.$i$\ncall.i add3 3\nadd.v.v\npop.v.v local.$s$\npush.v local.$i$\npush.i 1\n"
         "add.i.v\npop.v.v local.$i$\nb top\nout:\npush.v local.$s$\nret.v\n",
         "real 5250.000000"},
        {"push.i 6\nconv.i.v\ncall.i fact 1\nret.v\n", "real 720.000000"},
        {"push.i 4\nconv.i.v\ncall.i pair 1\nret.v\n", "undefined"},
        // A string argument is released by the return, a string result kept.
        {"push.s \"abc\"\nconv.s.v\ncall.i name 1\nret.v\n", "string abc refs 1"},
        {"push.s \"abc\"\nconv.s.v\ncall.i name 1\npopz.v\npush.i 1\nconv.i.v\nret.v\n", "real 1.000000"},
        // ... as the second of two arguments and the third of three.
        // A run's first call of a script caches it, its second is plain.
        {"XYS push.v local.$s$\npush.i 1\nconv.i.v\ncall.i seven 2\npopz.v\n"
         "push.v local.$s$\npush.i 1\nconv.i.v\ncall.i seven 2\npopz.v\npush.v local.$s$\nret.v\n",
         "string ab refs 1"},
        {"XYS push.v local.$s$\npush.i 2\nconv.i.v\npush.i 1\nconv.i.v\ncall.i seven 3\npopz.v\n"
         "push.v local.$s$\npush.i 2\nconv.i.v\npush.i 1\nconv.i.v\ncall.i seven 3\npopz.v\n"
         "push.v local.$s$\nret.v\n",
         "string ab refs 1"},
        // The call is the unit's last instruction: the return goes past its end.
        {"push.i 2\nconv.i.v\npush.i 3\nconv.i.v\npush.i 4\nconv.i.v\ncall.i add3 3\n", nullptr},
        // The error of a callee reached by the plain call, twice in a row.
        {"push.i 1\nconv.i.v\ncall.i bad 1\nret.v\n", "error "},
        {"push.i 1\nconv.i.v\ncall.i add3 3\npush.i 1\nconv.i.v\ncall.i bad 1\nret.v\n", "error "},
        // A callee that ends by a branch to its end, then one that returns,
        // each followed by a branch of the caller.
        {"push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i -2\nconv.i.v\npop.v.v local.$i$\ntop:\n"
         "push.v local.$s$\npush.v local.$i$\ncall.i skip 1\nadd.v.v\npop.v.v local.$s$\npush.v local.$i$\n"
         "push.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 3\nset.i.v lt\nbt top\n"
         "push.v local.$s$\nret.v\n",
         "real 15.000000"},
        // Arguments pushed by the call's own step, in the order the pushes
        // give them: locals, constants of both sizes, the caller's arguments.
        {"push.i 10\nconv.i.v\npush.i 3\nconv.i.v\ncall.i diff 2\nret.v\n", "real -7.000000"},
        {"XYS push.v local.$y$\npush.v local.$x$\ncall.i diff 2\nret.v\n", "real -0.500000"},
        {"push.i 2\nconv.i.v\npush.i 7\nconv.i.v\ncall.i relay 2\nret.v\n", "real 100009.000000"},
        {"XYS push.v local.$x$\npush.i 100000\nconv.i.v\ncall.i relay 2\npush.v local.$x$\nsub.v.v\nret.v\n",
         "real 200000.000000"},
        {"push.i 7\nconv.i.v\npush.i 100\nconv.i.v\ncall.i keep 2\nret.v\n", "real -87.000000"},
        // The callee changes an argument it was passed from a local: the local stays.
        {"XYS push.v local.$y$\npush.v local.$x$\ncall.i bump 2\npush.v local.$x$\nadd.v.v\nret.v\n",
         "real 6.000000"},
        // Texts among the arguments, first or later: the pushes take their
        // references, the add of an argument concatenates.
        {"XYS push.v local.$s$\npush.v local.$s$\npush.v local.$s$\ncall.i add3 3\nret.v\n", "string ababab refs 1"},
        {"XYS push.i 1\nconv.i.v\npush.v local.$s$\ncall.i pair 2\nret.v\n", "real 1.000000"},
        {"XYS push.v local.$never$\npush.v local.$y$\ncall.i diff 2\nret.v\n", "error "},
        // Fewer arguments than the callee takes, a throw below the call (a
        // run that ends in an error keeps the texts on its stack: reals here).
        {"push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i add3 2\nret.v\n", nullptr},
        {"XYS push.v local.$y$\ncall.i bad 1\nret.v\n", "error "},
        // A callee that returns its last argument: a real in place, past a
        // text the return releases, and a text it made itself.
        {"push.i 15\nconv.i.v\ncall.i fib 1\nret.v\n", "real 610.000000"},
        {"push.i 4\nconv.i.v\npush.s \"abc\"\nconv.s.v\ncall.i pair 2\nret.v\n", "real 4.000000"},
        {"push.i 4\nconv.i.v\ncall.i retext 1\nret.v\n", "string q refs 1"},
        // A branch lands on the last argument's push.
        {"push.i 5\nconv.i.v\npush.i 0\nbt two\npush.i 6\nconv.i.v\nb go\ntwo:\npush.i 7\nconv.i.v\ngo:\n"
         "push.i 8\nconv.i.v\ncall.i pair 2\nadd.v.v\nret.v\n",
         "real 11.000000"},
        {"push.i 5\nconv.i.v\npush.i 1\nbt two\npush.i 6\nconv.i.v\nb go\ntwo:\npush.i 7\nconv.i.v\ngo:\n"
         "push.i 8\nconv.i.v\ncall.i pair 2\nadd.v.v\nret.v\n",
         "real 12.000000"},
    };
    for (const auto& row : rows) {
        std::string text = row.text;
        if (text.rfind("XYS ", 0) == 0) text = xys + text.substr(4);
        const struct {
            const char* text;
            const char* want;
        } r = {text.c_str(), row.want};
        SCOPED_TRACE(r.text);
        std::string outcome[2];
        for (int plain = 0; plain < 2; ++plain) {
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("main", r.text, 4, 0);
            std::vector<std::pair<std::string, std::string>> scripts;
            for (size_t i = 0; i < std::size(kScripts); ++i) {
                const std::string body = std::string(kScripts[i][0]) + "_body";
                b.AddCode(body, kScripts[i][1], 0, kArgs[i]);
                scripts.emplace_back(kScripts[i][0], body);
            }
            Load(b, scripts);
            // The second run finds every unit verified and its call cached.
            Outcome(plain != 0, {});
            outcome[plain] = Outcome(plain != 0, {});
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        if (r.want) {
            EXPECT_EQ(outcome[0].substr(0, std::string(r.want).size()), r.want);
        }
    }
}

// A callee whose code only works out one real from its arguments and
// constants is worked out in place by the fast loop's call steps once its
// call is cached as plain. Each row's script is called twice from one run (the
// first call caches it), with arguments pushed as the call step reads them
// or not: the value is the full call's bit for bit, in both loops, and the
// array owner is the caller's self after it. What such a call cannot take (a
// text, an argument not passed) is called as before.
TEST_F(FastLoop, LeafCalleesGiveTheValuesTheirCallsGive)
{
    const std::string a0 = "push.v builtin.$argument0$\n";
    const std::string a1 = "push.v arg.$argument1$\n";
    const std::string a2 = "push.i 2\npush.v builtin.$argument$ array\n";
    const struct {
        const char* what;
        std::string body;
        int args;
        std::string pushes;  // the call's arguments, last first
        bool leaf;
    } rows[] = {
        {"a sum of three", a0 + a1 + "add.v.v\n" + a2 + "add.v.v\nret.v\n", 3,
         "push.i 4\nconv.i.v\npush.d 0.5\nconv.d.v\npush.i 1\nconv.i.v\n", true},
        {"constants of each form", a0 + "push.i 3\nmul.i.v\npush.i 100000\nsub.i.v\npush.d 0.25\nadd.d.v\n"
         "push.i -7\nconv.i.v\ndiv.v.v\nret.v\n", 1, "push.d 2.5\nconv.d.v\n", true},
        {"an int below the value", "push.i 10\n" + a0 + "sub.v.i\npush.d 3\n" + a0 + "div.v.d\nmul.v.v\nret.v\n", 1,
         "push.i 4\nconv.i.v\n", true},
        {"terms added and taken", a0 + a1 + "sub.v.v\npush.i 2\nadd.i.v\npush.d 0.1\nsub.d.v\nret.v\n", 2,
         "push.d 1e16\nconv.d.v\npush.d 3.3\nconv.d.v\n", true},
        // Sums of arguments whose rounding shows the order of the adds
        // (1 + 1e16 + -1e16 is 0, -1e16 + 1e16 + 1 is 1, 1e16 + 1 + -1e16 is
        // 0, 1e16 + -1e16 + 1 is 1): in order, out of order, and with the
        // last one taken.
        {"arguments added in order", a0 + a1 + "add.v.v\n" + a2 + "add.v.v\nret.v\n", 3,
         "push.d -1e16\nconv.d.v\npush.d 1e16\nconv.d.v\npush.d 1\nconv.d.v\n", true},
        {"arguments added out of order", a0 + a2 + "add.v.v\n" + a1 + "add.v.v\nret.v\n", 3,
         "push.d -1e16\nconv.d.v\npush.d 1\nconv.d.v\npush.d 1e16\nconv.d.v\n", true},
        {"arguments added then taken", a0 + a1 + "add.v.v\n" + a2 + "sub.v.v\nret.v\n", 3,
         "push.d 1e16\nconv.d.v\npush.d 1e16\nconv.d.v\npush.d 1\nconv.d.v\n", true},
        {"a nested expression", a0 + a0 + a0 + "mul.v.v\nsub.v.v\nret.v\n", 1, "push.d -1.5\nconv.d.v\n", true},
        {"division by zero", a0 + "push.i 0\nconv.i.v\ndiv.v.v\nret.v\n", 1, "push.i -3\nconv.i.v\n", true},
        {"a constant", "push.i 9\nconv.i.v\nret.v\n", 0, "", true},
        {"more arguments than read", a0 + "ret.v\n", 1, "push.i 6\nconv.i.v\npush.i 5\nconv.i.v\n", true},
        {"a text argument", a0 + a1 + "add.v.v\nret.v\n", 2, "push.s \"b\"\nconv.s.v\npush.s \"a\"\nconv.s.v\n", true},
        {"an argument not passed", a0 + a1 + "add.v.v\nret.v\n", 1, "push.i 1\nconv.i.v\n", true},
        {"a modulus", a0 + "push.i 4\nmod.i.v\nret.v\n", 1, "push.i 9\nconv.i.v\n", false},
        {"a built-in call", a0 + "call.i string 1\nret.v\n", 1, "push.i 9\nconv.i.v\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("leaf", row.body, 0, row.args | (1 << 15));
        const std::string call = row.pushes + "call.i s " + std::to_string(std::count(row.pushes.begin(),
                                                                                       row.pushes.end(), '\n') / 2) + "\n";
        // The owner the caller set before its second call goes back to its self.
        b.AddCode("main", call + "popz.v\npush.i 55\nsetowner\n" + call + "ret.v\n");
        Load(b, {{"s", "leaf"}});
        std::string outcome[2];
        RValue value[2];
        for (int debug = 0; debug < 2; ++debug) {
            g_VMDebuggerAttached = debug != 0;
            ArrayOwnerToken = 0;
            outcome[debug] = RunOutcome("main");
            if (outcome[debug].rfind("real ", 0) == 0) {
                value[debug] = Run("main");
                EXPECT_EQ(ArrayOwnerToken, static_cast<int64_t>(reinterpret_cast<intptr_t>(self)));
            }
            // The fast loop found the leaf where it is one.
            const int32_t id = kScriptFunctionBase + vmtest::Scripts::Find("s");
            if (debug == 0) {
                EXPECT_EQ(vmexec::g_ScriptCodeCache[uint32_t(id) & 255].leafCount != 0, row.leaf);
            }
        }
        g_VMDebuggerAttached = false;
        EXPECT_EQ(outcome[0], outcome[1]);
        if (outcome[0].rfind("real ", 0) == 0) {
            EXPECT_EQ(memcmp(&value[0].val, &value[1].val, 8), 0) << value[0].val << " " << value[1].val;
        }
    }
}

// A leaf that adds its arguments in order, called with exactly those
// arguments from pushes the call step reads itself (the caller's arguments,
// last first), is summed by that step: in the order of the leaf's adds, as
// rounding shows, with the caller's own arguments read again after it and
// the array owner back at the caller's self.
TEST_F(FastLoop, ASummingLeafCalledFromArgumentPushesAddsInItsOrder)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("leaf", "push.v arg.$argument0$\npush.v arg.$argument1$\nadd.v.v\npush.v arg.$argument2$\nadd.v.v\n"
                      "ret.v\n", 0, 3 | (1 << 15));
    // s(argument2, argument1, argument0) twice (the first call caches it),
    // the owner set between, then argument0 * 10 + the second sum.
    const std::string call = "push.v arg.$argument0$\npush.v arg.$argument1$\npush.v arg.$argument2$\ncall.i s 3\n";
    b.AddCode("main", call + "popz.v\npush.i 55\nsetowner\n" + call +
                          "push.v arg.$argument0$\npush.i 10\nmul.i.v\nadd.v.v\nret.v\n", 0, 3);
    Load(b, {{"s", "leaf"}});
    // (a, b, c) is summed as c + b + a: 1e16 + -1e16 + 1 is 1, 1 + 1e16 +
    // -1e16 is 0, -1e16 + 1 + 1e16 is 0.
    const struct {
        double a, b, c;
        const char* want;
    } rows[] = {
        {1, -1e16, 1e16, "real 11.000000"},
        {-1e16, 1e16, 1, "real -100000000000000000.000000"},
        {1e16, 1, -1e16, "real 100000000000000000.000000"},
    };
    for (const auto& row : rows) {
        for (int debug = 0; debug < 2; ++debug) {
            SCOPED_TRACE(std::to_string(row.a) + " " + std::to_string(debug));
            g_VMDebuggerAttached = debug != 0;
            ArrayOwnerToken = 0;
            EXPECT_EQ(RunOutcome("main", {Real(row.a), Real(row.b), Real(row.c)}), row.want);
            EXPECT_EQ(ArrayOwnerToken, static_cast<int64_t>(reinterpret_cast<intptr_t>(self)));
        }
    }
    g_VMDebuggerAttached = false;
}

// x = x + f(...), x a local pushed before the call's arguments and the
// result added to it and stored back: the call step that starts at x's push
// works a summing leaf out and stores into x in place. Each row must come
// out as the plain handlers give it: x added first (as rounding shows), x
// not a real, callees that are no summing leaf, a store into another local,
// and branches that land inside the sequence.
TEST_F(FastLoop, ALocalAddedToACallsResultAgreesWithThePlainSteps)
{
    const char* const kScripts[][3] = {
        {"add3", "push.v arg.$argument0$\npush.v arg.$argument1$\nadd.v.v\npush.v arg.$argument2$\nadd.v.v\nret.v\n",
         "3"},
        {"diff", "push.v arg.$argument0$\npush.v arg.$argument1$\nsub.v.v\nret.v\n", "2"},
        {"fact", "push.v builtin.$argument0$\npush.i 2\nset.i.v lt\nbf more\npush.i 1\nconv.i.v\nret.v\nmore:\n"
                 "push.v builtin.$argument0$\npush.i 1\nsub.i.v\ncall.i fact 1\npush.v builtin.$argument0$\n"
                 "mul.v.v\nret.v\n",
         "1"},
        {"bad", "push.v builtin.$argument0$\npush.s \"x\"\nconv.s.v\nsub.v.v\nret.v\n", "1"},
    };
    // x = 1e16, y = 100, s = "ab", m = -1e16.
    const std::string start = "push.d 1e16\nconv.d.v\npop.v.v local.$x$\npush.i 100\nconv.i.v\npop.v.v local.$y$\n"
                              "push.s \"ab\"\nconv.s.v\npop.v.v local.$s$\npush.d -1e16\nconv.d.v\npop.v.v local.$m$\n";
    const std::string finish = "push.v local.$x$\nret.v\n";
    // The pushes go last argument first: add3 of the pushes m, 2, 1 is
    // 1 + 2 + -1e16, rounded, and x = 1e16 added to that is not what
    // x + 1 + 2 + -1e16 rounds to.
    const struct {
        const char* name;
        std::string text;
        bool fails;
    } rows[] = {
        {"summing leaf", "push.v local.$m$\npush.i 2\nconv.i.v\npush.i 1\nconv.i.v\ncall.i add3 3\n", false},
        {"leaf that is no sum", "push.i 3\nconv.i.v\npush.i 10\nconv.i.v\ncall.i diff 2\n", false},
        {"callee with a frame", "push.i 4\nconv.i.v\ncall.i fact 1\n", false},
        {"callee that fails", "push.i 4\nconv.i.v\ncall.i bad 1\n", true},
    };
    for (const auto& row : rows) {
        // The statement three times over (the first call caches the callee),
        // then into y from x's push, then x as a text and as undefined.
        const std::string statement = "push.v local.$x$\n" + row.text + "add.v.v\npop.v.v local.$x$\n";
        const std::string texts[] = {
            start + statement + "push.d 1e16\nconv.d.v\npop.v.v local.$x$\n" + statement + statement + finish,
            start + "push.v local.$x$\n" + row.text + "add.v.v\npop.v.v local.$y$\n" + "push.v local.$x$\n" + row.text +
                "add.v.v\npop.v.v local.$y$\npush.v local.$y$\npush.v local.$x$\nadd.v.v\nret.v\n",
            start + "push.v local.$s$\n" + row.text + "add.v.v\npop.v.v local.$s$\npush.v local.$s$\nret.v\n",
            "push.v local.$never$\n" + row.text + "add.v.v\npop.v.v local.$never$\npush.v local.$never$\nret.v\n",
        };
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(row.name) + "\n" + text);
            std::string outcome[2];
            for (int plain = 0; plain < 2; ++plain) {
                toolkit::PackageBuilder b;
                Declare(b);
                b.AddCode("main", text, 8, 0);
                std::vector<std::pair<std::string, std::string>> scripts;
                for (const auto& sc : kScripts) {
                    const std::string body = std::string(sc[0]) + "_body";
                    b.AddCode(body, sc[1], 0, std::stoi(sc[2]) | (1 << 15));
                    scripts.emplace_back(sc[0], body);
                }
                Load(b, scripts);
                Outcome(plain != 0, {});
                outcome[plain] = Outcome(plain != 0, {});
            }
            EXPECT_EQ(outcome[0], outcome[1]);
            if (&text == &texts[0]) {
                EXPECT_EQ(outcome[0].rfind("error ", 0) == 0, row.fails) << outcome[0];
            }
        }
    }
    // Branches that land on the first argument's push and on the call, with
    // another value below: y + 6 into x, then x + 6 sixteen times.
    for (const char* land : {"push.i 1", "call.i add3 3"}) {
        std::string body = "push.i 1\nconv.i.v\npush.i 2\nconv.i.v\npush.i 3\nconv.i.v\ncall.i add3 3\n";
        body.insert(body.find(land), "in:\n");
        std::string jump = std::string(land) == "push.i 1" ? "push.v local.$y$\nb in\n"
                                                              : "push.v local.$y$\npush.i 1\nconv.i.v\npush.i 2\n"
                                                                "conv.i.v\npush.i 3\nconv.i.v\nb in\n";
        const std::string text = "push.i 100\nconv.i.v\npop.v.v local.$y$\npush.i 0\nconv.i.v\npop.v.v local.$x$\n"
                                 "push.i 0\nconv.i.v\npop.v.v local.$n$\n" +
                                 jump + "top:\npush.v local.$x$\n" + body +
                                 "add.v.v\npop.v.v local.$x$\npush.v local.$n$\npush.i 1\nadd.i.v\npop.v.v local.$n$\n"
                                 "push.v local.$n$\npush.i 17\nset.i.v lt\nbt top\n" +
                                 finish;
        SCOPED_TRACE(text);
        for (int plain = 0; plain < 2; ++plain) {
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("main", text, 8, 0);
            b.AddCode("add3_body", kScripts[0][1], 0, 3 | (1 << 15));
            Load(b, {{"add3", "add3_body"}});
            Outcome(plain != 0, {});
            EXPECT_EQ(Outcome(plain != 0, {}), "real 202.000000");
        }
    }
}

} // namespace
