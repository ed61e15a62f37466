// The Ogg player: sounds decoded whole into one buffer, streams decoded
// 16 KB at a time on four worker threads into two buffers kept queued on
// each channel's source, and sync groups that mix parallel stems in lockstep
// on threads of their own. Decoding is the system's vorbisfile.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

#include <vorbis/vorbisfile.h>

#include "Platform/Thread.h"
#include "Sound/AL_Api.h"
#include "Sound/Audio_Sound.h"

class Mutex;

enum OggChannelState : int32_t { kOggIdle = 0, kOggPlaying = 1, kOggLooping = 2, kOggEnding = 3 };

// Command bits posted to a channel.
inline constexpr uint8_t kOggPlay = 1, kOggLoop = 2, kOggPaused = 4, kOggStop = 8, kOggSeek = 16;

inline constexpr int32_t kOggBlockBytes = 16384;

// Messages a thread records for the main thread's log (never a format).
struct OggMessages {
    char text[2048] = {};
    bool has = false;
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Moves what other holds to the end of this text (as room allows).
    void Take(OggMessages& other);

private:
    void AppendText(const char* from);
};

struct SOggChannel {
    OggVorbis_File vf{};
    bool streamOpen = false;
    FILE* file = nullptr;
    int32_t streamChannels = 0, streamRate = 0;
    uint8_t* decode = nullptr;  // two decode blocks
    int32_t toggle = 0;
    ALuint buffers[2] = {};
    ALuint source = 0;          // 0: none (a sync group's channel)
    int32_t channelIndex = -1;
    AudioSound* current = nullptr;
    uint64_t readPos = 0;       // in the compressed image
    std::atomic<int32_t> state{kOggIdle};
    bool buffersMade = false;
    bool busy = false;          // under the owner's mutex
    uint8_t command = 0;        // under the owner's mutex
    AudioSound* pending = nullptr;
    uint32_t listenerMask = 1;
    int32_t buffersPlayed = 0;
    int32_t seekMs = 0;
    float seekSeconds = 0.0f;
    float gain = 1.0f;
    int64_t length = INT64_MAX;
};

// What the player needs from the audio engine; every hook may be null.
struct OggEngineHooks {
    int32_t (*voiceCount)() = nullptr;
    bool (*voiceIsActiveStream)(int32_t voice) = nullptr;
    void (*resetVoice)(int32_t voice) = nullptr;
    // Fills sound->path for a sound streamed from a file; false when not found.
    bool (*resolvePath)(AudioSound* sound) = nullptr;
};

class OggThread;
class OggSyncThread;

// What the sync-group debug view shows of the chosen group, copied under the
// group's mutex.
struct OggSyncDebugView {
    int32_t groupCount = 0;
    int32_t group = -1;
    bool exists = false;  // group names a group of the table
    int32_t added = 0;
    int32_t fails = 0;
    ALuint source = 0;
    int64_t decodePosition = 0;
    struct Channel {
        const AudioSound* sound;  // null: none
        int64_t length;
    };
    static constexpr int32_t kMostChannels = 64;
    Channel channels[kMostChannels] = {};
    int32_t channelCount = 0;  // of added, as many as fit
};

class COggAudio {
public:
    // sources: the engine's source names, one per channel.
    void Init(int32_t workers, int32_t channels, const ALuint* sources, int32_t sourceCount);
    void SetEngineHooks(const OggEngineHooks& hooks) { m_hooks = hooks; }
    const OggEngineHooks& Hooks() const { return m_hooks; }

    int32_t PlaySound(int32_t channel, AudioSound* sound, bool loop, uint32_t mask, int32_t syncGroup, float offset);
    void StopChannel(int32_t channel);
    void PauseChannel(int32_t channel);
    void ResumeChannel(int32_t channel, uint32_t voiceMask);
    void SeekChannel(int32_t channel, float seconds);
    SOggChannel* FindChannel(int32_t channel, int32_t syncGroup);
    bool IsChannelBusy(int32_t channel);
    // Whether a channel of a running worker still plays the sound, or a sync
    // group holds it as a stem.
    bool IsSoundInUse(const AudioSound* sound);
    void Update();
    void SuspendThreads();
    void ResumeThreads();
    void Free();

    int32_t CreateSyncGroup(bool loop);
    void DestroySyncGroup(int32_t group);
    void PlaySyncGroup(int32_t group);
    void StopSyncGroup(int32_t group);
    void PauseSyncGroup(int32_t group);
    void ResumeSyncGroup(int32_t group);
    bool IsSyncGroupPlaying(int32_t group);
    float GetSyncGroupPosition(int32_t group);
    // Test view: the group's source, its fails and whether it failed.
    ALuint SyncGroupSource(int32_t group);
    int32_t SyncGroupCount() const { return m_groupCount; }
    // The group the sync-group debug view shows (-1: none).
    void SetDebugSyncGroup(int32_t group) { m_debugGroup = group; }
    OggSyncDebugView DebugSyncGroupView();

    int32_t ServedChannels() const { return m_served; }
    int32_t Workers() const { return m_workerCount; }

private:
    OggThread* WorkerFor(int32_t channel, bool start);
    OggSyncThread* Group(int32_t group);

    OggThread** m_workers = nullptr;
    int32_t m_groupCapacity = 0, m_groupCount = 0;
    OggSyncThread** m_groups = nullptr;
    int32_t m_workerCount = 0;
    int32_t m_served = 0;
    int32_t m_debugGroup = 0;
    const ALuint* m_sources = nullptr;
    int32_t m_sourceCount = 0;
    OggEngineHooks m_hooks;
};

extern COggAudio g_OggAudio;

// The process-wide suspend flag the threads poll.
extern std::atomic<bool> g_OggSuspend;

#pragma GCC visibility push(hidden)
// A buffer holding the whole decoded sound (its samples owned by the caller
// to mark with alBufferOwnsData), or 0.
ALuint Ogg_DecodeWhole(AudioSound* sound);
bool Ogg_ReadSoundInfo(AudioSound* sound);
bool Ogg_EnsureSoundInfo(AudioSound* sound);
#pragma GCC visibility pop
