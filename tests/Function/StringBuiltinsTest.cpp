// The conversion and text built-ins called in-process: positions by
// characters, the documented defaults at the edges, cut or malformed UTF-8,
// huge results and wrong arguments.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Code/ValueLayerFixture.h"
#include "Function/String_Builtins.h"

namespace {

// An argument: a string, a real or undefined.
struct Arg {
    // Call tests for S and R and passes the rest as undefined, so a new kind needs a branch of its
    // own there. s is read only for S and d only for R.
    enum { S, R, U } kind;
    std::string s;
    double d = 0;
};
// The text reaches the built-in through c_str(), so it ends at the first zero byte. Bytes that
// aren't valid UTF-8, such as "\xE2\x82", get through unchanged, which the cases with cut
// characters rely on.
Arg S(std::string s) { return {Arg::S, std::move(s)}; }
Arg R(double d) { return {Arg::R, {}, d}; }
Arg U() { return {Arg::U, {}}; }

// What a call gave: the text of a string result, the number of a real one,
// or the run-time error's message.
struct Outcome {
    // After an error this stays false, text stays empty and number stays 0, unless the built-in
    // had already written its result. A caller must therefore look at error before it believes an
    // empty text or a 0.
    bool isText = false;
    std::string text;
    double number = 0;
    std::string error;
};

// Builds the argument values, calls the built-in directly and copies what came back into plain C++
// types, so the Outcome outlives the values, which are freed before the return. A result that is
// neither string nor real leaves isText false and number 0. That is why ConversionsGiveTheirKinds
// calls its functions without this helper.
Outcome Call(const char* name, BuiltinFunction fn, const std::vector<Arg>& args)
{
    // The built-ins take a plain array and a count, which the vector supplies. With no arguments
    // the count is 0, as in the "argument 1 missing" cases.
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        RValue& v = values[i];
        if (args[i].kind == Arg::S) {
            v.pRefString = RefString::Create(args[i].s.c_str());
            v.flags = 0;
            v.kind = VALUE_STRING;
        } else if (args[i].kind == Arg::R) {
            SetReal(&v, args[i].d);
        } else {
            SetUndefined(&v);
        }
    }
    RValue result;
    // If the built-in throws before it writes a result, the value read and freed below is still a
    // defined one, and neither of the kind tests matches it.
    SetUndefined(&result);
    Outcome out;
    // A function pointer carries no name, so the name goes into the global first. The error cases
    // expect messages that begin with it, such as "string_pos argument 2 missing".
    g_CurrentBuiltinName = name;
    try {
        fn(result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
    } catch (const BRQVLException& e) {
        out.error = e.message;
    }
    if (result.Kind() == VALUE_STRING) {
        out.isText = true;
        // A std::string can't be built from a null pointer, so a string result without text is
        // read as "".
        out.text = result.pRefString->text ? result.pRefString->text : "";
    } else if (result.Kind() == VALUE_REAL) {
        out.number = result.val;
    }
    // The text was copied into out above, so the result and the arguments can be released here,
    // after an error as well as after a normal return.
    FreeValue(&result);
    for (RValue& v : values) FreeValue(&v);
    return out;
}

struct TextCase {
    const char* name;
    BuiltinFunction fn;
    std::vector<Arg> args;
    std::string expected;
};

// Positions are characters counted from 1, and a start below 1 acts as 1: string_copy("hello", 0,
// 2) gives "he". A count past the end is cut, so 4 and 10 give "lo", while a start past the end or
// a negative count gives "". string_insert clamps at both ends: 99 appends and -5 prepends.
// string_replace changes the first match only, and string_replace_all goes on after the match it
// replaced, so "aaa" with "aa" to "b" is "ba".
TEST(StringBuiltins, TextResultsAtTheEdges)
{
    // For string_format the width counts the places before the point: 5 and 2 pad 3.14159 to 5 + 1
    // + 2 = 8 characters, and a number that needs more isn't cut. ansi_char and string_set_byte_at
    // use the low byte, so 0x141 gives 0x41, "A", and a byte 0 written at position 2 ends "abc"
    // after "a". The over-long pair C1 81 holds the bits 1 and 1, 1 * 64 + 1 = 65, again "A".
    // string(2.675) is "2.67" because the nearest double lies just below 2.675.
    const TextCase cases[] = {
        {"string_copy", F_StringCopy, {S("hello"), R(0), R(2)}, "he"},
        {"string_copy", F_StringCopy, {S("hello"), R(4), R(10)}, "lo"},
        {"string_copy", F_StringCopy, {S("hello"), R(9), R(2)}, ""},
        {"string_copy", F_StringCopy, {S("hello"), R(2), R(-3)}, ""},
        {"string_copy", F_StringCopy, {S("日本語テキスト"), R(3), R(2)}, "語テ"},
        // A cut last character is copied as the bytes that are there.
        {"string_copy", F_StringCopy, {S("a\xE2\x82"), R(2), R(5)}, "\xE2\x82"},
        {"string_char_at", F_StringCharAt, {S("abc"), R(0)}, "a"},
        {"string_char_at", F_StringCharAt, {S("abc"), R(-2147483648.0)}, "a"},
        {"string_char_at", F_StringCharAt, {S("abc"), R(4)}, ""},
        {"string_char_at", F_StringCharAt, {S("héllo"), R(2)}, "é"},
        // Over-long sequences come out in their shortest form.
        {"string_char_at", F_StringCharAt, {S("\xC1\x81"), R(1)}, "A"},
        {"string_insert", F_StringInsert, {S("XY"), S("abc"), R(2)}, "aXYbc"},
        {"string_insert", F_StringInsert, {S("XY"), S("abc"), R(99)}, "abcXY"},
        {"string_insert", F_StringInsert, {S("XY"), S("abc"), R(-5)}, "XYabc"},
        {"string_insert", F_StringInsert, {S("✓"), S("éé"), R(2)}, "é✓é"},
        {"string_delete", F_StringDelete, {S("abcdef"), R(2), R(100)}, "a"},
        {"string_delete", F_StringDelete, {S("abc"), R(4), R(1)}, "abc"},
        {"string_delete", F_StringDelete, {S("abc"), R(1), R(0)}, "abc"},
        {"string_delete", F_StringDelete, {S("wörld"), R(2), R(1)}, "wrld"},
        {"string_replace", F_StringReplace, {S("aaa"), S("a"), S("b")}, "baa"},
        {"string_replace", F_StringReplace, {S("abc"), S(""), S("x")}, "abc"},
        {"string_replace_all", F_StringReplaceAll, {S("aaa"), S("aa"), S("b")}, "ba"},
        {"string_replace_all", F_StringReplaceAll, {S("a-b-c"), S("-"), S("–")}, "a–b–c"},
        {"string_replace_all", F_StringReplaceAll, {S("ab"), S("abc"), S("x")}, "ab"},
        {"string_hash_to_newline", F_StringHashToNewline, {S("a#b")}, "a\r\nb"},
        {"string_hash_to_newline", F_StringHashToNewline, {S("a\\#b")}, "a\\#b"},
        {"string_hash_to_newline", F_StringHashToNewline, {S("\\\\#")}, "\\\\#"},
        {"string_hash_to_newline", F_StringHashToNewline, {R(2.5)}, "2.50"},
        {"string_format", F_StringFormat, {S("text"), R(5), R(2)}, "text"},
        {"string_format", F_StringFormat, {R(3.14159), R(5), R(2)}, "    3.14"},
        {"string_format", F_StringFormat, {R(-3.5), R(0), R(2)}, "-3.50"},
        {"string_format", F_StringFormat, {R(7), R(3), R(0)}, "  7"},
        {"string_format", F_StringFormat, {R(NAN), R(2), R(1)}, " nan"},
        {"string_format", F_StringFormat, {R(1e-7), R(6), R(6)}, "     0.000000"},
        {"chr", F_Chr, {R(0)}, ""},
        {"chr", F_Chr, {R(-1)}, "\x7F"},
        {"chr", F_Chr, {R(233)}, "é"},
        {"chr", F_Chr, {R(0x1F600)}, "\xF0\x9F\x98\x80"},
        {"ansi_char", F_AnsiChar, {R(0)}, ""},
        {"ansi_char", F_AnsiChar, {R(0x141)}, "A"},
        {"string_repeat", F_StringRepeat, {S("ab✓"), R(3)}, "ab✓ab✓ab✓"},
        {"string_repeat", F_StringRepeat, {S("ab"), R(0)}, ""},
        {"string_repeat", F_StringRepeat, {S(""), R(2147483647)}, ""},
        {"string_letters", F_StringLetters, {S("a1-B2é")}, "aB"},
        {"string_digits", F_StringDigits, {S("a1-B2é")}, "12"},
        {"string_lettersdigits", F_StringLettersDigits, {S("a1-B2é")}, "a1B2"},
        {"string_set_byte_at", F_StringSetByteAt, {S("abc"), R(2), R(0x158)}, "aXc"},
        {"string_set_byte_at", F_StringSetByteAt, {S("abc"), R(2), R(0)}, "a"},
        {"string", F_String, {R(3)}, "3"},
        {"string", F_String, {R(-2.5)}, "-2.50"},
        {"string", F_String, {R(2.675)}, "2.67"},
        {"string", F_String, {R(1e20)}, "100000000000000000000.00"},
        {"string", F_String, {R(NAN)}, "NaN"},
        {"string", F_String, {R(INFINITY)}, "inf"},
        {"string", F_String, {S("as is")}, "as is"},
        {"string_upper", F_StringUpper, {S("abc, Déf")}, "ABC, DéF"},
    };
    // The case mapping reads the user's locale; here the plain C one.
    unsetenv("LC_ALL");
    // The locale lookup tries LC_ALL, then LC_CTYPE, then LANG, so one of them left set to a UTF-8
    // locale could turn "é" into "É" and break the string_upper row, which expects "ABC, DéF".
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    for (const TextCase& c : cases) {
        const Outcome o = Call(c.name, c.fn, c.args);
        // An error also leaves the text empty, which would satisfy the rows that expect "". The
        // check on error, and the one on isText for results of another kind, keep those rows
        // meaningful.
        EXPECT_EQ(o.error, "") << c.name << " -> " << c.expected;
        EXPECT_TRUE(o.isText) << c.name << " -> " << c.expected;
        EXPECT_EQ(o.text, c.expected) << c.name;
    }
}

// string_pos_ext starts after the given position: in "banana" position 2 is itself an "a", and the
// answer is 4. string_last_pos_ext includes its position, so 5 also gives 4. string_count counts
// overlapping matches: "aa" is in "aaaa" at 1, 2 and 3. string_byte_at clamps its index, 10 giving
// the last byte of "abc" (99) and -4 the first byte of "é" (0xC3), while string_ord_at answers -1
// past the end.
TEST(StringBuiltins, NumberResultsAtTheEdges)
{
    // A real given where text is wanted is converted first: -12.5 becomes "-12.50", hence the
    // length 6.
    const struct {
        const char* name;
        BuiltinFunction fn;
        std::vector<Arg> args;
        double expected;
    } cases[] = {
        {"string_length", F_StringLength, {S("héllo")}, 5},
        {"string_byte_length", F_StringByteLength, {S("héllo")}, 6},
        // A character cut by the terminator counts once and is never read past.
        {"string_length", F_StringLength, {S("a\xF0\x9F")}, 2},
        {"string_length", F_StringLength, {R(-12.5)}, 6},
        {"string_pos", F_StringPos, {S(""), S("abc")}, 0},
        {"string_pos", F_StringPos, {S("b"), S("")}, 0},
        {"string_pos", F_StringPos, {S("ö"), S("héllo wörld")}, 8},
        {"string_pos", F_StringPos, {S("abcd"), S("abc")}, 0},
        {"string_pos_ext", F_StringPosExt, {S(""), S("abc"), R(0)}, 0},
        {"string_pos_ext", F_StringPosExt, {S("a"), S("banana"), R(2)}, 4},
        {"string_pos_ext", F_StringPosExt, {S("a"), S("banana"), R(-1)}, 0},
        {"string_pos_ext", F_StringPosExt, {S("a"), S("banana"), R(99)}, 0},
        {"string_last_pos", F_StringLastPos, {S(""), S("abc")}, 0},
        {"string_last_pos", F_StringLastPos, {S("a"), S("bänänä a")}, 8},
        {"string_last_pos", F_StringLastPos, {S("ä"), S("bänänä a")}, 6},
        {"string_last_pos", F_StringLastPos, {S("x"), S("\x80\x80")}, 0},
        {"string_last_pos_ext", F_StringLastPosExt, {S(""), S("abc"), R(3)}, 0},
        {"string_last_pos_ext", F_StringLastPosExt, {S("a"), S("banana"), R(5)}, 4},
        {"string_last_pos_ext", F_StringLastPosExt, {S("a"), S("banana"), R(0)}, 0},
        {"string_last_pos_ext", F_StringLastPosExt, {S("an"), S("banana"), R(10)}, 4},
        {"string_last_pos_ext", F_StringLastPosExt, {S("banana!"), S("banana"), R(10)}, 0},
        {"string_count", F_StringCount, {S(""), S("abc")}, 0},
        {"string_count", F_StringCount, {S("aa"), S("aaaa")}, 3},
        {"string_count", F_StringCount, {S("ana"), S("bananarama")}, 2},
        {"string_count", F_StringCount, {S("é"), S("é\xC3")}, 1},
        {"string_count", F_StringCount, {S("é"), S("éé")}, 2},
        {"string_count", F_StringCount, {S("éé"), S("ééé")}, 2},
        {"string_ord_at", F_StringOrdAt, {S("abc"), R(4)}, -1},
        {"string_ord_at", F_StringOrdAt, {S("a✓"), R(2)}, 0x2713},
        {"string_ord_at", F_StringOrdAt, {S(""), R(1)}, -1},
        {"string_byte_at", F_StringByteAt, {S("abc"), R(10)}, 99},
        {"string_byte_at", F_StringByteAt, {S("é"), R(-4)}, 0xC3},
        {"string_byte_at", F_StringByteAt, {S(""), R(1)}, 0},
        {"ord", F_Ord, {S("")}, 0},
        {"ord", F_Ord, {S("\xF0\x9F\x98\x80")}, 0x1F600},
        {"ord", F_Ord, {S("\xE2")}, 0xFFFD},
        {"real", F_Real, {S("12.5")}, 12.5},
        {"real", F_Real, {R(-0.25)}, -0.25},
    };
    for (const auto& c : cases) {
        const Outcome o = Call(c.name, c.fn, c.args);
        EXPECT_EQ(o.error, "") << c.name << " -> " << c.expected;
        // A string result would leave number at 0, the value many rows expect, so the kind is
        // checked as well.
        EXPECT_FALSE(o.isText) << c.name;
        // Comparing doubles exactly is fine here: the expected values are whole numbers or the
        // fractions 12.5 and -0.25, which binary holds without rounding.
        EXPECT_EQ(o.number, c.expected) << c.name;
    }
}

TEST(StringBuiltins, PositionsInLongTextsCountCharactersForwardAndBack)
{
    // Each "é" takes two bytes, so character 301, the "x", starts 600 bytes in. A seek that mixed
    // up bytes and characters would land inside the run of "é".
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "é";
    wide += "xyz";
    // Here byte and character positions agree: 301 is "b", 302 "c" and 303 "d". In the seeks
    // below, 301.9 and 2.9 are cut to 301 and 2, giving "bc". A start of 3e9 wraps to 3000000000 -
    // 4294967296 = -1294967296 and acts as 1, and a count of 4e9 wraps to -294967296, which copies
    // nothing.
    const std::string narrow = std::string(300, 'a') + "bcd";
    struct Seek {
        BuiltinFunction fn;
        const char* name;
        double index;
        // string_char_at takes no count, so its rows carry a 0 here that is never passed on.
        double count;
        std::string expected;
    };
    // One value is seeked several times in a row, as a script loop does.
    const auto seekAll = [](const std::string& content, const std::vector<Seek>& seeks) {
        // The value is made once and freed after the last seek, so the seeks work on one and the
        // same text. Call would make a new one for each.
        RValue text;
        text.pRefString = RefString::Create(content.c_str());
        text.flags = 0;
        text.kind = VALUE_STRING;
        for (const Seek& s : seeks) {
            // Slot 0 stands for text, which is freed once after the loop, and the other slots hold
            // reals, so the array itself isn't freed here.
            RValue args[3] = {text};
            SetReal(&args[1], s.index);
            SetReal(&args[2], s.count);
            RValue result;
            SetUndefined(&result);
            g_CurrentBuiltinName = s.name;
            // string_copy gets three arguments and the other function two. A function with another
            // number of arguments needs its own case here.
            s.fn(result, nullptr, nullptr, s.fn == F_StringCopy ? 3 : 2, args);
            // The text is read without a look at the kind, so functions listed in the seeks must
            // give strings.
            EXPECT_STREQ(result.pRefString->text, s.expected.c_str()) << s.name << " " << s.index;
            FreeValue(&result);
        }
        FreeValue(&text);
    };
    seekAll(wide, {
                      {F_StringCharAt, "string_char_at", 301, 0, "x"},
                      {F_StringCharAt, "string_char_at", 2, 0, "é"},
                      {F_StringCopy, "string_copy", 299, 4, "ééxy"},
                      {F_StringCopy, "string_copy", 303, 9, "z"},
                      {F_StringCharAt, "string_char_at", 304, 0, ""},
                      {F_StringCopy, "string_copy", 1, 2, "éé"},
                  });
    // Single-byte characters: after the first seek, pieces come straight
    // from the cached text, with the same truncation and clamping.
    seekAll(narrow, {
                        {F_StringCopy, "string_copy", 1, 3, "aaa"},
                        {F_StringCopy, "string_copy", 300, 3, "abc"},
                        {F_StringCopy, "string_copy", 302, 9, "cd"},
                        {F_StringCopy, "string_copy", 1000, 2, ""},
                        {F_StringCopy, "string_copy", -5, 2, "aa"},
                        {F_StringCopy, "string_copy", 301.9, 2.9, "bc"},
                        {F_StringCopy, "string_copy", 302, -3, ""},
                        {F_StringCopy, "string_copy", 3e9, 2, "aa"},
                        {F_StringCopy, "string_copy", 303, 4e9, ""},  // the readers wrap to int32
                    });
    // A new text of the same content and length after the old one is gone.
    EXPECT_EQ(Call("string_copy", F_StringCopy, {S(narrow), R(300), R(3)}).text, "abc");
    // Call makes its own copy of the text and frees it again, so these lines go through the first
    // seek on a new text, not through what seekAll left behind.
    EXPECT_EQ(Call("string_copy", F_StringCopy, {S(narrow), R(302), R(9)}).text, "cd");
    EXPECT_EQ(Call("string_copy", F_StringCopy, {S(narrow), R(1000), R(2)}).text, "");
    EXPECT_EQ(Call("string_char_at", F_StringCharAt, {S(narrow), R(303)}).text, "d");
    EXPECT_EQ(Call("string_char_at", F_StringCharAt, {S(narrow), R(1000)}).text, "");
    // Character 302 of wide is "y", though it starts 601 bytes in.
    EXPECT_EQ(Call("string_ord_at", F_StringOrdAt, {S(wide), R(302)}).number, 'y');
}

// Too long means past what a 32-bit signed length holds: "ab" repeated 2^30 times is 2^31 =
// 2147483648 bytes, one more than the maximum. "abcd" repeated 2147483647 times comes to
// 8589934588, which wrapped to 32 bits would be -4, so the product has to be checked before it is
// narrowed. string_set_byte_at refuses the indexes 0 and 4 for "abc", where string_byte_at clamps.
TEST(StringBuiltins, WrongArgumentsAndHugeResultsAreRunTimeErrors)
{
    const struct {
        const char* name;
        BuiltinFunction fn;
        std::vector<Arg> args;
        const char* error;
    } cases[] = {
        {"string_set_byte_at", F_StringSetByteAt, {S("abc"), R(4), R(65)}, "string_set_byte_at : index beyond end of string"},
        {"string_set_byte_at", F_StringSetByteAt, {S("abc"), R(0), R(65)}, "string_set_byte_at : index beyond end of string"},
        {"string_set_byte_at", F_StringSetByteAt, {S(""), R(1), R(65)}, "string_set_byte_at : index beyond end of string"},
        {"string_repeat", F_StringRepeat, {S("ab"), R(1 << 30)}, "string_repeat : result is too long"},
        {"string_repeat", F_StringRepeat, {S("abcd"), R(2147483647)}, "string_repeat : result is too long"},
        {"string_format", F_StringFormat, {R(1), R(2147483647), R(2)}, "string_format : result is too long"},
        {"string_format", F_StringFormat, {R(1), R(1), R(2000000000)}, "string_format : result is too long"},
        {"string_pos", F_StringPos, {S("a")}, "string_pos argument 2 missing"},
        {"string_length", F_StringLength, {}, "string_length argument 1 missing"},
        {"string_length", F_StringLength, {U()}, "string_length argument 1 incorrect type (undefined) expecting a String (BRGS)"},
        {"real", F_Real, {}, "real argument 1 missing"},
        {"real", F_Real, {S("abc")}, "unable to convert string \"abc\" to number"},
        {"real", F_Real, {U()}, "REAL argument is undefined"},
        {"int64", F_Int64, {U()}, "I64 argument is undefined"},
        {"string_hash_to_newline", F_StringHashToNewline, {}, "string_hash_to_newline argument 1 missing"},
    };
    for (const auto& c : cases) {
        const Outcome o = Call(c.name, c.fn, c.args);
        // A call that raises nothing leaves error empty, which matches no row, so an unexpected
        // success fails here too.
        EXPECT_EQ(o.error, c.error) << c.name;
    }
}

// The array below is a collected object: the fixture collects it.
class StringValueText : public valuetest::ValueLayerTest {};

TEST_F(StringValueText, TheTextOfAValuePastTheLongestStringIsAnError)
{
    // string() of an array holding a string that claims 2147483644 bytes
    // over a text of two: "[ ", the quote and the claim come to 2147483647,
    // one past the longest string, and the claimed bytes are never read.
    RefString* claimed = RefString::Create("ab", 2);
    // Only the length is changed; the text keeps its two bytes. The pointer is kept because the
    // length must be put back before the text is freed.
    claimed->length = 2147483644;
    RValue element;
    element.pRefString = claimed;
    element.flags = 0;
    element.kind = VALUE_STRING;
    RValue array;
    SetUndefined(&array);
    // Storing an element turns the undefined value into an array.
    ValueSetArrayElement(&array, &element, nullptr, 0);
    // This gives up the local hold only. The array still holds the text, which is why claimed can
    // be written again below.
    FreeValue(&element);
    RValue result;
    SetUndefined(&result);
    std::string error;
    try {
        // The expected message names no built-in, so g_CurrentBuiltinName isn't set for this call.
        F_String(result, nullptr, nullptr, 1, &array);
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    EXPECT_EQ(error, "string too long (2147483647 bytes)");
    FreeValue(&result);
    // The true length goes back before the array is freed, so that the release meets the text as
    // it was created.
    claimed->length = 2;
    FreeValue(&array);
}

TEST(StringBuiltins, ReplaceAllThatWouldOutgrowTheTextLimitIsAnError)
{
    // 2^20 matches, each replaced by 4 KiB: 4 GiB, past the longest text.
    const std::string s(1 << 20, 'a');
    // 1048576 * 4096 is exactly 2^32, which a 32-bit size would hold as 0. Such a total would look
    // small enough, so this pair catches a sum that wraps.
    const std::string with(4096, 'x');
    const Outcome o = Call("string_replace_all", F_StringReplaceAll, {S(s), S("a"), S(with)});
    EXPECT_EQ(o.error, "string_replace_all : result is too long");
}

TEST(StringBuiltins, CaseMappingFollowsTheUserLocaleWithoutChangingTheProcessLocale)
{
    // With a null locale setlocale only answers the current name. The string it returns may be
    // overwritten by a later call, so it is copied at once.
    const std::string before = setlocale(LC_ALL, nullptr);
    // LC_ALL outranks LC_CTYPE and LANG, so this one variable decides whatever the machine has
    // set.
    setenv("LC_ALL", "C.UTF-8", 1);
    const Outcome lower = Call("string_lower", F_StringLower, {S("ÀBÇ straße")});
    const Outcome upper = Call("string_upper", F_StringUpper, {S("àbç, x")});
    // Unset once both calls are made, so that tests run later in this process don't map case by
    // it.
    unsetenv("LC_ALL");
    // Expected values: Python's str.lower and str.upper.
    EXPECT_EQ(lower.text, "àbç straße");
    EXPECT_EQ(upper.text, "ÀBÇ, X");
    // The mapping may read the user's locale but must not install it for the process, where it
    // would change other code, such as the decimal point in printed numbers.
    EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
}

// The same 1.7 becomes true, kept as 1.0 in val, and the int64 1, kept in v64, so each check reads
// the field that belongs to its kind. The result is reused without a release between the calls, as
// the kinds checked here hold plain numbers.
TEST(StringBuiltins, ConversionsGiveTheirKinds)
{
    RValue arg;
    SetReal(&arg, 1.7);
    RValue result;
    SetUndefined(&result);
    g_CurrentBuiltinName = "bool";
    F_Bool(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(result.val, 1.0);
    g_CurrentBuiltinName = "int64";
    F_Int64(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.Kind(), uint32_t(VALUE_INT64));
    EXPECT_EQ(result.v64, 1);
    g_CurrentBuiltinName = "ptr";
    // The argument held a real until now, so there is nothing to release before the string is put
    // in its place.
    arg.pRefString = RefString::Create("ff");
    arg.kind = VALUE_STRING;
    F_Ptr(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.Kind(), uint32_t(VALUE_PTR));
    // The text is read as hexadecimal without a prefix: "ff" is 15 * 16 + 15 = 255.
    EXPECT_EQ(result.v64, 255);
    FreeValue(&arg);
}

} // namespace
