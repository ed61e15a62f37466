// The storefront layer's life cycle: "steam_appid.txt", opening the library
// (by its plain name, then beside the executable; never from a path a game
// gives), resolving its entry points, obtaining the interfaces, the pump of
// each step and shutdown; and the holders every sub-module registers.
#include "Steam/Steam_Layer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "Function/DataStructure_Native.h"
#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_GameHeader.h"
#include "Support/Linux/Timing.h"
#include "Support/Support.h"

// Owns the shared interface table, the library handle and the resolved entry points, and takes
// them through load, start-up, pump and unload. Steam_Init resolves symbols before it fetches
// interfaces and starts the sub-modules, because the friends and screenshots holders register
// through s_ep as they are built. Steam_Update lets the library dispatch, and results reach the
// holders through their Run overrides. Steam_Shutdown releases holders while the unregister entry
// points still work, then closes the library and clears both tables. A failed start is remembered
// and blocks further attempts.
SteamInterfaceTable g_SteamInterfaces;

namespace {

bool g_bSteamInitialised = false;
// Set by WriteAppIdFile and never cleared by shutdown; while it is false, Steam_Init stops before
// touching the library.
bool g_bSteamEnabled = false;
// Latched by Fail so that later Steam_Init calls return early instead of loading the library
// again.
bool g_bSteamInitFailed = false;
// Points at string literals only, so it is never freed; null makes Fail log that there is no
// message.
const char* s_failure = nullptr;
void* s_library = nullptr;
std::string s_exeDirForTests;
// Kept apart from the string because an empty override is valid: it makes ExecutableDir return "",
// and LoadSteamLib then skips its second lookup.
bool s_hasExeDirForTests = false;
bool s_shutdownWait = true;

// A null slot means the symbol was not found or the library is not loaded, so callers test a slot
// before calling through it.
struct EntryPoints {
    SteamAPI_Init_t init = nullptr;
    SteamAPI_InitSafe_t initSafe = nullptr;
    SteamClient_t client = nullptr;
    SteamAPI_RunCallbacks_t runCallbacks = nullptr;
    SteamAPI_Shutdown_t shutdown = nullptr;
    SteamAPI_GetHSteamUser_t getUser = nullptr;
    SteamAPI_GetHSteamPipe_t getPipe = nullptr;
    SteamAPI_RegisterCallback_t registerCallback = nullptr;
    SteamAPI_UnregisterCallback_t unregisterCallback = nullptr;
    SteamAPI_RegisterCallResult_t registerCallResult = nullptr;
    SteamAPI_UnregisterCallResult_t unregisterCallResult = nullptr;
};
EntryPoints s_ep;

// Call-result holders waiting for their result, freed at shutdown.
std::unordered_set<SteamCallResult*>& PendingResults()
{
    // A function-local static is built on first use, so it is ready whenever the first holder
    // touches it.
    static std::unordered_set<SteamCallResult*> pending;
    return pending;
}

std::string ExecutableDir()
{
    if (s_hasExeDirForTests) return s_exeDirForTests;
    char* dir = GetDirectoryPart(GetExecutablePath(), false);
    // Copied into a std::string first, because the buffer from GetDirectoryPart is released on the
    // next line.
    std::string out = dir ? dir : "";
    MemoryManager::Free(dir);
    return out;
}

template <class Fn>
void Resolve(Fn& slot, const char* name)
{
    // Clears any older error, so that what dlerror returns after dlsym belongs to this lookup
    // alone.
    dlerror();
    void* symbol = dlsym(s_library, name);
    if (const char* error = dlerror()) {
        g_LogConsole.Output("ERROR: Failed to find function %s :error %s\n", name, error);
        symbol = nullptr;
    }
    // A failed lookup stores null rather than leaving the slot's earlier value, and it does not
    // stop the remaining lookups.
    slot = reinterpret_cast<Fn>(symbol);
}

void WriteAppIdFile(int32_t appId)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/steam_appid.txt", ExecutableDir().c_str());
    g_LogConsole.Output("steamfile:%s\n", path);
    // Set ahead of both early returns, so a negative id or a file that cannot be opened still lets
    // start-up go on.
    g_bSteamEnabled = true;
    if (appId < 0) {
        // Negating in unsigned arithmetic gives the magnitude without signed overflow: -5 prints
        // 5, and the lowest int32_t prints 2147483648. No file is written for a negative id.
        g_LogConsole.Output("Steam being initialised with appId %u\n", 0u - static_cast<uint32_t>(appId));
        return;
    }
    FILE* f = fopen(path, "wb");
    if (!f) {
        g_LogConsole.Output("Failed to open %s\n", path);
        return;
    }
    fprintf(f, "%d", appId);
    fclose(f);
}

// Shared exit for both start-up failures. If the library never loaded, Steam_UnloadLib returns at
// once; if it loaded but would not initialise, it is closed and the entry points are cleared.
void Fail()
{
    g_bSteamInitFailed = true;
    if (s_failure) g_LogConsole.Output("SteamInit failed: %s\n", s_failure);
    else g_LogConsole.Output("SteamInit failed with no msg\n");
    Steam_UnloadLib();
}

} // namespace

void Steam_Init()
{
    if (g_bSteamInitialised || g_bSteamInitFailed) {
        g_LogConsole.Output("Steam already initialised\n");
        return;
    }
    const int32_t appId = static_cast<int32_t>(g_GameHeader.steamAppId);
    // An id of 0 writes nothing and does not enable the layer, so start-up normally ends at the
    // next check.
    if (appId != 0) WriteAppIdFile(appId);
    if (!g_bSteamEnabled) return;
    g_LogConsole.Output("Steam_Init\n");
    if (!LoadSteamLib()) {
        g_LogConsole.Output("Failed LoadSteamLib() call: %s\n", s_failure);
        Fail();
        return;
    }
    g_LogConsole.Output("Steam - SteamAPI_InitSafe\n");
    // A missing SteamAPI_InitSafe symbol is handled like a refused initialisation.
    if (!s_ep.initSafe || !s_ep.initSafe()) {
        g_LogConsole.Output("SteamAPI_InitSafe() failed\n");
        s_failure = "Steam must be running to play this game (SteamAPI_InitSafe() failed)";
        g_LogConsole.Output("Steam_Init\n");
        Fail();
        return;
    }
    g_SteamInterfaces = SteamInterfaceTable{};
    // The result is not checked: a refusal leaves some fields null and start-up carries on, with
    // operations on those interfaces returning their fallbacks.
    Steam_GetInterfaces(&g_SteamInterfaces);
    g_LogConsole.Output("Steam - SteamClient()->SetWarningMessageHook()\n");
    if (ISteamClient* client = s_ep.client ? s_ep.client() : nullptr) client->SetWarningMessageHook(Steam_WarningHook);
    g_LogConsole.Output("Steam - Steam_UserStats_Init()\n");
    // The sub-modules start only after the table is filled; Steam_Screenshots_Init, for one, reads
    // the screenshots pointer to install its hook.
    Steam_UserStats_Init();
    g_LogConsole.Output("Steam - Steam_RemoteStorage_Init()\n");
    Steam_RemoteStorage_Init();
    g_LogConsole.Output("Steam - Steam_Screenshots_Init()\n");
    Steam_Screenshots_Init();
    g_LogConsole.Output("Steam - Steam_Friends_Init()\n");
    Steam_Friends_Init();
    g_LogConsole.Output("Steam - Steam_UGC_Init()\n");
    Steam_UGC_Init();
    // Set last, so Steam_Update does not pump and Steam_IsInitialised stays false until every
    // sub-module has started.
    g_bSteamInitialised = true;
    g_LogConsole.Output("g_bSteamInitialised being set to true");
    g_LogConsole.Output("Steam_Init\n");
    g_LogConsole.Output("LoadSteamLib and _steamInit both ok\n");
}

bool Steam_IsInitialised() { return g_bSteamInitialised; }

bool LoadSteamLib()
{
    // Lazy binding puts off resolving the library's own function references until they are first
    // called.
    s_library = dlopen("libsteam_api.so", RTLD_LAZY);
    if (!s_library) {
        const char* error = dlerror();
        // Copied at once because later dl calls can overwrite dlerror's text. If both attempts
        // fail, the log shows this first error, not the one for the executable's folder.
        const std::string plainError = error ? error : "";
        // Games ship the library beside the executable, which the plain name
        // does not search.
        const std::string dir = ExecutableDir();
        if (!dir.empty()) s_library = dlopen((dir + "/libsteam_api.so").c_str(), RTLD_LAZY);
        if (!s_library) {
            g_LogConsole.Output("Error: Failed to load libsteam_api.so: %s\n", plainError.c_str());
            s_failure = "Error loading libsteam_api.so";
            return false;
        }
    }
    Steam_ResolveEntryPoints();
    return true;
}

void Steam_ResolveEntryPoints()
{
    Resolve(s_ep.init, "SteamAPI_Init");
    Resolve(s_ep.initSafe, "SteamAPI_InitSafe");
    Resolve(s_ep.client, "SteamClient");
    Resolve(s_ep.runCallbacks, "SteamAPI_RunCallbacks");
    Resolve(s_ep.shutdown, "SteamAPI_Shutdown");
    Resolve(s_ep.getUser, "SteamAPI_GetHSteamUser");
    Resolve(s_ep.getPipe, "SteamAPI_GetHSteamPipe");
    Resolve(s_ep.registerCallback, "SteamAPI_RegisterCallback");
    Resolve(s_ep.unregisterCallback, "SteamAPI_UnregisterCallback");
    Resolve(s_ep.registerCallResult, "SteamAPI_RegisterCallResult");
    Resolve(s_ep.unregisterCallResult, "SteamAPI_UnregisterCallResult");
}

// Fills the table field by field and returns false at the first null, leaving earlier fields set
// and later ones untouched. If apps (v[6]) is refused, user to userStats remain usable, while
// remoteStorage, screenshots and ugc stay null in a freshly cleared table.
bool Steam_GetInterfaces(SteamInterfaceTable* t)
{
    ISteamClient* c = s_ep.client ? s_ep.client() : nullptr;
    if (!c) return false;
    const HSteamUser u = s_ep.getUser ? s_ep.getUser() : 0;
    const HSteamPipe p = s_ep.getPipe ? s_ep.getPipe() : 0;
    // The index follows the request order below, not the field order of SteamInterfaceTable:
    // matchmakingServers uses v[4] although it is declared after apps. A new request has to keep
    // index and version entry paired.
    const char* const* v = kSteamInterfaceVersions;
    // In the order the client is asked; the first refusal ends it.
    if (!(t->user = c->GetISteamUser(u, p, v[0]))) return false;
    if (!(t->friends = c->GetISteamFriends(u, p, v[1]))) return false;
    if (!(t->utils = c->GetISteamUtils(p, v[2]))) return false;
    if (!(t->matchmaking = c->GetISteamMatchmaking(u, p, v[3]))) return false;
    if (!(t->matchmakingServers = c->GetISteamMatchmakingServers(u, p, v[4]))) return false;
    if (!(t->userStats = c->GetISteamUserStats(u, p, v[5]))) return false;
    if (!(t->apps = c->GetISteamApps(u, p, v[6]))) return false;
    if (!(t->networking = c->GetISteamNetworking(u, p, v[7]))) return false;
    if (!(t->remoteStorage = c->GetISteamRemoteStorage(u, p, v[8]))) return false;
    if (!(t->screenshots = c->GetISteamScreenshots(u, p, v[9]))) return false;
    if (!(t->http = c->GetISteamHTTP(u, p, v[10]))) return false;
    if (!(t->unifiedMessages = c->GetISteamUnifiedMessages(u, p, v[11]))) return false;
    if (!(t->controller = c->GetISteamController(u, p, v[12]))) return false;
    if (!(t->ugc = c->GetISteamUGC(u, p, v[13]))) return false;
    if (!(t->appList = c->GetISteamAppList(u, p, v[14]))) return false;
    if (!(t->music = c->GetISteamMusic(u, p, v[15]))) return false;
    if (!(t->musicRemote = c->GetISteamMusicRemote(u, p, v[16]))) return false;
    if (!(t->htmlSurface = c->GetISteamHTMLSurface(u, p, v[17]))) return false;
    if (!(t->inventory = c->GetISteamInventory(u, p, v[18]))) return false;
    if (!(t->video = c->GetISteamVideo(u, p, v[19]))) return false;
    return true;
}

// The text goes through "%s" so that percent signs in a library message are not read as format
// directives.
void Steam_WarningHook(int32_t, const char* text) { g_LogConsole.Output("%s", text ? text : ""); }

void Steam_Update()
{
    if (!g_bSteamInitialised) return;
    // Callback and call-result handlers run inside this call, so they have finished before the
    // stats step that follows.
    if (s_ep.runCallbacks) s_ep.runCallbacks();
    Steam_StoreStatsIfRequested();
}

void Steam_Shutdown()
{
    if (!g_bSteamInitialised) {
        g_LogConsole.Output("Not shutting down steam as it is not initialised\n");
        return;
    }
    g_LogConsole.Output("Steam_Shutdown1\n");
    // Sub-modules stop before the library does, so that their holders can still unregister through
    // s_ep.
    Steam_UserStats_Shutdown();
    g_LogConsole.Output("Steam_Shutdown2\n");
    Steam_RemoteStorage_Shutdown();
    g_LogConsole.Output("Steam_Shutdown3\n");
    Steam_Screenshots_Shutdown();
    g_LogConsole.Output("Steam_Shutdown4\n");
    Steam_Friends_Shutdown();
    g_LogConsole.Output("Steam_Shutdown5\n");
    Steam_UGC_Shutdown();
    // Calls still unanswered can never be answered once the library is gone.
    while (!PendingResults().empty()) delete *PendingResults().begin();
    // The loop above ends because each holder's destructor erases itself from the set; begin() is
    // fetched anew each time since the deletion invalidates the old iterator.
    g_LogConsole.Output("Steam_Shutdown6\n");
    if (s_ep.shutdown) s_ep.shutdown();
    g_LogConsole.Output("Steam_Shutdown7\n");
    g_bSteamInitialised = false;
    g_LogConsole.Output("Steam_Shutdown8\n");
    Steam_UnloadLib();
    g_LogConsole.Output("Steam_Shutdown9\n");
    if (s_shutdownWait) Timing_Sleep(1000000, false);
}

// Does nothing when no library is open, so it can be called repeatedly. Closing leaves the stored
// function and interface pointers dangling, hence both tables are reset; a holder destroyed later
// finds a null unregister slot and skips the call.
void Steam_UnloadLib()
{
    if (!s_library) return;
    dlclose(s_library);
    s_library = nullptr;
    s_ep = EntryPoints{};
    g_SteamInterfaces = SteamInterfaceTable{};
}

uint32_t Steam_AppId() { return g_SteamInterfaces.utils ? g_SteamInterfaces.utils->GetAppID() : 0; }
bool Steam_LoggedOn() { return g_SteamInterfaces.user && g_SteamInterfaces.user->BLoggedOn(); }

bool Steam_FindGameFile(const char* name, char* path, size_t size)
{
    // A save path that cannot be built falls through to the bundle area instead of failing at
    // once. Callers should use path only when the result is true.
    if (SaveFileExists(name) && MakeSavePath(path, size, name) == 0) return true;
    return BundleFileExists(name) && MakeBundlePath(path, size, name) == 0;
}

void Steam_QueueEvent(int32_t map) { CreateAsyncEventWithDSMap(map, kSteamEventSubtype); }

// ---------------------------------------------------------------- holders

SteamCallback::SteamCallback(int32_t id, int32_t recordSize, Fn fn) : m_fn(fn), m_size(recordSize)
{
    callbackId = id;
    // Without the entry point the holder stays unregistered and simply never fires; it does not
    // retry later, so it must be constructed after Steam_ResolveEntryPoints.
    if (s_ep.registerCallback) {
        s_ep.registerCallback(this, id);
        m_registered = true;
    }
}

SteamCallback::~SteamCallback() { Unregister(); }

void SteamCallback::Unregister()
{
    if (!m_registered) return;
    // Cleared before the library is called, so an explicit Unregister followed by the destructor
    // unregisters once.
    m_registered = false;
    if (s_ep.unregisterCallback) s_ep.unregisterCallback(this);
}

void SteamCallback::Run(void* record)
{
    // Handlers cast and read the record without a check of their own, so a null one is dropped
    // here.
    if (record) m_fn(record);
}

void SteamCallback::Run(void* record, bool, SteamAPICall_t) { Run(record); }

SteamCallResult::SteamCallResult(int32_t id, int32_t recordSize) : m_size(recordSize) { callbackId = id; }

SteamCallResult::~SteamCallResult()
{
    Unregister();
    // Erasing a holder that was never inserted, such as one freed by Start, has no effect.
    PendingResults().erase(this);
}

// The holder must come from new, since it is deleted here, in Run or at shutdown. Callers must not
// use the pointer afterwards, because it may already be gone.
void SteamCallResult::Start(SteamCallResult* holder, SteamAPICall_t call)
{
    if (call == 0 || !s_ep.registerCallResult) {
        delete holder;
        return;
    }
    // Stored before registering, because Run compares each incoming handle with m_call.
    holder->m_call = call;
    s_ep.registerCallResult(holder, call);
    holder->m_registered = true;
    PendingResults().insert(holder);
}

void SteamCallResult::Unregister()
{
    if (!m_registered) return;
    m_registered = false;
    // Needs the handle used at registration, which is why Rearm calls this before it replaces
    // m_call.
    if (s_ep.unregisterCallResult) s_ep.unregisterCallResult(this, m_call);
}

void SteamCallResult::Rearm(SteamAPICall_t call)
{
    // Returning here leaves m_rearmed false, so a follow-up call that could not be started lets
    // Run free the holder as usual.
    if (call == 0 || !s_ep.registerCallResult) return;
    Unregister();
    m_call = call;
    s_ep.registerCallResult(this, call);
    m_registered = true;
    // Tells the Run that is still on the stack to keep this object. The holder also stays in
    // PendingResults, so shutdown can still free it.
    m_rearmed = true;
}

// Passes the holder's own handle, so the stale check in the other overload always lets it through.
void SteamCallResult::Run(void* record) { Run(record, false, m_call); }

void SteamCallResult::Run(void* record, bool ioFailure, SteamAPICall_t call)
{
    // A result for another call than the one this holder waits for is stale.
    if (call != m_call) return;
    // Reset before each result: a holder re-armed from call 10 to call 11 still has true here when
    // 11 arrives, and would otherwise never be freed.
    m_rearmed = false;
    // Without a record only the failure can be reported.
    static const uint8_t kNoRecord[sizeof(SteamUGCRequestUGCDetailsResult_t)] = {};
    // OnResult gets a readable pointer even without a record, but ioFailure is then true and the
    // zero bytes carry no result.
    OnResult(record ? record : kNoRecord, ioFailure || !record);
    // Has to stay the last statement, as no member may be touched after the delete.
    if (!m_rearmed) delete this;
}

// ---------------------------------------------------------------- test seams

void Steam_SetExecutableDirForTests(const char* dir)
{
    // Null turns the override off, while "" keeps it on with an empty folder.
    s_hasExeDirForTests = dir != nullptr;
    s_exeDirForTests = dir ? dir : "";
}

void Steam_SetShutdownWaitForTests(bool wait) { s_shutdownWait = wait; }

void Steam_ResetForTests()
{
    // Clears only the failure latch, the enabled flag and the message; a layer that is already
    // running is left as it is and still needs Steam_Shutdown.
    g_bSteamInitFailed = false;
    g_bSteamEnabled = false;
    s_failure = nullptr;
}
