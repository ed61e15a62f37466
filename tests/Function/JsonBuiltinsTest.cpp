// The JSON built-ins called as the interpreter calls them: maps and lists in
// and out, 64-bit integers, structures inside themselves, and the value style
// with structs and arrays. Hex texts of 64-bit patterns were computed with Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Json_Builtins.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"
#include "support/BuildPaths.h"

namespace {

using valuetest::Real;
using valuetest::Str;

RValue Int64(int64_t n)
{
    RValue v;
    v.v64 = n;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return v;
}

// The value-layer fixture's teardown collects what the results left, so no
// later test finds them in the object table.
class JsonBuiltins : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        g_ErrorsSuppressed = false;
    }
    void TearDown() override
    {
        for (int32_t h : m_maps) DestroyDsMapSlot(h);
        ValueLayerTest::TearDown();
    }

    static RValue Call(BuiltinFunction f, std::initializer_list<RValue> list)
    {
        return valuetest::CallBuiltin(f, list);
    }
    static std::string ErrorOf(BuiltinFunction f, std::initializer_list<RValue> list)
    {
        return valuetest::BuiltinErrorOf(f, list);
    }
    static std::string TextResult(RValue r)
    {
        std::string s = r.Kind() != VALUE_STRING ? "<not a string>" : !valuetest::Text(r) ? "<no text>" : valuetest::Text(r);
        FreeValue(&r);
        return s;
    }
    int32_t Keep(int32_t map)
    {
        if (map >= 0) m_maps.push_back(map);
        return map;
    }
    std::string Encode(int32_t map) { return TextResult(Call(F_JsonEncode, {Real(map)})); }
    int32_t Decode(RValue arg) { return Keep(static_cast<int32_t>(Call(F_JsonDecode, {arg}).val)); }
    int32_t NewMap() { return Keep(AllocMapSlot()); }
    static void Put(int32_t map, const char* key, RValue value, uint32_t mark = 0)
    {
        if (mark) DsSetOwnerMark(&value, mark);
        RValue k = Str(key);
        GetDsMap(map)->Add(&k, &value);
        FreeValue(&k);
        FreeValue(&value);
    }
    static const RValue* Get(int32_t map, const char* key)
    {
        RValue k = Str(key);
        CDS_MapEntry* e = GetDsMap(map)->Find(&k);
        FreeValue(&k);
        return e ? &e->value : nullptr;
    }

    std::vector<int32_t> m_maps;
};

TEST_F(JsonBuiltins, DecodeWrapsWhatIsNotAnObjectUnderDefault)
{
    const struct {
        RValue arg;
        const char* encoded;  // "-1" when decoding fails
    } cases[] = {
        {Str("{\"a\":1}"), "{ \"a\": 1.0 }"},
        {Str(" [1,2] "), "{ \"default\": [ 1.0, 2.0 ] }"},
        {Str("hello"), "{ \"default\": \"hello\" }"},
        {Str("123"), "{ \"default\": \"123\" }"},
        {Real(5), "{ \"default\": \"5.00\" }"},
        {Str("{ broken"), "{ \"default\": \"{ broken\" }"},
        {Str("[1,2"), "{ \"default\": \"[1,2\" }"},
        {Str(""), "{ \"default\": \"\" }"},
        {Str("\xEF\xBB\xBF{\"t\":TRUE}"), "{ \"t\": 1.0 }"},
        {Str("say \"hi\""), "-1"},
        {Str("{\"a\":}"), "-1"},
    };
    for (const auto& c : cases) {
        const int32_t map = Decode(c.arg);
        EXPECT_EQ(map < 0 ? "-1" : Encode(map), c.encoded) << c.encoded;
    }
    RValue noText;
    noText.pRefString = RefString::Create(nullptr);
    noText.flags = 0;
    noText.kind = VALUE_STRING;
    EXPECT_EQ(Decode(noText), -1);
}

// More distinct texts than one reading shares records for: the keys and
// texts past that count, and those that repeat later, read back the same.
TEST_F(JsonBuiltins, DecodeKeepsEveryKeyAndTextOfALargeObject)
{
    constexpr int kKeys = 6000;
    std::string doc = "{";
    for (int i = 0; i < kKeys; ++i) doc += "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\",";
    doc += "\"late\":[{\"k5999\":\"v5999\"},{\"k5999\":\"v17\"}]}";
    const int32_t map = Decode(Str(doc.c_str()));
    ASSERT_GE(map, 0);
    EXPECT_EQ(GetDsMap(map)->Size(), kKeys + 1);
    for (int i : {0, 17, 4095, 4096, 4097, 5999}) {
        const RValue* v = Get(map, ("k" + std::to_string(i)).c_str());
        ASSERT_NE(v, nullptr) << i;
        EXPECT_STREQ(valuetest::Text(*v), ("v" + std::to_string(i)).c_str());
    }
    CDS_List* late = g_DsListPool.Find(static_cast<int32_t>(Get(map, "late")->val));
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(late->Size(), 2);
    const char* expected[] = {"v5999", "v17"};
    for (int i = 0; i < 2; ++i) {
        const int32_t inner = static_cast<int32_t>(late->At(i)->val);
        ASSERT_NE(GetDsMap(inner), nullptr);
        EXPECT_STREQ(valuetest::Text(*Get(inner, "k5999")), expected[i]);
    }
}

// Readings share one document between calls: what a larger reading, a
// failed one or one with escaped texts left in it never shows in the next.
TEST_F(JsonBuiltins, EachReadingSeesOnlyItsOwnText)
{
    std::string large = "{";
    for (int i = 0; i < 3000; ++i) large += "\"n" + std::to_string(i) + "\":[\"a\\n" + std::to_string(i) + "\",{\"x\":" + std::to_string(i) + "}],";
    large += "\"end\":true}";
    const struct {
        std::string text;
        const char* encoded;  // "-1" when decoding fails
    } cases[] = {
        {large, nullptr},
        {"{\"a\":\"b\\tc\"}", "{ \"a\": \"b\\tc\" }"},
        {"{ broken", "{ \"default\": \"{ broken\" }"},
        {"{\"a\":}", "-1"},
        {"{\"q\":[]}", "{ \"q\": [ ] }"},
        {"  {\"n2999\":2}\n", "{ \"n2999\": 2.0 }"},
        {large, nullptr},
    };
    std::string first;
    for (const auto& c : cases) {
        const int32_t map = Decode(Str(c.text.c_str()));
        const std::string text = map < 0 ? "-1" : Encode(map);
        if (c.encoded) EXPECT_EQ(text, c.encoded);
        else if (first.empty()) first = text;
        else EXPECT_EQ(text, first);
    }
    EXPECT_EQ(GetDsMap(Decode(Str(large.c_str())))->Size(), 3001);

    RValue big = Call(F_JsonParse, {Str(large.c_str())});
    EXPECT_EQ(ErrorOf(F_JsonParse, {Str("[1,")}), "JSON parse error");
    RValue small = Call(F_JsonParse, {Str("[\"x\\ty\"]")});
    EXPECT_EQ(TextResult(Call(F_JsonStringify, {small})), "[ \"x\\ty\" ]");
    RValue again = Call(F_JsonParse, {Str(large.c_str())});
    EXPECT_EQ(TextResult(Call(F_JsonStringify, {again})), TextResult(Call(F_JsonStringify, {big})));
    for (RValue* v : {&big, &small, &again}) FreeValue(v);
}

TEST_F(JsonBuiltins, DecodedNullIsPointerZeroInAMapAndUndefinedInAList)
{
    const int32_t map = Decode(Str("{\"n\":null,\"l\":[null,\"x\"],\"m\":{\"k\":[]}}"));
    ASSERT_GE(map, 0);
    EXPECT_EQ(Get(map, "n")->Kind(), VALUE_PTR);
    EXPECT_EQ(Get(map, "n")->ptr, nullptr);
    const RValue* l = Get(map, "l");
    ASSERT_TRUE(l->kind & DS_MARK_LIST);
    CDS_List* list = g_DsListPool.Find(static_cast<int32_t>(l->val));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Size(), 2);
    EXPECT_EQ(list->At(0)->Kind(), VALUE_UNDEFINED);
    EXPECT_STREQ(valuetest::Text(*list->At(1)), "x");
    EXPECT_TRUE(Get(map, "m")->kind & DS_MARK_MAP);
    // Members follow the map's walk order, which is its buckets'.
    const std::string text = Encode(map);
    for (const char* member : {"\"n\": null", "\"l\": [ null, \"x\" ]", "\"m\": { \"k\": [ ] }"})
        EXPECT_NE(text.find(member), std::string::npos) << text;
}

TEST_F(JsonBuiltins, Int64TravelsAsANumberOrAsATextWhenADoubleCannotHoldIt)
{
    const struct {
        int64_t value;
        const char* encoded;
        uint32_t decodedKind;
    } cases[] = {
        {int64_t{1} << 40, "1099511627776.0", VALUE_REAL},
        {2147483647, "2147483647.0", VALUE_REAL},
        {2147483646, "2147483646", VALUE_REAL},
        {-2147483647, "-2147483647", VALUE_REAL},
        {(int64_t{1} << 53) + 1, "\"@i64@20000000000001$i64$\"", VALUE_INT64},
        {-(int64_t{1} << 53) - 1, "\"@i64@ffdfffffffffffff$i64$\"", VALUE_INT64},
        {INT64_MAX, "\"@i64@7fffffffffffffff$i64$\"", VALUE_INT64},
    };
    for (const auto& c : cases) {
        const int32_t map = NewMap();
        Put(map, "v", Int64(c.value));
        const std::string text = Encode(map);
        EXPECT_EQ(text, std::string("{ \"v\": ") + c.encoded + " }");
        const int32_t back = Decode(Str(text.c_str()));
        ASSERT_GE(back, 0);
        const RValue* v = Get(back, "v");
        ASSERT_EQ(v->Kind(), c.decodedKind) << c.encoded;
        if (c.decodedKind == VALUE_INT64) EXPECT_EQ(v->v64, c.value);
        else EXPECT_EQ(v->val, static_cast<double>(c.value));
    }
}

TEST_F(JsonBuiltins, EncodeFollowsOwnershipMarksAndStopsAtAStructureInsideItself)
{
    const int32_t list = DsListCreate();
    RValue two = Real(2);
    g_DsListPool.Find(list)->Add(&two);
    const int32_t owned = NewMap();
    Put(owned, "l", Real(list), DS_MARK_LIST);
    EXPECT_EQ(Encode(owned), "{ \"l\": [ 2.0 ] }");
    const int32_t plain = NewMap();
    Put(plain, "l", Real(list));
    EXPECT_EQ(Encode(plain), "{ \"l\": " + std::to_string(list) + ".0 }");

    const int32_t a = NewMap();
    const int32_t b = AllocMapSlot();
    Put(a, "b", Real(b), DS_MARK_MAP);
    Put(b, "a", Real(a), DS_MARK_MAP);
    EXPECT_EQ(Encode(a), "{ \"b\": { \"a\": null } }");
    // The same list twice side by side is printed twice.
    const int32_t twice = NewMap();
    const int32_t pair = DsListCreate();
    RValue v = Real(list);
    DsSetOwnerMark(&v, DS_MARK_LIST);
    g_DsListPool.Find(pair)->Add(&v);
    g_DsListPool.Find(pair)->Add(&v);
    Put(twice, "p", Real(pair), DS_MARK_LIST);
    EXPECT_EQ(Encode(twice), "{ \"p\": [ [ 2.0 ], [ 2.0 ] ] }");

    EXPECT_EQ(TextResult(Call(F_JsonEncode, {Real(-1)})), "<no text>");
    EXPECT_EQ(TextResult(Call(F_JsonEncode, {Real(99999)})), "<no text>");
}

TEST_F(JsonBuiltins, TextIntoAMapNeverReplacesAKeyAndRefusesWhatIsNotAnObject)
{
    const int32_t made = Keep(JsonTextToMap("{\"a\":\"x\"}", -1));
    ASSERT_GE(made, 0);
    EXPECT_EQ(JsonTextToMap("{\"a\":2,\"b\":3}", made), -1);
    EXPECT_STREQ(valuetest::Text(*Get(made, "a")), "x");
    EXPECT_EQ(Get(made, "b")->val, 3.0);
    const int32_t live = DsLiveCount(DsType::Map);
    for (const char* text : {"[1,2]", "5", "null", "{", ""}) EXPECT_EQ(JsonTextToMap(text, -1), -1) << text;
    EXPECT_EQ(JsonTextToMap("{\"a\":1}", 99999), -1);
    EXPECT_EQ(DsLiveCount(DsType::Map), live);

    std::string out = "old";
    EXPECT_FALSE(MapToJsonText(99999, &out));
    EXPECT_EQ(out, "old");
    const int32_t one = NewMap();
    Put(one, "k", Str("v"));
    ASSERT_TRUE(MapToJsonText(one, &out));
    EXPECT_EQ(out, "{ \"k\": \"v\" }");
}

TEST_F(JsonBuiltins, StringifyPrintsAnyValue)
{
    RValue undefined;
    SetUndefined(&undefined);
    RValue yes = Real(1);
    yes.kind = VALUE_BOOL;
    EXPECT_EQ(TextResult(Call(F_JsonStringify, {undefined})), "null");
    EXPECT_EQ(TextResult(Call(F_JsonStringify, {Real(2)})), "2.0");
    EXPECT_EQ(TextResult(Call(F_JsonStringify, {yes})), "true");
    EXPECT_EQ(TextResult(Call(F_JsonStringify, {Str("a\"b")})), "\"a\\\"b\"");

    BRObjectBase* s = valuetest::NewStruct();
    s->AddReal("x", 0.5, 7);
    s->AddString("name", "n", 7);
    RValue sv;
    sv.pObj = s;
    sv.flags = 0;
    sv.kind = VALUE_OBJECT;
    s->AddValue("self", &sv, 7);
    const std::string text = TextResult(Call(F_JsonStringify, {sv}));
    // Member order is the struct's own; each member appears once and the self reference is null.
    EXPECT_NE(text.find("\"x\": 0.5"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"n\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"self\": null"), std::string::npos) << text;

    EXPECT_EQ(ErrorOf(F_JsonStringify, {}), "json_stringify expects a parameter");
}

TEST_F(JsonBuiltins, ParseBuildsStructsAndArraysOrRaisesItsError)
{
    RValue r = Call(F_JsonParse, {Str("[1,{\"b\":null,\"c\":\"@i64@20000000000001$i64$\"}]")});
    ASSERT_EQ(r.Kind(), VALUE_ARRAY);
    ASSERT_EQ(r.pArray->m_length, 2);
    EXPECT_EQ(r.pArray->m_elements[0].Kind(), VALUE_REAL);
    EXPECT_EQ(r.pArray->m_elements[0].val, 1.0);
    const RValue& st = r.pArray->m_elements[1];
    ASSERT_EQ(st.Kind(), VALUE_OBJECT);
    EXPECT_STREQ(st.pObj->m_className, "___struct___");
    RValue* b = FindVarRefByName(st.pObj, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Kind(), VALUE_PTR);
    EXPECT_EQ(b->ptr, nullptr);
    RValue* c = FindVarRefByName(st.pObj, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Kind(), VALUE_INT64);
    EXPECT_EQ(c->v64, (int64_t{1} << 53) + 1);
    // Members come in the order of the struct's table, which hangs on the
    // process-wide variable ids and so on the tests that ran before.
    const std::string text = TextResult(Call(F_JsonStringify, {r}));
    EXPECT_TRUE(text == "[ 1.0, { \"b\": null, \"c\": \"@i64@20000000000001$i64$\" } ]" ||
                text == "[ 1.0, { \"c\": \"@i64@20000000000001$i64$\", \"b\": null } ]")
        << text;

    EXPECT_EQ(ErrorOf(F_JsonParse, {Str("null")}), "JSON parse error");
    EXPECT_EQ(ErrorOf(F_JsonParse, {Str("[1,")}), "JSON parse error");
    EXPECT_EQ(ErrorOf(F_JsonParse, {Str(std::string(100000, '[').c_str())}), "JSON parse error");
    EXPECT_EQ(ErrorOf(F_JsonParse, {Real(1)}), "json_parse : expects a string argument");
}

// The public corpus beside the checkout (a worktree is one level deeper).
std::vector<std::string> CorpusTexts()
{
    std::vector<std::string> texts;
    const std::filesystem::path src = RUNNER_SOURCE_DIR;
    for (const auto& base : {src / "../shared", src / "../../shared"}) {
        const std::filesystem::path dir = base / "corpora/JSONTestSuite/test_parsing";
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        break;
    }
    return texts;
}

// The built-ins read into maps and structs and print them without JSON values
// in between; on any text they must build and print what the conversions
// through JSON values build and print.
TEST_F(JsonBuiltins, ReadingAndPrintingMatchTheConversionsThroughJsonValues)
{
    std::vector<std::string> texts = {
        "{\"a\":1,\"b\":[1,\"x\",null,{\"c\":true}],\"a\":{\"d\":[]}}",
        "{\"k\\u0000one\":1,\"k\\u0000two\":2,\"v\":\"a\\u0000b\",\"e\":\"\\u00e9\\n\"}",
        "{\"big\":\"@i64@8000000000000000$i64$\",\"short\":\"@i64@$i64$\",\"n\":-2147483649}",
        "[[],{},[{}],[[null]],\"s\",1e999,-0.0,0.1]",
        "{'single':'quoted',\"t\":TRUE,\"f\":fAlse,}",
        "{\"name\":\"name\",\"name2\":\"name\",\"tags\":[\"red\",\"red\"]}",
        // Objects of one member count in turn: a shape met before with the
        // names in other places or repeated, names alike in length and in
        // their first and last bytes, and names that differ after a zero byte.
        "{\"v\":[{\"a\":1,\"b\":2},{\"a\":3,\"a\":4},{\"b\":5,\"a\":6},{\"a\":7,\"c\":8},{\"abc\":1,\"adc\":2},"
        "{\"abc\":3,\"abc\":4},{\"k\\u0000a\":1,\"k\\u0000b\":2},{\"k\\u0000a\":3,\"k\\u0000a\":4},{\"a\":9,\"b\":10}]}",
        "{\"v\":[{\"x\":1,\"y\":2,\"z\":3},{\"y\":4,\"x\":5,\"z\":6},{\"x\":7,\"y\":8,\"x\":9},{\"z\":1,\"y\":2,\"x\":3}]}",
    };
    std::string many = "{";
    for (int i = 0; i < 300; ++i) many += (i ? "," : "") + std::string("\"m") + std::to_string(i % 170) + "\":" + std::to_string(i);
    texts.push_back(many + "}");
    std::string records = "{\"items\":[";
    for (int i = 0; i < 200; ++i)
        records += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
                   "\",\"tags\":[\"red\",\"green\"],\"price\":" + std::to_string(i * 1.25) + ",\"pos\":{\"x\":" +
                   std::to_string(i * 0.5) + "}}";
    texts.push_back(records + "]}");
    // More distinct member names than one reading keeps ids for: names past
    // that count, met again, and names equal up to a zero byte.
    std::string wide = "[{";
    for (int i = 0; i < 5000; ++i) wide += (i ? "," : "") + std::string("\"w") + std::to_string(i) + "\":" + std::to_string(i);
    texts.push_back(wide + "},{\"w4999\":1,\"w0\":2,\"w9\\u0000x\":3,\"w9\":4,\"late\":5,\"late\\u0000y\":6}]");
    for (std::string& t : CorpusTexts()) texts.push_back(std::move(t));

    for (const std::string& t : texts) {
        const char* text = t.c_str();  // as a script string holds it: up to a zero byte
        JsonObject* tree = nullptr;
        const bool read = JsonParse(text, &tree) == json_success;

        const int32_t direct = Keep(JsonTextToMap(text, -1));
        const int32_t viaTree = Keep(read ? JsonObjectToNewMap(tree) : -1);
        ASSERT_EQ(direct < 0, viaTree < 0) << t;
        if (direct >= 0) {
            JsonObject* printed = MapToJsonObject(GetDsMap(viaTree));
            EXPECT_EQ(Encode(direct), JsonObject_ToString(printed)) << t;
            EXPECT_EQ(Encode(viaTree), JsonObject_ToString(printed)) << t;
            JsonObject_Put(printed);
        }

        if (read && tree) {
            RValue parsed = Call(F_JsonParse, {Str(text)});
            RValue converted;
            JsonToValue(&converted, tree);
            JsonObject* printed = JsonFromValue(&converted);
            EXPECT_EQ(TextResult(Call(F_JsonStringify, {parsed})), JsonObject_ToString(printed)) << t;
            JsonObject_Put(printed);
            FreeValue(&converted);
        } else {
            EXPECT_EQ(ErrorOf(F_JsonParse, {Str(text)}), "JSON parse error") << t;
        }
        JsonObject_Put(tree);
    }

    // A script string ends at its first zero byte, in names and in texts.
    RValue r = Call(F_JsonParse, {Str("{\"v\":\"a\\u0000b\",\"k\\u0000x\":1}")});
    ASSERT_EQ(r.Kind(), VALUE_OBJECT);
    const RValue* v = FindVarRefByName(r.pObj, "v");
    ASSERT_TRUE(v && v->Kind() == VALUE_STRING);
    EXPECT_EQ(v->pRefString->length, 1);
    EXPECT_STREQ(v->pRefString->text, "a");
    EXPECT_NE(FindVarRefByName(r.pObj, "k"), nullptr);
    FreeValue(&r);
    const int32_t map = Keep(JsonTextToMap("{\"v\":\"a\\u0000b\"}", -1));
    ASSERT_NE(Get(map, "v"), nullptr);
    EXPECT_EQ(Get(map, "v")->pRefString->length, 1);
    // Names that differ only after a zero byte are one key, the first, also
    // in an object large enough for the map's index.
    std::string names = "{";
    for (int i = 0; i < 40; ++i) names += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const int32_t large = Keep(JsonTextToMap((names + "\"n5\\u0000x\":99}").c_str(), -1));
    ASSERT_GE(large, 0);
    EXPECT_EQ(GetDsMap(large)->Size(), 40);
    EXPECT_EQ(Get(large, "n5")->val, 5);
}

// A large object's names are looked up together before its members are made;
// a name new to the game still takes its id where it is first met, also when
// that is inside a member met before the name's own place.
TEST_F(JsonBuiltins, ALargeObjectsNewNamesTakeTheirIdsInTheOrderTheyAreMet)
{
    std::string text = "{";
    for (int i = 0; i < 300; ++i) {
        text += (i ? ",\"" : "\"") + std::string("met_a") + std::to_string(i) + "\":";
        text += i == 100 ? "{\"met_inner\":1,\"met_a200\":-2}" : std::to_string(i);
    }
    text += "}";
    for (int round = 0; round < 2; ++round) {
        RValue r = Call(F_JsonParse, {Str(text.c_str())});
        ASSERT_EQ(r.Kind(), VALUE_OBJECT);
        for (int i : {0, 99, 101, 200, 299}) {
            const RValue* v = FindVarRefByName(r.pObj, ("met_a" + std::to_string(i)).c_str());
            ASSERT_TRUE(v) << i;
            EXPECT_EQ(v->val, i);
        }
        const RValue* inner = FindVarRefByName(r.pObj, "met_a100");
        ASSERT_TRUE(inner && inner->Kind() == VALUE_OBJECT);
        EXPECT_EQ(FindVarRefByName(inner->pObj, "met_a200")->val, -2);
        FreeValue(&r);
        EXPECT_LT(LookupVariableSlot("met_a0"), LookupVariableSlot("met_a1"));
        EXPECT_LT(LookupVariableSlot("met_a98"), LookupVariableSlot("met_a99"));
        EXPECT_LT(LookupVariableSlot("met_a99"), LookupVariableSlot("met_a100"));
        EXPECT_LT(LookupVariableSlot("met_a100"), LookupVariableSlot("met_inner"));
        EXPECT_LT(LookupVariableSlot("met_inner"), LookupVariableSlot("met_a200"));
        EXPECT_LT(LookupVariableSlot("met_a200"), LookupVariableSlot("met_a101"));
    }
}

// A large object read again finds each member under the id its name has,
// also after the name was registered under another slot, and when members
// were added, dropped or moved since.
TEST_F(JsonBuiltins, ALargeObjectReadAgainKeepsEachMemberUnderItsName)
{
    const auto object = [](const std::vector<int>& order) {
        std::string text = "{";
        for (int i : order) text += (text.size() > 1 ? ",\"again" : "\"again") + std::to_string(i) + "\":" + std::to_string(i);
        return text + "}";
    };
    std::vector<int> order;
    for (int i = 0; i < 300; ++i) order.push_back(i);
    std::vector<int> changed = order;
    changed.insert(changed.begin() + 150, 1000);
    changed.erase(changed.begin() + 40);
    std::swap(changed[10], changed[200]);
    for (const std::vector<int>* members : {&order, &order, &changed, &order}) {
        if (members == &changed) RegisterVariableName("again120", -1, 3);
        RValue r = Call(F_JsonParse, {Str(object(*members).c_str())});
        ASSERT_EQ(r.Kind(), VALUE_OBJECT);
        EXPECT_EQ(r.pObj->m_vars->count, static_cast<int32_t>(members->size()));
        for (int i : *members) {
            const RValue* v = FindVarRefByName(r.pObj, ("again" + std::to_string(i)).c_str());
            ASSERT_TRUE(v) << i;
            EXPECT_EQ(v->val, i);
        }
        FreeValue(&r);
    }
}

// Printing walks maps with keys that are not strings, and structs, through the
// member table where two members could print under one name.
TEST_F(JsonBuiltins, EncodeKeepsOneMemberPerPrintedName)
{
    const int32_t map = NewMap();
    Put(map, "1", Str("text key"));
    RValue one = Real(1);
    RValue later = Str("real key");
    GetDsMap(map)->Add(&one, &later);
    FreeValue(&later);
    Put(map, "z", Real(2));
    const std::string text = Encode(map);
    // Both keys print as "1": the later entry in walk order stays, at the end
    // of the entries with that name.
    EXPECT_EQ(text.find("\"1\""), text.rfind("\"1\"")) << text;
    JsonObject* expected = MapToJsonObject(GetDsMap(map));
    EXPECT_EQ(text, JsonObject_ToString(expected));
    JsonObject_Put(expected);
}

} // namespace
