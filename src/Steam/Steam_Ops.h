// The storefront operations behind the steam_* built-ins, one per built-in,
// in the sub-modules that own their state. Each runs only while the layer is
// initialised (the bindings test that first); a missing interface answers as
// a failed call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// User, friends, overlay and screenshots.
int32_t Steam_ActivateOverlay(int32_t dialog);
// A missing interface reads as false for the yes-or-no calls of this list, so false can mean "no"
// as well as "could not ask".
bool Steam_IsOverlayEnabled();
bool Steam_IsOverlayActivated();
std::string Steam_GetPersonaName();
bool Steam_ActivateOverlayBrowser(const char* url);
bool Steam_ActivateOverlayUser(const char* dialog, uint64_t steamId);
bool Steam_ActivateOverlayStore(int32_t appId);
int32_t Steam_GetUserPersonaName(uint64_t steamId);
std::string Steam_CurrentGameLanguage();
std::string Steam_AvailableLanguages();
bool Steam_IsUserLoggedOn();
int64_t Steam_GetUserSteamId();
uint32_t Steam_GetUserAccountId();
uint32_t Steam_GetAppIdOfUtils();
bool Steam_IsScreenshotRequested();
double Steam_SendScreenshot(const char* name, int32_t width, int32_t height);

// Statistics and achievements.
bool Steam_StatsReady();
int32_t Steam_SetAchievement(const char* name);
int32_t Steam_ClearAchievement(const char* name);
int32_t Steam_GetAchievement(const char* name);
int32_t Steam_SetStatInt(const char* name, int32_t value);
int32_t Steam_SetStatFloat(const char* name, double value);
int32_t Steam_SetStatAvgRate(const char* name, double count, double span);
double Steam_GetStatInt(const char* name);
double Steam_GetStatFloat(const char* name);
int32_t Steam_ResetAllStats(bool achievementsToo);

// Leaderboards.
int32_t Steam_CreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType);
int32_t Steam_UploadScore(const char* name, int32_t buffer, bool forceUpdate, int32_t score);
int32_t Steam_DownloadScores(const char* name, int32_t first, int32_t last);
int32_t Steam_DownloadScoresAroundUser(const char* name, int32_t first, int32_t last);
int32_t Steam_DownloadFriendsScores(const char* name);

// Remote storage.
bool Steam_IsCloudEnabledForApp();
bool Steam_IsCloudEnabledForAccount();
bool Steam_FilePersisted(const char* name);
double Steam_GetQuotaTotal();
double Steam_GetQuotaFree();
// Answers 1 once the cloud took the data and 0 otherwise. The size counts bytes and is clipped to
// the text, so a size larger than the text writes just the text.
int32_t Steam_FileWrite(const char* name, const char* text, int32_t size);
int32_t Steam_FileWriteFile(const char* cloudName, const char* localName);
// An empty string stands for a missing file, an empty file and a failed read alike;
// Steam_FileExists tells the first case from the other two.
std::string Steam_FileRead(const char* name);
bool Steam_FileDelete(const char* name);
bool Steam_FileExists(const char* name);
double Steam_FileSize(const char* name);
// Needs a logged-on user and a file that is already in the cloud. 1 means only that the share was
// started; its outcome goes to the log, not to the game.
int32_t Steam_FileShare(const char* name);

// Workshop items and queries.
int32_t Steam_UGCDownload(uint64_t content, const char* destination);
// The returned request id comes back as "id" in the event map of the result, which is how a script
// matches the two. Having an id does not mean that the request succeeded.
int32_t Steam_UGCCreateItem(int32_t consumerAppId, int32_t fileType);
// Opens an update and returns its handle, or -1 without the workshop interface. The setters below
// take that handle, and Steam_UGCSubmitItemUpdate then sends what they set.
int64_t Steam_UGCStartItemUpdate(int32_t consumerAppId, uint64_t item);
bool Steam_UGCSetItemTitle(uint64_t update, const char* title);
bool Steam_UGCSetItemDescription(uint64_t update, const char* description);
bool Steam_UGCSetItemVisibility(uint64_t update, int32_t visibility);
bool Steam_UGCSetItemTags(uint64_t update, const std::vector<std::string>& tags);
int32_t Steam_UGCSetItemContent(uint64_t update, const char* folder);
int32_t Steam_UGCSetItemPreview(uint64_t update, const char* file);
int32_t Steam_UGCSubmitItemUpdate(uint64_t update, const char* note);
// The map is optional: a negative index skips it. A map that is given loses its old entries first,
// as in the two info calls below.
int32_t Steam_UGCGetItemUpdateProgress(uint64_t update, int32_t map);
int32_t Steam_UGCSubscribeItem(uint64_t item);
int32_t Steam_UGCUnsubscribeItem(uint64_t item);
double Steam_UGCNumSubscribedItems();
int32_t Steam_UGCGetSubscribedItems(int32_t list);
int32_t Steam_UGCGetItemInstallInfo(uint64_t item, int32_t map);
int32_t Steam_UGCGetItemUpdateInfo(uint64_t item, int32_t map);
int32_t Steam_UGCRequestItemDetails(uint64_t item, int32_t maxAge);
// Returns a query handle, or -1 without the workshop interface. Filters and options are set on the
// handle between this call and Steam_UGCSendQuery.
int64_t Steam_UGCCreateQueryUser(int32_t listType, int32_t matchType, int32_t sortOrder, int32_t page,
                                 int32_t accountId, int32_t creatorAppId, int32_t consumerAppId, bool ownDefaults);
int64_t Steam_UGCCreateQueryAll(int32_t queryType, int32_t matchType, int32_t page, int32_t creatorAppId,
                                int32_t consumerAppId, bool ownDefaults);
bool Steam_UGCQuerySetCloudFilenameFilter(uint64_t query, const char* name);
bool Steam_UGCQuerySetMatchAnyTag(uint64_t query, bool flag);
bool Steam_UGCQuerySetSearchText(uint64_t query, const char* text);
bool Steam_UGCQuerySetRankedByTrendDays(uint64_t query, int32_t days);
bool Steam_UGCQueryAddRequiredTag(uint64_t query, const char* tag);
bool Steam_UGCQueryAddExcludedTag(uint64_t query, const char* tag);
bool Steam_UGCQuerySetReturnLongDescription(uint64_t query, bool flag);
bool Steam_UGCQuerySetReturnTotalOnly(uint64_t query, bool flag);
bool Steam_UGCQuerySetAllowCachedResponse(uint64_t query, int32_t maxAge);
// The last use of a query handle: when the results arrive they are read and the handle is
// released, so a further page needs a new query.
int32_t Steam_UGCSendQuery(uint64_t query);
