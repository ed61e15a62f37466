/*
 * Runs a small generated game in the test process and records the async maps its instance
 * receives. SetUp builds and loads a package whose event code hands async_load to log_async, which
 * copies the map as text into the s_events list that Events returns. WithFake links a library into
 * the executable folder, so it belongs before Start, which runs Steam_Init; Step then advances the
 * game so that events can arrive. Much of the state is process-wide, so SetUp resets it and
 * TearDown puts it back.
 */
#include "Steam/SteamTestSupport.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "Base/Crc32.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Linux/SandboxAllowList.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Run_Settings.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Run/Run_GameHeader.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Services.h"
#include "Support/Support_DsLock.h"
#include "Support/Support_DsMap.h"
#include "support/BuildPaths.h"
#include "support/GameRuntime.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace steamtest {

namespace {

// Kept at file scope because log_async is a plain function with no fixture pointer; SetUp empties
// it so that one test's events don't reach the next.
std::vector<EventMap> s_events;

// A key that is not listed here never reaches an EventMap, even when the delivered map holds it,
// so a test that reads a new key needs it added.
const char* const kKeys[] = {
    "event_type", "id", "persona_name", "steamid", "lb_name", "success", "updated", "post_id", "score", "status",
    "num_entries", "entries", "result", "original_filename", "dest_filename", "ugc_handle", "legal_agreement_required",
    "published_file_id", "cached_data", "title", "num_results", "total_matching", "ugc_query_handle", "results_list",
    "votes_up", "account_id_owner", "status_code", "status_string", "bytes_processed", "bytes_total", "size_on_disk",
    "legacy_item", "folder", "needs_update", "is_downloading", "bytes_downloaded", "is_legacy", "is_download_pending",
    "is_installed", "tags",
};

void LogAsync(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    // The handle arrives as a real. Copying the map to text now keeps the record independent of
    // how long the map lives.
    s_events.push_back(ReadMap(static_cast<int32_t>(args[0].val)));
}

} // namespace

EventMap ReadMap(int32_t handle)
{
    EventMap out;
    // Held until return, because m and v point into storage owned by the map.
    DsLockHold hold(DsMutex());
    CDS_Map* m = GetDsMap(handle);
    // An unknown handle gives the same empty result as a map with none of the listed keys.
    if (!m) return out;
    for (const char* key : kKeys) {
        RValue k = valuetest::Str(key);
        const RValue* v = m->FindValue(&k);
        FreeValue(&k);
        if (!v) continue;
        char text[64];
        switch (v->Kind()) {
        case VALUE_STRING: out[key] = v->pRefString && v->pRefString->text ? v->pRefString->text : ""; break;
        // The prefix keeps the kinds apart: a 64-bit 5 becomes "i64:5", a real 5 becomes "5".
        case VALUE_INT64: out[key] = "i64:" + std::to_string(v->v64); break;
        case VALUE_REAL:
            // Seventeen significant digits identify a double exactly, so 0.1 reads
            // 0.10000000000000001.
            snprintf(text, sizeof text, "%.17g", v->val);
            out[key] = text;
            break;
        default: out[key] = "kind" + std::to_string(v->Kind());
        }
    }
    return out;
}

void SteamFixture::SetUp()
{
    valuetest::ValueLayerTest::ResetCollector();
    Crc32InitTable();
    pkgtest::InstallTestRegistry();
    if (pkgtest::RegisterTestBuiltins({{"log_async", LogAsync, 1}})) runtest::RegisterEventBuiltins();
    // Registered built-ins outlast a fixture, so the lookup keeps later tests from registering
    // them again.
    if (FindBuiltinIndex("steam_initialised") < 0) {
        g_GameHeader.steamAppId = 0;
        RegisterSteamFunctions();
        RegisterPushFunctions();
    }
    runtest::ResetGameRuntime();
    DropAsyncRequests();
    s_events.clear();
    m_scratch.Put("home/u/.keep", "");
    m_scratch.Put("assets/.keep", "");
    m_scratch.Put("bin/.keep", "");
    m_cwd = new CwdGuard(m_scratch.Path());
    m_home = new EnvGuard("HOME", m_scratch.At("home/u").c_str());
    Run_SetWorkingDirectory("assets/");
    FileAreas_ResetForTests();
    Steam_SetExecutableDirForTests(ExeDir().c_str());
    Steam_SetShutdownWaitForTests(false);
    Steam_ResetForTests();
    m_log = new LogCapture;

    toolkit::PackageBuilder b;
    b.DeclareBuiltin("async_load");
    // The call leaves a result on the stack, which popz drops to keep the stack balanced.
    b.AddCode("on_steam", "push.v builtin.$async_load$\ncall.i log_async 1\npopz.v\n");
    toolkit::PackageBuilder::ObjectDef d;
    d.name = "obj_steam";
    const int o = b.AddObject(d);
    b.AddEvent(o, EventType::Other, kSteamEventSubtype, "on_steam");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    // The runner gets a bare pointer and size, so the bytes sit in a member that lasts as long as
    // the test.
    m_package = b.Build();
    ASSERT_FALSE(m_package.empty()) << b.error();
    Runner_SetPackageImage(m_package.data(), m_package.size());
    GCSetLoading(true);
    const bool ok = Runner_LoadPackage();
    // Cleared before the assertion below, which returns from SetUp on failure and would leave the
    // loading flag set.
    GCSetLoading(false);
    ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
    Object_RebuildEventLists();
    StartRoom(0, true);
    ASSERT_NE(g_RunRoom, nullptr);
}

void SteamFixture::TearDown()
{
    // The layer shuts down first, while the game is still loaded and the control handle still
    // open.
    Steam_Shutdown();
    Steam_ResetForTests();
    Steam_SetExecutableDirForTests(nullptr);
    SandboxAllowList_Clear();
    DropAsyncRequests();
    runtest::FreeGame();
    g_GameHeader.steamAppId = 0;
    if (m_control) dlclose(m_control);
    delete m_log;
    Run_SetProjectName("");
    Run_SetWorkingDirectory("");
    FileAreas_ResetForTests();
    delete m_home;
    delete m_cwd;
}

void SteamFixture::WithFake(const char* library)
{
    const std::string beside = ExeDir() + "/libsteam_api.so";
    if (m_control) dlclose(m_control);
    m_control = nullptr;
    // symlink fails on an existing path, so a link left by an earlier call goes first; on the
    // first call there is none and the result is ignored.
    unlink(beside.c_str());
    ASSERT_EQ(symlink(library ? library : runtest::FakeSteamLibPath(), beside.c_str()), 0);
    // The loader maps a given file once per process, so another dlopen of it shares the same
    // globals as these control functions.
    m_control = dlopen(beside.c_str(), RTLD_NOW);
    ASSERT_NE(m_control, nullptr) << dlerror();
    m_reset = reinterpret_cast<void (*)()>(dlsym(m_control, "FakeSteam_Reset"));
    m_command = reinterpret_cast<bool (*)(const char*)>(dlsym(m_control, "FakeSteam_Command"));
    m_journal = reinterpret_cast<const char* (*)()>(dlsym(m_control, "FakeSteam_Journal"));
    ASSERT_TRUE(m_reset && m_command && m_journal);
    m_reset();
}

void SteamFixture::Start(int32_t appId)
{
    g_GameHeader.steamAppId = static_cast<uint32_t>(appId);
    Steam_Init();
}

void SteamFixture::Step() { RunStep(); }

bool SteamFixture::Command(const std::string& line) { return m_command && m_command(line.c_str()); }
std::string SteamFixture::Journal() const { return m_journal ? m_journal() : ""; }

// EXPECT is used because ASSERT needs a void function; an unknown name fails the test and yields
// undefined.
RValue SteamFixture::Call(const char* name, std::initializer_list<RValue> args)
{
    const int32_t index = FindBuiltinIndex(name);
    EXPECT_GE(index, 0) << name;
    if (index < 0) return valuetest::Undef();
    return valuetest::CallBuiltin(g_BuiltinFunctions[index].function, args);
}

double SteamFixture::Number(const char* name, std::initializer_list<RValue> args)
{
    RValue r = Call(name, args);
    // -12345 marks a result that is not a number. 64-bit values beyond 2^53 may lose their low
    // digits here.
    double out = r.Kind() == VALUE_REAL ? r.val : r.Kind() == VALUE_INT64 ? static_cast<double>(r.v64) : -12345;
    FreeValue(&r);
    return out;
}

std::string SteamFixture::Text(const char* name, std::initializer_list<RValue> args)
{
    RValue r = Call(name, args);
    // Copied before the value is freed; a null string reads as "", unlike a result of another
    // kind.
    std::string out = r.Kind() == VALUE_STRING ? (r.pRefString && r.pRefString->text ? r.pRefString->text : "") : "<not text>";
    FreeValue(&r);
    return out;
}

std::string SteamFixture::SavePrefix() const { return GetSavePrefix(); }

std::vector<EventMap>& SteamFixture::Events() { return s_events; }

} // namespace steamtest
