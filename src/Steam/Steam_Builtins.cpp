// The steam_* built-ins: each tests that the layer is initialised (giving
// its not-initialised answer without reading an argument otherwise), reads
// its arguments and calls the storefront operation; and their registration
// table in the order that fixes their ids.
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Ops.h"
#include "Steam/Steam_Services.h"

namespace {

// Writes the three fields of the value directly, so the script gets a 64-bit integer rather than a
// real. A double holds each whole number exactly only up to 2^53, and Steam ids lie above that:
// 76561197960265729 as a double becomes 76561197960265728, a different id. Nothing that result
// held before is released here.
void SetInt64(RValue& result, int64_t value)
{
    result.v64 = value;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

// The value is a parameter because the built-ins differ: most answer -1, while the three overlay
// calls for browser, user and store, and steam_get_user_persona_name, answer 0. It returns void,
// so a handler can write "return NotInitialised(...)" and leave in one statement.
void NotInitialised(RValue& result, double value) { SetReal(&result, value); }
// Keeps the answer a string for the built-ins that return text, so a script meets the same kind of
// value whether or not the layer is up.
void NotInitialisedText(RValue& result) { SetValueString(&result, ""); }
// Keeps the kind at VALUE_INT64, as on success. If a script passes this -1 back as a handle, the
// cast to uint64_t turns it into 18446744073709551615.
void NotInitialisedInt64(RValue& result) { SetInt64(result, -1); }

// The string elements of an array argument in order; other elements, and an
// argument that is not an array, give none.
std::vector<std::string> StringElements(int32_t argc, RValue* args, int32_t at)
{
    std::vector<std::string> texts;
    // The order of the tests matters: the index is compared with argc before args[at] is touched,
    // and the kind is checked before pArray is read as an array pointer. An array value with a
    // null pointer counts as empty.
    if (at >= argc || args[at].Kind() != VALUE_ARRAY || !args[at].pArray) return texts;
    const RefDynamicArrayOfRValue* array = args[at].pArray;
    for (int32_t k = 0; k < array->m_length; ++k) {
        const RValue& v = array->m_elements[k];
        // Skipped elements leave no gap, so positions can shift: an array of "a", 5, "b" gives two
        // texts, "a" and "b". Each text is copied into a std::string, so the list stays valid
        // whatever happens to the script's array afterwards.
        if (v.Kind() == VALUE_STRING && v.pRefString && v.pRefString->text) texts.emplace_back(v.pRefString->text);
    }
    return texts;
}

// The operation's number goes back to the script as it is, without being reduced to 0 or 1. Its
// range is therefore set by Steam_ActivateOverlay, apart from the -1 given here.
void F_SteamActivateOverlay(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_ActivateOverlay(BRGetInt32(args, argc, 0)));
}

// Has three possible answers: -1 when the layer is down, 0 for no and 1 for yes. A caller that
// only tests for non-zero would take -1 as yes. The same holds for the other yes/no built-ins that
// start with -1.
void F_SteamIsOverlayEnabled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_IsOverlayEnabled() ? 1 : 0);
}

void F_SteamIsOverlayActivated(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_IsOverlayActivated() ? 1 : 0);
}

void F_SteamGetPersonaName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialisedText(result);
    // The pointer from c_str() is used up within this one statement, so it is valid even if the
    // operation returns a temporary string. Keeping the pointer in a local and using it in a later
    // statement would not have that guarantee.
    SetValueString(&result, Steam_GetPersonaName().c_str());
}

// The one handler without the early exit, since the state of the layer is itself the answer. It
// gives 0 or 1 and never -1, so a script can use it to tell a layer that is down from an operation
// that failed.
void F_SteamInitialised(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, Steam_IsInitialised() ? 1 : 0);
}

void F_SteamIsCloudEnabledForApp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_IsCloudEnabledForApp() ? 1 : 0);
}

// Asks about the account, whereas steam_is_cloud_enabled_for_app asks about the application. They
// are separate operations, and neither handler combines the two answers.
void F_SteamIsCloudEnabledForAccount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_IsCloudEnabledForAccount() ? 1 : 0);
}

void F_SteamFilePersisted(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // The operation's yes or no is turned into 1 or 0 so that the script receives a real, in line
    // with the -1 of the early exit.
    SetReal(&result, Steam_FilePersisted(BRGetString(args, argc, 0)) ? 1 : 0);
}

// Both quota handlers pass the number on unscaled, so any unit is the one the operation uses. The
// -1 of the early exit goes through the same SetReal call and has to be told apart by its value.
void F_SteamGetQuotaTotal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetQuotaTotal());
}

void F_SteamGetQuotaFree(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetQuotaFree());
}

void F_SteamFileWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // Arguments are read into locals first because C++ does not fix the order in which the
    // arguments of a call are evaluated. This way they are converted from left to right, and only
    // the last read is left inside the call. The other handlers with several arguments follow the
    // same pattern.
    const char* name = BRGetString(args, argc, 0);
    // Both text pointers are in use together in the call below, so this relies on the second
    // BRGetString leaving the pointer from the first one valid.
    const char* text = BRGetString(args, argc, 1);
    SetReal(&result, Steam_FileWrite(name, text, BRGetInt32(args, argc, 2)));
}

void F_SteamFileWriteFile(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* cloud = BRGetString(args, argc, 0);
    // The first argument goes on as the first name and the second as the second. Both are plain
    // text pointers, so the compiler would not notice if they were swapped.
    SetReal(&result, Steam_FileWriteFile(cloud, BRGetString(args, argc, 1)));
}

void F_SteamFileRead(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialisedText(result);
    // The content travels to the script as a C string with no length beside it, so it ends at the
    // first zero byte.
    SetValueString(&result, Steam_FileRead(BRGetString(args, argc, 0)).c_str());
}

void F_SteamFileDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // Reduced to 0 or 1, unlike steam_file_write, steam_file_write_file and steam_file_share,
    // which hand back the operation's own number.
    SetReal(&result, Steam_FileDelete(BRGetString(args, argc, 0)) ? 1 : 0);
}

void F_SteamFileExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_FileExists(BRGetString(args, argc, 0)) ? 1 : 0);
}

void F_SteamFileSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // The size is passed on as it comes. Any special number for a file that cannot be found is
    // chosen by Steam_FileSize and not here.
    SetReal(&result, Steam_FileSize(BRGetString(args, argc, 0)));
}

void F_SteamFileShare(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_FileShare(BRGetString(args, argc, 0)));
}

void F_SteamIsScreenshotRequested(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_IsScreenshotRequested() ? 1 : 0);
}

// Reads name, width and then the third integer in script order, and passes them on in that same
// order. No range check is made on the two integers at this level.
void F_SteamSendScreenshot(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t width = BRGetInt32(args, argc, 1);
    SetReal(&result, Steam_SendScreenshot(name, width, BRGetInt32(args, argc, 2)));
}

void F_SteamIsUserLoggedOn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_IsUserLoggedOn() ? 1 : 0);
}

// Returns a 64-bit integer on both paths. Using SetReal here would round the id, and the result
// could then name a different user when passed to steam_activate_overlay_user or
// steam_get_user_persona_name, which read it back with BRGetInt64.
void F_SteamGetUserSteamId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialisedInt64(result);
    SetInt64(result, Steam_GetUserSteamId());
}

void F_SteamCurrentGameLanguage(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialisedText(result);
    // Same lifetime rule as for the persona name: the string must still exist while SetValueString
    // reads it, which the single statement ensures.
    SetValueString(&result, Steam_CurrentGameLanguage().c_str());
}

void F_SteamAvailableLanguages(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialisedText(result);
    SetValueString(&result, Steam_AvailableLanguages().c_str());
}

void F_SteamActivateOverlayBrowser(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Answers 0 rather than -1 here and in the next two handlers, so a script sees the same value
    // for a layer that is down and for an overlay request that was refused.
    if (!Steam_IsInitialised()) return NotInitialised(result, 0);
    SetReal(&result, Steam_ActivateOverlayBrowser(BRGetString(args, argc, 0)) ? 1 : 0);
}

void F_SteamActivateOverlayUser(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, 0);
    const char* dialog = BRGetString(args, argc, 0);
    // The id is read as signed because that is what BRGetInt64 yields, then cast to unsigned for
    // the operation. The cast keeps all 64 bits, so an id produced by steam_get_user_steam_id
    // comes through unchanged.
    SetReal(&result, Steam_ActivateOverlayUser(dialog, static_cast<uint64_t>(BRGetInt64(args, argc, 1))) ? 1 : 0);
}

void F_SteamActivateOverlayStore(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, 0);
    SetReal(&result, Steam_ActivateOverlayStore(BRGetInt32(args, argc, 0)) ? 1 : 0);
}

// Gives back a number, not text, which sets it apart from steam_get_persona_name. That is also why
// its early exit uses NotInitialised with 0 and not the text form.
void F_SteamGetUserPersonaName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, 0);
    SetReal(&result, Steam_GetUserPersonaName(static_cast<uint64_t>(BRGetInt64(args, argc, 0))));
}

// The three achievement handlers take the achievement's name as text and return the operation's
// number untouched, so the meaning of values other than -1 is settled by the operation.
void F_SteamSetAchievement(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_SetAchievement(BRGetString(args, argc, 0)));
}

void F_SteamGetAchievement(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetAchievement(BRGetString(args, argc, 0)));
}

void F_SteamClearAchievement(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_ClearAchievement(BRGetString(args, argc, 0)));
}

void F_SteamSetStatInt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    // Read as a 32-bit integer, while steam_set_stat_float reads the same position as a real. The
    // two built-ins stay separate because Steam keeps integer and float statistics as different
    // types.
    SetReal(&result, Steam_SetStatInt(name, BRGetInt32(args, argc, 1)));
}

void F_SteamSetStatFloat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    SetReal(&result, Steam_SetStatFloat(name, BRGetReal(args, argc, 1)));
}

void F_SteamSetStatAvgRate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    // Held in a local so that it is converted before the third argument. Both are doubles, so
    // swapping them in the call would compile without complaint and change the rate.
    const double count = BRGetReal(args, argc, 1);
    SetReal(&result, Steam_SetStatAvgRate(name, count, BRGetReal(args, argc, 2)));
}

void F_SteamGetStatInt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetStatInt(BRGetString(args, argc, 0)));
}

void F_SteamGetStatFloat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetStatFloat(BRGetString(args, argc, 0)));
}

// Uses the same read as steam_get_stat_float. Setting an average-rate statistic takes two numbers,
// but Steam exposes the outcome as a single float. A change to how float statistics are read
// therefore affects both built-ins.
void F_SteamGetStatAvgRate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetStatFloat(BRGetString(args, argc, 0)));
}

void F_SteamResetAllStats(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // The flag is the only difference from steam_reset_all_stats_achievements: false leaves
    // achievements alone, true includes them.
    SetReal(&result, Steam_ResetAllStats(false));
}

// A separate built-in without arguments, so a script has to ask by name for achievements to be
// reset as well.
void F_SteamResetAllStatsAchievements(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_ResetAllStats(true));
}

// Lets a script ask whether statistics are ready. The handlers that get and set statistics do not
// make this test themselves; they check only that the layer is initialised.
void F_SteamStatsReady(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_StatsReady() ? 1 : 0);
}

void F_SteamCreateLeaderboard(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t sort = BRGetInt32(args, argc, 1);
    // The two integers go on in script order, unchecked. Both are int32_t, so exchanging them
    // would compile and create the board with the wrong settings.
    SetReal(&result, Steam_CreateLeaderboard(name, sort, BRGetInt32(args, argc, 2)));
}

void F_SteamUploadScore(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    // The operation takes name, buffer, flag and then score, while the script gives the score
    // second. So ("board", 500) becomes ("board", -1, false, 500), with -1 standing for no buffer.
    // All four upload built-ins end in this one operation and differ only in what they fill in.
    SetReal(&result, Steam_UploadScore(name, -1, false, BRGetInt32(args, argc, 1)));
}

// Takes the same arguments as steam_download_scores but calls a different operation, so the two
// integers need not mean the same in both. They are signed and passed on unchanged, so a negative
// value reaches the operation as it is.
void F_SteamDownloadScoresAroundUser(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t first = BRGetInt32(args, argc, 1);
    SetReal(&result, Steam_DownloadScoresAroundUser(name, first, BRGetInt32(args, argc, 2)));
}

void F_SteamDownloadScores(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t first = BRGetInt32(args, argc, 1);
    SetReal(&result, Steam_DownloadScores(name, first, BRGetInt32(args, argc, 2)));
}

// Takes only the board's name: unlike the two other downloads there is no pair of integers to
// limit the range.
void F_SteamDownloadFriendsScores(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_DownloadFriendsScores(BRGetString(args, argc, 0)));
}

void F_SteamUploadScoreBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    // The score is stored first because the call needs it last, after the buffer. For example,
    // ("board", 500, 3) becomes ("board", 3, false, 500).
    const int32_t score = BRGetInt32(args, argc, 1);
    SetReal(&result, Steam_UploadScore(name, BRGetInt32(args, argc, 2), false, score));
}

void F_SteamUploadScoreExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t score = BRGetInt32(args, argc, 1);
    // The third argument is the flag here, whereas in steam_upload_score_buffer it is the buffer.
    // So ("board", 500, true) becomes ("board", -1, true, 500).
    SetReal(&result, Steam_UploadScore(name, -1, BRGetBool(args, argc, 2), score));
}

// The full form, in which nothing is filled in: ("board", 500, 3, true) becomes ("board", 3, true,
// 500). Three locals are needed to keep the reads in script order, as the operation wants the
// values in another order.
void F_SteamUploadScoreBufferExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t score = BRGetInt32(args, argc, 1);
    const int32_t buffer = BRGetInt32(args, argc, 2);
    SetReal(&result, Steam_UploadScore(name, buffer, BRGetBool(args, argc, 3), score));
}

void F_SteamGetAppId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_GetAppIdOfUtils());
}

void F_SteamGetUserAccountId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // A real is enough here because a Steam account number is 32 bits wide, well within the 53
    // bits a double holds exactly. The full id from steam_get_user_steam_id is not, and takes the
    // integer path.
    SetReal(&result, Steam_GetUserAccountId());
}

void F_SteamUGCDownload(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // The content handle is 64 bits wide, so it is read with BRGetInt64. Reading it as a 32-bit
    // integer would drop the upper half.
    const uint64_t content = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCDownload(content, BRGetString(args, argc, 1)));
}

void F_SteamUGCCreateItem(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const int32_t app = BRGetInt32(args, argc, 0);
    SetReal(&result, Steam_UGCCreateItem(app, BRGetInt32(args, argc, 1)));
}

// Returns the 64-bit handle that the item setters, the submit call and the progress call expect as
// their first argument. An update therefore begins here, goes through any setters and ends with
// steam_ugc_submit_item_update.
void F_SteamUGCStartItemUpdate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialisedInt64(result);
    const int32_t app = BRGetInt32(args, argc, 0);
    SetInt64(result, Steam_UGCStartItemUpdate(app, static_cast<uint64_t>(BRGetInt64(args, argc, 1))));
}

void F_SteamUGCSetItemTitle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // Title, description, visibility and tags report 0 or 1, while content, preview and submit
    // return the operation's number as it is. A script cannot test both groups in the same way.
    SetReal(&result, Steam_UGCSetItemTitle(update, BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCSetItemDescription(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCSetItemDescription(update, BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCSetItemVisibility(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCSetItemVisibility(update, BRGetInt32(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCSetItemTags(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // The operation is called even when the list comes out empty. Passing one plain string instead
    // of an array has that effect, because StringElements accepts only arrays: "maps" alone yields
    // no tags.
    SetReal(&result, Steam_UGCSetItemTags(update, StringElements(argc, args, 1)) ? 1 : 0);
}

void F_SteamUGCSetItemContent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCSetItemContent(update, BRGetString(args, argc, 1)));
}

void F_SteamUGCSetItemPreview(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCSetItemPreview(update, BRGetString(args, argc, 1)));
}

void F_SteamUGCSubmitItemUpdate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // The second argument is the text that goes along with the submission. The handle is read
    // first, as in the setters, so one handle value serves the whole sequence.
    SetReal(&result, Steam_UGCSubmitItemUpdate(update, BRGetString(args, argc, 1)));
}

void F_SteamUGCGetItemUpdateProgress(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // Declared with one argument; the map index is read when it was passed.
    const uint64_t update = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // Testing argc first keeps a missing second argument from being read. With one argument the
    // operation gets -1 for no map; with (handle, 12) it gets 12.
    const int32_t map = argc > 1 ? BRGetInt32(args, argc, 1) : -1;
    SetReal(&result, Steam_UGCGetItemUpdateProgress(update, map));
}

void F_SteamUGCSubscribeItem(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // The item id is unsigned in the operation but signed in script values; the cast changes only
    // the type and not the bits. The unsubscribe handler does the same.
    SetReal(&result, Steam_UGCSubscribeItem(static_cast<uint64_t>(BRGetInt64(args, argc, 0))));
}

void F_SteamUGCUnsubscribeItem(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_UGCUnsubscribeItem(static_cast<uint64_t>(BRGetInt64(args, argc, 0))));
}

void F_SteamUGCNumSubscribedItems(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_UGCNumSubscribedItems());
}

void F_SteamUGCGetSubscribedItems(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    // Only the script's integer is passed in and only a number comes back here. Any list of items
    // has to reach the script through what that integer refers to.
    SetReal(&result, Steam_UGCGetSubscribedItems(BRGetInt32(args, argc, 0)));
}

void F_SteamUGCGetItemInstallInfo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t item = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCGetItemInstallInfo(item, BRGetInt32(args, argc, 1)));
}

void F_SteamUGCGetItemUpdateInfo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t item = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCGetItemUpdateInfo(item, BRGetInt32(args, argc, 1)));
}

// Uses the same argument shape as the install and update info handlers: a 64-bit item id, then a
// 32-bit integer. The types differ, so reading the id with BRGetInt32 would still compile but cut
// it short.
void F_SteamUGCRequestItemDetails(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t item = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCRequestItemDetails(item, BRGetInt32(args, argc, 1)));
}

void F_SteamUGCCreateQueryUser(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialisedInt64(result);
    int32_t v[4];
    // The loop converts the arguments strictly from left to right, which separate reads inside the
    // call would not ensure. Array size, loop bound and the count in the registration table have
    // to agree, here 4.
    for (int32_t k = 0; k < 4; ++k) v[k] = BRGetInt32(args, argc, k);
    // The short form fills the three remaining integers with 0 and sets the last flag to true.
    SetInt64(result, Steam_UGCCreateQueryUser(v[0], v[1], v[2], v[3], 0, 0, 0, true));
}

void F_SteamUGCCreateQueryUserEx(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialisedInt64(result);
    int32_t v[7];
    for (int32_t k = 0; k < 7; ++k) v[k] = BRGetInt32(args, argc, k);
    // The flag is false here, so passing 0 for the last three arguments does not give the same
    // call as steam_ugc_create_query_user: the operation can still tell the two forms apart.
    SetInt64(result, Steam_UGCCreateQueryUser(v[0], v[1], v[2], v[3], v[4], v[5], v[6], false));
}

void F_SteamUGCCreateQueryAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialisedInt64(result);
    int32_t v[3];
    for (int32_t k = 0; k < 3; ++k) v[k] = BRGetInt32(args, argc, k);
    // Only two integers are filled in here, against three for the user query, because this
    // operation takes five integers in all before the flag.
    SetInt64(result, Steam_UGCCreateQueryAll(v[0], v[1], v[2], 0, 0, true));
}

// The full form of the query over all items: five script values and the flag false. The handle it
// returns is used like that of the other three create calls.
void F_SteamUGCCreateQueryAllEx(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialisedInt64(result);
    int32_t v[5];
    for (int32_t k = 0; k < 5; ++k) v[k] = BRGetInt32(args, argc, k);
    SetInt64(result, Steam_UGCCreateQueryAll(v[0], v[1], v[2], v[3], v[4], false));
}

// The query setters that start here take the handle from one of the four create calls as their
// first argument. In Steam, options have to be set on a query before it is sent, so these calls
// belong between the create call and steam_ugc_send_query.
void F_SteamUGCQuerySetCloudFilenameFilter(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCQuerySetCloudFilenameFilter(query, BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCQuerySetMatchAnyTag(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // The script's number becomes a flag by comparison with 0, so 1, 2 and -1 all turn the option
    // on.
    SetReal(&result, Steam_UGCQuerySetMatchAnyTag(query, BRGetInt32(args, argc, 1) != 0) ? 1 : 0);
}

void F_SteamUGCQuerySetSearchText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCQuerySetSearchText(query, BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCQuerySetRankedByTrendDays(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCQuerySetRankedByTrendDays(query, BRGetInt32(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCQueryAddRequiredTag(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // Takes one tag as text, not an array as steam_ugc_set_item_tags does, so several tags need
    // several calls on the same handle.
    SetReal(&result, Steam_UGCQueryAddRequiredTag(query, BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCQueryAddExcludedTag(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCQueryAddExcludedTag(query, BRGetString(args, argc, 1)) ? 1 : 0);
}

void F_SteamUGCQuerySetReturnLongDescription(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // The same non-zero rule as for the match-any option; the integer itself is not passed on,
    // only whether it differs from 0.
    SetReal(&result, Steam_UGCQuerySetReturnLongDescription(query, BRGetInt32(args, argc, 1) != 0) ? 1 : 0);
}

void F_SteamUGCQuerySetReturnTotalOnly(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    SetReal(&result, Steam_UGCQuerySetReturnTotalOnly(query, BRGetInt32(args, argc, 1) != 0) ? 1 : 0);
}

void F_SteamUGCQuerySetAllowCachedResponse(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    const uint64_t query = static_cast<uint64_t>(BRGetInt64(args, argc, 0));
    // Passed on as a number and not turned into a flag like the neighbouring options: Steam takes
    // a maximum age in seconds here. Adding a comparison with 0 would reduce 300 to 1.
    SetReal(&result, Steam_UGCQuerySetAllowCachedResponse(query, BRGetInt32(args, argc, 1)) ? 1 : 0);
}

// Last step of the query sequence. The operation's number is returned unchanged, so it must not be
// treated as a 0 or 1 answer like those of the setters.
void F_SteamUGCSendQuery(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!Steam_IsInitialised()) return NotInitialised(result, -1);
    SetReal(&result, Steam_UGCSendQuery(static_cast<uint64_t>(BRGetInt64(args, argc, 0))));
}

// Each row gives the script name, the handler and the declared argument count. Position matters: a
// row inserted between the first two would move steam_is_overlay_enabled and all rows after it by
// one, and change their ids. New rows therefore belong at the end. The count must be kept in step
// with the indexes its handler reads.
const BuiltinBinding kSteamBuiltins[] = {
    {"steam_activate_overlay", F_SteamActivateOverlay, 1},
    {"steam_is_overlay_enabled", F_SteamIsOverlayEnabled, 0},
    {"steam_is_overlay_activated", F_SteamIsOverlayActivated, 0},
    {"steam_get_persona_name", F_SteamGetPersonaName, 0},
    {"steam_initialised", F_SteamInitialised, 0},
    {"steam_is_cloud_enabled_for_app", F_SteamIsCloudEnabledForApp, 0},
    {"steam_is_cloud_enabled_for_account", F_SteamIsCloudEnabledForAccount, 0},
    {"steam_file_persisted", F_SteamFilePersisted, 1},
    {"steam_get_quota_total", F_SteamGetQuotaTotal, 0},
    {"steam_get_quota_free", F_SteamGetQuotaFree, 0},
    {"steam_file_write", F_SteamFileWrite, 3},
    {"steam_file_write_file", F_SteamFileWriteFile, 2},
    {"steam_file_read", F_SteamFileRead, 1},
    {"steam_file_delete", F_SteamFileDelete, 1},
    {"steam_file_exists", F_SteamFileExists, 1},
    {"steam_file_size", F_SteamFileSize, 1},
    {"steam_file_share", F_SteamFileShare, 1},
    {"steam_is_screenshot_requested", F_SteamIsScreenshotRequested, 0},
    {"steam_send_screenshot", F_SteamSendScreenshot, 3},
    {"steam_is_user_logged_on", F_SteamIsUserLoggedOn, 0},
    {"steam_get_user_steam_id", F_SteamGetUserSteamId, 0},
    {"steam_current_game_language", F_SteamCurrentGameLanguage, 1},
    {"steam_available_languages", F_SteamAvailableLanguages, 1},
    {"steam_activate_overlay_browser", F_SteamActivateOverlayBrowser, 1},
    {"steam_activate_overlay_user", F_SteamActivateOverlayUser, 2},
    {"steam_activate_overlay_store", F_SteamActivateOverlayStore, 1},
    {"steam_get_user_persona_name", F_SteamGetUserPersonaName, 1},
    {"steam_set_achievement", F_SteamSetAchievement, 1},
    {"steam_get_achievement", F_SteamGetAchievement, 1},
    {"steam_clear_achievement", F_SteamClearAchievement, 1},
    {"steam_set_stat_int", F_SteamSetStatInt, 2},
    {"steam_set_stat_float", F_SteamSetStatFloat, 2},
    {"steam_set_stat_avg_rate", F_SteamSetStatAvgRate, 3},
    {"steam_get_stat_int", F_SteamGetStatInt, 1},
    {"steam_get_stat_float", F_SteamGetStatFloat, 1},
    {"steam_get_stat_avg_rate", F_SteamGetStatAvgRate, 1},
    {"steam_reset_all_stats", F_SteamResetAllStats, 0},
    {"steam_reset_all_stats_achievements", F_SteamResetAllStatsAchievements, 0},
    {"steam_stats_ready", F_SteamStatsReady, 0},
    {"steam_create_leaderboard", F_SteamCreateLeaderboard, 3},
    {"steam_upload_score", F_SteamUploadScore, 2},
    {"steam_download_scores_around_user", F_SteamDownloadScoresAroundUser, 3},
    {"steam_download_scores", F_SteamDownloadScores, 3},
    {"steam_download_friends_scores", F_SteamDownloadFriendsScores, 1},
    {"steam_upload_score_buffer", F_SteamUploadScoreBuffer, 3},
    {"steam_upload_score_ext", F_SteamUploadScoreExt, 3},
    {"steam_upload_score_buffer_ext", F_SteamUploadScoreBufferExt, 4},
    {"steam_get_app_id", F_SteamGetAppId, 0},
    {"steam_get_user_account_id", F_SteamGetUserAccountId, 0},
    {"steam_ugc_download", F_SteamUGCDownload, 2},
    {"steam_ugc_create_item", F_SteamUGCCreateItem, 2},
    {"steam_ugc_start_item_update", F_SteamUGCStartItemUpdate, 2},
    {"steam_ugc_set_item_title", F_SteamUGCSetItemTitle, 2},
    {"steam_ugc_set_item_description", F_SteamUGCSetItemDescription, 2},
    {"steam_ugc_set_item_visibility", F_SteamUGCSetItemVisibility, 2},
    {"steam_ugc_set_item_tags", F_SteamUGCSetItemTags, 2},
    {"steam_ugc_set_item_content", F_SteamUGCSetItemContent, 2},
    {"steam_ugc_set_item_preview", F_SteamUGCSetItemPreview, 2},
    {"steam_ugc_submit_item_update", F_SteamUGCSubmitItemUpdate, 2},
    {"steam_ugc_get_item_update_progress", F_SteamUGCGetItemUpdateProgress, 1},
    {"steam_ugc_subscribe_item", F_SteamUGCSubscribeItem, 1},
    {"steam_ugc_unsubscribe_item", F_SteamUGCUnsubscribeItem, 1},
    {"steam_ugc_num_subscribed_items", F_SteamUGCNumSubscribedItems, 0},
    {"steam_ugc_get_subscribed_items", F_SteamUGCGetSubscribedItems, 1},
    {"steam_ugc_get_item_install_info", F_SteamUGCGetItemInstallInfo, 2},
    {"steam_ugc_get_item_update_info", F_SteamUGCGetItemUpdateInfo, 2},
    {"steam_ugc_request_item_details", F_SteamUGCRequestItemDetails, 2},
    {"steam_ugc_create_query_user", F_SteamUGCCreateQueryUser, 4},
    {"steam_ugc_create_query_user_ex", F_SteamUGCCreateQueryUserEx, 7},
    {"steam_ugc_create_query_all", F_SteamUGCCreateQueryAll, 3},
    {"steam_ugc_create_query_all_ex", F_SteamUGCCreateQueryAllEx, 5},
    {"steam_ugc_query_set_cloud_filename_filter", F_SteamUGCQuerySetCloudFilenameFilter, 2},
    {"steam_ugc_query_set_match_any_tag", F_SteamUGCQuerySetMatchAnyTag, 2},
    {"steam_ugc_query_set_search_text", F_SteamUGCQuerySetSearchText, 2},
    {"steam_ugc_query_set_ranked_by_trend_days", F_SteamUGCQuerySetRankedByTrendDays, 2},
    {"steam_ugc_query_add_required_tag", F_SteamUGCQueryAddRequiredTag, 2},
    {"steam_ugc_query_add_excluded_tag", F_SteamUGCQueryAddExcludedTag, 2},
    {"steam_ugc_query_set_return_long_description", F_SteamUGCQuerySetReturnLongDescription, 2},
    {"steam_ugc_query_set_return_total_only", F_SteamUGCQuerySetReturnTotalOnly, 2},
    {"steam_ugc_query_set_allow_cached_response", F_SteamUGCQuerySetAllowCachedResponse, 2},
    {"steam_ugc_send_query", F_SteamUGCSendQuery, 1},
};

} // namespace

void RegisterSteamFunctions()
{
    // Nothing that Steam_Init might report is looked at, and the table is registered either way.
    // Scripts therefore find the names even when the storefront is absent, and each call then
    // tests the state for itself.
    Steam_Init();
    // The table has no closing row and no count is passed, so it has to be handed over as the
    // array itself; a bare pointer would lose its length.
    RegisterBuiltinTable(kSteamBuiltins);
}
