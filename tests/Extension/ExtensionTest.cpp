// Extensions: the EXTN records, binding through the test library, lookups by
// name and id, the maker's package, refused signatures and the initialisation
// and finalisation functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_External.h"
#include "Code/Code_Function.h"
#include "Code/Code_Package.h"
#include "Code/Code_Value.h"
#include "Extension/Extension_Class.h"
#include "Extension/Extension_Main.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "Support/Linux/NativeLibrary.h"
#include "support/ScratchArea.h"
#include "support/BuildPaths.h"

namespace {

// Lays out an EXTN chunk; every offset is from the start of the image.
class ChunkWriter {
public:
    // The size of types becomes the argument count in the record, so there is no separate count to
    // keep in step.
    struct Function {
        std::string name, external;
        int32_t id, kind, returnType;
        std::vector<int32_t> types;
    };
    // An empty init or final is written as offset 0, meaning no such function.
    struct File {
        std::string name, init, final;
        std::vector<Function> functions;
    };
    struct Package {
        std::string name;
        std::vector<File> files;
    };

    // Reserves a record, then appends its texts and child records and patches their offsets into
    // it. The order of appending matters to the tests that cut the image short.
    std::vector<uint8_t> Build(const std::vector<Package>& packages, bool emptySlotFirst = false)
    {
        m_out.assign(8, 0);  // offset 0 means "none"
        // The flag counts as 1 here. Two packages and an empty slot need 4 + 4 * 3 = 16 bytes, so
        // the chunk covers 8 to 23 and the first package record starts at 24.
        const size_t chunk = Reserve(4 + 4 * (packages.size() + emptySlotFirst));
        Put(chunk, static_cast<uint32_t>(packages.size() + emptySlotFirst));
        size_t slot = chunk + 4;
        // Reserved bytes are zero, so skipping the slot leaves offset 0 in it.
        if (emptySlotFirst) slot += 4;
        for (const Package& p : packages) {
            const size_t rec = Reserve(16 + 4 * p.files.size());
            Put(slot, static_cast<uint32_t>(rec));
            slot += 4;
            // Text may reallocate the buffer, which is harmless because Put takes an index, not a
            // pointer.
            Put(rec, Text(p.name));
            // Filler for two further package texts; no test here reads them back.
            Put(rec + 4, Text("a"));
            Put(rec + 8, Text("b"));
            Put(rec + 12, static_cast<uint32_t>(p.files.size()));
            for (size_t f = 0; f < p.files.size(); ++f) {
                const File& file = p.files[f];
                // Five fixed words, then one offset per function.
                const size_t fr = Reserve(20 + 4 * file.functions.size());
                Put(rec + 16 + 4 * f, static_cast<uint32_t>(fr));
                Put(fr, Text(file.name));
                // The finalisation name comes before the initialisation name in the record, the
                // reverse of their order in File.
                Put(fr + 4, file.final.empty() ? 0 : Text(file.final));
                Put(fr + 8, file.init.empty() ? 0 : Text(file.init));
                Put(fr + 12, 1);
                Put(fr + 16, static_cast<uint32_t>(file.functions.size()));
                for (size_t k = 0; k < file.functions.size(); ++k) {
                    const Function& fn = file.functions[k];
                    // Six fixed words, then one word per argument type: the twenty types of
                    // ext_many make a record of 24 + 80 = 104 bytes.
                    const size_t r = Reserve(24 + 4 * fn.types.size());
                    Put(fr + 20 + 4 * k, static_cast<uint32_t>(r));
                    Put(r, Text(fn.name));
                    Put(r + 4, static_cast<uint32_t>(fn.id));
                    Put(r + 8, static_cast<uint32_t>(fn.kind));
                    Put(r + 12, static_cast<uint32_t>(fn.returnType));
                    Put(r + 16, Text(fn.external));
                    Put(r + 20, static_cast<uint32_t>(fn.types.size()));
                    for (size_t t = 0; t < fn.types.size(); ++t) Put(r + 24 + 4 * t, static_cast<uint32_t>(fn.types[t]));
                }
            }
        }
        m_chunk = chunk;
        return m_out;
    }
    // Meaningful only after Build, which sets it last.
    size_t ChunkOffset() const { return m_chunk; }

private:
    // Grows the image by n zero bytes and returns where they start. Earlier offsets stay valid.
    size_t Reserve(size_t n)
    {
        const size_t at = m_out.size();
        m_out.resize(at + n, 0);
        return at;
    }
    void Put(size_t at, uint32_t v)
    {
        // Low byte first: 300 (0x012C) becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) m_out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t Text(const std::string& s)
    {
        // The extra byte holds the terminator.
        const size_t at = Reserve(s.size() + 1);
        memcpy(&m_out[at], s.c_str(), s.size() + 1);
        return static_cast<uint32_t>(at);
    }
    std::vector<uint8_t> m_out;
    size_t m_chunk = 0;
};

// Runs the extension code against a copy of the test library placed in a scratch "assets"
// directory, with no script package loaded.
class Extension : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home").c_str());
        Run_SetProjectName("ExtGame");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
        const std::filesystem::path target = m_scratch.At("assets/testext.so");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, target);
    }
    void TearDown() override
    {
        // The extension table goes first, then the libraries, then the external records that name
        // them. These are global, so whatever stayed would reach the next test.
        Extension_FreeAll();
        ExternalUnloadAll();
        ExternalFunctionTable& t = g_ExternalFunctions;
        for (int32_t i = 0; i < t.count; ++i) {
            MemoryManager::Free(t.records[i]->libraryPath);
            MemoryManager::Free(t.records[i]->functionName);
            delete t.records[i];
        }
        t.count = 0;
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
    }
    // Reads the chunk and binds it.
    void Load(const std::vector<ChunkWriter::Package>& packages, bool emptySlotFirst = false)
    {
        ChunkWriter w;
        // Kept in the fixture because the view is built on a pointer into these bytes.
        m_image = w.Build(packages, emptySlotFirst);
        PackageView view(m_image.data(), m_image.size());
        view.SetChunk("EXTN");
        ASSERT_TRUE(ReadExtensionChunk(view, static_cast<uint32_t>(w.ChunkOffset()), 0));
        ASSERT_TRUE(Extension_Prepare());
    }
    // Passes the reals as values and insists on a real result. It also serves functions that
    // cannot be called, which are expected to succeed with 0.
    static double CallReal(int32_t id, std::vector<double> reals)
    {
        std::vector<RValue> args(reals.size());
        for (size_t i = 0; i < reals.size(); ++i) SetReal(&args[i], reals[i]);
        RValue result;
        // Starting from undefined means a call that leaves the result untouched fails the kind
        // check below.
        SetUndefined(&result);
        EXPECT_TRUE(CallExtensionFunction(id, static_cast<int32_t>(args.size()), args.data(), &result));
        EXPECT_EQ(result.Kind(), static_cast<uint32_t>(VALUE_REAL));
        return result.val;
    }

    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
    std::vector<uint8_t> m_image;
};

// Id 3, two real arguments and a real result. Several tests rely on that id.
const ChunkWriter::Function kAdd{"ext_add", "testext_add", 3, 0, 2, {2, 2}};

TEST_F(Extension, RecordsBindingAndCalls)
{
    std::vector<int32_t> many(20, 2);
    many[17] = 1;  // past the sixteen stored types
    Load({{"First",
           {{"testext.so", "", "", {kAdd, {"ext_name", "testext_name", 5, 12, 1, {}}, {"ext_many", "missing", 9, 0, 2, many}}}}},
          {"Second", {{"testext.so", "", "", {{"ext_add", "testext_add", 7, 0, 2, {2, 2}}}}}}},
         true);
    // The empty slot is counted, so the packages sit at indexes 1 and 2.
    ASSERT_EQ(Extension_PackageCount(), 3);
    EXPECT_EQ(Extension_Package(0), nullptr);
    const CExtensionPackage* first = Extension_Package(1);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "First");
    const CExtensionFunction* manyFn = first->FunctionByName("ext_many");
    ASSERT_NE(manyFn, nullptr);
    // The full count of 20 is kept even though fewer types are stored.
    EXPECT_EQ(manyFn->argCount, 20);
    EXPECT_EQ(manyFn->GetArgType(15), 2);
    // The record holds 1 at this index, but that type is not kept, so the answer is 2.
    EXPECT_EQ(manyFn->GetArgType(17), 2);
    EXPECT_EQ(first->FunctionById(5)->kind, 12);
    EXPECT_EQ(first->FunctionById(5)->package, first);

    // The highest of 3, 5, 9 and 7. Id 9 counts although its symbol does not exist in the library.
    EXPECT_EQ(Extension_MaxId(), 9);
    EXPECT_EQ(FindExtensionFunction("ext_add"), 3);  // the earlier package wins
    // The lookup is case-sensitive.
    EXPECT_EQ(FindExtensionFunction("EXT_ADD"), -1);
    EXPECT_EQ(ExtensionArgCount(7), 2);
    // Id 4 lies in the gap between 3 and 5; -100 is the answer for an id without a function.
    EXPECT_EQ(ExtensionArgCount(4), -100);
    EXPECT_STREQ(ExtensionFunctionName(5), "ext_name");
    EXPECT_EQ(ExtensionFunctionName(4), nullptr);

    EXPECT_EQ(CallReal(3, {2, 3.5}), 5.5);
    // The second package's ext_add is hidden from the lookup by name but can still be called by
    // its own id.
    EXPECT_EQ(CallReal(7, {1, 1}), 2.0);
    EXPECT_EQ(Extension_Handle(9), -1);  // unbound symbol
    // A known function without a symbol still counts as called and gives 0, unlike the ids outside
    // 0 to 9 further down, which return false.
    EXPECT_EQ(CallReal(9, {}), 0.0);
    EXPECT_EQ(Extension_Handle(4), -1);
    RValue result;
    SetUndefined(&result);
    EXPECT_TRUE(CallExtensionFunction(5, 0, nullptr, &result));
    ASSERT_EQ(result.Kind(), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(result.pRefString->text, "testext");
    // Releases the returned string before the same value is passed to the next calls.
    FreeAndUndefine(&result);
    EXPECT_FALSE(CallExtensionFunction(10, 0, nullptr, &result));
    EXPECT_FALSE(CallExtensionFunction(-1, 0, nullptr, &result));

    // The registry reaches them at kExtensionFunctionBase + id.
    Extension_InstallHooks();
    int32_t id = -1;
    ASSERT_TRUE(FindFunctionIndex("ext_add", &id));
    EXPECT_EQ(id, kExtensionFunctionBase + 3);
}

TEST_F(Extension, MakersPackageAndRefusedSignatures)
{
    Load({{"BrannockGames", {{"testext.so", "", "", {kAdd}}}},
          {"Game", {{"testext.so", "", "", {{"ext_five", "reals_5", 1, 0, 2, {2, 2, 1, 2, 2}}}}}}});
    // The first package is dropped but its slot remains, so "Game" is still at index 1 and the
    // function of the dropped one has neither name nor handle.
    EXPECT_EQ(Extension_Package(0), nullptr);
    EXPECT_EQ(FindExtensionFunction("ext_add"), -1);
    EXPECT_EQ(Extension_Handle(3), -1);
    EXPECT_EQ(Extension_Handle(1), -1);  // five arguments with a text
    // The refused function behaves like an unbound one: the call succeeds and gives 0.
    EXPECT_EQ(CallReal(1, {1, 2, 3, 4, 5}), 0.0);
}

TEST_F(Extension, LibraryPathsStayInTheBundle)
{
    // copy_file does not create directories, so a placeholder file is put there first.
    m_scratch.Put("outside/.keep", "");
    std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, m_scratch.At("outside/evil.so"));
    // One path climbs out of "assets" with "..", the other is absolute. Both lead to a real
    // library that has testext_add, so an absent file or symbol does not explain the -1 below.
    Load({{"Game", {{"../outside/evil.so", "", "", {kAdd}}, {m_scratch.At("outside/evil.so"), "", "", {{"b", "testext_add", 4, 0, 2, {2, 2}}}}}}});
    EXPECT_EQ(Extension_Handle(3), -1);
    EXPECT_EQ(Extension_Handle(4), -1);
}

TEST_F(Extension, InitialisationAndFinalisationFunctions)
{
    Load({{"Game",
           {{"testext.so", "ext_start", "ext_stop",
             {{"ext_start", "sig_1", 1, 0, 2, {}}, {"ext_stop", "sig_1", 2, 0, 2, {}}, {"ext_calls", "testext_calls", 3, 0, 2, {}}}}}}});
    // The counter belongs to the library, so the checks compare with this reading instead of
    // assuming it starts at 0.
    const double before = CallReal(3, {});
    EXPECT_TRUE(Extension_RunInitFunctions());
    // One more call, made by ext_start; reading the counter does not raise it.
    EXPECT_EQ(CallReal(3, {}), before + 1);
    EXPECT_TRUE(Extension_RunFinalFunctions());
    // ext_stop adds the second call.
    EXPECT_EQ(CallReal(3, {}), before + 2);
}

TEST_F(Extension, MissingInitialisationFunctionIsAnError)
{
    // Loading and binding succeed with an unknown initialisation name; the error appears only when
    // the functions are run.
    Load({{"Game", {{"testext.so", "nowhere", "", {kAdd}}}}});
    bool failed = false;
    try {
        // Either a false result or an exception passes, but the exception must name the function.
        failed = !Extension_RunInitFunctions();
    } catch (const BRQVLException& e) {
        failed = true;
        EXPECT_NE(std::string(e.message).find("Could not locate initialization function nowhere"), std::string::npos) << e.message;
    }
    EXPECT_TRUE(failed);
}

TEST_F(Extension, BrokenChunksLeaveThePreviousTable)
{
    ChunkWriter w;
    std::vector<uint8_t> image = w.Build({{"Game", {{"testext.so", "", "", {kAdd}}}}});
    const size_t chunk = w.ChunkOffset();
    // A good table first: a broken chunk read after it must not touch it.
    PackageView good(image.data(), image.size());
    good.SetChunk("EXTN");
    ASSERT_TRUE(ReadExtensionChunk(good, static_cast<uint32_t>(chunk), 0));
    // Checks both count and name, so a table that was emptied or half replaced would show. An
    // ASSERT failing inside leaves only the lambda.
    auto expectGoodTable = [] {
        ASSERT_EQ(Extension_PackageCount(), 1);
        ASSERT_NE(Extension_Package(0), nullptr);
        EXPECT_STREQ(Extension_Package(0)->name, "Game");
    };
    expectGoodTable();
    // With the chunk at 8, the cuts end at 10, inside the package count, and at 14, inside the
    // first package offset. The last one removes the end of "testext_add" with its terminator.
    for (size_t cut : {chunk + 2, chunk + 6, image.size() - 3}) {
        SCOPED_TRACE(cut);
        // A shorter copy, so that the data really ends at the cut.
        std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<long>(cut));
        PackageView view(part.data(), part.size());
        view.SetChunk("EXTN");
        EXPECT_THROW(ReadExtensionChunk(view, static_cast<uint32_t>(chunk), 0), PackageError);
        expectGoodTable();
    }
    // A function id that would size the call tables by gigabytes.
    ChunkWriter far;
    // Apart from the id, this chunk is well formed, so the id alone must cause the refusal.
    std::vector<uint8_t> farImage =
        far.Build({{"Game", {{"testext.so", "", "", {{"ext_far", "testext_add", 0x7FFFFFF0, 0, 2, {2, 2}}}}}}});
    PackageView farView(farImage.data(), farImage.size());
    farView.SetChunk("EXTN");
    EXPECT_THROW(ReadExtensionChunk(farView, static_cast<uint32_t>(far.ChunkOffset()), 0), PackageError);
    expectGoodTable();
    // A package count far past the data.
    std::vector<uint8_t> counted = image;
    // The count was 01 00 00 00; with the next change it reads FF 00 00 7F, which is 0x7F0000FF
    // and still positive as a signed number.
    counted[chunk] = 0xFF;
    counted[chunk + 3] = 0x7F;
    PackageView view(counted.data(), counted.size());
    EXPECT_THROW(ReadExtensionChunk(view, static_cast<uint32_t>(chunk), 0), PackageError);
    expectGoodTable();
}

} // namespace
