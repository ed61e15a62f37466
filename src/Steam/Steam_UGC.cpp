// The storefront workshop: the subscribe, unsubscribe and install callbacks,
// the install folders of subscribed items granted to the file layer, the
// item update and query operations, and the event maps of their results.
// Folders and files the game names stay inside the save or bundle area;
// folders Steam names are granted only as whole, absolute paths.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Function/DataStructure_Native.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Linux/SandboxAllowList.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Ops.h"
#include "Support/Linux/PathOps.h"
#include "Support/Support.h"
#include "Support/Support_DsList.h"

namespace {

// Bounds on counts Steam reports, so that no answer makes a huge allocation.
constexpr uint32_t kMaxSubscribedItems = 100000;
// Limits only how many results are fetched into the list; the "num_results" entry still shows the
// count Steam reported.
constexpr uint32_t kMaxQueryResults = 1000;

// Declared ahead because the member initialisers of CUGCCallbacks name these handlers.
void OnItemSubscribed(const void* record);
void OnItemUnsubscribed(const void* record);
void OnItemInstalled(const void* record);

// Ties each callback id to its record size and handler. The handlers cast the untyped record to
// the type named here in sizeof, so the id, the type and the handler of a line have to change
// together.
struct CUGCCallbacks {
    SteamCallback subscribed{kCbItemSubscribed, sizeof(RemoteStoragePublishedFileSubscribed_t), OnItemSubscribed};
    SteamCallback unsubscribed{kCbItemUnsubscribed, sizeof(RemoteStoragePublishedFileUnsubscribed_t), OnItemUnsubscribed};
    SteamCallback installed{kCbItemInstalled, sizeof(ItemInstalled_t), OnItemInstalled};
};
// Owned by this module: created in Steam_UGC_Init and deleted in Steam_UGC_Shutdown.
CUGCCallbacks* s_ugcCallbacks = nullptr;

// Null when the storefront offers no workshop interface. The operations below test it first and
// then answer false, 0 or -1, or start their request with call handle 0.
ISteamUGC* Ugc() { return g_SteamInterfaces.ugc; }

// A text field of a record, never read past its end.
template <size_t N>
std::string Field(const char (&text)[N])
{
    // strnlen stops at N, so a field filled to its last byte without a terminator is still copied
    // correctly: four letters in a char[4] give a string of length 4.
    return std::string(text, strnlen(text, N));
}

// Grants an install folder Steam reported. Only an absolute folder below the
// root is granted: a relative or root path would open far more than the item.
void AllowFolder(const char* reported, bool legacy)
{
    std::string folder = reported;
    // For a legacy item Steam reports the path of a single file, not a folder, so the directory
    // part is what gets granted. Without this step the grant would name the file itself.
    if (legacy) {
        char* dir = GetDirectoryPart(reported, false);
        folder = dir ? dir : "";
        MemoryManager::Free(dir);
    }
    char normal[1024];
    // The checks run from cheap to costly, and the root test looks at the normalised text, so a
    // longer spelling that reduces to "/" is refused as well. A relative name such as "workshop/1"
    // already fails at its first character.
    if (folder.empty() || folder[0] != '/' || !NormalisePath(folder.c_str(), normal, sizeof normal) ||
        strcmp(normal, "/") == 0) {
        g_LogConsole.Output("Error: workshop folder not granted: %s\n", folder.c_str());
        return;
    }
    // A folder already covered by the list is not added again. This lets the startup scan, the
    // install callback and the install query all grant the same item without piling up entries.
    if (SandboxAllowList_MatchPrefix(normal)) return;
    g_LogConsole.Output("Adding Workshop Item to whitelist: %s\n", folder.c_str());
    SandboxAllowList_Add(normal, true);
}

// Looks up where an item is installed and passes the folder to AllowFolder. An item that is
// subscribed but not yet installed has no install info and is skipped here; OnItemInstalled grants
// it once it arrives.
void Steam_AllowWorkshopItem(PublishedFileId_t item)
{
    if (!Ugc()) return;
    const uint32_t state = Ugc()->GetItemState(item);
    uint64_t size = 0;
    uint32_t stamp = 0;
    char folder[1024] = {};
    if (!Ugc()->GetItemInstallInfo(item, &size, folder, sizeof folder, &stamp)) return;
    // Forces a terminator into the last byte, so that AllowFolder can treat the buffer as a C
    // string whatever was written to it.
    folder[sizeof folder - 1] = '\0';
    AllowFolder(folder, (state & kItemStateLegacy) != 0);
}

// Builds the map of a workshop event that no script request started, so it has no "id" entry. The
// item id is stored as a 64-bit integer because a double holds whole numbers exactly only up to
// 2^53.
void QueueItemEvent(const char* type, PublishedFileId_t item)
{
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "event_type", type);
    DsMapAddInt64(map, "published_file_id", static_cast<int64_t>(item));
    Steam_QueueEvent(map);
}

void OnItemSubscribed(const void* record)
{
    const auto* r = static_cast<const RemoteStoragePublishedFileSubscribed_t*>(record);
    // Steam can report subscriptions of other apps too; only those of the running game become
    // events.
    if (r->appId != Steam_AppId()) return;
    g_LogConsole.Output("Steam UGC - an item was subscribed (%ld)\n", static_cast<long>(r->fileId));
    QueueItemEvent("ugc_item_subscribed", r->fileId);
}

void OnItemUnsubscribed(const void* record)
{
    const auto* r = static_cast<const RemoteStoragePublishedFileUnsubscribed_t*>(record);
    if (r->appId != Steam_AppId()) return;
    g_LogConsole.Output("Steam UGC - an item was unsubscribed (%ld)\n", static_cast<long>(r->fileId));
    QueueItemEvent("ugc_item_unsubscribed", r->fileId);
}

void OnItemInstalled(const void* record)
{
    const auto* r = static_cast<const ItemInstalled_t*>(record);
    if (r->appId != Steam_AppId()) return;
    // Prints just the low 32 bits of the id, in hexadecimal, unlike the two messages above; the
    // event below carries the full id.
    g_LogConsole.Output("SteamUGC - an item was installed (%x)\n", static_cast<uint32_t>(r->fileId));
    // The grant comes before the event, so the folder is already open to the file functions when a
    // script handles "ugc_item_installed".
    Steam_AllowWorkshopItem(r->fileId);
    QueueItemEvent("ugc_item_installed", r->fileId);
}

// Copies one details record into a map, for both the single-item request and each query result.
// Unsigned 32-bit values such as app ids and times go in as doubles, since as int32_t a value of
// 3000000000 would turn into -1294967296. Item, user and file handles go in as 64-bit integers to
// keep every bit.
void Steam_AddUGCDetailsToMap(int32_t map, const SteamUGCDetails_t& d)
{
    DsMapAddInt64(map, "published_file_id", static_cast<int64_t>(d.fileId));
    DsMapAddInt(map, "result", d.result);
    DsMapAddInt(map, "file_type", d.fileType);
    DsMapAddDouble(map, "creator_app_id", d.creatorAppId);
    DsMapAddDouble(map, "consumer_app_id", d.consumerAppId);
    DsMapAddString(map, "title", Field(d.title).c_str());
    DsMapAddString(map, "description", Field(d.description).c_str());
    DsMapAddInt64(map, "steam_id_owner", static_cast<int64_t>(d.steamIdOwner));
    DsMapAddDouble(map, "time_created", d.timeCreated);
    DsMapAddDouble(map, "time_updated", d.timeUpdated);
    DsMapAddDouble(map, "time_added_to_user_list", d.timeAddedToUserList);
    DsMapAddInt(map, "visibility", d.visibility);
    DsMapAddInt(map, "banned", d.banned ? 1 : 0);
    DsMapAddInt(map, "accepted_for_use", d.acceptedForUse ? 1 : 0);
    DsMapAddInt(map, "tags_truncated", d.tagsTruncated ? 1 : 0);
    DsMapAddString(map, "tags", Field(d.tags).c_str());
    DsMapAddInt64(map, "handle_file", static_cast<int64_t>(d.file));
    DsMapAddInt64(map, "handle_preview_file", static_cast<int64_t>(d.previewFile));
    DsMapAddString(map, "filename", Field(d.fileName).c_str());
    DsMapAddInt(map, "file_size", d.fileSize);
    DsMapAddInt(map, "preview_file_size", d.previewFileSize);
    DsMapAddString(map, "url", Field(d.url).c_str());
    DsMapAddDouble(map, "votes_up", d.votesUp);
    DsMapAddDouble(map, "votes_down", d.votesDown);
    DsMapAddDouble(map, "score", d.score);
    DsMapAddDouble(map, "num_children", d.numChildren);
    // The low 32 bits of a Steam id are the account number: 76561197960265729 gives 1. Numbers
    // from 2^31 up appear negative here, as the entry is a signed 32-bit integer.
    DsMapAddInt(map, "account_id_owner", static_cast<int32_t>(static_cast<uint32_t>(d.steamIdOwner)));
}

// The holder of one asynchronous workshop call: its map starts with "id",
// "event_type" and "result" (0 on IO failure); Fill adds the rest.
class UGCResultHandler : public SteamCallResult {
public:
    // The callback id and record size must describe the record type that the subclass casts to in
    // ResultCode and Fill. The request id is the one the starting operation returned to the
    // script.
    UGCResultHandler(int32_t callbackId, int32_t recordSize, int32_t requestId, const char* eventType)
        : SteamCallResult(callbackId, recordSize), m_id(requestId), m_type(eventType)
    {
    }

protected:
    // Called only when there was no IO failure, so an override may read the record without a
    // check.
    virtual int32_t ResultCode(const void* record) const = 0;
    // Called after an IO failure too, with the flag passed on. An override that goes on to use the
    // result, as the details and query handlers do, has to test the flag itself.
    virtual void Fill(int32_t map, const void* record, bool ioFailure) = 0;
    // Fixes the order for all workshop results: common entries first, then those of the subclass,
    // and the event is queued last, when the map is complete.
    void OnResult(const void* record, bool ioFailure) override
    {
        const int32_t map = DsMapCreate();
        DsMapAddInt(map, "id", m_id);
        DsMapAddString(map, "event_type", m_type);
        DsMapAddInt(map, "result", ioFailure ? 0 : ResultCode(record));
        Fill(map, record, ioFailure);
        Steam_QueueEvent(map);
    }

private:
    int32_t m_id;
    // Only the pointer is kept, so the text must outlive the handler; the subclasses pass string
    // literals.
    const char* m_type;
};

class CUGCDownloadResultHandler final : public UGCResultHandler {
public:
    // Copies the destination, because the caller's text need not exist any more when the download
    // ends. At most 1023 bytes are kept for the event; the download itself uses the mapped path
    // and is not affected.
    CUGCDownloadResultHandler(int32_t id, const char* destination)
        : UGCResultHandler(kCrDownloadUGC, sizeof(RemoteStorageDownloadUGCResult_t), id, "ugc_download"),
          m_destination(destination, strnlen(destination, 1023))
    {
    }

protected:
    int32_t ResultCode(const void* r) const override { return static_cast<const RemoteStorageDownloadUGCResult_t*>(r)->result; }
    void Fill(int32_t map, const void* record, bool) override
    {
        const auto* r = static_cast<const RemoteStorageDownloadUGCResult_t*>(record);
        DsMapAddString(map, "original_filename", Field(r->fileName).c_str());
        // This is the name as the game gave it, not the full path in the save area, so a script
        // can pass it back to the file functions.
        DsMapAddString(map, "dest_filename", m_destination.c_str());
        DsMapAddInt64(map, "ugc_handle", static_cast<int64_t>(r->file));
    }

private:
    std::string m_destination;
};

class CCreateItemResultHandler final : public UGCResultHandler {
public:
    explicit CCreateItemResultHandler(int32_t id)
        : UGCResultHandler(kCrCreateItem, sizeof(CreateItemResult_t), id, "ugc_create_item")
    {
    }

protected:
    int32_t ResultCode(const void* r) const override { return static_cast<const CreateItemResult_t*>(r)->result; }
    void Fill(int32_t map, const void* record, bool) override
    {
        const auto* r = static_cast<const CreateItemResult_t*>(record);
        DsMapAddInt(map, "legal_agreement_required", r->legalAgreementRequired ? 1 : 0);
        DsMapAddInt64(map, "published_file_id", static_cast<int64_t>(r->fileId));
    }
};

class CSubmitItemUpdateResultHandler final : public UGCResultHandler {
public:
    explicit CSubmitItemUpdateResultHandler(int32_t id)
        : UGCResultHandler(kCrSubmitItemUpdate, sizeof(SubmitItemUpdateResult_t), id, "ugc_update_item")
    {
    }

protected:
    int32_t ResultCode(const void* r) const override { return static_cast<const SubmitItemUpdateResult_t*>(r)->result; }
    void Fill(int32_t map, const void* record, bool) override
    {
        DsMapAddInt(map, "legal_agreement_required",
                    static_cast<const SubmitItemUpdateResult_t*>(record)->legalAgreementRequired ? 1 : 0);
    }
};

// Serves both directions: the flag picks the callback id and the event name, while the record is
// read through the subscribe type in either case.
class CSubscribeItemResultHandler final : public UGCResultHandler {
public:
    CSubscribeItemResultHandler(int32_t id, bool subscribe)
        : UGCResultHandler(subscribe ? kCrSubscribeItem : kCrUnsubscribeItem,
                           sizeof(RemoteStorageSubscribePublishedFileResult_t), id,
                           subscribe ? "ugc_subscribe_item" : "ugc_unsubscribe_item")
    {
    }

protected:
    // Both records open with the result code and the item id.
    int32_t ResultCode(const void* r) const override
    {
        return static_cast<const RemoteStorageSubscribePublishedFileResult_t*>(r)->result;
    }
    void Fill(int32_t map, const void* record, bool) override
    {
        DsMapAddInt64(map, "published_file_id",
                      static_cast<int64_t>(static_cast<const RemoteStorageSubscribePublishedFileResult_t*>(record)->fileId));
    }
};
// Guards the sharing of one record type above. It compares sizes only, so a changed field order in
// one of the records would not be noticed here.
static_assert(sizeof(RemoteStorageSubscribePublishedFileResult_t) == sizeof(RemoteStorageUnsubscribePublishedFileResult_t));

// The answer to Steam_UGCRequestItemDetails. This record has no result code of its own at the top;
// the code sits inside the details.
class CRequestUGCDetailsResultHandler final : public UGCResultHandler {
public:
    explicit CRequestUGCDetailsResultHandler(int32_t id)
        : UGCResultHandler(kCrRequestUGCDetails, sizeof(SteamUGCRequestUGCDetailsResult_t), id, "ugc_item_details")
    {
    }

protected:
    int32_t ResultCode(const void* r) const override
    {
        return static_cast<const SteamUGCRequestUGCDetailsResult_t*>(r)->details.result;
    }
    void Fill(int32_t map, const void* record, bool ioFailure) override
    {
        const auto* r = static_cast<const SteamUGCRequestUGCDetailsResult_t*>(record);
        DsMapAddInt(map, "cached_data", r->cachedData ? 1 : 0);
        // After a failure the map holds only the common entries and "cached_data", so a script has
        // to check "result" before it reads a title. On success the details bring "result" a
        // second time, with the same value.
        if (!ioFailure && r->details.result == kSteamResultOK) Steam_AddUGCDetailsToMap(map, r->details);
    }
};

// Turns a finished query into one event map with a nested list of item maps, then gives the query
// back to Steam. The order matters: results can be fetched only while the query handle is still
// valid.
class CQueryUGCResultHandler final : public UGCResultHandler {
public:
    explicit CQueryUGCResultHandler(int32_t id)
        : UGCResultHandler(kCrUGCQueryCompleted, sizeof(SteamUGCQueryCompleted_t), id, "ugc_query")
    {
    }

protected:
    int32_t ResultCode(const void* r) const override { return static_cast<const SteamUGCQueryCompleted_t*>(r)->result; }
    void Fill(int32_t map, const void* record, bool ioFailure) override
    {
        const auto* r = static_cast<const SteamUGCQueryCompleted_t*>(record);
        DsMapAddDouble(map, "num_results", r->numResultsReturned);
        DsMapAddDouble(map, "total_matching", r->totalMatchingResults);
        // Useful to a script for recognising its query, not for further calls: after a successful
        // transfer the handle is released before the event is queued.
        DsMapAddInt64(map, "ugc_query_handle", static_cast<int64_t>(r->handle));
        DsMapAddInt(map, "cached_data", r->cachedData ? 1 : 0);
        // An empty or failed query gets no "results_list" entry at all, so scripts must test for
        // the key rather than expect an empty list.
        if (!ioFailure && r->result == kSteamResultOK && r->numResultsReturned > 0 && Ugc()) {
            const int32_t list = DsListCreate();
            DsMapAddList(map, "results_list", list);
            // With 2500 reported results the loop fetches 1000, while "num_results" still says
            // 2500.
            const uint32_t n = std::min(r->numResultsReturned, kMaxQueryResults);
            // One record on the heap is reused for all results, since its long text fields make it
            // large for the stack.
            auto details = std::make_unique<SteamUGCDetails_t>();
            for (uint32_t i = 0; i < n; ++i) {
                // Cleared in each round so that no text or number of the previous item can show up
                // in this one.
                memset(details.get(), 0, sizeof *details);
                // A result that cannot be fetched is left out, so the list may be shorter than
                // "num_results" and a position in it need not equal Steam's index.
                if (!Ugc()->GetQueryUGCResult(r->handle, i, details.get())) continue;
                const int32_t item = DsMapCreate();
                Steam_AddUGCDetailsToMap(item, *details);
                DsListAddMap(list, item);
            }
        }
        // Outside the block above on purpose: a query that ended with an error or without results
        // has to be released too.
        if (!ioFailure && Ugc()) Ugc()->ReleaseQueryUGCRequest(r->handle);
    }
};

// Names the progress code for scripts: 3 gives "UploadingContent", while 6 or -1 gives "unknown".
// The bound 5 is the last index of the table, so a new text needs a new bound.
const char* UpdateStatusText(int32_t code)
{
    static const char* const kTexts[] = {"Invalid", "PreparingConfig", "PreparingContent", "UploadingContent", "UploadingPreviewFile",
                                         "CommittingChanges"};
    return code >= 0 && code <= 5 ? kTexts[code] : "unknown";
}

} // namespace

void Steam_UGC_Init()
{
    // Created before the interface test, so the callbacks exist even if the scan of subscribed
    // items below is skipped.
    s_ugcCallbacks = new CUGCCallbacks;
    if (Steam_LoggedOn())
        g_LogConsole.Output("Logged in steam user id %ld\n", static_cast<long>(g_SteamInterfaces.user->GetSteamID()));
    if (!Ugc()) {
        g_LogConsole.Output("SteamUGC is NULL, stopping init\n");
        return;
    }
    const uint32_t count = Ugc()->GetNumSubscribedItems();
    g_LogConsole.Output("Found %d subscribed items\n", static_cast<int32_t>(count));
    if (count == 0) return;
    // The buffer is sized by the capped count, and the same size is passed to Steam as the limit,
    // so the cap holds for the memory and for the write.
    std::vector<PublishedFileId_t> items(std::min(count, kMaxSubscribedItems));
    // The returned number is limited again to the buffer size, which keeps the loop below inside
    // the vector even if Steam reports more items than were stored.
    const uint32_t got = std::min(Ugc()->GetSubscribedItems(items.data(), static_cast<uint32_t>(items.size())),
                                  static_cast<uint32_t>(items.size()));
    // Items installed before this run need their grant here, as the install callback only
    // announces those that finish later.
    for (uint32_t i = 0; i < got; ++i) Steam_AllowWorkshopItem(items[i]);
}

void Steam_UGC_Shutdown()
{
    if (s_ugcCallbacks) {
        // Each callback is taken off before the memory that holds it is deleted; otherwise a later
        // event could reach a destroyed object. The null test allows a shutdown without a prior
        // Init.
        s_ugcCallbacks->installed.Unregister();
        s_ugcCallbacks->unsubscribed.Unregister();
        s_ugcCallbacks->subscribed.Unregister();
    }
    delete s_ugcCallbacks;
    s_ugcCallbacks = nullptr;
}

int32_t Steam_UGCDownload(uint64_t content, const char* destination)
{
    // The destination goes through the save-area mapping and must land under
    // the save prefix (a granted folder outside it is for reading only): a
    // name that would leave the save area is refused and no download starts.
    char path[2048];
    const char* prefix = GetSavePrefix();
    // The tests build on each other: the mapping must succeed, the prefix must not be empty, and
    // the path must start with it. Without the middle test an empty prefix would let everything
    // through, since strncmp over zero characters reports a match.
    if (MakeSavePath(path, sizeof path, destination) != 0 || !*prefix || strncmp(path, prefix, strlen(prefix)) != 0) {
        g_LogConsole.Output("Error: steam_ugc_download destination refused: %s\n", destination);
        return -1;
    }
    // The id is drawn only after the destination was accepted, so a refused download returns -1
    // and uses up no request id.
    const int32_t id = NextAsyncRequestId();
    ISteamRemoteStorage* cloud = g_SteamInterfaces.remoteStorage;
    // Steam gets the mapped path, the handler the original name. Without the interface the call
    // handle is 0, Steam's value for an invalid call, and the id is returned all the same.
    SteamCallResult::Start(new CUGCDownloadResultHandler(id, destination),
                           cloud ? cloud->UGCDownloadToLocation(content, path, 0) : 0);
    return id;
}

int32_t Steam_UGCCreateItem(int32_t consumerAppId, int32_t fileType)
{
    const int32_t id = NextAsyncRequestId();
    SteamCallResult::Start(new CCreateItemResultHandler(id), Ugc() ? Ugc()->CreateItem(static_cast<uint32_t>(consumerAppId), fileType) : 0);
    return id;
}

int64_t Steam_UGCStartItemUpdate(int32_t consumerAppId, uint64_t item)
{
    // Steam's invalid update handle has all bits set, which as a signed number is also -1, so a
    // script needs to test for one value only.
    return Ugc() ? static_cast<int64_t>(Ugc()->StartItemUpdate(static_cast<uint32_t>(consumerAppId), item)) : -1;
}

bool Steam_UGCSetItemTitle(uint64_t update, const char* title) { return Ugc() && Ugc()->SetItemTitle(update, title); }
bool Steam_UGCSetItemDescription(uint64_t update, const char* d) { return Ugc() && Ugc()->SetItemDescription(update, d); }
bool Steam_UGCSetItemVisibility(uint64_t update, int32_t v) { return Ugc() && Ugc()->SetItemVisibility(update, v); }

bool Steam_UGCSetItemTags(uint64_t update, const std::vector<std::string>& tags)
{
    // An empty list is refused, so this call cannot be used to remove all tags of an item.
    if (!Ugc() || tags.empty()) return false;
    // Holds pointers into the strings of tags without copying them; both vectors stay unchanged
    // until SetItemTags has returned.
    std::vector<const char*> texts;
    for (const std::string& t : tags) texts.push_back(t.c_str());
    const SteamParamStringArray_t array{texts.data(), static_cast<int32_t>(texts.size())};
    return Ugc()->SetItemTags(update, &array);
}

int32_t Steam_UGCSetItemContent(uint64_t update, const char* folder)
{
    char path[2048];
    // The save area wins over the bundle when both hold the folder. A name that maps correctly but
    // has no folder there still goes on to the bundle test, which overwrites the same buffer.
    const bool inSave = MakeSavePath(path, sizeof path, folder) == 0 && DirectoryExists(path);
    if (!inSave && !(MakeBundlePath(path, sizeof path, folder) == 0 && DirectoryExists(path))) {
        g_LogConsole.Output("ERROR:failed to find content directory %s\n", folder);
        return 0;
    }
    g_LogConsole.Output("Found content directory: %s\n", path);
    const bool result = Ugc() && Ugc()->SetItemContent(update, path);
    g_LogConsole.Output("SetItemContent result=%d\n", result ? 1 : 0);
    return result ? 1 : 0;
}

int32_t Steam_UGCSetItemPreview(uint64_t update, const char* file)
{
    char path[2048];
    if (!Steam_FindGameFile(file, path, sizeof path)) {
        g_LogConsole.Output("ERROR:failed to find preview file %s\n", file);
        return 0;
    }
    g_LogConsole.Output("found preview file: %s\n", path);
    const bool result = Ugc() && Ugc()->SetItemPreview(update, path);
    g_LogConsole.Output("SetItemPreview result=%d\n", result ? 1 : 0);
    return result ? 1 : 0;
}

int32_t Steam_UGCSubmitItemUpdate(uint64_t update, const char* note)
{
    const int32_t id = NextAsyncRequestId();
    SteamCallResult::Start(new CSubmitItemUpdateResultHandler(id), Ugc() ? Ugc()->SubmitItemUpdate(update, note) : 0);
    return id;
}

// Returns 1 in every case, even without the interface; the state has to be read from
// "status_code", where 0 goes with the text "Invalid".
int32_t Steam_UGCGetItemUpdateProgress(uint64_t update, int32_t map)
{
    uint64_t processed = 0, total = 0;
    const int32_t code = Ugc() ? Ugc()->GetItemUpdateProgress(update, &processed, &total) : 0;
    if (map >= 0) {
        DsMapClear(map);
        DsMapAddInt(map, "status_code", code);
        DsMapAddString(map, "status_string", UpdateStatusText(code));
        DsMapAddDouble(map, "bytes_processed", static_cast<double>(processed));
        DsMapAddDouble(map, "bytes_total", static_cast<double>(total));
    }
    return 1;
}

int32_t Steam_UGCSubscribeItem(uint64_t item)
{
    const int32_t id = NextAsyncRequestId();
    SteamCallResult::Start(new CSubscribeItemResultHandler(id, true), Ugc() ? Ugc()->SubscribeItem(item) : 0);
    return id;
}

int32_t Steam_UGCUnsubscribeItem(uint64_t item)
{
    const int32_t id = NextAsyncRequestId();
    SteamCallResult::Start(new CSubscribeItemResultHandler(id, false), Ugc() ? Ugc()->UnsubscribeItem(item) : 0);
    return id;
}

double Steam_UGCNumSubscribedItems() { return Ugc() ? Ugc()->GetNumSubscribedItems() : 0; }

int32_t Steam_UGCGetSubscribedItems(int32_t list)
{
    // The cap applies before the allocation below, so a script never receives more than
    // kMaxSubscribedItems ids.
    const uint32_t count = Ugc() ? std::min(Ugc()->GetNumSubscribedItems(), kMaxSubscribedItems) : 0;
    if (list < 0) return 0;
    // Cleared before the test for zero items, so that a user without subscriptions gets an empty
    // list and not the ids of an earlier call.
    DsListClear(list);
    if (count == 0) return 0;
    std::vector<PublishedFileId_t> items(count);
    const uint32_t got = std::min(Ugc()->GetSubscribedItems(items.data(), count), count);
    for (uint32_t i = 0; i < got; ++i) DsListAddInt64(list, static_cast<int64_t>(items[i]));
    return static_cast<int32_t>(got);
}

int32_t Steam_UGCGetItemInstallInfo(uint64_t item, int32_t map)
{
    uint32_t state = 0, stamp = 0;
    uint64_t size = 0;
    char folder[512] = {};
    bool ok = false;
    if (Ugc()) {
        state = Ugc()->GetItemState(item);
        ok = Ugc()->GetItemInstallInfo(item, &size, folder, sizeof folder, &stamp);
        folder[sizeof folder - 1] = '\0';
    }
    // The map is cleared even when the query failed, so an empty map and a return of 0 go
    // together. For a legacy item, "folder" is the path as Steam reported it, while the grant
    // below covers its directory.
    if (map >= 0) {
        DsMapClear(map);
        if (ok) {
            DsMapAddDouble(map, "size_on_disk", static_cast<double>(size));
            DsMapAddInt(map, "legacy_item", (state & kItemStateLegacy) ? 1 : 0);
            DsMapAddString(map, "folder", folder);
        }
    }
    // Grants the folder even if no map was passed, so the game can open the item's files right
    // after this call.
    if (ok) AllowFolder(folder, (state & kItemStateLegacy) != 0);
    return ok ? 1 : 0;
}

int32_t Steam_UGCGetItemUpdateInfo(uint64_t item, int32_t map)
{
    uint64_t downloaded = 0, total = 0;
    const bool ok = Ugc() && Ugc()->GetItemDownloadInfo(item, &downloaded, &total);
    // The state is read separately, because the download info carries only byte counts; the flags
    // below are single bits picked out of it.
    const uint32_t state = Ugc() ? Ugc()->GetItemState(item) : 0;
    if (map >= 0) {
        DsMapClear(map);
        if (ok) {
            DsMapAddInt(map, "needs_update", (state & kItemStateNeedsUpdate) ? 1 : 0);
            DsMapAddInt(map, "is_downloading", (state & kItemStateDownloading) ? 1 : 0);
            DsMapAddDouble(map, "bytes_downloaded", static_cast<double>(downloaded));
            DsMapAddDouble(map, "bytes_total", static_cast<double>(total));
            DsMapAddInt(map, "is_legacy", (state & kItemStateLegacy) ? 1 : 0);
            DsMapAddInt(map, "is_download_pending", (state & kItemStateDownloadPending) ? 1 : 0);
            DsMapAddInt(map, "is_installed", (state & kItemStateInstalled) ? 1 : 0);
        }
    }
    return ok ? 1 : 0;
}

int32_t Steam_UGCRequestItemDetails(uint64_t item, int32_t maxAge)
{
    const int32_t id = NextAsyncRequestId();
    SteamCallResult::Start(new CRequestUGCDetailsResultHandler(id),
                           Ugc() ? Ugc()->RequestUGCDetails(item, static_cast<uint32_t>(maxAge)) : 0);
    return id;
}

int64_t Steam_UGCCreateQueryUser(int32_t listType, int32_t matchType, int32_t sortOrder, int32_t page, int32_t accountId,
                                 int32_t creatorAppId, int32_t consumerAppId, bool ownDefaults)
{
    if (!Ugc()) return -1;
    uint32_t account = static_cast<uint32_t>(accountId), creator = static_cast<uint32_t>(creatorAppId);
    uint32_t consumer = static_cast<uint32_t>(consumerAppId);
    // With own defaults the query concerns the logged-in user and the running game. The cast keeps
    // the low 32 bits of the Steam id, which are the account number, and the three id arguments
    // are ignored.
    if (ownDefaults) {
        account = g_SteamInterfaces.user ? static_cast<uint32_t>(g_SteamInterfaces.user->GetSteamID()) : 0;
        creator = 0;
        consumer = Steam_AppId();
    }
    return static_cast<int64_t>(
        Ugc()->CreateQueryUserUGCRequest(account, listType, matchType, sortOrder, creator, consumer, static_cast<uint32_t>(page)));
}

int64_t Steam_UGCCreateQueryAll(int32_t queryType, int32_t matchType, int32_t page, int32_t creatorAppId,
                                int32_t consumerAppId, bool ownDefaults)
{
    if (!Ugc()) return -1;
    // Creator 0 leaves the creating app open, while the consumer defaults to the running game, the
    // same choice as in the user query above.
    const uint32_t creator = ownDefaults ? 0 : static_cast<uint32_t>(creatorAppId);
    const uint32_t consumer = ownDefaults ? Steam_AppId() : static_cast<uint32_t>(consumerAppId);
    return static_cast<int64_t>(Ugc()->CreateQueryAllUGCRequest(queryType, matchType, creator, consumer, static_cast<uint32_t>(page)));
}

bool Steam_UGCQuerySetCloudFilenameFilter(uint64_t q, const char* name) { return Ugc() && Ugc()->SetCloudFileNameFilter(q, name); }
bool Steam_UGCQuerySetMatchAnyTag(uint64_t q, bool flag) { return Ugc() && Ugc()->SetMatchAnyTag(q, flag); }
bool Steam_UGCQuerySetSearchText(uint64_t q, const char* text) { return Ugc() && Ugc()->SetSearchText(q, text); }
// The day count is passed on as unsigned, so a negative number arrives as a very large one; the
// cached-response age below is cast the same way.
bool Steam_UGCQuerySetRankedByTrendDays(uint64_t q, int32_t days) { return Ugc() && Ugc()->SetRankedByTrendDays(q, static_cast<uint32_t>(days)); }
bool Steam_UGCQueryAddRequiredTag(uint64_t q, const char* tag) { return Ugc() && Ugc()->AddRequiredTag(q, tag); }
bool Steam_UGCQueryAddExcludedTag(uint64_t q, const char* tag) { return Ugc() && Ugc()->AddExcludedTag(q, tag); }
bool Steam_UGCQuerySetReturnLongDescription(uint64_t q, bool flag) { return Ugc() && Ugc()->SetReturnLongDescription(q, flag); }
bool Steam_UGCQuerySetReturnTotalOnly(uint64_t q, bool flag) { return Ugc() && Ugc()->SetReturnTotalOnly(q, flag); }
bool Steam_UGCQuerySetAllowCachedResponse(uint64_t q, int32_t age) { return Ugc() && Ugc()->SetAllowCachedResponse(q, static_cast<uint32_t>(age)); }

int32_t Steam_UGCSendQuery(uint64_t query)
{
    const int32_t id = NextAsyncRequestId();
    // From here on the query belongs to the result handler, which reads the results and releases
    // the handle.
    SteamCallResult::Start(new CQueryUGCResultHandler(id), Ugc() ? Ugc()->SendQueryUGCRequest(query) : 0);
    return id;
}
