// The audio engine's module state and the steps its units share; only the
// engine's own units include this.
#pragma once
#include <string>
#include <vector>

#include "Platform/Thread.h"
#include "Sound/AL_Api.h"
#include "Sound/Audio_Main.h"

class Mutex;

struct AudioGroup {
    int32_t state = 0;  // 0 Unloaded, 1 Loading, 2 Loaded, 3 Unloading
    int32_t index = 0;
    std::string name;
    int32_t loadedCount = 0;
    int32_t progress = 0;  // under mutex
    uint8_t* image = nullptr;
    int32_t imageSize = 0;
    Thread thread;
    Mutex* mutex = nullptr;
    bool threadStarted = false;
    std::vector<AudioSound*> sounds;
};

struct AudioEngine {
    bool enabled = false;
    bool noAudio = false;
    bool suspended = false;
    bool initialised = false;
    int32_t channelCount = 128;
    int32_t voiceLimit = 127;
    int32_t nextVoiceId = kAudioVoiceBase + 1;
    int32_t defaultListenerMask = 1;
    float defaultMaxDistance = 100000.0f;
    int32_t falloffModel = 0;
    int64_t tickTime = 0;
    std::vector<ALuint> sources;
    std::vector<AudioVoice*> voices;
    std::vector<AudioSound*> sounds;
    std::vector<std::string> names;
    std::vector<AudioSound*> bufferSounds, queues, streams;
    std::vector<AudioEmitter*> emitters;
    // position, velocity, at, up
    float listener[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    float masterGain = 1.0f;
    std::vector<AudioGroup*> groups;
};

extern AudioEngine g_Audio;

bool Audio_NoAudio();
void Audio_CreateSources(int32_t n);
void Audio_ReleaseSources();
AudioVoice* Audio_GetFreeVoice(int32_t id, float priority);
bool Audio_StartVoice(AudioSound* sound, AudioVoice* voice);
void Audio_ResetVoice(AudioVoice* voice);
void Audio_StopAllVoices(bool immediate);
// Unqueues the buffers the voice's queue has played (all of them with
// shutdown), posting a queue event for each.
void Audio_DrainQueue(AudioVoice* voice, bool shutdown);
bool Audio_ResolvePath(AudioSound* sound);
void AudioGroups_Update();
void Audio_TickRecorders();
// Stops and closes every recorder (the engine's end).
void Audio_EndRecorders();
void Audio_TickQueues();
void Audio_FreeSound(AudioSound* sound);
void Audio_FreeDestroyedStreams();
