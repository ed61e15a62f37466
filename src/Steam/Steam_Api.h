// What the runner expects of the storefront library it opens at run time:
// the eleven plain entry points, the client and the interfaces it hands out,
// the callback object the library calls back through, and the records of the
// callbacks and call results. Declared here from what the runner uses; the
// test build's stand-in library implements the same declarations.
#pragma once
#include <cstdint>

using SteamAPICall_t = uint64_t;  // 0: the call was not made
using SteamLeaderboard_t = uint64_t;
using SteamLeaderboardEntries_t = uint64_t;
using UGCHandle_t = uint64_t;
using UGCQueryHandle_t = uint64_t;
using UGCUpdateHandle_t = uint64_t;
using PublishedFileId_t = uint64_t;
using HSteamUser = int32_t;
using HSteamPipe = int32_t;
using SteamWarningHook = void (*)(int32_t severity, const char* text);

// Result code of a successful operation; 8 reports values that failed to validate.
constexpr int32_t kSteamResultOK = 1;
constexpr int32_t kSteamResultInvalidParam = 8;

// Callback and call-result ids.
enum SteamCallbackId : int32_t {
    // The prefix tells which Run receives the record: kCb ids arrive through Run(record), kCr ids
    // through the form with ioFailure and call. Steam numbers them by interface, so 331 is number
    // 31 of the friends block at 300 and 1307 number 7 of the remote storage block at 1300.
    kCbGameOverlayActivated = 331,
    kCbUserStatsReceived = 1101,
    kCbUserStatsStored = 1102,
    kCbUserAchievementStored = 1103,
    kCrLeaderboardFind = 1104,
    kCrLeaderboardScoresDownloaded = 1105,
    kCrLeaderboardScoreUploaded = 1106,
    kCrFileShare = 1307,
    kCrSubscribeItem = 1313,
    kCrUnsubscribeItem = 1315,
    kCrDownloadUGC = 1317,
    // Announces a subscription by itself, apart from kCrSubscribeItem, which answers one
    // particular SubscribeItem call.
    kCbItemSubscribed = 1321,
    kCbItemUnsubscribed = 1322,
    kCbScreenshotRequested = 2302,
    kCrUGCQueryCompleted = 3401,
    kCrRequestUGCDetails = 3402,
    kCrCreateItem = 3403,
    kCrSubmitItemUpdate = 3404,
    kCbItemInstalled = 3405,
};

// What the library calls back: Run(record) for a callback, Run(record,
// ioFailure, call) for a call result. The library owns the flags and sets
// callbackId when a callback is registered; a call result carries its id in
// callbackId before it is registered.
class SteamCallbackBase {
public:
    // The record comes as an untyped pointer, so the receiver must cast it to the struct that
    // belongs to callbackId; nothing checks the match. It belongs to the library and should be
    // copied if it is needed after Run returns.
    virtual void Run(void* record) = 0;
    // Test ioFailure before reading the record: when it is true the call failed and the fields
    // hold no usable answer. The call value tells which request is being answered.
    virtual void Run(void* record, bool ioFailure, SteamAPICall_t call) = 0;
    // Must be the size of the struct that Run casts to, since the library can learn the record's
    // size only through this method.
    virtual int32_t RecordSize() const = 0;
    uint8_t flags = 0;
    int32_t callbackId = 0;

protected:
    // Protected and not virtual: deleting through a base pointer does not compile, and the
    // destructor adds no entry to the table of virtual functions that the library calls through.
    // Derived objects must be unregistered before they die, because the library keeps their
    // address.
    ~SteamCallbackBase() = default;
};

// ---------------------------------------------------------------- records

struct GameOverlayActivated_t {
    // Nonzero when the overlay has opened, zero when it has closed; games usually pause on it.
    uint8_t active;
};
struct ScreenshotRequested_t {
    // Carries no information; the event itself is the message.
    uint8_t unused;
};
struct UserStatsReceived_t {
    // Compare with the running game before using the record, as stats callbacks can concern
    // another game.
    uint64_t gameId;
    int32_t result;
    uint64_t steamIdUser;
};
struct UserStatsStored_t {
    uint64_t gameId;
    // kSteamResultInvalidParam here means that some stored values were rejected and put back, so
    // the local copies should be read again.
    int32_t result;
};
struct UserAchievementStored_t {
    uint64_t gameId;
    uint8_t groupAchievement;
    char name[128];
    // Both progress values are 0 when the achievement has been unlocked; otherwise they give a
    // step, such as 30 of 100.
    uint32_t currentProgress;
    uint32_t maxProgress;
};
struct LeaderboardFindResult_t {
    // Meaningful only when found is nonzero; test that first.
    SteamLeaderboard_t board;
    uint8_t found;
};
struct LeaderboardScoresDownloaded_t {
    SteamLeaderboard_t board;
    // Pass this handle to GetDownloadedLeaderboardEntry with indexes 0 to count - 1; a count of 3
    // allows 0, 1 and 2.
    SteamLeaderboardEntries_t entries;
    int32_t count;
};
struct LeaderboardScoreUploaded_t {
    // A one-byte field ahead of a 64-bit handle leaves padding between them, so offsets have to
    // come from the compiler and never from adding up field sizes. The same goes for the other
    // mixed records.
    uint8_t success;
    SteamLeaderboard_t board;
    int32_t score;
    // Zero when the upload succeeded but the stored score stayed, for instance because the older
    // one was better.
    uint8_t scoreChanged;
    int32_t newGlobalRank;
    int32_t previousGlobalRank;
};
struct LeaderboardEntry_t {
    uint64_t steamId;
    int32_t globalRank;
    int32_t score;
    // The number of detail values stored with the entry, not the values; those go to the separate
    // array of GetDownloadedLeaderboardEntry.
    int32_t details;
    UGCHandle_t ugc;
};
struct RemoteStorageFileShareResult_t {
    int32_t result;
    // Usable only when result is kSteamResultOK; this handle is what other users need to download
    // the shared file.
    UGCHandle_t file;
    char fileName[260];
};
struct RemoteStorageSubscribePublishedFileResult_t {
    int32_t result;
    PublishedFileId_t fileId;
};
struct RemoteStorageUnsubscribePublishedFileResult_t {
    int32_t result;
    PublishedFileId_t fileId;
};
struct RemoteStorageDownloadUGCResult_t {
    int32_t result;
    UGCHandle_t file;
    uint32_t appId;
    int32_t size;
    char fileName[260];
    uint64_t steamIdOwner;
};
struct RemoteStoragePublishedFileSubscribed_t {
    PublishedFileId_t fileId;
    uint32_t appId;
};
struct RemoteStoragePublishedFileUnsubscribed_t {
    // Same fields as the subscribed record, so only the callback id tells the two apart.
    PublishedFileId_t fileId;
    uint32_t appId;
};
struct ItemInstalled_t {
    // The application id comes first here, the reverse of the two records above. Check it, since
    // installs of other applications' items are reported too.
    uint32_t appId;
    PublishedFileId_t fileId;
};
struct SteamUGCDetails_t {
    PublishedFileId_t fileId;
    int32_t result;
    int32_t fileType;
    uint32_t creatorAppId;
    uint32_t consumerAppId;
    // The text sizes include the terminating zero: 129 holds 128 bytes of title and 1025 holds
    // 1024 bytes of tags. Together the arrays make this record nearly 10 KB, which matters when
    // many are kept or placed on the stack.
    char title[129];
    char description[8000];
    uint64_t steamIdOwner;
    uint32_t timeCreated;
    uint32_t timeUpdated;
    uint32_t timeAddedToUserList;
    int32_t visibility;
    uint8_t banned;
    uint8_t acceptedForUse;
    // Nonzero when the tag list did not fit, in which case tags, a comma-separated list, is
    // incomplete.
    uint8_t tagsTruncated;
    char tags[1025];
    UGCHandle_t file;
    UGCHandle_t previewFile;
    char fileName[260];
    int32_t fileSize;
    int32_t previewFileSize;
    char url[256];
    uint32_t votesUp;
    uint32_t votesDown;
    float score;
    uint32_t numChildren;
};
struct SteamUGCQueryCompleted_t {
    UGCQueryHandle_t handle;
    int32_t result;
    // Counts this page only, while totalMatchingResults covers all pages. Steam returns at most 50
    // a page, so 120 matches arrive as 50, 50 and 20.
    uint32_t numResultsReturned;
    uint32_t totalMatchingResults;
    uint8_t cachedData;
};
struct SteamUGCRequestUGCDetailsResult_t {
    // The details are held by value, so unlike a query answer there is no handle to release
    // afterwards.
    SteamUGCDetails_t details;
    uint8_t cachedData;
};
struct CreateItemResult_t {
    int32_t result;
    PublishedFileId_t fileId;
    // Nonzero when the user still has to accept the Workshop agreement; the item stays hidden from
    // others until then.
    uint8_t legalAgreementRequired;
};
struct SubmitItemUpdateResult_t {
    int32_t result;
    uint8_t legalAgreementRequired;
};

// ---------------------------------------------------------------- interfaces

class ISteamUser {
public:
    // False in offline mode, even though the client is running and the other interfaces can be
    // used.
    virtual bool BLoggedOn() = 0;
    virtual uint64_t GetSteamID() = 0;
};

class ISteamFriends {
public:
    virtual const char* GetPersonaName() = 0;
    // The name of a user the client does not know yet is not available at once;
    // RequestUserInformation fetches it.
    virtual const char* GetFriendPersonaName(uint64_t steamId) = 0;
    // True means a request is under way and the name comes later; false means the data is already
    // at hand.
    virtual bool RequestUserInformation(uint64_t steamId, bool nameOnly) = 0;
    virtual void ActivateGameOverlay(const char* dialog) = 0;
    virtual void ActivateGameOverlayToUser(const char* dialog, uint64_t steamId) = 0;
    virtual void ActivateGameOverlayToWebPage(const char* url) = 0;
    virtual void ActivateGameOverlayToStore(uint32_t appId, int32_t flag) = 0;
};

class ISteamUtils {
public:
    virtual uint32_t GetAppID() = 0;
    virtual bool IsOverlayEnabled() = 0;
};

class ISteamApps {
public:
    virtual const char* GetCurrentGameLanguage() = 0;
    // One comma-separated text, to be split by the caller.
    virtual const char* GetAvailableGameLanguages() = 0;
};

// Leaderboard sort methods and display types are Steam's numbers, passed on.
class ISteamUserStats {
public:
    // Only starts the request; the stats can be read once UserStatsReceived_t reports success.
    virtual bool RequestCurrentStats() = 0;
    // Integer and float stats have separate methods, and the one used must match the type the stat
    // was defined with.
    virtual bool GetStatInt(const char* name, int32_t* value) = 0;
    virtual bool GetStatFloat(const char* name, float* value) = 0;
    virtual bool SetStatInt(const char* name, int32_t value) = 0;
    virtual bool SetStatFloat(const char* name, float value) = 0;
    // Takes what happened since the last update, not a running total: count 30 over span 10
    // contributes a rate of 3.
    virtual bool UpdateAvgRateStat(const char* name, float count, double span) = 0;
    // The return value says whether the lookup worked and achieved holds the state, so a false
    // return must not be read as locked.
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    virtual bool ClearAchievement(const char* name) = 0;
    // Sends the changes made by the Set and Clear methods, which until then exist only locally;
    // UserStatsStored_t brings the outcome.
    virtual bool StoreStats() = 0;
    virtual bool ResetAllStats(bool achievementsToo) = 0;
    // Creates the board when the name is unknown, which FindLeaderboard does not; both answer with
    // LeaderboardFindResult_t.
    virtual SteamAPICall_t FindOrCreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType) = 0;
    virtual SteamAPICall_t FindLeaderboard(const char* name) = 0;
    virtual const char* GetLeaderboardName(SteamLeaderboard_t board) = 0;
    // The meaning of first and last depends on kind: ranks counted from 1 for a global request,
    // offsets from the user for one around the user, where -2 to 2 asks for five rows.
    virtual SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t board, int32_t kind, int32_t first,
                                                      int32_t last) = 0;
    // Writes at most maxDetails values to details, so the array must have room for that many.
    virtual bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int32_t index,
                                               LeaderboardEntry_t* entry, int32_t* details, int32_t maxDetails) = 0;
    virtual SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t board, int32_t method, int32_t score,
                                                  const int32_t* details, int32_t detailCount) = 0;
};

// The all-platforms value of SetSyncPlatforms.
constexpr int32_t kSteamSyncAllPlatforms = -1;

class ISteamRemoteStorage {
public:
    virtual bool FileWrite(const char* name, const void* data, int32_t size) = 0;
    // Returns the number of bytes read, 0 on failure; take the size from GetFileSize to allocate
    // the buffer first.
    virtual int32_t FileRead(const char* name, void* data, int32_t size) = 0;
    // Drops the file from the cloud but keeps the local copy, while FileDelete removes both.
    virtual bool FileForget(const char* name) = 0;
    virtual bool FileDelete(const char* name) = 0;
    virtual SteamAPICall_t FileShare(const char* name) = 0;
    virtual bool SetSyncPlatforms(const char* name, int32_t platforms) = 0;
    virtual bool FileExists(const char* name) = 0;
    virtual bool FilePersisted(const char* name) = 0;
    virtual int32_t GetFileSize(const char* name) = 0;
    virtual bool GetQuota(int32_t* total, int32_t* available) = 0;
    // The account and application switches are independent, and files synchronise only when both
    // are on.
    virtual bool IsCloudEnabledForAccount() = 0;
    virtual bool IsCloudEnabledForApp() = 0;
    virtual SteamAPICall_t UGCDownloadToLocation(UGCHandle_t content, const char* location, uint32_t priority) = 0;
};

class ISteamScreenshots {
public:
    virtual uint32_t AddScreenshotToLibrary(const char* path, const char* thumbnail, int32_t width, int32_t height) = 0;
    // With true, Steam stops taking its own screenshots and sends ScreenshotRequested_t, so the
    // game must then supply the picture.
    virtual void HookScreenshots(bool hook) = 0;
};

// Item state bits of GetItemState.
enum : uint32_t {
    // Bits combine, so test with a mask and not for equality: an installed item that needs an
    // update has 4 + 8 = 12 set, and Steam's subscribed bit, 1, can come on top.
    kItemStateLegacy = 2,
    kItemStateInstalled = 4,
    kItemStateNeedsUpdate = 8,
    kItemStateDownloading = 16,
    kItemStateDownloadPending = 32,
};

struct SteamParamStringArray_t {
    // Points to count texts owned by the caller, which must stay alive during the SetItemTags
    // call.
    const char** strings;
    int32_t count;
};

class ISteamUGC {
public:
    // Wants the 32-bit account id, the low half of the 64-bit Steam id: 0x0110000100000001 gives
    // 1. Pages count from 1.
    virtual UGCQueryHandle_t CreateQueryUserUGCRequest(uint32_t accountId, int32_t listType, int32_t matchType,
                                                       int32_t sortOrder, uint32_t creatorAppId,
                                                       uint32_t consumerAppId, uint32_t page) = 0;
    virtual UGCQueryHandle_t CreateQueryAllUGCRequest(int32_t queryType, int32_t matchType, uint32_t creatorAppId,
                                                      uint32_t consumerAppId, uint32_t page) = 0;
    // The filters and options below must be set between creating the query and this call; later
    // changes do not affect it.
    virtual SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t query) = 0;
    // Index runs from 0 to numResultsReturned - 1 of the completed query, and works only until the
    // handle is released.
    virtual bool GetQueryUGCResult(UGCQueryHandle_t query, uint32_t index, SteamUGCDetails_t* details) = 0;
    // Every created query needs this once, also when it failed or was never sent, or the library
    // keeps its memory.
    virtual bool ReleaseQueryUGCRequest(UGCQueryHandle_t query) = 0;
    virtual bool AddRequiredTag(UGCQueryHandle_t query, const char* tag) = 0;
    virtual bool AddExcludedTag(UGCQueryHandle_t query, const char* tag) = 0;
    virtual bool SetReturnLongDescription(UGCQueryHandle_t query, bool flag) = 0;
    virtual bool SetReturnTotalOnly(UGCQueryHandle_t query, bool flag) = 0;
    virtual bool SetAllowCachedResponse(UGCQueryHandle_t query, uint32_t maxAgeSeconds) = 0;
    virtual bool SetCloudFileNameFilter(UGCQueryHandle_t query, const char* name) = 0;
    virtual bool SetMatchAnyTag(UGCQueryHandle_t query, bool flag) = 0;
    virtual bool SetSearchText(UGCQueryHandle_t query, const char* text) = 0;
    virtual bool SetRankedByTrendDays(UGCQueryHandle_t query, uint32_t days) = 0;
    virtual SteamAPICall_t RequestUGCDetails(PublishedFileId_t item, uint32_t maxAgeSeconds) = 0;
    virtual SteamAPICall_t CreateItem(uint32_t consumerAppId, int32_t fileType) = 0;
    // Opens an update of an existing item; the SetItem methods fill it under the returned handle,
    // and nothing is published before SubmitItemUpdate.
    virtual UGCUpdateHandle_t StartItemUpdate(uint32_t consumerAppId, PublishedFileId_t item) = 0;
    virtual bool SetItemTitle(UGCUpdateHandle_t update, const char* title) = 0;
    virtual bool SetItemDescription(UGCUpdateHandle_t update, const char* description) = 0;
    virtual bool SetItemVisibility(UGCUpdateHandle_t update, int32_t visibility) = 0;
    virtual bool SetItemTags(UGCUpdateHandle_t update, const SteamParamStringArray_t* tags) = 0;
    virtual bool SetItemContent(UGCUpdateHandle_t update, const char* folder) = 0;
    virtual bool SetItemPreview(UGCUpdateHandle_t update, const char* file) = 0;
    virtual SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t update, const char* note) = 0;
    // Returns the stage of the update and fills both counters; total can be 0 in stages without a
    // known size, so guard any division.
    virtual int32_t GetItemUpdateProgress(UGCUpdateHandle_t update, uint64_t* processed, uint64_t* total) = 0;
    virtual SteamAPICall_t SubscribeItem(PublishedFileId_t item) = 0;
    virtual SteamAPICall_t UnsubscribeItem(PublishedFileId_t item) = 0;
    virtual uint32_t GetNumSubscribedItems() = 0;
    // Size the array from GetNumSubscribedItems and pass that size as max; the return value tells
    // how many ids were written.
    virtual uint32_t GetSubscribedItems(PublishedFileId_t* items, uint32_t max) = 0;
    virtual uint32_t GetItemState(PublishedFileId_t item) = 0;
    // Fails for an item that is not installed, and the outputs are then not to be used. folderSize
    // is the capacity of folder in bytes.
    virtual bool GetItemInstallInfo(PublishedFileId_t item, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                    uint32_t* timeStamp) = 0;
    virtual bool GetItemDownloadInfo(PublishedFileId_t item, uint64_t* downloaded, uint64_t* total) = 0;
};

// The client hands out the interfaces by version text; the runner asks for
// twenty and uses eight, the rest stay opaque.
class ISteamClient {
public:
    // The version must be the text for this very interface: the methods follow the order of
    // kSteamInterfaceVersions, so user takes entry 0 and GetISteamUGC entry 13. A null return
    // means the library does not offer that version.
    virtual ISteamUser* GetISteamUser(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamFriends* GetISteamFriends(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    // Needs only the pipe, as its services are not tied to a user.
    virtual ISteamUtils* GetISteamUtils(HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamMatchmaking(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamMatchmakingServers(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamUserStats* GetISteamUserStats(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamApps* GetISteamApps(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamNetworking(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamRemoteStorage* GetISteamRemoteStorage(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamScreenshots* GetISteamScreenshots(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamHTTP(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamUnifiedMessages(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamController(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual ISteamUGC* GetISteamUGC(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamAppList(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamMusic(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamMusicRemote(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamHTMLSurface(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamInventory(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    virtual void* GetISteamVideo(HSteamUser user, HSteamPipe pipe, const char* version) = 0;
    // The hook is a plain function pointer without a context argument, so it must be a free or
    // static function, and any state it needs has to be global.
    virtual void SetWarningMessageHook(SteamWarningHook hook) = 0;
};

// ---------------------------------------------------------------- entry points

extern "C" {
using SteamAPI_Init_t = bool (*)();
using SteamAPI_InitSafe_t = bool (*)();
using SteamClient_t = ISteamClient* (*)();
using SteamAPI_RunCallbacks_t = void (*)();
using SteamAPI_Shutdown_t = void (*)();
using SteamAPI_GetHSteamUser_t = HSteamUser (*)();
using SteamAPI_GetHSteamPipe_t = HSteamPipe (*)();
using SteamAPI_RegisterCallback_t = void (*)(SteamCallbackBase* callback, int32_t id);
using SteamAPI_UnregisterCallback_t = void (*)(SteamCallbackBase* callback);
using SteamAPI_RegisterCallResult_t = void (*)(SteamCallbackBase* callback, SteamAPICall_t call);
using SteamAPI_UnregisterCallResult_t = void (*)(SteamCallbackBase* callback, SteamAPICall_t call);
}

// Interface version texts, in the order the client is asked for them.
inline constexpr const char* kSteamInterfaceVersions[20] = {
    "SteamUser018",
    "SteamFriends015",
    "SteamUtils007",
    "SteamMatchMaking009",
    "SteamMatchMakingServers002",
    "STEAMUSERSTATS_INTERFACE_VERSION011",
    "STEAMAPPS_INTERFACE_VERSION007",
    "SteamNetworking005",
    "STEAMREMOTESTORAGE_INTERFACE_VERSION013",
    "STEAMSCREENSHOTS_INTERFACE_VERSION002",
    "STEAMHTTP_INTERFACE_VERSION002",
    "STEAMUNIFIEDMESSAGES_INTERFACE_VERSION001",
    "SteamController003",
    "STEAMUGC_INTERFACE_VERSION007",
    "STEAMAPPLIST_INTERFACE_VERSION001",
    "STEAMMUSIC_INTERFACE_VERSION001",
    "STEAMMUSICREMOTE_INTERFACE_VERSION001",
    "STEAMHTMLSURFACE_INTERFACE_VERSION_003",
    "STEAMINVENTORY_INTERFACE_V001",
    "STEAMVIDEO_INTERFACE_V001",
};
