// The storefront layer: its start-up (library, entry points, interfaces),
// the per-step pump, shutdown, and the callback and call-result holders the
// sub-modules build on. Every call into the library goes through the checked
// forms here, so an entry point or interface the library lacks is a failed
// call, never a call through null.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Steam/Steam_Api.h"

// Event subtype of every storefront event map.
constexpr int32_t kSteamEventSubtype = 69;

struct SteamInterfaceTable {
    ISteamUser* user = nullptr;
    ISteamFriends* friends = nullptr;
    ISteamUtils* utils = nullptr;
    void* matchmaking = nullptr;
    ISteamUserStats* userStats = nullptr;
    ISteamApps* apps = nullptr;
    void* matchmakingServers = nullptr;
    void* networking = nullptr;
    ISteamRemoteStorage* remoteStorage = nullptr;
    ISteamScreenshots* screenshots = nullptr;
    void* http = nullptr;
    void* unifiedMessages = nullptr;
    void* controller = nullptr;
    ISteamUGC* ugc = nullptr;
    void* appList = nullptr;
    void* music = nullptr;
    void* musicRemote = nullptr;
    void* htmlSurface = nullptr;
    void* inventory = nullptr;
    void* video = nullptr;
};

// The interfaces obtained at start-up; fields stay null when not obtained.
extern SteamInterfaceTable g_SteamInterfaces;

void Steam_Init();
bool Steam_IsInitialised();
bool LoadSteamLib();
void Steam_ResolveEntryPoints();
bool Steam_GetInterfaces(SteamInterfaceTable* table);
void Steam_WarningHook(int32_t severity, const char* text);
void Steam_Update();
void Steam_Shutdown();
void Steam_UnloadLib();

// The running game's application id (utils interface); 0 without one.
uint32_t Steam_AppId();
bool Steam_LoggedOn();

// A callback member of a holder: calls fn with the record. Registered with the
// library at once; Unregister is safe to call twice.
class SteamCallback final : public SteamCallbackBase {
public:
    using Fn = void (*)(const void* record);
    SteamCallback(int32_t id, int32_t recordSize, Fn fn);
    ~SteamCallback();
    void Unregister();
    void Run(void* record) override;
    void Run(void* record, bool, SteamAPICall_t) override;
    int32_t RecordSize() const override { return m_size; }

private:
    Fn m_fn;
    int32_t m_size;
    bool m_registered = false;
};

// One asynchronous call's holder: registered for its call handle (a zero
// handle registers nothing and the holder is freed at once), runs OnResult
// once, then unregisters and frees itself unless it re-armed itself for a new
// call. Holders still waiting at shutdown are unregistered and freed.
class SteamCallResult : public SteamCallbackBase {
public:
    explicit SteamCallResult(int32_t id, int32_t recordSize);
    virtual ~SteamCallResult();
    // Takes ownership of holder: registers it for call, or frees it.
    static void Start(SteamCallResult* holder, SteamAPICall_t call);
    void Run(void* record) override;
    void Run(void* record, bool ioFailure, SteamAPICall_t call) override;
    int32_t RecordSize() const override { return m_size; }

protected:
    virtual void OnResult(const void* record, bool ioFailure) = 0;
    // From OnResult: registers this holder for another call and keeps it.
    void Rearm(SteamAPICall_t call);

private:
    void Unregister();
    SteamAPICall_t m_call = 0;
    int32_t m_size;
    bool m_registered = false;
    bool m_rearmed = false;
};

// The save-area path of name when the file is there, else its bundle-area
// path when it is there; false when it is in neither.
bool Steam_FindGameFile(const char* name, char* path, size_t size);

// Queues map as a storefront event (subtype 69).
void Steam_QueueEvent(int32_t map);

// Sub-modules, each with its life-cycle steps.
void Steam_UserStats_Init();
void Steam_UserStats_Shutdown();
void Steam_StoreStatsIfRequested();
void Steam_RemoteStorage_Init();
void Steam_RemoteStorage_Shutdown();
void Steam_Screenshots_Init();
void Steam_Screenshots_Shutdown();
void Steam_Friends_Init();
void Steam_Friends_Shutdown();
void Steam_UGC_Init();
void Steam_UGC_Shutdown();

// Test seam: the folder taken as the executable's (for "steam_appid.txt"
// and the library beside it); null restores the default. Never reached from
// a package.
void Steam_SetExecutableDirForTests(const char* dir);
// Skips the one-second wait at the end of shutdown (tests only).
void Steam_SetShutdownWaitForTests(bool wait);
// Forgets a failed start-up so that the next Steam_Init tries again (tests).
void Steam_ResetForTests();
