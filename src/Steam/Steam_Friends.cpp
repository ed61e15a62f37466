// The storefront's user, friends, overlay and screenshot services: the
// overlay and screenshot-request callbacks and the operations on the friends,
// utils, user, apps and screenshots interfaces.
#include <cstring>

#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Ops.h"

namespace {

// Turns the library's overlay and screenshot callbacks into flags the game can poll, and forwards
// game requests to the pointers in g_SteamInterfaces. The two holder objects live only between
// their Init and Shutdown calls and register while being constructed, so the entry points must be
// resolved before Init runs. Operations check for a missing interface and answer with a fallback
// value. Asking for another user's name either returns an id with no event, or queues an event
// that carries the returned id.
const char* const kOverlayDialogs[] = {"Friends", "Community", "Players", "Settings", "OfficialGameGroup", "Achievements"};

// Declared ahead because the default member initialisers below take their addresses.
void OnGameOverlayActivated(const void* record);
void OnScreenshotRequested(const void* record);

struct CSteamFriendsCallbacks {
    SteamCallback overlay{kCbGameOverlayActivated, sizeof(GameOverlayActivated_t), OnGameOverlayActivated};
    bool overlayActive = false;
};
struct ScreenshotCallbacks {
    SteamCallback requested{kCbScreenshotRequested, sizeof(ScreenshotRequested_t), OnScreenshotRequested};
    bool screenshotRequested = false;
};
// Both pointers are null before Init and after Shutdown, so the callbacks and the polling
// functions test them before use.
CSteamFriendsCallbacks* s_friends = nullptr;
ScreenshotCallbacks* s_screenshots = nullptr;

void OnGameOverlayActivated(const void* record)
{
    // The holder registers inside its constructor, before s_friends is assigned, so a callback
    // arriving that early is dropped here.
    if (!s_friends) return;
    if (static_cast<const GameOverlayActivated_t*>(record)->active) {
        s_friends->overlayActive = true;
        g_LogConsole.Output("Steam overlay now active\n");
    } else {
        s_friends->overlayActive = false;
        g_LogConsole.Output("Steam overlay now inactive\n");
    }
}

void OnScreenshotRequested(const void*)
{
    if (s_screenshots) s_screenshots->screenshotRequested = true;
}

ISteamFriends* Friends() { return g_SteamInterfaces.friends; }

} // namespace

void Steam_Friends_Init() { s_friends = new CSteamFriendsCallbacks; }

void Steam_Screenshots_Init()
{
    s_screenshots = new ScreenshotCallbacks;
    // Hooking makes the overlay send a request instead of taking the picture itself, so the game
    // has to poll Steam_IsScreenshotRequested and supply the image.
    if (g_SteamInterfaces.screenshots) g_SteamInterfaces.screenshots->HookScreenshots(true);
}

void Steam_Friends_Shutdown()
{
    delete s_friends;
    s_friends = nullptr;
}

void Steam_Screenshots_Shutdown()
{
    delete s_screenshots;
    s_screenshots = nullptr;
}

int32_t Steam_ActivateOverlay(int32_t dialog)
{
    // The bounds match the six entries of kOverlayDialogs: 5 selects "Achievements", while 6 or -1
    // returns 0 without reading outside the table.
    if (dialog < 0 || dialog > 5 || !Friends()) return 0;
    Friends()->ActivateGameOverlay(kOverlayDialogs[dialog]);
    return 1;
}

bool Steam_IsOverlayEnabled() { return g_SteamInterfaces.utils && g_SteamInterfaces.utils->IsOverlayEnabled(); }
// Reports the state left by the last overlay callback, so it changes only when Steam_Update pumps
// callbacks; Steam_IsOverlayEnabled asks the library directly.
bool Steam_IsOverlayActivated() { return s_friends && s_friends->overlayActive; }

std::string Steam_GetPersonaName()
{
    if (!Friends()) return "Unknown";
    const char* name = Friends()->GetPersonaName();
    // A std::string must not be built from a null pointer, so a null name becomes empty; "Unknown"
    // is kept for a missing interface.
    return name ? name : "";
}

bool Steam_ActivateOverlayBrowser(const char* url)
{
    if (!Friends()) return false;
    Friends()->ActivateGameOverlayToWebPage(url);
    return true;
}

bool Steam_ActivateOverlayUser(const char* dialog, uint64_t steamId)
{
    if (!Friends()) return false;
    Friends()->ActivateGameOverlayToUser(dialog, steamId);
    return true;
}

bool Steam_ActivateOverlayStore(int32_t appId)
{
    if (!Friends()) return false;
    Friends()->ActivateGameOverlayToStore(static_cast<uint32_t>(appId), 0);
    return true;
}

int32_t Steam_GetUserPersonaName(uint64_t steamId)
{
    if (!Friends()) return -1;
    // Steam fetches the name first: no event for this id.
    if (Friends()->RequestUserInformation(steamId, true)) return NextAsyncRequestId();
    const char* name = Friends()->GetFriendPersonaName(steamId);
    // The event's own context takes the counter's current value, so the id
    // given out is the one after it.
    const int32_t id = PeekAsyncRequestId() + 1;
    // With the counter at 7, id is 8, and both the map's "id" entry and the return value carry 8,
    // which lets the caller match the event to its request.
    const int32_t map = DsMapCreate();
    DsMapAddInt(map, "id", id);
    DsMapAddString(map, "event_type", "user_persona_name");
    DsMapAddString(map, "persona_name", name ? name : "");
    DsMapAddInt64(map, "steamid", static_cast<int64_t>(steamId));
    Steam_QueueEvent(map);
    return id;
}

std::string Steam_CurrentGameLanguage()
{
    const char* text = g_SteamInterfaces.apps ? g_SteamInterfaces.apps->GetCurrentGameLanguage() : nullptr;
    return text ? text : "";
}

std::string Steam_AvailableLanguages()
{
    const char* text = g_SteamInterfaces.apps ? g_SteamInterfaces.apps->GetAvailableGameLanguages() : nullptr;
    return text ? text : "";
}

bool Steam_IsUserLoggedOn() { return Steam_LoggedOn(); }

int64_t Steam_GetUserSteamId()
{
    return g_SteamInterfaces.user ? static_cast<int64_t>(g_SteamInterfaces.user->GetSteamID()) : -1;
}

uint32_t Steam_GetUserAccountId()
{
    // The cast keeps the low 32 bits, which hold the account number: 76561197960265729 is
    // 0x0110000100000001 and gives 1.
    return g_SteamInterfaces.user ? static_cast<uint32_t>(g_SteamInterfaces.user->GetSteamID()) : 0;
}

uint32_t Steam_GetAppIdOfUtils() { return Steam_AppId(); }

bool Steam_IsScreenshotRequested()
{
    // Reading consumes the flag, so several requests between two polls are reported as one.
    if (!s_screenshots || !s_screenshots->screenshotRequested) return false;
    s_screenshots->screenshotRequested = false;
    return true;
}

double Steam_SendScreenshot(const char* name, int32_t width, int32_t height)
{
    char path[2048];
    if (!Steam_FindGameFile(name, path, sizeof path)) {
        g_LogConsole.Output("steam_send_screenshot: failed to find file %s\n", name);
        return -1;
    }
    if (!g_SteamInterfaces.screenshots) return -1;
    // The handle comes back as a double, which holds any 32-bit value exactly and leaves -1 free
    // to mean failure.
    return g_SteamInterfaces.screenshots->AddScreenshotToLibrary(path, nullptr, width, height);
}
