// An initialisation name that is both a script ("qvl_Script_" + name) and an
// extension function runs the script only; a failing script is the error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/GameRuntime.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Package.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Code/ValueLayerFixture.h"
#include "Code/Code_External.h"
#include "Extension/Extension_Main.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Services.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Support/Linux/NativeLibrary.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"
#include "support/BuildPaths.h"

namespace {

// Kept at file level because Mark is a plain callback that cannot reach the fixture; SetUp zeroes
// it.
int s_scriptRuns = 0;
void Mark(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { ++s_scriptRuns; }
// The test's final step searches the exception message for this text, so the two strings must stay
// equal.
void Fail(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RaiseError("init script failed"); }

class ExtensionScripts : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // The script bodies built in Load call these two by name, so they are registered before
        // any package is built or loaded.
        pkgtest::RegisterTestBuiltins({{"ext_test_mark", Mark, 0}, {"ext_test_fail", Fail, 0}});
        runtest::ResetGameRuntime();
        s_scriptRuns = 0;
        // The relative "assets/" below resolves against this directory, which is also where the
        // library is copied.
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home").c_str());
        Run_SetProjectName("ExtScripts");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
        std::filesystem::create_directories(m_scratch.At("assets"));
        std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, m_scratch.At("assets/testext.so"));
    }
    void TearDown() override
    {
        Extension_FreeAll();
        ExternalUnloadAll();
        ExternalFunctionTable& t = g_ExternalFunctions;
        // The two strings are reached through the record, so they are freed before it, with the
        // allocator's own Free rather than delete.
        for (int32_t i = 0; i < t.count; ++i) {
            MemoryManager::Free(t.records[i]->libraryPath);
            MemoryManager::Free(t.records[i]->functionName);
            delete t.records[i];
        }
        // The slots still hold the old pointers; the zero count is what keeps the next user of the
        // table away from them.
        t.count = 0;
        Room_FreeAll();
        RunnerFreeGameData();
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        ValueLayerTest::TearDown();
    }

    // A package with the two scripts and an EXTN chunk whose file has the
    // initialisation name ext_start, also the name of a library function.
    bool Load()
    {
        toolkit::PackageBuilder b;
        // The body calls the built-in, discards its result with popz.v and returns 1.
        b.AddCode("start_body", "call.i ext_test_mark 0\npopz.v\npush.i 1\nconv.i.v\nret.v\n");
        b.AddCode("stop_body", "call.i ext_test_fail 0\npopz.v\npush.i 1\nconv.i.v\nret.v\n");
        b.AddScript("qvl_Script_ext_start", "start_body");
        b.AddScript("qvl_Script_ext_stop", "stop_body");
        m_bytes = b.Build();
        EXPECT_FALSE(m_bytes.empty()) << b.error();
        // A bare pointer and size are handed over, so the bytes live in a fixture member and
        // outlast this method.
        Runner_SetPackageImage(m_bytes.data(), m_bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        // Cleared before the result is examined, so the early return below cannot leave the
        // loading state on.
        GCSetLoading(false);
        if (!ok || !Script_Prepare(0, 0, nullptr)) return false;
        // The EXTN records laid out after the package image's own bytes.
        std::vector<uint8_t> extn(8, 0);
        // Appends a little-endian word: 0x01020304 is stored as 04 03 02 01.
        auto put = [&extn](uint32_t v) {
            for (int i = 0; i < 4; ++i) extn.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        // Appends a terminated string and patches its offset into the word at "at", which was
        // written earlier as 0.
        auto text = [&extn](const char* t, size_t at) {
            const uint32_t offset = static_cast<uint32_t>(extn.size());
            extn.insert(extn.end(), t, t + strlen(t) + 1);
            for (int i = 0; i < 4; ++i) extn[at + i] = static_cast<uint8_t>(offset >> (8 * i));
        };
        const size_t chunk = extn.size();
        // One package, then its offset: the chunk starts at 8, so the word at 12 holds 12 + 4 =
        // 16, where the package record begins.
        put(1);
        put(static_cast<uint32_t>(extn.size() + 4));
        const size_t package = extn.size();
        // Three text offsets and a file count of 1. The record starts at 16, so the file offset
        // lands at 32 and holds 36.
        put(0); put(0); put(0); put(1);
        put(static_cast<uint32_t>(extn.size() + 4));
        const size_t file = extn.size();
        // The finalisation name sits at file + 4 and the initialisation name at file + 8, followed
        // by the kind and a function count of 1.
        put(0); put(0); put(0); put(1); put(1);
        put(static_cast<uint32_t>(extn.size() + 4));
        const size_t function = extn.size();
        // Name, id 1, kind, return type, external name at + 16, and no arguments.
        put(0); put(1); put(0); put(2); put(0); put(0);
        text("Game", package);
        text("testext.so", file);
        text("ext_stop", file + 4);
        text("ext_start", file + 8);
        text("ext_start", function);
        text("sig_1", function + 16);
        m_extn = extn;
        PackageView view(m_extn.data(), m_extn.size());
        // Binding works on the records just read, so a failed read stops before Extension_Prepare.
        return ReadExtensionChunk(view, static_cast<uint32_t>(chunk), 0) && Extension_Prepare();
    }

    std::vector<uint8_t> m_bytes;
    std::vector<uint8_t> m_extn;
    // Declared before the two guards, so they are destroyed first, while the directory object
    // still exists.
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(ExtensionScripts, ScriptWinsAndAFailingScriptIsTheError)
{
    ASSERT_TRUE(Load());
    // Shows that ext_start really is bound in the library; otherwise an unchanged call count would
    // prove nothing.
    ASSERT_GE(Extension_Handle(1), 0);
    // The library function counts its calls: it must not be entered.
    const int32_t calls = ExtensionDefine("testext.so", "testext_calls", 1, 0, nullptr, 0);
    RValue before;
    DLL_Call(calls, 0, nullptr, &before);
    EXPECT_TRUE(Extension_RunInitFunctions());
    EXPECT_EQ(s_scriptRuns, 1);
    RValue after;
    DLL_Call(calls, 0, nullptr, &after);
    EXPECT_EQ(after.val, before.val);

    bool failed = false;
    try {
        // A failure may arrive as a false result or as an exception. Both count, but an exception
        // must carry the text raised by Fail.
        failed = !Extension_RunFinalFunctions();
    } catch (const BRQVLException& e) {
        failed = true;
        EXPECT_NE(std::string(e.message).find("init script failed"), std::string::npos) << e.message;
    }
    EXPECT_TRUE(failed);
}

} // namespace
