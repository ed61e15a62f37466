// The JSON value, printer and reader on their own. Expected number texts were
// computed with Python's "%.32g" formatting plus the ".0" rule, not with this code.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Json/Json.h"
#include "support/BuildPaths.h"

namespace {

// Owns one reference and gives it back at the end of the scope, also when a failed ASSERT leaves
// the test early. A copy would give the same reference back twice, so pass it around by pointer
// only.
struct Held {
    JsonObject* o;
    explicit Held(JsonObject* v) : o(v) {}
    ~Held() { JsonObject_Put(o); }
};

// Takes over the caller's reference. The text is copied into the returned string before the holder
// lets the object go. A caller that still needs the object must pass JsonObject_Get(o).
std::string Printed(JsonObject* o)
{
    Held h(o);
    return JsonObject_ToString(o);
}

// Doubles print with up to 32 significant digits, and ".0" is added when the text has no point, so
// that they stay distinct from integers: the double 3 is "3.0", the int 3 is "3". Infinities and
// NaN have no JSON number form and become quoted strings.
TEST(JsonPrinter, NumbersPrintWith32DigitsAndAForcedPoint)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {3.0, "3.0"},
        {-0.5, "-0.5"},
        {0.1, "0.10000000000000000555111512312578"},
        {1e21, "1000000000000000000000.0"},
        {1e300, "1.0000000000000000525047602552044e+300"},
        {1.5e-7, "1.4999999999999999321221677388294e-07"},
        {9007199254740992.0, "9007199254740992.0"},
        {std::numeric_limits<double>::infinity(), "\"infinity\""},
        {-std::numeric_limits<double>::infinity(), "\"-infinity\""},
        {std::nan(""), "\"nan\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Printed(JsonObject_NewDouble(c.value)), c.text) << c.text;
    EXPECT_EQ(Printed(JsonObject_NewInt(3)), "3");
    EXPECT_EQ(Printed(JsonObject_NewInt(INT32_MIN)), "-2147483648");
}

// The printer and the reader take a fast path for numbers; over many values,
// including subnormals, overflow and signs, it must give what printf's
// "%.32g" and strtod/strtoll give.
TEST(JsonNumbers, FastPathsAgreeWithTheCLibraryAcrossTheRange)
{
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 bits(20);
    std::vector<double> values = {0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1.7976931348623157e308,
                                  1e22, 1e23, 123456789012345680.0, 0.3, 2.5, 1e-5, 1e-4};
    for (int i = 0; i < 20000; ++i) {
        const uint64_t u = bits();
        double d;
        // Random bits taken as a double reach the whole exponent range, which evenly drawn numbers
        // would hardly do.
        std::memcpy(&d, &u, sizeof d);
        // Values that are not finite are left out because the printer quotes them while printf
        // does not.
        if (std::isfinite(d)) values.push_back(d);
        // Shifting by 0 to 63 bits gives whole numbers of very different sizes; a shift of 60, for
        // example, leaves only -8 to 7.
        values.push_back(static_cast<double>(static_cast<int64_t>(u) >> (u % 64)));
    }
    for (double d : values) {
        char c[128];
        std::snprintf(c, sizeof c, "%.32g", d);
        std::string expected = c;
        if (!std::strchr(c, '.')) expected += ".0";
        ASSERT_EQ(Printed(JsonObject_NewDouble(d)), expected) << c;

        // Seventeen significant digits are enough to identify a double exactly. The brackets make
        // it an array element, and c + 1 below steps over the opening one.
        std::snprintf(c, sizeof c, "[%.17g]", d);
        JsonObject* read = nullptr;
        ASSERT_EQ(JsonParse(c, &read), json_success) << c;
        Held h(read);
        const JsonObject* e = JsonArray_GetAt(read, 0);
        // Texts without a point or exponent are integers, "-0" among them.
        const double want = std::strpbrk(c, ".eE") ? std::strtod(c + 1, nullptr)
                                                   : static_cast<double>(std::strtoll(c + 1, nullptr, 10));
        // The type decides which member of the union holds the value, so it has to be asked first.
        const double got = e->type == json_type_int ? e->u.integer : e->u.real;
        // Compares bits, because == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c;
    }
    // Lenient and overflowing forms. Leading zeros do not mean octal, and an exponent without
    // digits is dropped. Integers too large for 64 bits stop at the range's end, whose double
    // value is 2 to the power 63.
    const struct {
        const char* text;
        double value;
    } texts[] = {
        {"[5e+3]", 5000}, {"[-.5]", -0.5}, {"[0012]", 12}, {"[1e-400]", 0}, {"[-1e400]", -HUGE_VAL}, {"[99999999999999999999]", 9223372036854775807.0},
        {"[-99999999999999999999]", -9223372036854775808.0}, {"[4294967296]", 4294967296.0}, {"[1.5e]", 1.5},
    };
    for (const auto& t : texts) {
        JsonObject* read = nullptr;
        ASSERT_EQ(JsonParse(t.text, &read), json_success) << t.text;
        Held h(read);
        const JsonObject* e = JsonArray_GetAt(read, 0);
        EXPECT_EQ(e->type == json_type_int ? e->u.integer : e->u.real, t.value) << t.text;
    }
}

// Short decimals (up to 15 digits, no exponent) are read in one pass of
// their own; they must come out bit for bit as strtod reads them, on both
// sides of the digit limit, with and without sign and leading zeros.
TEST(JsonNumbers, ShortDecimalsReadAsTheCLibraryReadsThem)
{
    std::mt19937_64 bits(7);
    // Chosen around the limits: 15 and 16 digits, the ends of the int range, leading zeros, and a
    // point with no digit on one side.
    std::vector<std::string> texts = {"0.0", "-0.0", "0.000000000000001", "999999999999999.9", "99999999999999.9",
                                      "123456789012345", "1234567890123456", "-2147483649", "2147483647", "007.50",
                                      "0.1", "0.30000000000000004", "4096.5", "1.", "-.5"};
    for (int i = 0; i < 20000; ++i) {
        // One to 17 digits, so that both sides of the 15-digit limit occur.
        const int digits = 1 + static_cast<int>(bits() % 17);
        const int point = static_cast<int>(bits() % (digits + 1));  // digits before the point
        std::string t = bits() % 2 ? "-" : "";
        for (int k = 0; k < digits; ++k) {
            // No point is written when its place is 0 or equal to the digit count, so those texts
            // are integers. With three digits and place 1 the form is d.dd.
            if (k == point && k > 0) t += '.';
            t += static_cast<char>('0' + bits() % 10);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        const std::string text = "[" + t + "]";
        JsonObject* read = nullptr;
        ASSERT_EQ(JsonParse(text.c_str(), &read), json_success) << text;
        Held h(read);
        const JsonObject* e = JsonArray_GetAt(read, 0);
        const bool real = t.find('.') != std::string::npos;
        EXPECT_EQ(e->type == json_type_double || e->type == json_type_int, true) << text;
        // A point makes the value a double even when it is whole, as in "1.". Without one the type
        // depends on the size, so only the value is checked.
        if (real) EXPECT_EQ(e->type, json_type_double) << text;
        const double want =
            real ? std::strtod(t.c_str(), nullptr) : static_cast<double>(std::strtoll(t.c_str(), nullptr, 10));
        const double got = e->type == json_type_int ? e->u.integer : e->u.real;
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text;
    }
}

// Control characters, quotes, backslashes and slashes are escaped, while 0x7F and the bytes from
// 0x80 up pass through unchanged.
TEST(JsonPrinter, StringsEscapeControlsQuotesAndSlashButKeepHighBytes)
{
    EXPECT_EQ(Printed(JsonObject_NewString("\t\x01")), "\"\\t\\u0001\"");
    EXPECT_EQ(Printed(JsonObject_NewString("a/b\"c\\d\b\n\r\x1f")), "\"a\\/b\\\"c\\\\d\\b\\n\\r\\u001f\"");
    EXPECT_EQ(Printed(JsonObject_NewString("\xC3\xA9\x7f")), "\"\xC3\xA9\x7f\"");
    // The length is given, so the zero byte belongs to the text and does not end it.
    EXPECT_EQ(Printed(JsonObject_NewStringLen("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(JsonPrinter, ContainersUseTheirBlanksAndNullsPrintNull)
{
    EXPECT_EQ(Printed(JsonObject_NewObject()), "{ }");
    EXPECT_EQ(Printed(JsonObject_NewArray()), "[ ]");
    // A null pointer stands for JSON null, here and as a member value below.
    EXPECT_STREQ(JsonObject_ToString(nullptr), "null");

    JsonObject* o = JsonObject_NewObject();
    JsonObject_ObjectAdd(o, "a", JsonObject_NewInt(1));
    // Printed gives back one reference, so an extra one is taken to keep o alive for the next
    // additions. The last call passes o itself and gives up the final reference.
    EXPECT_EQ(Printed(JsonObject_Get(o)), "{ \"a\": 1 }");
    JsonObject_ObjectAdd(o, "b", nullptr);
    JsonObject_ObjectAdd(o, "c", JsonObject_NewNull());
    EXPECT_EQ(Printed(o), "{ \"a\": 1, \"b\": null, \"c\": null }");

    JsonObject* a = JsonObject_NewArray();
    JsonArray_Add(a, JsonObject_NewInt(1));
    JsonArray_Add(a, JsonObject_NewInt(2));
    EXPECT_EQ(Printed(JsonObject_Get(a)), "[ 1, 2 ]");
    // Writing at index 4 of a two-element array fills 2 and 3 with nulls and makes the length 5.
    JsonArray_PutAt(a, 4, JsonObject_NewDouble(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(JsonArray_Length(a), 5);
    EXPECT_EQ(Printed(a), "[ 1, 2, null, null, \"infinity\" ]");
}

// Guards the member order, which is what the printer writes out, against growth of the table,
// replacement and deletion.
TEST(JsonMembers, KeepInsertionOrderThroughGrowthAndMoveAReplacedKeyToTheEnd)
{
    Held o(JsonObject_NewObject());
    for (int i = 0; i < 500; ++i) JsonObject_ObjectAdd(o.o, std::to_string(i).c_str(), JsonObject_NewInt(i));
    JsonObject_ObjectAdd(o.o, "7", JsonObject_NewInt(-7));
    JsonObject_ObjectDelete(o.o, "3");
    JsonMemberTable* t = JsonObject_GetObject(o.o);
    // 500 names were added; replacing "7" adds none and deleting "3" takes one away.
    ASSERT_EQ(t->Count(), 499);
    std::string order;
    // Follows the list links rather than the table's slots. Only names of one character are
    // collected, which keeps the expected text short: "3" is gone and "7" stands last.
    for (JsonMember* m = t->Head(); m; m = m->next)
        if (m->key.size() == 1) order += m->key;
    EXPECT_EQ(order, "01245689" "7");
    EXPECT_EQ(JsonObject_GetInt(JsonObject_ObjectGet(o.o, "7")), -7);
    EXPECT_EQ(JsonObject_GetInt(JsonObject_ObjectGet(o.o, "499")), 499);
    EXPECT_EQ(JsonObject_ObjectGet(o.o, "3"), nullptr);
}

// A text read and printed again; an error code in place of the text when reading fails.
std::string ReadBack(const std::string& text)
{
    JsonObject* o = nullptr;
    const JsonError e = JsonParse(text.c_str(), &o);
    // The error number becomes part of the text, so one table can hold both good and failing
    // inputs.
    if (e != json_success) return "error " + std::to_string(e);
    // Reading null succeeds but yields no object, so there is no type to ask for.
    if (!o) return "null pointer";
    // The type is read first because Printed gives up the object's only reference.
    const JsonType t = JsonObject_GetType(o);
    return std::to_string(t) + " " + Printed(o);
}

// Good rows expect the type number, a blank and the printed text. "tru" could still become true
// and is reported as ended too early, while "trux" cannot and gets an error of its own.
TEST(JsonReader, ReadsLenientTextAsSpecifiedOrNamesTheError)
{
    // The two escaped surrogates are encoded separately, three bytes each, and not joined into one
    // character. Text after a complete value is ignored, as "{}xyz" shows. A row with a zero byte
    // ends there, since the reader takes a C string: "[\0]" is read as "[".
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"3", "3 3"},
        {"3.0", "2 3.0"},
        {"3e0", "2 3.0"},
        {"3E0", "2 3.0"},
        {"4294967296", "2 4294967296.0"},
        {"2147483647", "3 2147483647"},  // the int range's ends, and one past each
        {"2147483648", "2 2147483648.0"},
        {"-2147483648", "3 -2147483648"},
        {"-2147483649", "2 -2147483649.0"},
        {"123456789012345678901234567890", "2 9223372036854775808.0"},
        {"1e999", "2 \"infinity\""},
        {"[1,2,]", "5 [ 1, 2 ]"},
        {"{'a':1,}", "4 { \"a\": 1 }"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "4 { \"b\": 2, \"a\": 3 }"},
        {"TRUE", "1 true"},
        {"fAlSe", "1 false"},
        {"Null", "null pointer"},
        {"[null]", "5 [ null ]"},
        {"\"\\u00e9\\u00E9\"", "6 \"\xC3\xA9\xC3\xA9\""},
        {"\"\\ud83d\\ude00\"", "6 \"\xED\xA0\xBD\xED\xB8\x80\""},
        {"'it\"s'", "6 \"it\\\"s\""},
        {"\"\\b\\f\\n\\r\\t\\/\\\\\"", "6 \"\\b\\u000c\\n\\r\\t\\/\\\\\""},
        {"\"\xC3\xA9\xFF\"", "6 \"\xC3\xA9\xFF\""},
        {"{}xyz", "4 { }"},
        {"  /* c */ [1 // to the line end\n ]", "5 [ 1 ]"},
        {"", "error 3"},
        {"   ", "error 3"},
        {"[1,2", "error 3"},
        {"\"abc", "error 3"},
        {"\"\\u12", "error 3"},
        {"tru", "error 3"},
        {"/* open", "error 3"},
        {"[1]\0garbage", "5 [ 1 ]"},
        {"[\0]", "error 3"},
        {"\"\\x\"", "error 12"},
        {"\"\\u12g4\"", "error 12"},
        {"trux", "error 6"},
        {"nulx", "error 5"},
        {"-", "error 7"},
        {"-x", "error 7"},
        {"[,]", "error 4"},
        {"@", "error 4"},
        {"[1 2]", "error 8"},
        {"{1:2}", "error 9"},
        {"{\"a\" 1}", "error 10"},
        {"{\"a\":1 \"b\":2}", "error 11"},
        {"/x", "error 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadBack(c.text), c.expected) << c.text;
}

// A value inside the innermost array takes up a level too: 31 arrays around a 1 fit, 32 do not,
// but 32 with nothing inside do.
TEST(JsonReader, NestingStopsAt32LevelsWithoutDeepeningTheStack)
{
    const auto nested = [](int n, const char* inner) { return std::string(n, '[') + inner + std::string(n, ']'); };
    EXPECT_EQ(ReadBack(nested(31, "1")).substr(0, 2), "5 ");
    EXPECT_EQ(ReadBack(nested(32, "1")), "error 2");
    EXPECT_EQ(ReadBack(nested(32, "")).substr(0, 2), "5 ");
    EXPECT_EQ(ReadBack(nested(33, "")), "error 2");
    // The reader must stop at its limit here; going one call deeper for each bracket could exhaust
    // the stack.
    EXPECT_EQ(ReadBack(std::string(100000, '[')), "error 2");
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(ReadBack(objects), "error 2");
}

// A repeated name keeps its last value at its last place, also in objects
// too large for a pairwise look; the expected order comes from a plain list.
TEST(JsonReader, RepeatedNamesInLargeObjectsKeepTheLastValueAtTheLastPlace)
{
    // Small and large objects are both covered, so that different ways of finding a repeated name
    // must give the same order.
    for (int members : {5, 17, 40, 300}) {
        std::string text = "{";
        std::vector<std::pair<std::string, int>> model;
        for (int i = 0; i < members; ++i) {
            // Makes names repeat. With five members the names are k0, k1, k2, k0, k1, so the
            // result is k2: 2, k0: 3, k1: 4. With 40 the divisor is 21, a multiple of 7, and only
            // k0, k7 and k14 occur, many times each.
            const std::string name = "k" + std::to_string((i * 7) % (members / 2 + 1));
            text += (i ? "," : "") + std::string("\"") + name + "\":" + std::to_string(i);
            for (auto it = model.begin(); it != model.end(); ++it)
                if (it->first == name) {
                    // The old entry goes before the new one is appended at the end. At most one
                    // can exist, and the erase invalidates the iterator, so the loop must stop
                    // here.
                    model.erase(it);
                    break;
                }
            model.emplace_back(name, i);
        }
        text += "}";
        std::string expected = "{";
        for (size_t i = 0; i < model.size(); ++i)
            expected += (i ? ", \"" : " \"") + model[i].first + "\": " + std::to_string(model[i].second);
        expected += " }";
        EXPECT_EQ(ReadBack(text), "4 " + expected) << members;
    }
}

// Strings are scanned in blocks: a text whose end is the end of its page,
// with no page mapped after it, must read as the same text elsewhere does
// (a read past the terminator would fault here).
TEST(JsonReader, TextEndingAtAPageEndReadsAsAnywhereElse)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Two neighbouring pages are mapped and the second is then closed to access, so the page after
    // the text is certain to fault rather than happen to be mapped.
    auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    std::vector<std::string> texts;
    // Run lengths from 0 to 39 put the closing quote, the escape and the missing end at different
    // places within a block.
    for (size_t n = 0; n < 40; ++n) {
        const std::string run(n, 'a');
        texts.push_back("[\"" + run + "\"]");
        texts.push_back("{\"" + run + "\":\"" + run + "\\n" + run + "\"}");
        texts.push_back("[\"" + run);           // no closing quote
        texts.push_back("[\"" + run + "\\");  // ends in an escape
    }
    for (const std::string& text : texts) {
        // Places the text so that its terminating zero is the last readable byte.
        char* at = pages + page - (text.size() + 1);
        std::memcpy(at, text.c_str(), text.size() + 1);
        JsonObject* o = nullptr;
        const JsonError e = JsonParse(at, &o);
        const std::string got = e != json_success ? "error " + std::to_string(e) : Printed(o);
        // ReadBack puts the type digit and a blank before the printed text, so two characters are
        // skipped on success; an error text is compared whole.
        EXPECT_EQ(got, ReadBack(text).substr(e != json_success ? 0 : 2)) << text;
    }
    munmap(pages, 2 * page);
}

// Looks beside the source directory and one level higher. An empty path means that the corpus is
// not there.
std::filesystem::path CorpusDir()
{
    // The public corpora sit beside the checkout (a worktree is one level deeper).
    const std::filesystem::path src = RUNNER_SOURCE_DIR;
    for (const auto& base : {src / "../shared", src / "../../shared"})
        if (std::filesystem::is_directory(base / "corpora/JSONTestSuite/test_parsing"))
            return base / "corpora/JSONTestSuite/test_parsing";
    return {};
}

TEST(JsonReader, EveryFileOfThePublicSuiteEndsWithAValueOrAnError)
{
    const std::filesystem::path dir = CorpusDir();
    // The corpus is optional, so its absence skips the test instead of failing it.
    if (dir.empty()) GTEST_SKIP() << "JSONTestSuite corpus not found beside the checkout";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        JsonObject* o = nullptr;
        // The reader sees a C string, so a file that holds a zero byte is read only up to it.
        const JsonError e = JsonParse(text.c_str(), &o);
        const std::string name = entry.path().filename().string();
        // Whether a file is accepted is not judged, because the reader is more lenient than the
        // standard; the result only has to be one of the known codes.
        EXPECT_TRUE(e >= json_success && e <= json_comment_error) << name;
        if (e == json_success) {
            // The text is not compared; the call only shows that whatever was read can also be
            // printed.
            JsonObject_ToString(o);
        } else {
            // A failed read must not hand out a partly built value.
            EXPECT_EQ(o, nullptr) << name;
        }
        JsonObject_Put(o);
        ++files;
    }
    // Catches an incomplete corpus, with which the loop would pass after checking little or
    // nothing.
    EXPECT_GT(files, 300);
}

} // namespace
