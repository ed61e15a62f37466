// Maps saved bound to the device, to the save area and into buffers. The
// expected header and body were computed with Python: hashlib.sha1 of the
// keys and the device id (hexdigest), and base64.b64encode of the JSON text
// with its terminating zero.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DsMap_Builtins.h"
#include "Function/Json_Builtins.h"
#include "IO/Linux/DeviceId.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Support/Support_DsMap.h"
#include "support/ScratchArea.h"

namespace {

using valuetest::Real;
using valuetest::Str;

// hashlib.sha1(before + id).hexdigest() + hashlib.sha1(id + after).hexdigest()
// for this device id.
const char kDeviceId[] = "0123456789abcdef0123456789abcdef\n";
// Two digests of 40 lowercase hex digits each, so the header is 80 characters and the base64 body
// starts at offset 80. The cuts at 79 and 80 in the tests below rely on that length.
const char kHeader[] = "ee3493e721920344ac9cc4dc722cab46c7dc09aa"
                       "50c2bd83f47195c8e13dbecc37cc926c1648233c";

// Gives each test its own home folder, bundle folder and device id inside a scratch folder, so the
// save path and the header are known in advance. Maps whose handles pass through Keep are
// destroyed in TearDown.
class DsMapSecure : public ::testing::Test {
protected:
    void SetUp() override
    {
        valuetest::ValueLayerTest::ResetCollector();
        g_ErrorsSuppressed = false;
        m_scratch.Put("home/u/.keep", "");
        m_scratch.Put("assets/.keep", "");
        m_scratch.Put("id/this", kDeviceId);
        m_scratch.Put("id/other", "fedcba9876543210fedcba9876543210\n");
        UseDevice("this");
        // The process moves into the scratch folder because the working directory set below,
        // "assets/", is relative.
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("Vault");
        Run_SetWorkingDirectory("assets/");
        // Comes last, once HOME, the project name and the working directory are in place, so that
        // no area worked out for an earlier test stays in use.
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        // A test may already have destroyed one of these maps, as the empty-object test does with
        // gone, so this relies on DestroyDsMapSlot accepting a handle without a map.
        for (int32_t h : m_maps) DestroyDsMapSlot(h);
        SetDeviceIdFilesForTests(nullptr, nullptr);
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        m_home.reset();
        m_cwd.reset();
    }

    // Both places for an id get the same path, so the id is the same whichever of the two is read.
    void UseDevice(const char* file)
    {
        const std::string path = m_scratch.At(std::string("id/") + file);
        SetDeviceIdFilesForTests(path.c_str(), path.c_str());
    }
    std::string SavePath(const char* name) const { return m_scratch.At(std::string("home/u/.config/Vault/") + name); }
    // Built-ins return handles as doubles. A negative one means no map, so it is passed back for
    // the test to compare but not recorded for TearDown.
    int32_t Keep(double handle)
    {
        const auto map = static_cast<int32_t>(handle);
        if (map >= 0) m_maps.push_back(map);
        return map;
    }
    int32_t MapOf(const char* json) { return Keep(JsonTextToMap(json, -1)); }
    // Lets tests compare maps by their text. The fallback is not JSON, so a handle without a map
    // cannot match an expected text.
    static std::string Encode(int32_t map)
    {
        std::string s;
        return MapToJsonText(map, &s) ? s : "<no map>";
    }
    int32_t Load(const char* name) { return Keep(valuetest::CallBuiltin(F_DsMapSecureLoad, {Str(name)}).val); }
    static void Save(int32_t map, const char* name)
    {
        const RValue r = valuetest::CallBuiltin(F_DsMapSecureSave, {Real(map), Str(name)});
        EXPECT_EQ(r.val, 0.0);
    }

    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
    std::vector<int32_t> m_maps;
};

TEST_F(DsMapSecure, SavedFileIsTheDeviceHeaderThenTheJsonInBase64)
{
    // The 1 is saved as 1.0. The text has 12 characters and its zero makes 13 bytes, one more than
    // a multiple of three, so the body is 20 characters ending in two padding signs.
    Save(MapOf("{\"a\":1}"), "slot.dat");
    std::string bytes;
    ASSERT_TRUE(SlurpFile(SavePath("slot.dat"), bytes));
    // base64.b64encode(b'{ "a": 1.0 }\0')
    EXPECT_EQ(bytes, std::string(kHeader) + "eyAiYSI6IDEuMCB9AA==");
}

TEST_F(DsMapSecure, LoadGivesANewMapAndLeavesTheSavedOneAlone)
{
    const int32_t saved = MapOf("{\"name\":\"Ann\",\"list\":[1,2],\"inner\":{\"k\":true}}");
    const std::string before = Encode(saved);
    // Neither sub nor dir exists in the save area yet, so the save has to create both.
    Save(saved, "sub/dir/slot.dat");
    const int32_t loaded = Load("sub/dir/slot.dat");
    ASSERT_GE(loaded, 0);
    EXPECT_NE(loaded, saved);
    EXPECT_EQ(Encode(loaded), before);
    EXPECT_EQ(Encode(saved), before);
    // Counts the top-level keys name, list and inner; the nested list and map are one entry each.
    EXPECT_EQ(GetDsMap(loaded)->Size(), 3);
}

TEST_F(DsMapSecure, AHandleThatNamesNoMapSavesAnEmptyObject)
{
    const int32_t gone = MapOf("{\"a\":1}");
    DestroyDsMapSlot(gone);
    // gone has to come first: the Load in each pass creates a map, which could take over the freed
    // slot and make the handle valid again.
    for (const int32_t handle : {gone, -1, 1 << 20}) {
        Save(handle, "empty.dat");
        std::string bytes;
        ASSERT_TRUE(SlurpFile(SavePath("empty.dat"), bytes));
        // base64.b64encode(b'{ }\0')
        EXPECT_EQ(bytes, std::string(kHeader) + "eyB9AA==") << handle;
        // An empty object is still a map, so the load gives a usable handle of size 0 and not the
        // -1 that stands for failure.
        const int32_t loaded = Load("empty.dat");
        ASSERT_GE(loaded, 0) << handle;
        EXPECT_EQ(GetDsMap(loaded)->Size(), 0);
    }
}

TEST_F(DsMapSecure, FilesThatAreNotThisDevicesSecureMapLoadAsMinusOne)
{
    Save(MapOf("{\"a\":1}"), "good.dat");
    std::string good;
    ASSERT_TRUE(SlurpFile(SavePath("good.dat"), good));
    const std::string header(kHeader);
    std::string edited = good;
    // Changes the last header digit, here c to 0, and leaves the body valid, so only the header
    // comparison can refuse these bytes.
    edited[79] = edited[79] == '0' ? '1' : '0';
    // The first cases break the header and the later ones the body behind a good header. For "body
    // cut", 8 of the 20 body characters go, and the remaining 12 decode to { "a": 1. with no
    // closing brace.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", header.substr(0, 79)},
        {"header only", header},
        {"edited header", edited},
        {"body not json", header + "bm90IGpzb24A"},  // b'not json\0'
        {"body an array", header + "WzEsMl0A"},      // b'[1,2]\0'
        {"body cut", good.substr(0, good.size() - 8)},
        {"body not base64", header + "!!!!"},
        {"upper-case header", [&] {
             // Only the 80 header characters change, since altering the case of base64 would
             // change the body too. The header must match in case as well.
             std::string s = good;
             for (size_t i = 0; i < 80; ++i) s[i] = static_cast<char>(toupper(s[i]));
             return s;
         }()},
    };
    for (const auto& c : cases) {
        m_scratch.Put("home/u/.config/Vault/case.dat", c.bytes);
        EXPECT_EQ(Load("case.dat"), -1) << c.name;
    }
    EXPECT_EQ(Load("missing.dat"), -1);
    EXPECT_EQ(Load("../outside.dat"), -1);
    // The same bytes load before the device changes, which shows that the -1 after UseDevice comes
    // from the other id alone.
    EXPECT_GE(Load("good.dat"), 0);
    UseDevice("other");
    EXPECT_EQ(Load("good.dat"), -1);
}

TEST_F(DsMapSecure, BufferRoundTripReadsTheHeaderFromThePosition)
{
    // Starts at 16 bytes although 80 of header and 24 of body are written, so the save only
    // succeeds if the buffer grows to at least 104.
    const int32_t buffer = CreateBuffer(16, Buffers::kBufferGrow, 1);
    ASSERT_GE(buffer, 0);
    const int32_t saved = MapOf("{\"score\":42}");
    const RValue written = valuetest::CallBuiltin(F_DsMapSecureSaveBuffer, {Real(saved), Real(buffer)});
    EXPECT_EQ(written.val, 0.0);
    Buffers::IBuffer* b = GetBuffer(buffer);
    // base64.b64encode(b'{ "score": 42.0 }\0') after the header, no terminator.
    const std::string expected = std::string(kHeader) + "eyAic2NvcmUiOiA0Mi4wIH0A";
    ASSERT_EQ(b->m_Position, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->m_pData), expected.size()), expected);

    // One byte in, the 80 characters read no longer line up with the header, so the load fails
    // even though the buffer holds a good save.
    b->m_Position = 1;
    EXPECT_EQ(Keep(valuetest::CallBuiltin(F_DsMapSecureLoadBuffer, {Real(buffer)}).val), -1);
    // Each load needs the position put back first, because reading starts there and not at the
    // beginning of the data.
    b->m_Position = 0;
    const int32_t loaded = Keep(valuetest::CallBuiltin(F_DsMapSecureLoadBuffer, {Real(buffer)}).val);
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Encode(loaded), "{ \"score\": 42.0 }");

    UseDevice("other");
    b->m_Position = 0;
    EXPECT_EQ(valuetest::CallBuiltin(F_DsMapSecureLoadBuffer, {Real(buffer)}).val, -1.0);
    DeleteBuffer(buffer);
}

TEST_F(DsMapSecure, ShortOrMissingBuffersGiveMinusOne)
{
    EXPECT_EQ(valuetest::CallBuiltin(F_DsMapSecureLoadBuffer, {Real(9999)}).val, -1.0);
    // Sizes 0 and 10 cannot hold a header; 80 holds exactly the right header and no body. The
    // header is copied straight into the data, which leaves the position at the start.
    for (const int32_t size : {0, 10, 80}) {
        const int32_t buffer = CreateBuffer(size, Buffers::kBufferFixed, 1);
        if (size >= 80) memcpy(GetBuffer(buffer)->m_pData, kHeader, 80);
        EXPECT_EQ(valuetest::CallBuiltin(F_DsMapSecureLoadBuffer, {Real(buffer)}).val, -1.0) << size;
        DeleteBuffer(buffer);
    }
    // Saving to an unknown buffer raises an error, unlike loading from one, which quietly gives
    // -1.
    EXPECT_NE(valuetest::BuiltinErrorOf(F_DsMapSecureSaveBuffer, {Real(MapOf("{}")), Real(9999)})
                  .find("Illegal Buffer Index 9999"),
              std::string::npos);
}

} // namespace
