// The audio engine: voices bound to a fixed set of sources, the tables of
// everything a script can play (sound assets, buffer sounds, play queues,
// streams), emitters and the listener, audio groups, and the per-frame tick.
// Every sound or voice is one integer id (see the constants below).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Sound/Audio_Sound.h"

class PackageView;

inline constexpr int32_t kAudioBufferSoundBase = 100000;
inline constexpr int32_t kAudioQueueBase = 200000;
inline constexpr int32_t kAudioStreamBase = 300000;
inline constexpr int32_t kAudioVoiceBase = 400000;
inline constexpr float kAudioFadingPriority = -1000000000.0f;

struct AudioEmitter;

struct AudioVoice {
    bool loop = false;
    bool active = false;
    int32_t stopping = 0;  // ticks since a fade-out stop was asked for
    bool streamed = false;
    bool stopRequested = false;
    int32_t sourceIndex = -1;
    int32_t voiceId = 0;
    int32_t soundId = -1;
    float priority = 1.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    int32_t listenerMask = 1;
    float rampStart = 0.0f, rampTarget = 0.0f;
    int64_t rampStartTime = 0, rampEndTime = 0;
    AudioEmitter* emitter = nullptr;
    float pushedGain = -1.0f;  // the source gain the tick set last (-1: none)
};

struct AudioEmitter {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool active = true;
    float falloffRef = 100.0f, falloffMax = 100000.0f, falloffFactor = 1.0f;
    float gain = 1.0f, pitch = 1.0f;
    int32_t listenerMask = 1;
    std::vector<AudioVoice*> voices;
};

// Engine switches: audio enabled comes from the package options, no audio
// from "-noaudio".
void Audio_SetSwitches(bool enabled, bool noAudio);
bool Audio_Enabled();

// Chunk readers and start-up.
bool Audio_Load(PackageView& view, uint32_t offset, uint32_t length);
bool Audio_WAVs(PackageView& view, uint32_t offset, uint32_t length);
bool AudioGroup_Load(PackageView& view, uint32_t offset, uint32_t length);
// Frees the sounds and audio groups a package made (the next package's
// chunks do the same before reading theirs).
void Audio_FreeAssets();
void Audio_Install();
void Audio_Prepare();
// Releases everything (the tables, sources and the device's context stay).
void Audio_End();

void Audio_SetChannelCount(int32_t count);
int32_t Audio_ChannelCount();

AudioSound* Audio_GetSound(int32_t id);
int32_t Audio_GetSoundCount();
const char* Audio_GetSoundName(int32_t index);
int32_t Audio_FindSoundByName(const char* name);
// The active, non-stopping voice with that id, or null.
AudioVoice* Audio_FindVoice(int32_t voiceId);

int32_t Audio_PlaySimpleSound(int32_t id, int32_t loop, float priority);
int32_t Audio_PlaySoundAt(int32_t id, int32_t loop, float x, float y, float z, float ref, float max, float factor,
                          float priority);
int32_t Audio_PlaySound(int32_t emitter, int32_t id, int32_t loop, float priority);
void Audio_StopSound(int32_t id);
void Audio_StopVoice(AudioVoice* voice, bool immediate);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
bool Audio_IsVoicePlaying(const AudioVoice* voice);
bool Audio_Exists(int32_t id);
int32_t Audio_GetType(int32_t id);
void Audio_SetGain(int32_t id, int32_t timeMs, float gain);
float Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
float Audio_GetSoundLength(int32_t id);
void Audio_SetTrackPos(int32_t id, float seconds);
float Audio_GetTrackPos(int32_t id);
const char* Audio_GetName(int32_t id);

// Emitters, listener and falloff.
int32_t Audio_CreateEmitter();
void Audio_FreeEmitter(int32_t emitter);
bool Audio_EmitterExists(int32_t emitter);
AudioEmitter* Audio_GetEmitter(int32_t emitter);  // active or not; null outside
void Audio_SetEmitterPosition(int32_t emitter, float x, float y, float z);
void Audio_SetEmitterVelocity(int32_t emitter, float x, float y, float z);
void Audio_SetEmitterGain(int32_t emitter, float gain);
void Audio_SetEmitterPitch(int32_t emitter, float pitch);
void Audio_SetEmitterFalloff(int32_t emitter, float ref, float max, float factor);
int32_t Audio_GetEmitterCount();
void Audio_SetFalloffModel(int32_t model);
void Audio_SetListenerPosition(int32_t listener, float x, float y, float z);
void Audio_SetListenerVelocity(int32_t listener, float x, float y, float z);
void Audio_SetListenerOrientation(int32_t listener, float ax, float ay, float az, float ux, float uy, float uz);
// The twelve listener values (position, velocity, at, up); false for another index.
bool Audio_GetListener(int32_t listener, float out[12]);
void Audio_SetMasterGain(int32_t listener, float gain);
float Audio_GetMasterGain(int32_t listener);
int32_t Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(int32_t mask);
int32_t Audio_GetVoiceListenerMask(int32_t voiceId);
void Audio_SetVoiceListenerMask(int32_t voiceId, int32_t mask);

// Audio groups.
bool AudioGroup_LoadFile(int32_t group);
bool AudioGroup_Unload(int32_t group);
bool AudioGroup_IsLoaded(int32_t group);
int32_t AudioGroup_LoadProgress(int32_t group);
const char* AudioGroup_GetName(int32_t group);
void AudioGroup_StopAll(int32_t group);
void AudioGroup_SetGain(int32_t group, int32_t timeMs, float gain);

// Buffer sounds and play queues.
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
bool Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels);
bool Audio_FreePlayQueue(int32_t id);
// The queue's voice id, or -1.
int32_t Audio_QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length);

// Streams.
int32_t Audio_CreateStream(const char* file);
bool Audio_DestroyStream(int32_t id);

// Sync groups (the player's) and recorders.
int32_t Audio_CreateSyncGroup(bool loop);
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t id);
float Audio_GetSyncGroupTrackPos(int32_t group);
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t device);
int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t recorder);

// Test view: the voice table and the source of a voice slot.
const std::vector<AudioVoice*>& Audio_Voices();
uint32_t Audio_SourceOf(const AudioVoice* voice);
