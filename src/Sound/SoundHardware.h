// The older sound interface: WAV effects on four round-robin sources each,
// and one streamed Ogg music track. The audio engine has taken its place;
// the runner calls only Init, which opens the device and context for the
// whole runner. Every operation does nothing under "-noaudio".
#pragma once
#include <cstdint>

#include "Sound/AL_Api.h"

struct SoundEffect {
    ALuint buffer = 0;
    ALuint sources[4] = {};
    int32_t next = 0;  // the source the next Play takes
    float volume = 1.0f;
    float fadeStep = 0.0f;
    int32_t fadeSteps = 0;
    uint8_t* image = nullptr;  // the effect's own copy of the WAV image
};

class SoundHardware {
public:
    void Init();
    // Releases the music player, ends the audio engine and closes the device.
    void Quit();

    // A new effect from a WAV image (copied); null when it cannot be parsed.
    SoundEffect* Load(const uint8_t* data, int64_t size);
    // Deletes the effect's sources and buffer, and the effect.
    void Free(SoundEffect* effect);
    void Play(SoundEffect* effect, bool loop);
    void Stop(SoundEffect* effect);
    bool Playing(SoundEffect* effect);
    void Pause(SoundEffect* effect);
    void Resume(SoundEffect* effect);
    void SetMasterVolume(float volume) { m_masterVolume = volume; }
    float MasterVolume() const { return m_masterVolume; }
    // A fade of the effect (stored only) or, for a null effect, of the music
    // (run by Tick) to volume over timeMs.
    void SetVolume(SoundEffect* effect, float volume, int32_t timeMs);

    void PlayMP3(const char* name, bool loop);
    void PlayMIDI(const char* name, bool loop);
    void StopMusic();
    bool PlayingMP3();
    void PauseMusic();
    void ResumeMusic();
    void Tick();

    // Placeholders of the old WAV path: no chunk is ever found.
    int32_t FindDataChunk(const uint8_t*, int64_t) { return 0; }
    int32_t FindSampleStart(const uint8_t*, int64_t) { return 8; }
    int32_t GetDataChunkSize(const uint8_t*, int64_t) { return 0; }

private:
    float m_masterVolume = 1.0f;
};

extern SoundHardware g_SoundHardware;

// The engine's end, before the context goes: the music player stops and
// frees what it holds, and the interface is no longer initialised.
void SoundHardware_End();
