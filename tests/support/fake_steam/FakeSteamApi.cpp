// A stand-in for the storefront library, built from what the runner expects
// of it (src/Steam/Steam_Api.h) and nothing else: one user, friends with
// names, statistics and achievements, leaderboards with entries, cloud files,
// workshop items and queries. Calls that answer later queue their record and
// the next SteamAPI_RunCallbacks delivers it to whatever is registered then.
//
// Commands (one per line; NAME and TEXT run to the end of the line):
//   init 0|1                 SteamAPI_InitSafe's answer (1)
//   client 0|1               whether SteamClient gives a client (1)
//   missing_interface VER    the client refuses that version text
//   logged_on 0|1            (1)
//   steam_id N               the user's 64-bit id
//   app_id N                 (480)
//   persona NAME             the user's own name
//   friend ID NAME           a user whose name is at hand (\n escapes)
//   friend_pending ID        a user whose name must be fetched first
//   stats_result N           result code of the answer to RequestCurrentStats; "none" for no answer (1)
//   stats_game_id N          game id of that answer (the app id)
//   store_ok 0|1             StoreStats' answer (1)
//   stat_int NAME V / stat_float V NAME / achievement 0|1 NAME
//   board NAME               a leaderboard that exists
//   board_entries N NAME     N entries: user 1000+i, score 1000-i, rank i+1
//   board_entry ID SCORE RANK D1,D2,.. NAME   one entry with detail values ("-" for none)
//   find_io_failures N       the next N board finds fail with an IO error
//   handle_zero 0|1          every asynchronous call gives the handle 0
//   io_failure 0|1           every call result reports an IO failure
//   cloud_file NAME=TEXT     a cloud file (\0 and \n escapes in TEXT)
//   cloud_write_ok 0|1 / quota TOTAL FREE / cloud_app 0|1 / cloud_account 0|1
//   item ID STATE SIZE PATH  a workshop item (state bits, install path)
//   subscribed ID            the user is subscribed to the item
//   query_results N / query_result CODE
//   update_progress CODE PROCESSED TOTAL
//   post overlay 0|1 | post screenshot | post stats_received RESULT GAMEID |
//   post stats_stored RESULT | post item_installed APPID ID |
//   post item_subscribed APPID ID | post item_unsubscribed APPID ID
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Steam/Steam_Api.h"
#include "support/fake_steam/FakeSteamControl.h"

// C linkage keeps the plain symbol names, and default visibility exports them even from a build
// that hides its symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One row of a leaderboard. The rank is stored as given and is not worked out from the score, so
// changing a score leaves the ranks as they were.
struct Entry {
    uint64_t steamId;
    int32_t score;
    int32_t rank;
    std::vector<int32_t> details;
};
// A board's index in State::boards is part of its handle, so boards are only appended; removing or
// reordering them would make handles already given out point at other boards.
struct Board {
    std::string name;
    std::vector<Entry> entries;
};
// The state is a set of bits. Without kItemStateInstalled among them, GetItemInstallInfo refuses
// the item even when it has a path.
struct Item {
    uint32_t state = 0;
    uint64_t size = 0;
    std::string path;
};
// The record is a byte copy, so it outlives the temporary it was posted from and waits here until
// the next pump.
struct PendingCallback {
    int32_t id;
    std::vector<uint8_t> record;
};
// The call number is matched against State::results at delivery. The failure flag is settled when
// the record is queued, so a later io_failure command does not change answers already waiting.
struct PendingResult {
    SteamAPICall_t call;
    std::vector<uint8_t> record;
    bool ioFailure;
};

// Everything the commands script and the calls change. FakeSteam_Reset assigns a default-built
// State, so the initial values written here are also the values after a reset, and a new field
// needs its default here.
struct State {
    bool initOk = true, clientOk = true;
    std::set<std::string> missingInterfaces;
    bool loggedOn = true;
    uint64_t steamId = 76561197960287930ull;
    uint32_t appId = 480;
    std::string persona = "Player";
    std::map<uint64_t, std::string> friends;
    std::set<uint64_t> pendingFriends;
    // When false, RequestCurrentStats still returns true but queues no callback, which lets a test
    // see how the runner copes with an answer that does not come.
    bool statsAnswer = true;
    int32_t statsResult = 1;
    // A flag of its own, so that 0 can be scripted as a game id. While it is false the answer
    // carries the app id current at the time of the request.
    bool statsGameIdSet = false;
    uint64_t statsGameId = 0;
    bool storeOk = true;
    // A statistic or achievement exists only once its name is in one of these three maps; the
    // setters do not add names.
    std::map<std::string, int32_t> statInt;
    std::map<std::string, float> statFloat;
    std::map<std::string, bool> achievements;
    std::vector<Board> boards;
    int findIoFailures = 0;
    bool handleZero = false, ioFailure = false;
    std::map<std::string, std::string> cloud;
    bool cloudWriteOk = true, cloudApp = true, cloudAccount = true;
    int32_t quotaTotal = 1000000, quotaFree = 600000;
    std::map<uint64_t, Item> items;
    std::vector<uint64_t> subscribed;
    uint32_t queryResults = 0;
    int32_t queryResult = 1;
    int32_t updateStatus = 0;
    uint64_t updateProcessed = 0, updateTotal = 0;
    // Call numbers start at 1 because 0 is what handle_zero hands out. nextHandle is one counter
    // for downloads, shared files, queries and created items, so the numbers a test sees depend on
    // the order of those calls.
    uint64_t nextCall = 1, nextHandle = 100;
    // Entries picked by each download, under the handle its answer carries. They stay until a
    // reset, so a handle can be read repeatedly.
    std::map<uint64_t, std::vector<Entry>> downloads;
    // A multimap, since several objects may listen for one id and one object may be registered
    // under several. The pointers are not owned.
    std::multimap<int32_t, SteamCallbackBase*> callbacks;
    // One object per call number, removed when its answer is delivered or when it is unregistered.
    std::map<SteamAPICall_t, SteamCallbackBase*> results;
    std::deque<PendingCallback> pendingCallbacks;
    std::deque<PendingResult> pendingResults;
    std::vector<std::string> journal;
    // Holds the text FakeSteam_Journal returns a pointer into, so that pointer is good until the
    // next such call or a reset.
    std::string journalText;
    SteamWarningHook hook = nullptr;
};

// Built on first use, so it is ready whichever entry point is called first and does not depend on
// the order in which static objects are constructed.
State& S()
{
    static State s;
    return s;
}

// Records one call, cut to 1023 characters. The attribute makes the compiler check the arguments
// against the format, where 1 and 2 are the positions of the format and the first value.
void Journal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Journal(const char* format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    S().journal.emplace_back(line);
    // The file lets a test read the calls of a runner in another process. It is opened for
    // appending and closed for each line, so lines already written survive when that process is
    // killed.
    if (const char* path = getenv("FAKE_STEAM_JOURNAL")) {
        if (FILE* f = fopen(path, "a")) {
            fprintf(f, "%s\n", line);
            fclose(f);
        }
    }
}

// Queues a record for whatever is registered under the id when the pump runs, not now. The record
// is copied with memcpy, so T has to be a plain structure without owning members.
template <class T>
void PostCallback(int32_t id, const T& record)
{
    std::vector<uint8_t> bytes(sizeof(T));
    memcpy(bytes.data(), &record, sizeof(T));
    S().pendingCallbacks.push_back({id, std::move(bytes)});
}

// Queues the answer to one call and returns the number to register for. The failure flag is set
// when either this call or the io_failure command asks for it.
template <class T>
SteamAPICall_t PostResult(const T& record, bool ioFailure = false)
{
    // No record is queued and no number is used up here, so a call that gave 0 is not answered
    // later.
    if (S().handleZero) return 0;
    const SteamAPICall_t call = S().nextCall++;
    std::vector<uint8_t> bytes(sizeof(T));
    memcpy(bytes.data(), &record, sizeof(T));
    S().pendingResults.push_back({call, std::move(bytes), ioFailure || S().ioFailure});
    return call;
}

// N is deduced from the array, so the size cannot be passed wrongly. Longer text is cut to N - 1
// characters and the terminator is always written.
template <size_t N>
void CopyText(char (&out)[N], const std::string& text)
{
    snprintf(out, N, "%s", text.c_str());
}

// Handles are 1000 plus the index, so the third board is 1002. The returned pointer is good only
// until a board is added, because the vector may move its elements; the handle stays good.
Board* FindBoard(const std::string& name, SteamLeaderboard_t* handle = nullptr)
{
    for (size_t i = 0; i < S().boards.size(); ++i) {
        if (S().boards[i].name != name) continue;
        if (handle) *handle = 1000 + i;
        return &S().boards[i];
    }
    return nullptr;
}

// The reverse of FindBoard's handle. With two boards, 1001 gives the second and 1002 gives null,
// as does 0, the handle reported for a board that was not found.
Board* BoardOf(SteamLeaderboard_t handle)
{
    return handle >= 1000 && handle - 1000 < S().boards.size() ? &S().boards[handle - 1000] : nullptr;
}

// Only a backslash followed by 0 or n is replaced; any other backslash, also one at the very end,
// is kept as it stands. The typed text A\nB has four characters and comes out as three.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '0' || text[i + 1] == 'n')) {
            out += text[i + 1] == '0' ? '\0' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------- interfaces

class User final : public ISteamUser {
public:
    bool BLoggedOn() override { return S().loggedOn; }
    uint64_t GetSteamID() override { return S().steamId; }
};

class Friends final : public ISteamFriends {
public:
    const char* GetPersonaName() override { return S().persona.c_str(); }
    const char* GetFriendPersonaName(uint64_t id) override
    {
        auto it = S().friends.find(id);
        if (it != S().friends.end()) return it->second.c_str();
        // Static because the caller gets a pointer into it. The next lookup of an unknown id
        // overwrites the text, so a caller has to copy the name before asking for another.
        static std::string unknown;
        unknown = "user" + std::to_string(id);
        return unknown.c_str();
    }
    // True means the name is still to be fetched, which holds just for ids given with
    // friend_pending. Nothing is queued here, so no answer follows by itself.
    bool RequestUserInformation(uint64_t id, bool nameOnly) override
    {
        Journal("RequestUserInformation(%llu, %d)", static_cast<unsigned long long>(id), nameOnly);
        return S().pendingFriends.count(id) != 0;
    }
    void ActivateGameOverlay(const char* dialog) override { Journal("ActivateGameOverlay(%s)", dialog); }
    void ActivateGameOverlayToUser(const char* dialog, uint64_t id) override
    {
        Journal("ActivateGameOverlayToUser(%s, %llu)", dialog, static_cast<unsigned long long>(id));
    }
    void ActivateGameOverlayToWebPage(const char* url) override { Journal("ActivateGameOverlayToWebPage(%s)", url); }
    void ActivateGameOverlayToStore(uint32_t app, int32_t flag) override { Journal("ActivateGameOverlayToStore(%u, %d)", app, flag); }
};

class Utils final : public ISteamUtils {
public:
    uint32_t GetAppID() override { return S().appId; }
    bool IsOverlayEnabled() override { return true; }
};

class Apps final : public ISteamApps {
public:
    const char* GetCurrentGameLanguage() override { return "english"; }
    const char* GetAvailableGameLanguages() override { return "english,french"; }
};

// The statistic and achievement setters write their journal line before they check the name, so a
// refused call can be seen too, while the getters leave no line. Answers that come later go
// through PostCallback or PostResult.
class UserStats final : public ISteamUserStats {
public:
    bool RequestCurrentStats() override
    {
        Journal("RequestCurrentStats");
        // The result code and game id are read now, so a command given between the request and the
        // pump does not alter this answer.
        if (S().statsAnswer)
            PostCallback(kCbUserStatsReceived,
                         UserStatsReceived_t{S().statsGameIdSet ? S().statsGameId : S().appId, S().statsResult, S().steamId});
        return true;
    }
    // An unknown name leaves *value untouched, so the caller's own default survives. The float and
    // achievement getters work the same way.
    bool GetStatInt(const char* name, int32_t* value) override
    {
        auto it = S().statInt.find(name);
        if (it == S().statInt.end()) return false;
        *value = it->second;
        return true;
    }
    bool GetStatFloat(const char* name, float* value) override
    {
        auto it = S().statFloat.find(name);
        if (it == S().statFloat.end()) return false;
        *value = it->second;
        return true;
    }
    bool SetStatInt(const char* name, int32_t value) override
    {
        Journal("SetStatInt(%s, %d)", name, value);
        // Checked before the assignment, because operator[] would otherwise create the statistic
        // and the name would exist from then on.
        if (!S().statInt.count(name)) return false;
        S().statInt[name] = value;
        return true;
    }
    bool SetStatFloat(const char* name, float value) override
    {
        Journal("SetStatFloat(%s, %.9g)", name, value);
        if (!S().statFloat.count(name)) return false;
        S().statFloat[name] = value;
        return true;
    }
    // The average is not computed: the stored value stays as it was, and the result only tells
    // whether a float statistic of that name exists.
    bool UpdateAvgRateStat(const char* name, float count, double span) override
    {
        Journal("UpdateAvgRateStat(%s, %.9g, %.17g)", name, count, span);
        return S().statFloat.count(name) != 0;
    }
    bool GetAchievement(const char* name, bool* achieved) override
    {
        auto it = S().achievements.find(name);
        if (it == S().achievements.end()) return false;
        *achieved = it->second;
        return true;
    }
    bool SetAchievement(const char* name) override
    {
        Journal("SetAchievement(%s)", name);
        if (!S().achievements.count(name)) return false;
        S().achievements[name] = true;
        return true;
    }
    bool ClearAchievement(const char* name) override
    {
        Journal("ClearAchievement(%s)", name);
        if (!S().achievements.count(name)) return false;
        S().achievements[name] = false;
        return true;
    }
    // The setters have already changed the values, so nothing is copied here. A refused store
    // returns false and queues no callback; a failing callback is scripted with "post
    // stats_stored" instead.
    bool StoreStats() override
    {
        Journal("StoreStats");
        if (S().storeOk) PostCallback(kCbUserStatsStored, UserStatsStored_t{S().appId, 1});
        return S().storeOk;
    }
    // Only journalled: statistics and achievements keep their values, so a test checks the call
    // and not its effect.
    bool ResetAllStats(bool achievementsToo) override
    {
        Journal("ResetAllStats(%d)", achievementsToo);
        return true;
    }
    // The board is added before the search, so the answer finds it, and it stays even when that
    // answer reports an IO failure. Sort and display are journalled but not kept.
    SteamAPICall_t FindOrCreateLeaderboard(const char* name, int32_t sort, int32_t display) override
    {
        Journal("FindOrCreateLeaderboard(%s, %d, %d)", name, sort, display);
        if (!FindBoard(name)) S().boards.push_back({name, {}});
        return Find(name);
    }
    SteamAPICall_t FindLeaderboard(const char* name) override
    {
        Journal("FindLeaderboard(%s)", name);
        return Find(name);
    }
    const char* GetLeaderboardName(SteamLeaderboard_t board) override
    {
        const Board* b = BoardOf(board);
        return b ? b->name.c_str() : "";
    }
    // Kind 0 picks the ranks from first to last, both included; other kinds take the whole board.
    // On a board made by board_entries with ten rows, kind 0 with 3 to 5 gives the scores 998, 997
    // and 996. An unknown board is still answered, with a count of 0.
    SteamAPICall_t DownloadLeaderboardEntries(SteamLeaderboard_t board, int32_t kind, int32_t first, int32_t last) override
    {
        Journal("DownloadLeaderboardEntries(%llu, %d, %d, %d)", static_cast<unsigned long long>(board), kind, first, last);
        const Board* b = BoardOf(board);
        std::vector<Entry> picked;
        if (b) {
            for (const Entry& e : b->entries)
                if (kind != 0 || (e.rank >= first && e.rank <= last)) picked.push_back(e);
        }
        const uint64_t handle = S().nextHandle++;
        // Counted before the move below, which leaves picked without its rows. The stored rows are
        // copies, so a later upload does not change a download that was already made.
        const int32_t count = static_cast<int32_t>(picked.size());
        S().downloads[handle] = std::move(picked);
        return PostResult(LeaderboardScoresDownloaded_t{board, handle, count});
    }
    // The entry reports how many details the row has, while at most maxDetails are copied. A row
    // with five details and room for three reports 5 and writes three. With maxDetails 0 the
    // details pointer is not touched.
    bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries_t entries, int32_t index, LeaderboardEntry_t* entry,
                                       int32_t* details, int32_t maxDetails) override
    {
        auto it = S().downloads.find(entries);
        if (it == S().downloads.end() || index < 0 || index >= static_cast<int32_t>(it->second.size())) return false;
        const Entry& e = it->second[static_cast<size_t>(index)];
        *entry = LeaderboardEntry_t{e.steamId, e.rank, e.score, static_cast<int32_t>(e.details.size()), 0};
        for (size_t k = 0; k < e.details.size() && static_cast<int32_t>(k) < maxDetails; ++k) details[k] = e.details[k];
        return true;
    }
    // The details go to the journal but are not stored with the row. Method 2 replaces the user's
    // score whatever it is; other methods do so only for a higher one, so 400 against a stored 500
    // leaves the row alone and reports no change.
    SteamAPICall_t UploadLeaderboardScore(SteamLeaderboard_t board, int32_t method, int32_t score, const int32_t* details,
                                          int32_t count) override
    {
        std::string values;
        for (int32_t k = 0; k < count; ++k) values += (k ? "," : "") + std::to_string(details[k]);
        Journal("UploadLeaderboardScore(%s, %d, %d, [%s])", GetLeaderboardName(board), method, score, values.c_str());
        Board* b = BoardOf(board);
        bool changed = false;
        if (b) {
            Entry* mine = nullptr;
            for (Entry& e : b->entries)
                if (e.steamId == S().steamId) mine = &e;
            if (!mine) {
                // A first upload goes to the end with the next rank: on a board of three rows it
                // gets rank 4, whatever the score, because the size is read before the row is
                // added.
                b->entries.push_back({S().steamId, score, static_cast<int32_t>(b->entries.size()) + 1, {}});
                changed = true;
            } else if (method == 2 || score > mine->score) {
                mine->score = score;
                changed = true;
            }
        }
        return PostResult(LeaderboardScoreUploaded_t{b != nullptr, board, score, changed, 1, 1});
    }

private:
    // Shared by both find calls. The failure travels beside the record, which still tells whether
    // the board was found. After "find_io_failures 2" two finds fail and the third succeeds,
    // unless io_failure is on.
    SteamAPICall_t Find(const char* name)
    {
        SteamLeaderboard_t handle = 0;
        const bool found = FindBoard(name, &handle) != nullptr;
        bool io = false;
        if (S().findIoFailures > 0) {
            --S().findIoFailures;
            io = true;
        }
        return PostResult(LeaderboardFindResult_t{found ? handle : 0, found}, io);
    }
};

class RemoteStorage final : public ISteamRemoteStorage {
public:
    // The bytes are kept in a string with an explicit length, so zero bytes survive. A refused
    // write leaves an earlier file of that name unchanged, and the scripted quota does not shrink.
    bool FileWrite(const char* name, const void* data, int32_t size) override
    {
        Journal("FileWrite(%s, %d)", name, size);
        if (!S().cloudWriteOk) return false;
        S().cloud[name] = std::string(static_cast<const char*>(data), static_cast<size_t>(size));
        return true;
    }
    // Copies the smaller of the buffer and the file and adds no terminator: a file of 4 bytes read
    // into 10 gives 4. A missing file gives 0, just as an empty one does.
    int32_t FileRead(const char* name, void* data, int32_t size) override
    {
        auto it = S().cloud.find(name);
        if (it == S().cloud.end()) return 0;
        const int32_t n = std::min<int32_t>(size, static_cast<int32_t>(it->second.size()));
        memcpy(data, it->second.data(), static_cast<size_t>(n));
        return n;
    }
    bool FileForget(const char* name) override
    {
        Journal("FileForget(%s)", name);
        return true;
    }
    bool FileDelete(const char* name) override
    {
        Journal("FileDelete(%s)", name);
        return S().cloud.erase(name) != 0;
    }
    SteamAPICall_t FileShare(const char* name) override
    {
        Journal("FileShare(%s)", name);
        // Zeroed first, so fields that are not set below do not carry stray memory into the queued
        // byte copy.
        RemoteStorageFileShareResult_t r{};
        r.result = 1;
        r.file = S().nextHandle++;
        CopyText(r.fileName, name);
        return PostResult(r);
    }
    bool SetSyncPlatforms(const char* name, int32_t platforms) override
    {
        Journal("SetSyncPlatforms(%s, %d)", name, platforms);
        return true;
    }
    bool FileExists(const char* name) override { return S().cloud.count(name) != 0; }
    // There is no separate upload state, so a file counts as persisted as soon as it exists.
    bool FilePersisted(const char* name) override { return S().cloud.count(name) != 0; }
    int32_t GetFileSize(const char* name) override
    {
        auto it = S().cloud.find(name);
        return it == S().cloud.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    bool GetQuota(int32_t* total, int32_t* available) override
    {
        *total = S().quotaTotal;
        *available = S().quotaFree;
        return true;
    }
    bool IsCloudEnabledForAccount() override { return S().cloudAccount; }
    bool IsCloudEnabledForApp() override { return S().cloudApp; }
    // The file is written during the call, so it is already on disk when the answer is delivered.
    // The reported name comes from the content handle, for example original101.dat for 101, and
    // not from the location.
    SteamAPICall_t UGCDownloadToLocation(UGCHandle_t content, const char* location, uint32_t priority) override
    {
        Journal("UGCDownloadToLocation(%llu, %s, %u)", static_cast<unsigned long long>(content), location, priority);
        RemoteStorageDownloadUGCResult_t r{};
        r.result = 1;
        if (FILE* f = fopen(location, "wb")) {
            fputs("workshop content", f);
            fclose(f);
        } else {
            // A location that cannot be opened, such as one in a folder that does not exist, is
            // reported through the answer's result code; the call itself still returns a number.
            r.result = 2;
        }
        r.file = content;
        r.appId = S().appId;
        // The length of the text written above; the two have to change together.
        r.size = 16;
        snprintf(r.fileName, sizeof r.fileName, "original%llu.dat", static_cast<unsigned long long>(content));
        r.steamIdOwner = S().steamId;
        return PostResult(r);
    }
};

class Screenshots final : public ISteamScreenshots {
public:
    uint32_t AddScreenshotToLibrary(const char* path, const char* thumbnail, int32_t w, int32_t h) override
    {
        Journal("AddScreenshotToLibrary(%s, %s, %d, %d)", path, thumbnail ? thumbnail : "null", w, h);
        // The top bit is set, so the value is 2147483649 and turns negative when kept in a signed
        // 32-bit integer.
        return 0x80000001u;
    }
    void HookScreenshots(bool hook) override { Journal("HookScreenshots(%d)", hook); }
};

// Shared by query results and single item requests. The record is cleared first, so fields not set
// here read as zero. It reports result 1; RequestUGCDetails overwrites that for an unknown item.
void FillDetails(SteamUGCDetails_t* d, uint64_t id, const std::string& title)
{
    memset(d, 0, sizeof *d);
    d->fileId = id;
    d->result = 1;
    d->creatorAppId = S().appId;
    d->consumerAppId = S().appId;
    CopyText(d->title, title);
    CopyText(d->description, "about " + title);
    d->steamIdOwner = S().steamId;
    d->timeCreated = 1700000000u;
    // Above 2147483647, so a reader that treats the count as signed gets a negative number.
    d->votesUp = 3000000000u;
    d->score = 0.75f;
    CopyText(d->tags, "maps,co-op");
}

// Queries and updates keep no state of their own: the option setters only journal, and the handles
// passed back in are not checked. What a query returns depends on the query_results and
// query_result commands alone.
class Ugc final : public ISteamUGC {
public:
    UGCQueryHandle_t CreateQueryUserUGCRequest(uint32_t account, int32_t list, int32_t match, int32_t sort, uint32_t creator,
                                               uint32_t consumer, uint32_t page) override
    {
        Journal("CreateQueryUserUGCRequest(%u, %d, %d, %d, %u, %u, %u)", account, list, match, sort, creator, consumer, page);
        // With the counter at its starting value of 100 the handle is 9100. Both kinds of query
        // draw from that counter, so two open queries have different handles.
        return 9000 + S().nextHandle++;
    }
    UGCQueryHandle_t CreateQueryAllUGCRequest(int32_t type, int32_t match, uint32_t creator, uint32_t consumer,
                                              uint32_t page) override
    {
        Journal("CreateQueryAllUGCRequest(%d, %d, %u, %u, %u)", type, match, creator, consumer, page);
        return 9000 + S().nextHandle++;
    }
    SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t query) override
    {
        Journal("SendQueryUGCRequest(%llu)", static_cast<unsigned long long>(query));
        // The second count is five above the first, so a caller that mixes them up is noticed:
        // three results are reported as 3 and 8.
        return PostResult(SteamUGCQueryCompleted_t{query, S().queryResult, S().queryResults, S().queryResults + 5, 1});
    }
    // Rows are made up on request: index 2 has the id 3002 and the title "Result 2". An index at
    // or past the scripted count is refused and leaves the record untouched.
    bool GetQueryUGCResult(UGCQueryHandle_t, uint32_t index, SteamUGCDetails_t* details) override
    {
        if (index >= S().queryResults) return false;
        FillDetails(details, 3000 + index, "Result " + std::to_string(index));
        return true;
    }
    bool ReleaseQueryUGCRequest(UGCQueryHandle_t query) override
    {
        Journal("ReleaseQueryUGCRequest(%llu)", static_cast<unsigned long long>(query));
        return true;
    }
    bool AddRequiredTag(UGCQueryHandle_t, const char* tag) override { return Set("AddRequiredTag", tag); }
    bool AddExcludedTag(UGCQueryHandle_t, const char* tag) override { return Set("AddExcludedTag", tag); }
    bool SetReturnLongDescription(UGCQueryHandle_t, bool flag) override { return Set("SetReturnLongDescription", flag ? "1" : "0"); }
    bool SetReturnTotalOnly(UGCQueryHandle_t, bool flag) override { return Set("SetReturnTotalOnly", flag ? "1" : "0"); }
    bool SetAllowCachedResponse(UGCQueryHandle_t, uint32_t age) override { return Set("SetAllowCachedResponse", std::to_string(age)); }
    bool SetCloudFileNameFilter(UGCQueryHandle_t, const char* name) override { return Set("SetCloudFileNameFilter", name); }
    bool SetMatchAnyTag(UGCQueryHandle_t, bool flag) override { return Set("SetMatchAnyTag", flag ? "1" : "0"); }
    bool SetSearchText(UGCQueryHandle_t, const char* text) override { return Set("SetSearchText", text); }
    bool SetRankedByTrendDays(UGCQueryHandle_t, uint32_t days) override { return Set("SetRankedByTrendDays", std::to_string(days)); }
    SteamAPICall_t RequestUGCDetails(PublishedFileId_t item, uint32_t age) override
    {
        Journal("RequestUGCDetails(%llu, %u)", static_cast<unsigned long long>(item), age);
        SteamUGCRequestUGCDetailsResult_t r{};
        FillDetails(&r.details, item, "Item " + std::to_string(item));
        // An item that no item command described still gets a filled record, but with a result
        // code other than 1, so a test can tell the two cases apart.
        if (!S().items.count(item)) r.details.result = 9;
        r.cachedData = 0;
        return PostResult(r);
    }
    SteamAPICall_t CreateItem(uint32_t app, int32_t type) override
    {
        Journal("CreateItem(%u, %d)", app, type);
        // The first id is 5100 when nothing else has drawn from the counter. The new item is not
        // added to S().items, so its state reads 0 until an item command describes it.
        return PostResult(CreateItemResult_t{1, 5000 + S().nextHandle++, 1});
    }
    UGCUpdateHandle_t StartItemUpdate(uint32_t app, PublishedFileId_t item) override
    {
        Journal("StartItemUpdate(%u, %llu)", app, static_cast<unsigned long long>(item));
        // The item id sits in the low part of a number that needs more than 32 bits, so a handle
        // cut short on its way through the runner no longer matches.
        return 0x7000000000000000ull + item;
    }
    bool SetItemTitle(UGCUpdateHandle_t, const char* title) override { return Set("SetItemTitle", title); }
    bool SetItemDescription(UGCUpdateHandle_t, const char* d) override { return Set("SetItemDescription", d); }
    bool SetItemVisibility(UGCUpdateHandle_t, int32_t v) override { return Set("SetItemVisibility", std::to_string(v)); }
    // The tags are joined with a bar into one journal line, so maps and co-op read as
    // "maps|co-op"; an empty list gives an empty text.
    bool SetItemTags(UGCUpdateHandle_t, const SteamParamStringArray_t* tags) override
    {
        std::string all;
        for (int32_t k = 0; k < tags->count; ++k) all += (k ? "|" : "") + std::string(tags->strings[k]);
        return Set("SetItemTags", all);
    }
    bool SetItemContent(UGCUpdateHandle_t, const char* folder) override { return Set("SetItemContent", folder); }
    bool SetItemPreview(UGCUpdateHandle_t, const char* file) override { return Set("SetItemPreview", file); }
    SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t, const char* note) override
    {
        Journal("SubmitItemUpdate(%s)", note);
        return PostResult(SubmitItemUpdateResult_t{1, 0});
    }
    // The numbers come straight from the update_progress command and have no link to
    // SubmitItemUpdate, so a test moves the progress on by hand.
    int32_t GetItemUpdateProgress(UGCUpdateHandle_t, uint64_t* processed, uint64_t* total) override
    {
        *processed = S().updateProcessed;
        *total = S().updateTotal;
        return S().updateStatus;
    }
    // The answer reports success, but the list of subscribed items does not change and no
    // item_subscribed callback is queued; tests script both by command. UnsubscribeItem behaves
    // alike.
    SteamAPICall_t SubscribeItem(PublishedFileId_t item) override
    {
        Journal("SubscribeItem(%llu)", static_cast<unsigned long long>(item));
        return PostResult(RemoteStorageSubscribePublishedFileResult_t{1, item});
    }
    SteamAPICall_t UnsubscribeItem(PublishedFileId_t item) override
    {
        Journal("UnsubscribeItem(%llu)", static_cast<unsigned long long>(item));
        return PostResult(RemoteStorageUnsubscribePublishedFileResult_t{1, item});
    }
    uint32_t GetNumSubscribedItems() override { return static_cast<uint32_t>(S().subscribed.size()); }
    // Writes no more than max ids and returns how many were written: three subscriptions with room
    // for two give 2.
    uint32_t GetSubscribedItems(PublishedFileId_t* items, uint32_t max) override
    {
        uint32_t n = 0;
        for (; n < max && n < S().subscribed.size(); ++n) items[n] = S().subscribed[n];
        return n;
    }
    uint32_t GetItemState(PublishedFileId_t item) override
    {
        auto it = S().items.find(item);
        return it == S().items.end() ? 0 : it->second.state;
    }
    // Refuses an unknown item and one without the installed bit, leaving the outputs untouched. A
    // path longer than the buffer is cut but still terminated.
    bool GetItemInstallInfo(PublishedFileId_t item, uint64_t* size, char* folder, uint32_t folderSize, uint32_t* stamp) override
    {
        auto it = S().items.find(item);
        if (it == S().items.end() || !(it->second.state & kItemStateInstalled)) return false;
        *size = it->second.size;
        snprintf(folder, folderSize, "%s", it->second.path.c_str());
        *stamp = 1700000000u;
        return true;
    }
    // Shows every known item as half downloaded, whatever its state bits say. The division drops
    // the remainder, so a size of 1001 gives 500 of 1001.
    bool GetItemDownloadInfo(PublishedFileId_t item, uint64_t* downloaded, uint64_t* total) override
    {
        auto it = S().items.find(item);
        if (it == S().items.end()) return false;
        *downloaded = it->second.size / 2;
        *total = it->second.size;
        return true;
    }

private:
    // Common body of the query and update setters: it accepts the value and leaves a line such as
    // SetSearchText(castle), which is how a test sees what was passed.
    static bool Set(const char* what, const std::string& value)
    {
        Journal("%s(%s)", what, value.c_str());
        return true;
    }
};

// Interfaces the runner asks for and never uses.
struct Opaque {
    int unused;
};

// The getters all go through Give and return addresses of members. These objects hold no data,
// since the state lives in S(), so interface pointers the runner keeps stay usable across
// FakeSteam_Reset.
class Client final : public ISteamClient {
public:
    ISteamUser* GetISteamUser(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_user, v); }
    ISteamFriends* GetISteamFriends(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_friends, v); }
    ISteamUtils* GetISteamUtils(HSteamPipe, const char* v) override { return Give(&m_utils, v); }
    void* GetISteamMatchmaking(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamMatchmakingServers(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    ISteamUserStats* GetISteamUserStats(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_stats, v); }
    ISteamApps* GetISteamApps(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_apps, v); }
    void* GetISteamNetworking(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    ISteamRemoteStorage* GetISteamRemoteStorage(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_cloud, v); }
    ISteamScreenshots* GetISteamScreenshots(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_screenshots, v); }
    void* GetISteamHTTP(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamUnifiedMessages(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamController(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    ISteamUGC* GetISteamUGC(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_ugc, v); }
    void* GetISteamAppList(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamMusic(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamMusicRemote(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamHTMLSurface(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamInventory(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    void* GetISteamVideo(HSteamUser, HSteamPipe, const char* v) override { return Give(&m_opaque, v); }
    // The hook is called once right away, which shows a test that it was installed and can be
    // reached. Passing null only clears it.
    void SetWarningMessageHook(SteamWarningHook hook) override
    {
        S().hook = hook;
        if (hook) hook(0, "fake steam: warning hook installed\n");
    }

private:
    // Journals the version text before deciding, so a refused interface is recorded too. The text
    // must equal the one given to missing_interface exactly; the getter then returns null while
    // the others go on working.
    template <class T>
    static T* Give(T* it, const char* version)
    {
        Journal("Get %s", version);
        return S().missingInterfaces.count(version) ? nullptr : it;
    }
    User m_user;
    Friends m_friends;
    Utils m_utils;
    UserStats m_stats;
    Apps m_apps;
    RemoteStorage m_cloud;
    Screenshots m_screenshots;
    Ugc m_ugc;
    // One object behind all the untyped getters. It gives them an address that is not null, and a
    // missing_interface command can still refuse each by its version.
    Opaque m_opaque;
};

Client& TheClient()
{
    static Client c;
    return c;
}

// Turns a post command into a queued callback, which reaches the runner at its next pump. Numbers
// left out count as 0; only an unknown event name makes the command fail.
bool Post(std::istringstream& in)
{
    std::string what;
    in >> what;
    if (what == "overlay") {
        int on = 0;
        in >> on;
        PostCallback(kCbGameOverlayActivated, GameOverlayActivated_t{static_cast<uint8_t>(on)});
    } else if (what == "screenshot") {
        PostCallback(kCbScreenshotRequested, ScreenshotRequested_t{0});
    } else if (what == "stats_received") {
        int32_t result = 0;
        uint64_t game = 0;
        in >> result >> game;
        PostCallback(kCbUserStatsReceived, UserStatsReceived_t{game, result, S().steamId});
    } else if (what == "stats_stored") {
        int32_t result = 0;
        in >> result;
        PostCallback(kCbUserStatsStored, UserStatsStored_t{S().appId, result});
    } else if (what == "item_installed" || what == "item_subscribed" || what == "item_unsubscribed") {
        uint32_t app = 0;
        uint64_t id = 0;
        in >> app >> id;
        // The installed record takes the app first, the other two take the item first, so the
        // arguments are swapped between these branches.
        if (what == "item_installed") PostCallback(kCbItemInstalled, ItemInstalled_t{app, id});
        else if (what == "item_subscribed") PostCallback(kCbItemSubscribed, RemoteStoragePublishedFileSubscribed_t{id, app});
        else PostCallback(kCbItemUnsubscribed, RemoteStoragePublishedFileUnsubscribed_t{id, app});
    } else {
        return false;
    }
    return true;
}

// Skips the blanks after the previous word and takes all that is left, so "board High Scores"
// names a board with a space in it. Nothing left gives an empty text.
std::string Rest(std::istringstream& in)
{
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

// Applies one line to the state. Each branch reads its arguments straight from the stream, and the
// check at the end turns a bad number into false. What was read before the bad part has already
// taken effect.
bool Command(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    // A blank line is accepted and does nothing, so a config file may contain empty lines.
    if (!(in >> word)) return true;
    State& s = S();
    int flag = 0;
    // The comma joins reading and assigning into one statement, which lets these branches do
    // without braces. With the argument left out, flag keeps its 0 and the switch is turned off.
    if (word == "init") in >> flag, s.initOk = flag;
    else if (word == "client") in >> flag, s.clientOk = flag;
    else if (word == "missing_interface") s.missingInterfaces.insert(Rest(in));
    else if (word == "logged_on") in >> flag, s.loggedOn = flag;
    else if (word == "steam_id") in >> s.steamId;
    else if (word == "app_id") in >> s.appId;
    else if (word == "persona") s.persona = Rest(in);
    else if (word == "friend") {
        uint64_t id = 0;
        in >> id;
        s.friends[id] = Unescape(Rest(in));
    } else if (word == "friend_pending") {
        uint64_t id = 0;
        in >> id;
        s.pendingFriends.insert(id);
    } else if (word == "stats_result") {
        std::string v;
        in >> v;
        // "none" leaves the last result code in place; a later stats_result with a number turns
        // the answers on again.
        s.statsAnswer = v != "none";
        if (s.statsAnswer) s.statsResult = atoi(v.c_str());
    } else if (word == "stats_game_id") {
        in >> s.statsGameId;
        s.statsGameIdSet = true;
    } else if (word == "store_ok") in >> flag, s.storeOk = flag;
    else if (word == "stat_int") {
        std::string name;
        int32_t v = 0;
        in >> name >> v;
        s.statInt[name] = v;
    } else if (word == "stat_float") {
        // The value is read before the name because Rest takes everything up to the end of the
        // line, which allows names with spaces. stat_int reads its name as a single word instead.
        float v = 0;
        in >> v;
        s.statFloat[Rest(in)] = v;
    } else if (word == "achievement") {
        in >> flag;
        s.achievements[Rest(in)] = flag;
    } else if (word == "board") {
        const std::string name = Rest(in);
        // Naming an existing board again changes nothing, so its rows and its handle are kept.
        if (!FindBoard(name)) s.boards.push_back({name, {}});
    } else if (word == "board_entries") {
        int32_t n = 0;
        in >> n;
        const std::string name = Rest(in);
        if (!FindBoard(name)) s.boards.push_back({name, {}});
        // Looked up after the possible push_back, which may move the boards in memory. Repeating
        // the command adds further rows numbered from rank 1 again; it does not replace the old
        // ones.
        Board* b = FindBoard(name);
        for (int32_t i = 0; i < n; ++i) b->entries.push_back({1000u + static_cast<uint64_t>(i), 1000 - i, i + 1, {}});
    } else if (word == "board_entry") {
        Entry e{};
        std::string details;
        in >> e.steamId >> e.score >> e.rank >> details;
        // The dash is needed because reading a word cannot yield an empty one. The numbers may be
        // decimal, octal or hexadecimal by their prefix: 5,-1,0x10 gives 5, -1 and 16.
        if (details != "-") {
            std::istringstream d(details);
            std::string v;
            while (std::getline(d, v, ',')) e.details.push_back(static_cast<int32_t>(strtoll(v.c_str(), nullptr, 0)));
        }
        const std::string name = Rest(in);
        if (!FindBoard(name)) s.boards.push_back({name, {}});
        FindBoard(name)->entries.push_back(e);
    } else if (word == "find_io_failures") in >> s.findIoFailures;
    else if (word == "handle_zero") in >> flag, s.handleZero = flag;
    else if (word == "io_failure") in >> flag, s.ioFailure = flag;
    else if (word == "cloud_file") {
        const std::string rest = Rest(in);
        // The first equals sign ends the name, so the text may contain more of them but the name
        // may not. A line without one is refused and stores nothing.
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) return false;
        s.cloud[rest.substr(0, eq)] = Unescape(rest.substr(eq + 1));
    } else if (word == "cloud_write_ok") in >> flag, s.cloudWriteOk = flag;
    else if (word == "quota") in >> s.quotaTotal >> s.quotaFree;
    else if (word == "cloud_app") in >> flag, s.cloudApp = flag;
    else if (word == "cloud_account") in >> flag, s.cloudAccount = flag;
    else if (word == "item") {
        uint64_t id = 0;
        Item item;
        in >> id >> item.state >> item.size;
        // The path comes last and takes the rest of the line, so it may contain spaces. Giving the
        // same id again replaces the whole item.
        item.path = Rest(in);
        s.items[id] = item;
    } else if (word == "subscribed") {
        uint64_t id = 0;
        in >> id;
        s.subscribed.push_back(id);
    } else if (word == "query_results") in >> s.queryResults;
    else if (word == "query_result") in >> s.queryResult;
    else if (word == "update_progress") in >> s.updateStatus >> s.updateProcessed >> s.updateTotal;
    else if (word == "post") return Post(in);
    else return false;
    // Reaching the end of the line early is accepted: "quota 500" sets the total and leaves the
    // free amount as it was. A word where a number belongs stops before the end and gives false.
    return !in.fail() || in.eof();
}

} // namespace

// ---------------------------------------------------------------- control

FAKE_EXPORT void FakeSteam_Reset()
{
    State& s = S();
    // Also drops the registrations, the waiting records and the journal in memory, but not a
    // journal file already written. The registered objects belong to their callers and are not
    // deleted.
    s = State{};
}

FAKE_EXPORT bool FakeSteam_Command(const char* line) { return line && Command(line); }

FAKE_EXPORT const char* FakeSteam_Journal()
{
    // Rebuilt from the lines on each call, so the text covers everything journalled since the last
    // reset.
    S().journalText.clear();
    for (const std::string& line : S().journal) S().journalText += line + "\n";
    return S().journalText.c_str();
}

// ---------------------------------------------------------------- entry points

FAKE_EXPORT bool SteamAPI_Init() { return S().initOk; }

FAKE_EXPORT bool SteamAPI_InitSafe()
{
    // Read on every call and before the answer is chosen, so "init 0" in the file already decides
    // this call. The commands add to the present state; nothing is reset first. Lines that Command
    // refuses are passed over.
    if (const char* path = getenv("FAKE_STEAM_CONFIG")) {
        if (FILE* f = fopen(path, "r")) {
            char line[1024];
            while (fgets(line, sizeof line, f)) {
                // Cuts at the first carriage return or newline, so files with either line ending
                // work, and a last line without one is left whole.
                line[strcspn(line, "\r\n")] = '\0';
                Command(line);
            }
            fclose(f);
        }
    }
    Journal("SteamAPI_InitSafe");
    return S().initOk;
}

// The client is one static object, so repeated calls return the same pointer; "client 0" makes
// this null even though initialisation succeeded.
FAKE_EXPORT ISteamClient* SteamClient() { return S().clientOk ? &TheClient() : nullptr; }

#ifndef FAKE_STEAM_PARTIAL
// The partial build leaves out the pump and call-result registration, as a
// library that lacks entry points would.
FAKE_EXPORT void SteamAPI_RunCallbacks()
{
    State& s = S();
    std::deque<PendingCallback> callbacks;
    // Taking the queue out first means a callback posted by a handler waits for the next pump, and
    // the loop does not run over a deque that grows under it.
    callbacks.swap(s.pendingCallbacks);
    for (PendingCallback& p : callbacks) {
        // Copied out because a handler may register or unregister objects, which could invalidate
        // iterators into the multimap. An object registered during the loop is not called for this
        // record.
        std::vector<SteamCallbackBase*> targets;
        auto range = s.callbacks.equal_range(p.id);
        for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
        for (SteamCallbackBase* cb : targets) {
            // A target unregistered by an earlier one in this loop is skipped.
            bool still = false;
            for (auto it = s.callbacks.equal_range(p.id).first; it != s.callbacks.equal_range(p.id).second; ++it)
                still = still || it->second == cb;
            if (still) cb->Run(p.record.data());
        }
    }
    std::deque<PendingResult> results;
    // Swapped only after the callbacks have run, so an answer queued by one of those handlers is
    // still delivered in this pump. One queued by a result handler waits for the next.
    results.swap(s.pendingResults);
    for (PendingResult& r : results) {
        auto it = s.results.find(r.call);
        // An answer nobody registered for is dropped and not kept, so the runner has to register
        // before the pump that follows its call.
        if (it == s.results.end()) continue;
        SteamCallbackBase* cb = it->second;
        // Removed before the handler runs, so each registration is used once and the handler can
        // start a new call and register the same object for it.
        s.results.erase(it);
        cb->Run(r.record.data(), r.ioFailure, r.call);
    }
}

// A second registration for the same call number replaces the first.
FAKE_EXPORT void SteamAPI_RegisterCallResult(SteamCallbackBase* cb, SteamAPICall_t call) { S().results[call] = cb; }
#endif

// Forgets registrations and waiting records, so nothing is delivered to objects the runner
// destroys afterwards. The scripted state and the journal remain, and a test can still read the
// calls.
FAKE_EXPORT void SteamAPI_Shutdown()
{
    Journal("SteamAPI_Shutdown");
    S().callbacks.clear();
    S().results.clear();
    S().pendingCallbacks.clear();
    S().pendingResults.clear();
}

// The interface getters ignore the user and pipe they are given, so constant numbers are enough
// here.
FAKE_EXPORT HSteamUser SteamAPI_GetHSteamUser() { return 1; }
FAKE_EXPORT HSteamPipe SteamAPI_GetHSteamPipe() { return 1; }

// The id is also written into the object, so one registered under two ids carries the later one
// while the map holds both. Registering twice under the same id makes the pump run it twice for
// each record.
FAKE_EXPORT void SteamAPI_RegisterCallback(SteamCallbackBase* cb, int32_t id)
{
    cb->callbackId = id;
    S().callbacks.emplace(id, cb);
    Journal("RegisterCallback(%d)", id);
}

FAKE_EXPORT void SteamAPI_UnregisterCallback(SteamCallbackBase* cb)
{
    for (auto it = S().callbacks.begin(); it != S().callbacks.end();) {
        if (it->second == cb) {
            Journal("UnregisterCallback(%d)", it->first);
            // erase returns the following element, so the iterator must not be advanced as well.
            // The loop goes on to the end because one object may be registered under several ids.
            it = S().callbacks.erase(it);
        } else {
            ++it;
        }
    }
}

FAKE_EXPORT void SteamAPI_UnregisterCallResult(SteamCallbackBase* cb, SteamAPICall_t call)
{
    auto it = S().results.find(call);
    // The object is compared too: if another one has since been registered for the same call, the
    // earlier owner's unregistering must not remove it. An answer already delivered has no entry,
    // and nothing happens.
    if (it != S().results.end() && it->second == cb) S().results.erase(it);
}
