// Achievement and score posts that no service has confirmed yet. The queue
// survives the process in the save area's cache file, rewritten on every
// change (once for a whole load); once per step a state machine hands the oldest post to the platform
// and retries a refused one behind the others after a back-off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum AchievementPostType : int32_t {
    kAchievementScore = 1,      // value: 32-bit integer
    kAchievementProgress = 2,   // value: 32-bit float
    kAchievementIncrement = 3,  // value: 32-bit float
};

// Outcomes the platform reports for the post in flight.
enum AchievementPostState : int32_t {
    kAchievementIdle = 0,
    kAchievementPosting = 1,
    kAchievementPosted = 2,
    kAchievementFailed = 3,
    kAchievementWaiting = 4,
};

// The most entries a post is still appended to (so the queue holds one more).
constexpr int32_t kAchievementQueueLimit = 2048;
// Steps a refused post waits before the next try.
constexpr int32_t kAchievementRetrySteps = 600;
// The longest post name kept, in bytes (achievement and leaderboard names are
// far shorter); a longer one is dropped. With the queue's limit it bounds the
// cache file: a larger file is not read.
constexpr size_t kAchievementNameLimit = 1024;
constexpr int32_t kAchievementCacheMaxBytes = (kAchievementQueueLimit + 1) * (int32_t(kAchievementNameLimit) + 9);

// One record of the cache file.
struct AchievementRecord {
    int32_t type = 0;
    std::string name;
    uint8_t value[4] = {};
};
// The whole records of a cache file's bytes, in file order; a record cut
// short at the end is dropped. consumed (when given): the bytes they span.
std::vector<AchievementRecord> ParseAchievementCache(const uint8_t* bytes, size_t size, size_t* consumed = nullptr);
std::vector<uint8_t> SerialiseAchievementCache(const std::vector<AchievementRecord>& records);

// "player" + "achievementcache.dat": this platform's player name.
const char* AchievementCacheName();

// Empties the queue (freeing its posts) and the state machine; each start of
// a game does this before loading the cache again.
void ResetAchievementQueue();
// Appends the cache file's records when the queue is empty, then writes the
// file once.
void LoadAchievementCache();
// The value is the raw 4 bytes of the post's integer or float. Saves.
void AddAchievementPost(int32_t type, const char* name, const void* value);
void QueueAchievementPost(int32_t type, const char* name, const void* value);
void AchievementQueueStep();
void SetAchievementPostState(int32_t state);
void SetAchievementsAvailable(bool available);
bool GetAchievementsAvailable();
void FlushAchievementCache();

// For tests: the number of posts and the machine's state.
int32_t AchievementQueueCount();
int32_t AchievementQueueState();
