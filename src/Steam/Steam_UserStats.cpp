// The storefront's statistics, achievements and leaderboards: the stats
// callbacks, the once-a-step store, the table of boards asked about, the
// queue of uploads and downloads waiting for their board, and the JSON text
// a download delivers. Board names are cut to 127 bytes everywhere, so the
// table, the queue and what Steam is asked agree.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Ops.h"
#include "Support/TextCodec.h"

namespace {

// Counts the terminator, so 127 bytes of name remain. The download block's name field has the same
// size, so a cut name fits it whole.
constexpr size_t kBoardNameSize = 128;
// Both the starting value of s_boardCapacity and the amount it grows by.
constexpr int32_t kLeaderboardCapacityStep = 64;
// Sizes the row arrays of LeaderboardDownloadData, so a count from Steam has to be clamped to it
// before any row is written.
constexpr int32_t kMaxDownloadEntries = 100;
constexpr int32_t kMaxEntryDetails = 64;
// 256 bytes make 64 details of four bytes each, the same limit as kMaxEntryDetails. The two must
// change together.
constexpr int32_t kMaxUploadBytes = 256;
constexpr int32_t kMethodKeepBest = 1;
constexpr int32_t kMethodForceUpdate = 2;

// Gate for the stat and achievement calls below, which return 0 until it is set. Init clears it,
// and only a successful "received" callback for this game sets it.
bool g_bStatsReady = false;
// Set by accepted changes and cleared once StoreStats returns true, so many changes in one step
// cost a single store.
bool g_bStoreStatsRequested = false;

struct BoardName {
    char text[kBoardNameSize] = {};
    explicit BoardName(const char* name = "")
    {
        // At most 127 bytes are copied over a zeroed array, so the last byte stays zero and the
        // text is always terminated. A 200-byte name keeps its first 127 bytes, and null becomes
        // the empty name.
        strncpy(text, name ? name : "", kBoardNameSize - 1);
    }
    // Compares the cut text, so two names that differ only after byte 127 count as the same board.
    bool operator==(const BoardName& o) const { return strcmp(text, o.text) == 0; }
};

// An entry exists from the first time a board is asked about. While found is 0 its handle means
// nothing; a find that ends without a board removes the entry, so a later request can ask again.
struct LeaderboardEntry {
    uint64_t handle = 0;
    BoardName name;
    uint8_t found = 0;
    // Keeps a second create for the same board from being sent. It stays 0 for a board that was
    // only looked up, so a create may still follow a plain find.
    uint8_t createRequested = 0;
};

// A request parked until its board is found. Uploads use score, postId and details; downloads use
// kind, first, last and contextId. The other group keeps its defaults.
struct QueuedLeaderboardRequest {
    BoardName name;
    bool isUpload = false;
    int32_t kind = 0;
    int32_t score = 0;
    int32_t first = 0, last = 0;
    // The download's request context by id: the game's end may free it while
    // the request waits.
    int32_t contextId = -1;
    int32_t postId = 0;
    std::vector<int32_t> details;
};

// The data block of a download's request context.
struct LeaderboardDownloadData {
    uint64_t board;
    char name[kBoardNameSize];
    int32_t count;
    // Row i of entries and row i of details belong together. The block is laid over the context's
    // raw data by a cast, so it must stay plain data without constructors or owning members.
    LeaderboardEntry_t entries[kMaxDownloadEntries];
    struct {
        int32_t count;
        int32_t values[kMaxEntryDetails];
    } details[kMaxDownloadEntries];
};

// Exists between Init and Shutdown and is null otherwise. Pointers into it, as FindBoard and
// AppendBoard return them, last only until the next append or removal.
std::vector<LeaderboardEntry>* s_boards = nullptr;
// How much Init reserves. Appending the 64th board raises it to 128; Shutdown leaves it alone, so
// a later Init reserves the raised amount.
int32_t s_boardCapacity = kLeaderboardCapacityStep;
std::vector<QueuedLeaderboardRequest> s_queue;  // newest first
// Starts at 1 and goes up by one for each accepted upload, so an id is not confused with the -1
// returned when not logged on.
int32_t g_LeaderboardPostId = 1;

void OnUserStatsStored(const void* record);
void OnUserAchievementStored(const void* record);
void OnUserStatsReceived(const void* record);

// Groups the callbacks so that Init creates them together and Shutdown deletes them together. The
// record size given to each must match the type its function casts to.
struct UserStatCallbacks {
    SteamCallback stored{kCbUserStatsStored, sizeof(UserStatsStored_t), OnUserStatsStored};
    SteamCallback achievementStored{kCbUserAchievementStored, sizeof(UserAchievementStored_t), OnUserAchievementStored};
    SteamCallback received{kCbUserStatsReceived, sizeof(UserStatsReceived_t), OnUserStatsReceived};
};
UserStatCallbacks* s_statCallbacks = nullptr;

// Reads the interface pointer afresh at each call; it can be null, so callers test it before use.
ISteamUserStats* Stats() { return g_SteamInterfaces.userStats; }

bool ForThisGame(uint64_t gameId) { return gameId == Steam_AppId(); }

// A failed request only logs and leaves the ready flag as it was, so the stat calls open up only
// after a success.
void OnUserStatsReceived(const void* record)
{
    const auto* r = static_cast<const UserStatsReceived_t*>(record);
    if (!ForThisGame(r->gameId)) return;
    if (r->result == kSteamResultOK) {
        g_LogConsole.Output("Received stats and achievements from Steam\n");
        g_bStatsReady = true;
    } else {
        g_LogConsole.Output("RequestStats - failed: %d\n", r->result);
    }
}

// Only reports. The request flag was dealt with when StoreStats returned, and this result does not
// set it again.
void OnUserStatsStored(const void* record)
{
    const auto* r = static_cast<const UserStatsStored_t*>(record);
    if (!ForThisGame(r->gameId)) return;
    if (r->result == kSteamResultOK) g_LogConsole.Output("StoreStats - success\n");
    else if (r->result == kSteamResultInvalidParam) g_LogConsole.Output("StoreStats - some failed to validate\n");
    else g_LogConsole.Output("Error storing stats\n");
}

void OnUserAchievementStored(const void* record)
{
    if (!ForThisGame(static_cast<const UserAchievementStored_t*>(record)->gameId)) return;
    g_LogConsole.Output("achievement store SUCCESS\n");
}

// Common end of the setters: turns Steam's answer into 1 or 0 and asks for a store only when the
// change was accepted.
int32_t ChangeDone(bool ok)
{
    if (!ok) return 0;
    g_bStoreStatsRequested = true;
    return 1;
}

// ---------------------------------------------------------------- leaderboards

LeaderboardEntry* FindBoard(const BoardName& name)
{
    // A find result that arrives after Shutdown ends up here and gets null instead of touching a
    // deleted table.
    if (!s_boards) return nullptr;
    // Names are unique in the table because AppendBoard is called only after this search has
    // failed, so the first match is the only one.
    for (LeaderboardEntry& e : *s_boards)
        if (e.name == name) return &e;
    return nullptr;
}

// Adds a board that is not yet found. Call it only after FindBoard returned null, and use the
// returned pointer before the table changes again.
LeaderboardEntry* AppendBoard(const BoardName& name)
{
    s_boards->push_back(LeaderboardEntry{0, name, 0, 0});
    if (static_cast<int32_t>(s_boards->size()) >= s_boardCapacity) s_boardCapacity += kLeaderboardCapacityStep;
    return &s_boards->back();
}

// Gets the name from Steam by handle. Going through BoardName turns a null name into an empty one
// and applies the usual cut; the result is a copy of its own.
std::string BoardNameOf(SteamLeaderboard_t board)
{
    const char* name = Stats() ? Stats()->GetLeaderboardName(board) : nullptr;
    return BoardName(name).text;
}

// Keeps the arguments of the find call so that OnResult can repeat exactly the same call after an
// IO failure.
class CLeaderboardFindHandler final : public SteamCallResult {
public:
    CLeaderboardFindHandler(const BoardName& name, bool create, int32_t sort, int32_t display)
        : SteamCallResult(kCrLeaderboardFind, sizeof(LeaderboardFindResult_t)), m_name(name), m_create(create),
          m_sort(sort), m_display(display)
    {
    }

protected:
    void OnResult(const void* record, bool ioFailure) override;

private:
    BoardName m_name;
    bool m_create;
    int32_t m_sort, m_display;
};

// Carries the post id from the call to the result event, where the game can match it with the
// value Steam_UploadScore returned.
class CLeaderboardUploadHandler final : public SteamCallResult {
public:
    explicit CLeaderboardUploadHandler(int32_t postId)
        : SteamCallResult(kCrLeaderboardScoreUploaded, sizeof(LeaderboardScoreUploaded_t)), m_postId(postId)
    {
    }

protected:
    void OnResult(const void* record, bool ioFailure) override;

private:
    int32_t m_postId;
};

// Holds the context's id and not its address, because the context may be freed before Steam
// answers. OnResult looks it up again.
class CLeaderboardDownloadHandler final : public SteamCallResult {
public:
    explicit CLeaderboardDownloadHandler(int32_t requestId)
        : SteamCallResult(kCrLeaderboardScoresDownloaded, sizeof(LeaderboardScoresDownloaded_t)), m_id(requestId)
    {
    }

protected:
    void OnResult(const void* record, bool ioFailure) override;

private:
    int32_t m_id;
};

// Sort and display matter only when creating; a plain find passes zeros. They go to the handler
// either way, for a possible retry.
void StartFind(const BoardName& name, bool create, int32_t sort, int32_t display)
{
    if (!Stats()) return;
    const SteamAPICall_t call =
        create ? Stats()->FindOrCreateLeaderboard(name.text, sort, display) : Stats()->FindLeaderboard(name.text);
    SteamCallResult::Start(new CLeaderboardFindHandler(name, create, sort, display), call);
}

// The detail count is in 32-bit values, not bytes. Without details Steam is given null and 0.
void StartUpload(SteamLeaderboard_t board, int32_t method, int32_t score, const std::vector<int32_t>& details,
                 int32_t postId)
{
    if (!Stats()) return;
    const SteamAPICall_t call = Stats()->UploadLeaderboardScore(board, method, score, details.empty() ? nullptr : details.data(),
                                                                static_cast<int32_t>(details.size()));
    SteamCallResult::Start(new CLeaderboardUploadHandler(postId), call);
}

// Kind goes straight to Steam: the wrappers at the end use 0 for the global range, 1 for around
// the player and 2 for friends.
void StartDownload(SteamLeaderboard_t board, int32_t kind, int32_t first, int32_t last, int32_t requestId)
{
    if (!Stats()) return;
    const SteamAPICall_t call = Stats()->DownloadLeaderboardEntries(board, kind, first, last);
    SteamCallResult::Start(new CLeaderboardDownloadHandler(requestId), call);
}

// The pending context with that id, under the "HttpMutex"; null when gone.
HTTP_REQ_CONTEXT* FindContext(int32_t id)
{
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest)
        if (c->id == id) return c;
    return nullptr;
}

// Sends each queued request whose board is now found and leaves the others in place. Every send
// removes one request and restarts the walk, so it ends with the first pass that finds nothing to
// send. With A, B, C queued and only B found, A is passed, B is sent, then A and C are passed.
void Steam_SendQueuedLeaderboardRequests()
{
    for (auto it = s_queue.begin(); it != s_queue.end();) {
        const LeaderboardEntry* e = FindBoard(it->name);
        if (!e || !e->found) {
            ++it;
            continue;
        }
        const SteamLeaderboard_t board = e->handle;
        const std::string name = BoardNameOf(board);
        // The request is moved out and erased before it is sent, so nothing that runs during the
        // send can find it again, and its details stay alive in r.
        QueuedLeaderboardRequest r = std::move(*it);
        it = s_queue.erase(it);
        if (r.isUpload) {
            g_LogConsole.Output("Sending queued LB post: %s, %d \n", name.c_str(), r.score);
            StartUpload(board, kMethodKeepBest, r.score, r.details, r.postId);
        } else {
            g_LogConsole.Output("Sending queued LB get: %s, %d, %d, %d, %d \n", name.c_str(), r.contextId, r.kind, r.first,
                                r.last);
            StartDownload(board, r.kind, r.first, r.last, r.contextId);
        }
        // Sending may have changed the queue: walk on from the start of what is left.
        it = s_queue.begin();
    }
}

// Three outcomes: an IO failure repeats the call and keeps the queue waiting, a found board
// releases its queued requests, and a missing board fails them and leaves the table.
void CLeaderboardFindHandler::OnResult(const void* record, bool ioFailure)
{
    const auto* r = static_cast<const LeaderboardFindResult_t*>(record);
    // Looked up again by name because the table may have grown or shrunk since the call was made,
    // which would break a saved pointer.
    LeaderboardEntry* e = FindBoard(m_name);
    if (!e) {
        g_LogConsole.Output("ERROR: failed to find entry for leaderboard: %s\n", m_name.text);
        return;
    }
    if (ioFailure) {
        g_LogConsole.Output("IO Error finding leaderboard \"%s\" - retrying\n", m_name.text);
        if (!Stats()) return;
        // Reuses this handler for the new call. The entry stays in the table as not found, so
        // further requests for the board keep queueing and start no find of their own.
        Rearm(m_create ? Stats()->FindOrCreateLeaderboard(m_name.text, m_sort, m_display)
                       : Stats()->FindLeaderboard(m_name.text));
        return;
    }
    if (r->found) {
        g_LogConsole.Output("found leaderboard: %s\n", m_name.text);
        // The entry must be complete before the queue is sent, because the sender skips boards not
        // marked found and takes the handle from the table.
        e->found = 1;
        e->handle = r->board;
        Steam_SendQueuedLeaderboardRequests();
        return;
    }
    g_LogConsole.Output("Failed to find leaderboard \"%s\"\n", m_name.text);
    // No board means these requests can never be sent. Downloads are finished as failed so that
    // their context does not wait for ever; uploads have no context and are just removed.
    for (auto it = s_queue.begin(); it != s_queue.end();) {
        if (!(it->name == m_name)) {
            ++it;
            continue;
        }
        if (!it->isUpload) {
            // FindContext walks the shared list and the context is then written to, so the lock
            // covers both. It is released again before the queue entry is erased.
            MutexHold hold(HttpMutex());
            if (HTTP_REQ_CONTEXT* c = FindContext(it->contextId)) {
                c->httpStatus = -1;
                c->state = kRequestDone;
            }
        }
        it = s_queue.erase(it);
    }
    // The last entry takes the missing board's place.
    *e = s_boards->back();
    // Copying the last entry over the removed one avoids shifting the rest; order does not matter
    // since lookups go by name. If the removed entry is itself the last, this pop is what drops
    // it.
    s_boards->pop_back();
}

// Each outcome, an IO failure included, queues one "leaderboard_upload" event. Success 1 with
// updated 0 means Steam took the upload but left the stored score alone, as when keep-best meets a
// worse score.
void CLeaderboardUploadHandler::OnResult(const void* record, bool ioFailure)
{
    const auto* r = static_cast<const LeaderboardScoreUploaded_t*>(record);
    const std::string name = BoardNameOf(r->board);
    int32_t success = 0, updated = 0;
    if (ioFailure) {
        g_LogConsole.Output("IO Error uploading score %d to \"%s\"\n", r->score, name.c_str());
    } else if (r->success && r->scoreChanged) {
        g_LogConsole.Output("uploaded score %d to lb %s - score was updated\n", r->score, name.c_str());
        success = updated = 1;
    } else if (r->success) {
        g_LogConsole.Output("uploaded score %d to lb %s - score was not updated\n", r->score, name.c_str());
        success = 1;
    } else {
        g_LogConsole.Output("Failed to upload score %d to \"%s\"\n", r->score, name.c_str());
    }
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "event_type", "leaderboard_upload");
    DsMapAddString(map, "lb_name", name.c_str());
    DsMapAddInt(map, "success", success);
    DsMapAddInt(map, "updated", updated);
    DsMapAddInt(map, "post_id", m_postId);
    DsMapAddInt(map, "score", ioFailure ? 0 : r->score);
    Steam_QueueEvent(map);
}

// Fills the data block that Steam_FormatLeaderboardEntries later turns into text. The lock is held
// from the lookup to the last row, so the context is marked done before its rows are written only
// from the view of this function, not of others taking the lock.
void CLeaderboardDownloadHandler::OnResult(const void* record, bool ioFailure)
{
    const auto* r = static_cast<const LeaderboardScoresDownloaded_t*>(record);
    MutexHold hold(HttpMutex());
    HTTP_REQ_CONTEXT* c = FindContext(m_id);
    // The block is written through a cast, so the context must hold all of it; a missing or
    // smaller block is refused before anything is changed.
    if (!c || !c->data || c->dataCapacity < static_cast<int32_t>(sizeof(LeaderboardDownloadData))) {
        g_LogConsole.Output("ERROR: failed to identify context for leaderboard download result\n");
        return;
    }
    c->state = kRequestDone;
    c->httpStatus = 1;
    if (ioFailure) {
        c->httpStatus = -1;
        g_LogConsole.Output("Download leaderboard scores: IO Failure\n");
        return;
    }
    auto* d = reinterpret_cast<LeaderboardDownloadData*>(c->data);
    // Keeps the loop inside the arrays: 150 becomes 100, and a negative count becomes 0.
    const int32_t count = std::clamp(r->count, 0, kMaxDownloadEntries);
    d->count = count;
    d->board = r->board;
    snprintf(d->name, sizeof d->name, "%s", BoardNameOf(r->board).c_str());
    g_LogConsole.Output("got scores for lb:%s %d entries\n", d->name, count);
    for (int32_t i = 0; i < count; ++i) {
        LeaderboardEntry_t& entry = d->entries[i];
        // Cleared first so that a row Steam does not deliver reads as zeros without details. Such
        // a row still counts towards the total.
        memset(&entry, 0, sizeof entry);
        d->details[i].count = 0;
        if (!Stats() || !Stats()->GetDownloadedLeaderboardEntry(r->entries, i, &entry, d->details[i].values, kMaxEntryDetails))
            continue;
        // Steam reports how many details the row has, while at most 64 were asked for and fit in
        // values.
        d->details[i].count = std::clamp(entry.details, 0, kMaxEntryDetails);
    }
}

// A JSON string body: quotes and backslashes escaped, and control bytes as
// \u escapes so that no name can break the text.
void AppendJsonEscaped(std::string& out, const char* text)
{
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative
    // control codes; they pass through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", *p);
            out += esc;
        } else {
            out += static_cast<char>(*p);
        }
    }
}

// Handed to the context by Download. Builds the "leaderboard_download" event from the filled
// block, gives the map back through mapId and returns the event subtype.
int32_t Steam_FormatLeaderboardEntries(HTTP_REQ_CONTEXT* context, void*, int32_t* mapId)
{
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "event_type", "leaderboard_download");
    DsMapAddInt(map, "id", context->id);
    const auto* d = reinterpret_cast<const LeaderboardDownloadData*>(context->data);
    // A failed download still produces an event with the same keys, but with status -1 and the
    // number 0 in place of the name and the text.
    if (context->httpStatus < 0 || !d) {
        DsMapAddInt(map, "status", -1);
        DsMapAddInt(map, "lb_name", 0);
        DsMapAddInt(map, "num_entries", 0);
        DsMapAddInt(map, "entries", 0);
        *mapId = map;
        return kSteamEventSubtype;
    }
    const int32_t count = std::clamp(d->count, 0, kMaxDownloadEntries);
    std::string text = "{\n\"entries\": [\n";
    for (int32_t i = 0; i < count; ++i) {
        const LeaderboardEntry_t& e = d->entries[i];
        // Player names are not kept in the block; they are asked for here, when the text is built.
        const char* player = g_SteamInterfaces.friends ? g_SteamInterfaces.friends->GetFriendPersonaName(e.steamId) : "";
        std::string name;
        AppendJsonEscaped(name, player);
        char head[96];
        // Opens with the quote that closes the name. A row reads { "name":"A" , "score":10 ,
        // "rank":1 } when it has no details. Two numbers of 11 characters still leave the text far
        // below 96 bytes.
        snprintf(head, sizeof head, "\" , \"score\":%d , \"rank\":%d", e.score, e.globalRank);
        text += "{ \"name\":\"" + name + head;
        const int32_t details = std::clamp(d->details[i].count, 0, kMaxEntryDetails);
        if (details > 0) {
            uint8_t bytes[kMaxEntryDetails * 4];
            // Writes each value lowest byte first, the reverse of the packing in
            // Steam_UploadScore, so the uploaded bytes come back in order on any machine.
            for (int32_t k = 0; k < details; ++k)
                for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<uint8_t>(static_cast<uint32_t>(d->details[i].values[k]) >> (8 * b));
            // Four characters for every three bytes begun, plus a terminator: one detail is 4
            // bytes and needs 9, three details are 12 bytes and need 17.
            std::string base64(((4 * static_cast<size_t>(details) + 2) / 3) * 4 + 1, '\0');
            Base64Encode(bytes, 4 * static_cast<size_t>(details), base64.data());
            // Going through c_str ends the text at the terminator, so no spare zero byte gets into
            // the JSON.
            text += ", \"data\":\"" + std::string(base64.c_str()) + "\"";
        }
        text += " }";
        // The comma goes between rows only; one after the last row would make the JSON invalid.
        text += i + 1 < count ? ",\n" : "\n";
    }
    text += "]}";
    DsMapAddInt(map, "status", 0);
    char name[kBoardNameSize];
    memcpy(name, d->name, kBoardNameSize);
    // The name comes from a raw block, so its end is forced here before it is used as a string.
    name[kBoardNameSize - 1] = '\0';
    DsMapAddString(map, "lb_name", name);
    DsMapAddInt(map, "num_entries", count);
    DsMapAddString(map, "entries", text.c_str());
    *mapId = map;
    return kSteamEventSubtype;
}

// Returns true and sets handle when the board is known and found.
bool Steam_FindLeaderboard(const BoardName& name, SteamLeaderboard_t* handle)
{
    if (const LeaderboardEntry* e = FindBoard(name)) {
        // A find for this board is already under way; the caller queues its request and no second
        // call is made.
        if (!e->found) return false;
        *handle = e->handle;
        return true;
    }
    // The entry must be in the table before the find is started, because the result handler gives
    // up when it cannot find it.
    AppendBoard(name);
    StartFind(name, false, 0, 0);
    return false;
}

// Returns the context's id, which the result event carries as "id", or -1 when not logged on. The
// request is sent at once if the board is found and queued otherwise.
int32_t Download(const char* text, int32_t kind, int32_t first, int32_t last)
{
    if (!Steam_LoggedOn()) {
        g_LogConsole.Output("Download scores failed: must be logged on\n");
        return -1;
    }
    auto* context = new HTTP_REQ_CONTEXT(nullptr, static_cast<int32_t>(sizeof(LeaderboardDownloadData)),
                                         Steam_FormatLeaderboardEntries, nullptr, nullptr, false);
    // From here on the request is known by this id alone, both in the queue and in the result
    // handler.
    const int32_t id = context->id;
    const BoardName name(text);
    SteamLeaderboard_t board = 0;
    if (Steam_FindLeaderboard(name, &board)) {
        StartDownload(board, kind, first, last, id);
    } else {
        QueuedLeaderboardRequest r;
        r.name = name;
        r.kind = kind;
        r.first = first;
        r.last = last;
        r.contextId = id;
        s_queue.insert(s_queue.begin(), std::move(r));
    }
    return id;
}

} // namespace

// The callbacks and the table are set up and the flags cleared before stats are requested, so the
// answer finds everything in place.
void Steam_UserStats_Init()
{
    s_statCallbacks = new UserStatCallbacks;
    s_boards = new std::vector<LeaderboardEntry>;
    s_boards->reserve(static_cast<size_t>(s_boardCapacity));
    g_bStatsReady = false;
    g_bStoreStatsRequested = false;
    if (Stats()) Stats()->RequestCurrentStats();
}

// Callbacks are unregistered before they are deleted, so none can be delivered to freed memory.
// The pointers are set to null, which makes a second call harmless and lets FindBoard report no
// boards.
void Steam_UserStats_Shutdown()
{
    if (s_statCallbacks) {
        s_statCallbacks->received.Unregister();
        s_statCallbacks->achievementStored.Unregister();
        s_statCallbacks->stored.Unregister();
    }
    delete s_statCallbacks;
    s_statCallbacks = nullptr;
    delete s_boards;
    s_boards = nullptr;
    s_queue.clear();
}

// If StoreStats is refused the flag stays set, so the next call tries again.
void Steam_StoreStatsIfRequested()
{
    if (!g_bStoreStatsRequested || !g_bStatsReady) return;
    g_LogConsole.Output("StoreStats called\n");
    if (Stats() && Stats()->StoreStats()) g_bStoreStatsRequested = false;
}

bool Steam_StatsReady() { return g_bStatsReady; }

// Returns 1 when Steam accepted the change, and 0 when stats are not ready, the interface is
// missing or Steam refused. The change is sent later by Steam_StoreStatsIfRequested.
int32_t Steam_SetAchievement(const char* name)
{
    if (!g_bStatsReady || !Stats()) return 0;
    return ChangeDone(Stats()->SetAchievement(name));
}

int32_t Steam_ClearAchievement(const char* name)
{
    if (!g_bStatsReady || !Stats()) return 0;
    return ChangeDone(Stats()->ClearAchievement(name));
}

// 0 stands both for an achievement not earned and for one that could not be read.
int32_t Steam_GetAchievement(const char* name)
{
    bool achieved = false;
    if (!g_bStatsReady || !Stats() || !Stats()->GetAchievement(name, &achieved)) return 0;
    return achieved ? 1 : 0;
}

int32_t Steam_SetStatInt(const char* name, int32_t value)
{
    if (!g_bStatsReady || !Stats()) return 0;
    return ChangeDone(Stats()->SetStatInt(name, value));
}

int32_t Steam_SetStatFloat(const char* name, double value)
{
    if (!g_bStatsReady || !Stats()) return 0;
    // The stat is a float, so precision is lost beyond 24 bits: 16777217 is stored as 16777216.
    return ChangeDone(Stats()->SetStatFloat(name, static_cast<float>(value)));
}

int32_t Steam_SetStatAvgRate(const char* name, double count, double span)
{
    if (!g_bStatsReady || !Stats()) return 0;
    return ChangeDone(Stats()->UpdateAvgRateStat(name, static_cast<float>(count), span));
}

// A double holds any 32-bit integer exactly. A result of 0 may also mean that the stat could not
// be read.
double Steam_GetStatInt(const char* name)
{
    int32_t value = 0;
    if (!g_bStatsReady || !Stats() || !Stats()->GetStatInt(name, &value)) return 0;
    return value;
}

double Steam_GetStatFloat(const char* name)
{
    float value = 0;
    if (!g_bStatsReady || !Stats() || !Stats()->GetStatFloat(name, &value)) return 0;
    return value;
}

int32_t Steam_ResetAllStats(bool achievementsToo)
{
    if (!g_bStatsReady || !Stats()) return 0;
    Stats()->ResetAllStats(achievementsToo);
    g_bStoreStatsRequested = true;
    return 1;
}

// A return of 1 means the board is known or has been asked for, not that it exists; the outcome
// arrives in the find handler.
int32_t Steam_CreateLeaderboard(const char* text, int32_t sortMethod, int32_t displayType)
{
    if (!Steam_LoggedOn()) {
        g_LogConsole.Output("Create leaderboard failed: must be logged on\n");
        return 0;
    }
    const BoardName name(text);
    LeaderboardEntry* e = FindBoard(name);
    // A board found, or with a create on its way, needs nothing more. An entry from a plain find
    // still gets a create, as that find may report no board.
    if (e && (e->found || e->createRequested)) return 1;
    if (e) e->createRequested = 1;
    else AppendBoard(name)->createRequested = 1;
    StartFind(name, true, sortMethod, displayType);
    return 1;
}

// Returns the post id carried by the result event, or -1 when not logged on. A missing or empty
// buffer does not stop the score; it goes up without details.
int32_t Steam_UploadScore(const char* text, int32_t bufferIndex, bool forceUpdate, int32_t score)
{
    if (!Steam_LoggedOn()) {
        g_LogConsole.Output("Upload score failed: must be logged on\n");
        return -1;
    }
    std::vector<int32_t> details;
    if (bufferIndex >= 0) {
        Buffers::IBuffer* buffer = GetBuffer(bufferIndex);
        if (!buffer) {
            g_LogConsole.Output("buffer index %d does not exist - no data will be uploaded\n", bufferIndex);
        } else {
            // A seek may have put the position past the block: only bytes it holds are read.
            int64_t n = std::clamp<int64_t>(buffer->m_Position, 0, buffer->m_Size);
            if (n >= 1) {
                if (n > kMaxUploadBytes) {
                    g_LogConsole.Output("steam_upload_score_buffer: requested upload of %d bytes was truncated to max of 256 bytes\n",
                                        static_cast<int32_t>(n));
                    n = kMaxUploadBytes;
                }
                // Zeroed so that a last group of fewer than four bytes is padded: 5 bytes make 2
                // details, the second with its upper three bytes zero.
                uint8_t bytes[kMaxUploadBytes] = {};
                memcpy(bytes, buffer->m_pData, static_cast<size_t>(n));
                details.resize(static_cast<size_t>((n + 3) / 4));
                // Lowest byte first, whatever the machine's order. The top byte is widened to
                // unsigned before the shift, since a value of 0x80 or more would not fit a signed
                // int.
                for (size_t k = 0; k < details.size(); ++k)
                    details[k] = static_cast<int32_t>(bytes[4 * k] | bytes[4 * k + 1] << 8 | bytes[4 * k + 2] << 16 |
                                                      static_cast<uint32_t>(bytes[4 * k + 3]) << 24);
            }
        }
    }
    const BoardName name(text);
    const int32_t postId = g_LeaderboardPostId;
    SteamLeaderboard_t board = 0;
    if (Steam_FindLeaderboard(name, &board)) {
        StartUpload(board, forceUpdate ? kMethodForceUpdate : kMethodKeepBest, score, details, postId);
    } else {
        QueuedLeaderboardRequest r;
        r.name = name;
        r.isUpload = true;
        r.score = score;
        r.postId = postId;
        r.details = std::move(details);
        s_queue.insert(s_queue.begin(), std::move(r));
    }
    // Raised for sent and queued uploads alike, so each has its own id.
    ++g_LeaderboardPostId;
    return postId;
}

int32_t Steam_DownloadScores(const char* name, int32_t first, int32_t last) { return Download(name, 0, first, last); }
// The range is relative to the player's own rank: -2 to 2 asks for five rows.
int32_t Steam_DownloadScoresAroundUser(const char* name, int32_t first, int32_t last) { return Download(name, 1, first, last); }
// Steam takes no range for friends, hence the zeros.
int32_t Steam_DownloadFriendsScores(const char* name) { return Download(name, 2, 0, 0); }
