// Asset tags: interning, adding, removing and querying, the package's chunk
// (and its unknown versions), and the tag built-ins' arguments and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Package.h"
#include "Code/ValueLayerFixture.h"
#include "Function/SpriteEdit_Builtins.h"
#include "Sprite/Sprite_Main.h"
#include "Tags/Tags_Manager.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using valuetest::CallBuiltin;
using valuetest::Real;
using valuetest::Str;

// Asset type numbers; an asset is identified by its index and type together.
constexpr int32_t kSprite = 1, kRoom = 3;

class Tags : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // TagManager keeps its tags in static state, so they are cleared on both sides of a test.
        // The value layer is set up first and torn down last, so it is still there during both
        // resets.
        TagManager::Reset();
    }
    void TearDown() override
    {
        TagManager::Reset();
        ValueLayerTest::TearDown();
    }

    // The vector is taken by value, because TagManager gets a writable pointer to the array;
    // changes to it stay in this copy.
    bool Add(int32_t index, int32_t type, std::vector<const char*> tags)
    {
        return TagManager::AddTags(index, type, tags.data(), static_cast<int32_t>(tags.size()));
    }
    bool Has(int32_t index, int32_t type, std::vector<const char*> tags, bool all)
    {
        return TagManager::HasTags(index, type, tags.data(), static_cast<int32_t>(tags.size()), all);
    }
    // Copies the list for comparison. An asset without a list and one with an empty list both give
    // an empty vector, so tests that need the difference call GetAssetTags directly.
    std::vector<std::string> List(int32_t index, int32_t type)
    {
        std::vector<std::string> out;
        if (const auto* l = TagManager::GetAssetTags(index, type))
            for (const char* t : *l) out.push_back(t);
        return out;
    }
};

TEST_F(Tags, ListsKeepOneOfEachNameInTheOrderAdded)
{
    // The repeated name and the empty one are passed over. The call succeeds because at least one
    // tag was new; adding only "a" again returns false.
    EXPECT_TRUE(Add(0, kSprite, {"a", "a", "b", ""}));
    EXPECT_EQ(List(0, kSprite), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(Add(0, kSprite, {"a"}));
    EXPECT_FALSE(Add(-1, kSprite, {"a"}));
    EXPECT_TRUE(Add(0, kSprite, {"c"}));
    // Removal moves the last tag into the removed one's place.
    std::vector<const char*> a = {"a", "never"};
    // One removed tag is enough for true, although "never" is not on the list. From a, b, c the c
    // moves into the place of a, giving c, b.
    EXPECT_TRUE(TagManager::RemoveTags(0, kSprite, a.data(), 2));
    EXPECT_EQ(List(0, kSprite), (std::vector<std::string>{"c", "b"}));
    std::vector<const char*> unknown = {"never"};
    EXPECT_FALSE(TagManager::RemoveTags(0, kSprite, unknown.data(), 1));
    EXPECT_FALSE(TagManager::RemoveTags(9, kSprite, a.data(), 1));
    // The same index of another type is another asset.
    EXPECT_TRUE(List(0, kRoom).empty());
    EXPECT_EQ(TagManager::GetAssetTags(0, kRoom), nullptr);
    EXPECT_TRUE(TagManager::ClearTags(0, kSprite));
    // Clearing keeps the list and empties it, so the pointer is not null. An asset that was never
    // tagged has no list, and clearing it reports false.
    EXPECT_NE(TagManager::GetAssetTags(0, kSprite), nullptr);
    EXPECT_TRUE(List(0, kSprite).empty());
    EXPECT_FALSE(TagManager::ClearTags(0, kRoom));
}

TEST_F(Tags, QueriesDropNamesNeverInterned)
{
    Add(0, kSprite, {"red", "big"});
    Add(1, kSprite, {});
    Add(2, kRoom, {"red"});
    struct Case {
        int32_t index;
        std::vector<const char*> tags;
        bool all, expected;
    };
    // Names that were never interned are removed from the query before matching. If nothing
    // remains, an asset with tags answers with the all flag itself, while an asset without a list
    // answers false.
    const Case cases[] = {
        {0, {"red", "nowhere"}, true, true},   // the unknown name drops out
        {0, {"red", "nowhere"}, false, true},
        {0, {"nowhere"}, true, true},          // nothing known: the all flag
        {0, {"nowhere"}, false, false},
        {0, {"red", "small"}, false, true},
        {1, {"red"}, true, false},             // an empty list
        {5, {"nowhere"}, true, false},         // no list at all
    };
    // Makes "small" a known name before the queries run. Were it unknown, it would drop out of
    // {"red", "small"} and the all query below would be true.
    Add(3, kSprite, {"small"});
    EXPECT_FALSE(Has(0, kSprite, {"red", "small"}, true)) << "carries only one of them";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " all " << c.all);
        EXPECT_EQ(Has(c.index, kSprite, c.tags, c.all), c.expected);
    }
    std::vector<const char*> red = {"red"};
    EXPECT_EQ(TagManager::GetAssetIds(red.data(), 1, kSprite), (std::vector<int32_t>{0}));
    // The array is filled again before reuse, since the previous call had a writable pointer to
    // it.
    red = {"red"};
    // A type of -1 matches assets of any type, so room 2 joins sprite 0.
    EXPECT_EQ(TagManager::GetAssetIds(red.data(), 1, -1), (std::vector<int32_t>{0, 2}));
    std::vector<const char*> none = {"nowhere"};
    EXPECT_TRUE(TagManager::GetAssetIds(none.data(), 1, -1).empty());
}

// A TAGS chunk at offset 8 of a small image: names "x" and "y"; sprite 4
// tagged x, room 2 tagged y and x.
std::vector<uint8_t> TagsImage(uint32_t version)
{
    std::vector<uint32_t> w;
    w.reserve(32);
    // Two words stand before the chunk, which begins with the version at byte 8. Then come the
    // name count and two name offsets, and the asset count and two record offsets. The offsets are
    // zero until the positions are known.
    for (uint32_t v : {0u, 0u, version, 2u, 0u, 0u, 2u, 0u, 0u}) w.push_back(v);
    // Nine words are written so far, so the names start at byte 36, the first record at 40 and the
    // second, after three words, at 52. Offsets count from the start of the image, not of the
    // chunk.
    const uint32_t names = static_cast<uint32_t>(w.size()) * 4;
    const uint32_t asset1 = names + 4, asset2 = asset1 + 12;
    // "y" lies two bytes after "x", behind its character and terminator.
    w[4] = names, w[5] = names + 2;
    w[7] = asset1, w[8] = asset2;
    // One little-endian word holds both names, so the image is right only on a little-endian host.
    w.push_back(0x0079'0078);  // "x\0y\0"
    // A record is the asset key, the number of tags, and one name offset for each tag.
    for (uint32_t v : {TagManager::AssetKey(4, kSprite), 1u, names}) w.push_back(v);
    for (uint32_t v : {TagManager::AssetKey(2, kRoom), 2u, names + 2, names}) w.push_back(v);
    std::vector<uint8_t> bytes(w.size() * 4);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    return bytes;
}

TEST_F(Tags, ThePackageChunkFillsBothMapsAndAnUnknownVersionLeavesThemEmpty)
{
    std::vector<uint8_t> image = TagsImage(1);
    PackageView view(image.data(), image.size());
    ASSERT_TRUE(TagsLoad(view, 8, static_cast<uint32_t>(image.size() - 8)));
    EXPECT_EQ(List(4, kSprite), (std::vector<std::string>{"x"}));
    EXPECT_EQ(List(2, kRoom), (std::vector<std::string>{"y", "x"}));
    std::vector<const char*> x = {"x"};
    // Sprite 4 comes before room 2, so callers cannot expect ids in ascending order.
    EXPECT_EQ(TagManager::GetAssetIds(x.data(), 1, -1), (std::vector<int32_t>{4, 2}));

    image = TagsImage(2);
    PackageView other(image.data(), image.size());
    LogCapture log;
    // An unknown version is not an exception: the load returns false and logs a line. The tags of
    // the first load are gone afterwards as well, not left mixed with a newer package.
    EXPECT_FALSE(TagsLoad(other, 8, static_cast<uint32_t>(image.size() - 8)));
    EXPECT_NE(log.Text().find("unknown TAGS_VERSION:2 expected:1"), std::string::npos) << log.Text();
    EXPECT_EQ(TagManager::GetAssetTags(4, kSprite), nullptr);

    // A count that runs past the chunk is a load error, not a read outside it.
    image = TagsImage(1);
    // Byte 12 is the low byte of the name count, which turns from 2 into 255. That many offsets
    // would need 1020 bytes, while the whole image has 68.
    image[12] = 0xFF;
    PackageView damaged(image.data(), image.size());
    EXPECT_THROW(TagsLoad(damaged, 8, static_cast<uint32_t>(image.size() - 8)), PackageError);
}

// Builds an array value and consumes its elements: each is freed once it has been appended, so the
// caller must not free it again. The returned array belongs to the caller.
RValue StrArray(std::vector<RValue> elements)
{
    RValue v;
    RefDynamicArrayOfRValue* a = NewArray();
    v.pArray = a;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    for (RValue& e : elements) {
        ArrayAppendValue(a, &e);
        FreeValue(&e);
    }
    return v;
}

// Renders a built-in's result as text and frees it, so the argument must not be used afterwards.
// Arrays become "[p,q]" with numbers cut to integers. Any other value is read as a number, so a
// bare string must not be passed.
std::string Text(RValue r)
{
    if (r.Kind() == VALUE_ARRAY) {
        std::string out;
        for (int32_t i = 0; r.pArray && i < r.pArray->m_length; ++i) {
            const RValue& e = r.pArray->m_elements[i];
            out += (i ? "," : "") + (e.Kind() == VALUE_STRING ? std::string(e.pRefString->text)
                                                               : std::to_string(static_cast<int>(e.val)));
        }
        // Freed only now, because the loop reads the element strings through the array.
        FreeValue(&r);
        return "[" + out + "]";
    }
    const std::string out = std::to_string(static_cast<int>(r.val));
    FreeValue(&r);
    return out;
}

std::string ErrorOf(BuiltinFunction f, std::initializer_list<RValue> args)
{
    return valuetest::BuiltinErrorOf(f, args);
}

TEST_F(Tags, BuiltinsTakeStringsOrArraysAndNeedATypeForIndexes)
{
    // The number 7 inside the array is passed over without failing the call: the result is 1 and
    // the list holds just p and q.
    EXPECT_EQ(Text(CallBuiltin(F_AssetAddTags, {Real(3), StrArray({Str("p"), Real(7), Str("q")}), Real(kSprite)})),
              "1");
    EXPECT_EQ(Text(CallBuiltin(F_AssetGetTags, {Real(3), Real(kSprite)})), "[p,q]");
    EXPECT_EQ(Text(CallBuiltin(F_AssetHasTags, {Real(3), StrArray({Str("p"), Str("r")}), Real(kSprite)})), "1")
        << "r was never used";
    // Using r on another asset makes it a known name, so the same query on asset 3 changes from 1
    // to 0, while the any form still finds p. The order of these calls matters.
    EXPECT_EQ(Text(CallBuiltin(F_AssetAddTags, {Real(4), Str("r"), Real(kSprite)})), "1");
    EXPECT_EQ(Text(CallBuiltin(F_AssetHasTags, {Real(3), StrArray({Str("p"), Str("r")}), Real(kSprite)})), "0");
    EXPECT_EQ(Text(CallBuiltin(F_AssetHasAnyTag, {Real(3), StrArray({Str("p"), Str("r")}), Real(kSprite)})), "1");
    // One matching tag is enough here: asset 3 carries q and asset 4 carries r.
    EXPECT_EQ(Text(CallBuiltin(F_TagGetAssetIds, {StrArray({Str("q"), Str("r")}), Real(kSprite)})), "[3,4]");
    EXPECT_EQ(Text(CallBuiltin(F_AssetRemoveTags, {Real(3), Str("p"), Real(kSprite)})), "1");
    EXPECT_EQ(Text(CallBuiltin(F_AssetClearTags, {Real(3), Real(kSprite)})), "1");
    EXPECT_EQ(Text(CallBuiltin(F_AssetGetTags, {Real(3), Real(kSprite)})), "[]");
    // Neither a string nor an array: a log line and the initial result.
    LogCapture log;
    // A wrong parameter type is milder than a wrong argument count: the script goes on with 0 and
    // a log line, where the cases below throw.
    EXPECT_EQ(Text(CallBuiltin(F_AssetAddTags, {Real(3), Real(5), Real(kSprite)})), "0");
    EXPECT_NE(log.Text().find("asset_add_tags: parameter 2 should be string or array of strings"), std::string::npos);

    struct Case {
        BuiltinFunction f;
        std::vector<double> args;
        std::string error;
    };
    // A lone index passes the count check in the get and clear functions but is then refused for
    // lack of a type. Add and has already refuse it for its argument count.
    const Case cases[] = {
        {F_AssetAddTags, {3}, "asset_add_tags() - wrong number of arguments"},
        {F_AssetRemoveTags, {3, 1, 1, 1}, "asset_remove_tags() - wrong number of arguments"},
        {F_AssetHasTags, {3}, "asset_has_tag() - wrong number of arguments"},
        {F_AssetClearTags, {3, 1, 1}, "asset_clear_tags() - wrong number of arguments"},
        {F_TagGetAssets, {}, "tag_get_assets() - wrong number of arguments"},
        {F_TagGetAssetIds, {1}, "tag_get_asset_ids() - wrong number of arguments"},
        {F_AssetGetTags, {3}, "asset_get_tags() - asset type argument is required"},
        {F_AssetClearTags, {3}, "asset_clear_tags() - asset type argument is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Only plain numbers are passed, so the arguments own nothing that needs freeing.
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        // Stays empty if nothing is thrown, so a missing error fails the comparison below.
        std::string error;
        try {
            RValue r;
            // The built-in writes its result into r, so r must be a valid value before the call.
            SetUndefined(&r);
            c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
            FreeValue(&r);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.error);
    }
    // The number-and-two-arguments form of add needs its type.
    EXPECT_EQ(ErrorOf(F_AssetAddTags, {Real(3), Str("p")}), "asset_add_tags() - asset type argument is required");
}

} // namespace
