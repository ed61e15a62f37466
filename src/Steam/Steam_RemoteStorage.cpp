// The storefront's cloud files of the running game: writing from text or
// from a local file of the save or bundle area, reading, deleting, testing,
// the quota, and sharing a file (its result only logged).
#include <cstring>
#include <memory>
#include <string>

#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Ops.h"

namespace {

// The module holds no callbacks of its own; the holder marks its life time.
struct RemoteStorageCallbacks {};
RemoteStorageCallbacks* s_remoteStorage = nullptr;

// Reads the shared interface table on each call and may return null, so every user in this module
// tests it before the first access.
ISteamRemoteStorage* Cloud() { return g_SteamInterfaces.remoteStorage; }

// Receives the outcome of Steam_FileShare. It derives straight from SteamCallResult and queues no
// event map, so a script cannot learn the result.
class CFileShareResultHandler final : public SteamCallResult {
public:
    CFileShareResultHandler() : SteamCallResult(kCrFileShare, sizeof(RemoteStorageFileShareResult_t)) {}

protected:
    void OnResult(const void* record, bool ioFailure) override
    {
        const auto* r = static_cast<const RemoteStorageFileShareResult_t*>(record);
        // The failure flag is tested before the result code, because after an IO failure the
        // record holds no answer worth reading.
        if (ioFailure) g_LogConsole.Output("File share failed : IO Failure\n");
        else if (r->result == kSteamResultOK) g_LogConsole.Output("File share success\n");
        else g_LogConsole.Output("File share failed with error: %d\n", r->result);
    }
};

// The common end of both write operations. It takes raw bytes with a length, so the data may
// contain zero bytes; the caller keeps ownership of the buffer.
int32_t WriteCloudFile(const char* name, const void* bytes, int32_t size)
{
    if (!Cloud()) return 0;
    Cloud()->FileForget(name);
    if (!Cloud()->FileWrite(name, bytes, size)) return 0;
    // Runs only after a successful write, as the setting belongs to an existing file. Its own
    // outcome does not change the return value.
    Cloud()->SetSyncPlatforms(name, kSteamSyncAllPlatforms);
    return 1;
}

} // namespace

void Steam_RemoteStorage_Init() { s_remoteStorage = new RemoteStorageCallbacks; }

// Clearing the pointer after the delete makes a second call, or one without an Init, do nothing.
void Steam_RemoteStorage_Shutdown()
{
    delete s_remoteStorage;
    s_remoteStorage = nullptr;
}

bool Steam_IsCloudEnabledForApp() { return Cloud() && Cloud()->IsCloudEnabledForApp(); }
bool Steam_IsCloudEnabledForAccount() { return Cloud() && Cloud()->IsCloudEnabledForAccount(); }
bool Steam_FilePersisted(const char* name) { return Cloud() && Cloud()->FilePersisted(name); }

double Steam_GetQuotaTotal()
{
    // The zeros are the answer when the interface is missing, so a script sees a quota of 0 and
    // not an error.
    int32_t total = 0, available = 0;
    if (Cloud()) Cloud()->GetQuota(&total, &available);
    return total;
}

double Steam_GetQuotaFree()
{
    int32_t total = 0, available = 0;
    if (Cloud()) Cloud()->GetQuota(&total, &available);
    return available;
}

// Never more bytes than the text holds: a larger size would read past it.
int32_t Steam_FileWrite(const char* name, const char* text, int32_t size)
{
    const size_t length = strlen(text);
    // For the text "save", a size of 10 becomes 4, 2 writes "sa" and -1 writes nothing. This line
    // must precede the cast below: -1 as size_t is a huge number and would select the whole text.
    if (size < 0) size = 0;
    if (static_cast<size_t>(size) > length) size = static_cast<int32_t>(length);
    return WriteCloudFile(name, text, size);
}

int32_t Steam_FileWriteFile(const char* cloudName, const char* localName)
{
    char path[2048];
    // The local name is resolved by the game's own file search, so only the path found there is
    // opened, never the raw name.
    if (!Steam_FindGameFile(localName, path, sizeof path)) {
        g_LogConsole.Output("Failed to find local file %s\n", localName);
        return 0;
    }
    int32_t size = 0;
    char* bytes = ReadWholeFile(path, &size);
    if (!bytes) {
        g_LogConsole.Output("ERROR!!! :: Failed to open file: %s\n", path);
        return 0;
    }
    const int32_t result = WriteCloudFile(cloudName, bytes, size);
    // Freed on success and failure alike, after the write has finished with the bytes.
    MemoryManager::Free(bytes);
    return result;
}

std::string Steam_FileRead(const char* name)
{
    if (!Cloud() || !Cloud()->FileExists(name)) {
        g_LogConsole.Output("File read failed: file does not exist\n");
        return "";
    }
    const int32_t size = Cloud()->GetFileSize(name);
    if (size <= 0) return "";
    // One extra byte holds the terminator. The size is widened before the addition, so 2147483647
    // + 1 does not overflow int32_t.
    std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!block) return "";
    // A short read counts as a failure: the partial text is dropped rather than handed out as if
    // it were the whole file.
    if (Cloud()->FileRead(name, block.get(), size) != size) return "";
    block[static_cast<size_t>(size)] = '\0';
    // The string is built from a C string, so it ends at the first zero byte of the file. A file
    // written from binary data may come back shorter than Steam_FileSize reports.
    return block.get();
}

bool Steam_FileDelete(const char* name) { return Cloud() && Cloud()->FileDelete(name); }
bool Steam_FileExists(const char* name) { return Cloud() && Cloud()->FileExists(name); }
double Steam_FileSize(const char* name) { return Cloud() ? Cloud()->GetFileSize(name) : 0; }

int32_t Steam_FileShare(const char* name)
{
    if (!Steam_LoggedOn()) {
        g_LogConsole.Output("File share failed: must be logged on\n");
        return 0;
    }
    if (!Cloud() || !Cloud()->FileExists(name)) {
        g_LogConsole.Output("File share failed: \"%s\" does not exist, must write first\n", name);
        return 0;
    }
    g_LogConsole.Output("Uploading %s to cloud...\n", name);
    // The handler must outlive this function, as the answer comes later through OnResult; hence it
    // is allocated here and handed to Start.
    SteamCallResult::Start(new CFileShareResultHandler, Cloud()->FileShare(name));
    return 1;
}
