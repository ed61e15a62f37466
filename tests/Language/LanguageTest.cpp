// The LANG chunk and the language table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Package.h"
#include "Language/Language.h"
#include "Platform/MemoryManager.h"

namespace {

// A package image with the LANG chunk at offset 16; texts follow it.
struct LangImage {
    // The image and its view are kept together, as the view is built over the storage of bytes;
    // length is the chunk's size in bytes, to be passed to LANG_Load with the offset 16.
    std::vector<uint8_t> bytes;
    PackageView view;
    uint32_t length = 0;

    // A wordsOverride other than 0 fixes the chunk's size whatever the counts say, so a test can
    // declare languages or keys that have no records behind them.
    LangImage(uint32_t languages, uint32_t keys, const std::vector<std::string>& texts, uint32_t wordsOverride = 0)
    {
        // Words: unread, L, K, keys, then L records of name, region, K texts.
        const uint32_t words = wordsOverride ? wordsOverride : 3 + keys + languages * (keys + 2);
        // Two languages with two keys take 3 + 2 + 2 * 4 = 13 words, so the texts start at 16 + 52
        // = 68.
        uint32_t at = 16 + 4 * words;
        std::vector<uint32_t> offsets;
        for (const std::string& t : texts) {
            offsets.push_back(t == "<none>" ? 0 : at + 4);
            at += 4 + static_cast<uint32_t>(t.size()) + 1;
        }
        bytes.assign(at, 0);
        auto put = [&](uint32_t word, uint32_t v) { memcpy(&bytes[16 + 4 * word], &v, 4); };
        put(1, languages);
        put(2, keys);
        // The bound on words keeps the offsets from running into the texts behind the chunk.
        for (uint32_t i = 0; i < offsets.size() && 3 + i < words; ++i) put(3 + i, offsets[i]);
        // This second pass must step exactly as the first did, or the stored offsets would miss
        // their texts.
        uint32_t t = 16 + 4 * words;
        for (const std::string& s : texts) {
            if (s != "<none>") memcpy(&bytes[t + 4], s.c_str(), s.size() + 1);
            t += 4 + static_cast<uint32_t>(s.size()) + 1;
        }
        length = 4 * words;
        view = PackageView(bytes.data(), bytes.size());
        view.SetChunk("LANG");
    }
};

class Languages : public testing::Test {
protected:
    // The language table is global, so it is emptied before the next test loads its own.
    void TearDown() override { Language_Free(); }
    // The caller owns both strings and frees them through MemoryManager. A null region reads as
    // empty, giving "en/".
    static std::string Current()
    {
        char *name = nullptr, *region = nullptr;
        Language_GetCurrent(&name, &region);
        std::string r = name ? std::string(name) + "/" + (region ? region : "") : "<none>";
        MemoryManager::Free(name);
        MemoryManager::Free(region);
        return r;
    }
};

TEST_F(Languages, ReadsKeysAndTextsPerLanguage)
{
    LangImage img(2, 2, {"hello", "bye", "en", "GB", "Hello", "Bye", "fr", "FR", "Bonjour", "Au revoir"});
    ASSERT_TRUE(LANG_Load(img.view, 16, img.length));
    EXPECT_EQ(Language_Count(), 2);
    EXPECT_EQ(Language_KeyCount(), 2);
    EXPECT_EQ(Language_CurrentIndex(), 0);
    EXPECT_STREQ(Language_Key(1), "bye");
    EXPECT_STREQ(Language_Text(1, 0), "Bonjour");
    EXPECT_STREQ(Language_Text(0, 1), "Bye");
    // Index 2 is one past the last language and yields null.
    EXPECT_EQ(Language_Text(2, 0), nullptr);
    EXPECT_EQ(Current(), "en/GB");
}

TEST_F(Languages, OneKeyMakesThreeWordRecords)
{
    // With one key a record is 1 + 2 = 3 words, so "de" sits at word 3 + 1 + 3 = 7.
    LangImage img(2, 1, {"k", "en", "US", "one", "de", "DE", "eins"});
    ASSERT_TRUE(LANG_Load(img.view, 16, img.length));
    EXPECT_STREQ(Language_Text(1, 0), "eins");
    EXPECT_EQ(Current(), "en/US");
}

TEST_F(Languages, NoLanguagesOrNoKeysLeaveTheTableEmpty)
{
    // Either count being 0 is enough. The second pair declares two languages in a chunk of three
    // words and still loads.
    for (auto [l, k] : {std::pair<uint32_t, uint32_t>{0, 3}, {2, 0}}) {
        LangImage img(l, k, {}, 3);
        ASSERT_TRUE(LANG_Load(img.view, 16, img.length));
        EXPECT_EQ(Language_Count(), 0);
        EXPECT_EQ(Language_KeyCount(), 0);
        EXPECT_EQ(Language_CurrentIndex(), -1);
        EXPECT_EQ(Current(), "<none>");
    }
}

TEST_F(Languages, CountsBeyondTheChunkAreLoadErrors)
{
    LangImage img(1000000, 1000000, {}, 3);
    try {
        LANG_Load(img.view, 16, img.length);
        ADD_FAILURE() << "no error";
    } catch (const PackageError& e) {
        EXPECT_NE(std::string(e.message).find("LANG"), std::string::npos) << e.message;
    }
    EXPECT_EQ(Language_Count(), 0);
}

TEST_F(Languages, SelectPrefersExactThenEmptyRegionThenFirstNameMatch)
{
    // The records are 0 en/US, 1 en with an empty region, 2 fr/FR, 3 en with a zero region offset
    // and 4 en/AU.
    LangImage img(5, 1,
                  {"k", "en", "US", "a", "en", "", "b", "fr", "FR", "c", "en", "<none>", "d", "en", "AU", "e"});
    ASSERT_TRUE(LANG_Load(img.view, 16, img.length));
    Language_Select("en", "AU");
    EXPECT_EQ(Language_CurrentIndex(), 4);
    Language_Select("en", "NZ");
    EXPECT_EQ(Language_CurrentIndex(), 3);  // the last name match without a region
    Language_Select("fr", "CA");
    EXPECT_EQ(Language_CurrentIndex(), 2);  // the first name match
    Language_Select("de", "DE");
    EXPECT_EQ(Language_CurrentIndex(), 0);
    // This moves the index to 2 first, so the 0 below shows that a null name resets the choice.
    Language_Select("fr", "FR");
    Language_Select(nullptr, "FR");
    EXPECT_EQ(Language_CurrentIndex(), 0);
}

} // namespace
