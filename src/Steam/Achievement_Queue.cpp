// The achievement post queue and its cache file. A record is the type (4
// bytes, little-endian), the name with its zero byte, then the value's raw 4
// bytes; the file is the records from head to tail with nothing else.
#include "Steam/Achievement_Queue.h"

#include <cstring>
#include <string>
#include <vector>

#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Steam/Steam_Services.h"

namespace {
// One post waiting in the doubly linked queue. It owns its name and keeps the value as raw bytes,
// since the type alone tells whether they are an integer or a float.
struct AchievementPost {
    AchievementPost* next = nullptr;
    AchievementPost* previous = nullptr;
    int32_t type = 0;
    std::string name;
    uint8_t value[4] = {};
};

// The list and the state machine that drains it. count follows appends and removals, not moves
// within the list. current points at a post still linked in the list, so it must be cleared before
// that post is freed.
struct Queue {
    AchievementPost* head = nullptr;
    AchievementPost* tail = nullptr;
    int32_t count = 0;
    bool dirty = false;
    int32_t state = kAchievementIdle;
    AchievementPost* current = nullptr;
    int32_t timer = 0;
    bool available = false;
};
Queue s_queue;

Mutex& CacheMutex()
{
    static Mutex m("comsachievementcache");
    return m;
}

// Appends at the tail and resets both links, so a post just unlinked can be passed straight back
// in. count is left to the caller.
void Link(AchievementPost* p)
{
    p->next = nullptr;
    p->previous = s_queue.tail;
    if (s_queue.tail) s_queue.tail->next = p;
    else s_queue.head = p;
    s_queue.tail = p;
}

// Takes a post out without freeing it. A missing neighbour means the post was at that end, so head
// or tail moves instead; for a sole post both become null.
void Unlink(AchievementPost* p)
{
    if (p->previous) p->previous->next = p->next;
    else s_queue.head = p->next;
    if (p->next) p->next->previous = p->previous;
    else s_queue.tail = p->previous;
    p->next = p->previous = nullptr;
}

void Remove(AchievementPost* p)
{
    Unlink(p);
    // A later step would otherwise use current after the delete below.
    if (s_queue.current == p) s_queue.current = nullptr;
    delete p;
    --s_queue.count;
    s_queue.dirty = true;
}

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more is well
// defined. Type -1 is stored as FF FF FF FF and comes back as -1.
uint32_t LoadLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The platform's back-ends: this desktop has no achievement service, so they
// only say what they were given and never report an outcome.
void PostAchievementBackend(int32_t, const char* name, float) { g_LogConsole.Output("Post Achievement %s\n", name); }
void PostScoreBackend(int32_t, const char* name, int32_t) { g_LogConsole.Output("Post High Score %s\n", name); }
} // namespace

const char* AchievementCacheName() { return "playerachievementcache.dat"; }

void ResetAchievementQueue()
{
    while (s_queue.head) {
        AchievementPost* p = s_queue.head;
        Unlink(p);
        delete p;
    }
    // Availability belongs to the platform, not to the queue's contents, so it outlives the reset
    // that clears every other field.
    const bool available = s_queue.available;
    s_queue = Queue{};
    s_queue.available = available;
}

namespace {
// Appends a post unless the queue is full or the name is too long; whether
// it did. Nothing is written.
bool AppendPost(int32_t type, const char* name, const void* value)
{
    // With the limit of 2048, a post arriving at count 2048 is still taken and one at 2049 is
    // refused. A full queue of longest names is 2049 * (1024 + 9) = 2116617 bytes, exactly the
    // largest cache file that is read.
    if (s_queue.count > kAchievementQueueLimit) return false;
    const size_t length = name ? strlen(name) : 0;
    if (length > kAchievementNameLimit) {
        g_LogConsole.Output("Error: an achievement post name of %zu bytes is longer than %zu; the post is dropped\n",
                            length, kAchievementNameLimit);
        return false;
    }
    auto* p = new AchievementPost;
    p->type = type;
    p->name.assign(name ? name : "", length);
    // value must point at 4 readable bytes, whatever the type.
    memcpy(p->value, value, 4);
    Link(p);
    ++s_queue.count;
    s_queue.dirty = true;
    return true;
}
} // namespace

void AddAchievementPost(int32_t type, const char* name, const void* value)
{
    // A refused post leaves the queue as it was, so the file is not rewritten.
    if (AppendPost(type, name, value)) SaveAchievementCache();
}

void QueueAchievementPost(int32_t type, const char* name, const void* value)
{
    // Loading comes first because the save after the append writes only what the queue holds;
    // posts still waiting in the file would be lost.
    LoadAchievementCache();
    AddAchievementPost(type, name, value);
}

std::vector<AchievementRecord> ParseAchievementCache(const uint8_t* p, size_t size, size_t* consumed)
{
    std::vector<AchievementRecord> records;
    size_t at = 0;
    // A record cut short at the file's end is dropped, never read past it.
    while (size - at >= 9) {
        const auto* zero = static_cast<const uint8_t*>(memchr(p + at + 4, 0, size - at - 4));
        if (!zero) break;
        const size_t nameLength = static_cast<size_t>(zero - (p + at + 4));
        // The zero byte may be found with too little behind it for the value. The name "win" needs
        // 3 + 9 = 12 bytes; with 11 left the loop ends and at stays at the record's start.
        if (size - at < nameLength + 9) break;
        AchievementRecord r;
        r.type = static_cast<int32_t>(LoadLe32(p + at));
        r.name.assign(reinterpret_cast<const char*>(p + at + 4), nameLength);
        memcpy(r.value, p + at + 5 + nameLength, 4);
        records.push_back(std::move(r));
        at += nameLength + 9;
    }
    if (consumed) *consumed = at;
    return records;
}

std::vector<uint8_t> SerialiseAchievementCache(const std::vector<AchievementRecord>& records)
{
    std::vector<uint8_t> out;
    for (const AchievementRecord& r : records) {
        const uint32_t type = static_cast<uint32_t>(r.type);
        // Low byte first, matching LoadLe32: type 3 becomes 03 00 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type >> (8 * i)));
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.push_back(0);
        out.insert(out.end(), r.value, r.value + 4);
    }
    return out;
}

void LoadAchievementCache()
{
    // Loading into a filled queue would append the file's posts a second time.
    if (s_queue.head) return;
    int32_t size = 0;
    char* bytes = ReadSaveFile(AchievementCacheName(), &size, kAchievementCacheMaxBytes);
    if (!bytes) return;
    const std::vector<AchievementRecord> records =
        ParseAchievementCache(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(size));
    // The records hold their own copies of names and values, so the file's bytes can go now.
    MemoryManager::Free(bytes);
    // One write after the whole load: a write after each record made the
    // load of a large file quadratic.
    bool added = false;
    // The |= does not short-circuit, so every record is offered even after one was added.
    for (const AchievementRecord& r : records) added |= AppendPost(r.type, r.name.c_str(), r.value);
    if (added) SaveAchievementCache();
}

// An empty queue is written as an empty file: a removed post must not come
// back at the next start.
void SaveAchievementCache()
{
    std::vector<AchievementRecord> records;
    for (const AchievementPost* p = s_queue.head; p; p = p->next) {
        AchievementRecord r;
        r.type = p->type;
        r.name = p->name;
        memcpy(r.value, p->value, 4);
        records.push_back(std::move(r));
    }
    const std::vector<uint8_t> out = SerialiseAchievementCache(records);
    // With nothing queued and no file there is nothing to clear, so no empty file is created.
    if (!out.empty() || SaveFileExists(AchievementCacheName()))
        WriteSaveFile(AchievementCacheName(), out.data(), static_cast<int64_t>(out.size()));
    s_queue.dirty = false;
}

void AchievementQueueStep()
{
    // The back-off also stands still here: the timer counts only while the service is available
    // and a post is queued.
    if (!s_queue.available || !s_queue.head) return;
    MutexHold hold(&CacheMutex());
    switch (s_queue.state) {
    case kAchievementIdle: {
        AchievementPost* p = s_queue.head;
        if (p->type == kAchievementProgress || p->type == kAchievementIncrement) {
            s_queue.current = p;
            s_queue.state = kAchievementPosting;
            float v;
            // Copies the bits, not a converted number: 00 00 48 42 is read as 50.0.
            memcpy(&v, p->value, 4);
            PostAchievementBackend(p->type, p->name.c_str(), v);
        } else if (p->type == kAchievementScore) {
            s_queue.current = p;
            s_queue.state = kAchievementPosting;
            int32_t v;
            memcpy(&v, p->value, 4);
            PostScoreBackend(kAchievementScore, p->name.c_str(), v);
        } else {
            // An unknown type can never be posted, and left at the head it would block all posts
            // behind it. It is dropped, and the next one waits out the back-off.
            Remove(p);
            SaveAchievementCache();
            s_queue.timer = kAchievementRetrySteps;
            s_queue.state = kAchievementWaiting;
        }
        break;
    }
    // Nothing moves until SetAchievementPostState reports an outcome. New posts may join the tail
    // meanwhile; the one in flight stays linked and in the file.
    case kAchievementPosting:
        break;
    case kAchievementPosted:
        // current is null when an outcome is set with no post in flight; then nothing is removed.
        if (s_queue.current) Remove(s_queue.current);
        SaveAchievementCache();
        s_queue.state = kAchievementIdle;
        break;
    case kAchievementFailed:
        s_queue.timer = kAchievementRetrySteps;
        s_queue.state = kAchievementWaiting;
        if (AchievementPost* p = s_queue.current) {
            // Moves the refused post to the back: A, B, C becomes B, C, A. This precedes the save
            // so that the file keeps the new order.
            Unlink(p);
            Link(p);
            s_queue.dirty = true;
        }
        SaveAchievementCache();
        s_queue.current = nullptr;
        break;
    case kAchievementWaiting:
        // From 600, 600 steps count down to 0, the next returns to idle and the one after that
        // posts.
        if (s_queue.timer > 0) --s_queue.timer;
        else s_queue.state = kAchievementIdle;
        break;
    // The setter stores any number, so an unknown state falls back to idle instead of stalling the
    // queue.
    default:
        s_queue.state = kAchievementIdle;
        break;
    }
}

void SetAchievementPostState(int32_t state) { s_queue.state = state; }
void SetAchievementsAvailable(bool available) { s_queue.available = available; }
bool GetAchievementsAvailable() { return s_queue.available; }
void FlushAchievementCache() { SaveAchievementCache(); }
int32_t AchievementQueueCount() { return s_queue.count; }
int32_t AchievementQueueState() { return s_queue.state; }
