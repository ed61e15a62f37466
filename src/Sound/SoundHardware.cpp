// The legacy sound interface: effects on four round-robin sources and the
// streaming Ogg music player. Buffers never copy their data, so an effect
// keeps its own copy of its WAV image and each music buffer has its own
// decode block.
#include "Sound/SoundHardware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <vorbis/vorbisfile.h>

#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Services.h"
#include "Run/Run_Timing.h"
#include "Sound/AudioUtil.h"
#include "Sound/Audio_EngineState.h"
#include "Sound/Audio_Services.h"

// Plays effects from WAV images held whole in memory and one piece of music streamed from an Ogg
// file, both through OpenAL. Init comes first, because Load and the play calls return early while
// Silent holds. PlayMP3 turns a name into a path and hands it to the music player, which decodes
// two blocks ahead. Tick must then run regularly, since it refills spent buffers and advances the
// music fade. The music name, volume and fade are file statics beside the player, and
// SoundHardware_End puts them back to their starting values.
SoundHardware g_SoundHardware;

namespace {

// Bytes decoded per buffer. At 44100 Hz in 16-bit stereo a frame takes 4 bytes, so a block is 8192
// frames or about 186 ms, and the two together cover about 372 ms between calls of Tick.
constexpr int32_t kMusicBlock = 32768;

bool s_initialised = false;
// The name as the caller gave it. It stays set when a track fails to open or ends by itself;
// StopMusic and SoundHardware_End clear it.
std::string s_musicName;
float s_musicVolume = 1.0f;
// Added to the music volume on each Tick while s_musicFadeSteps is above zero.
float s_musicFadeStep = 0.0f;
int32_t s_musicFadeSteps = 0;

// Reading the error also clears it, so this belongs right after the call it reports on. The format
// gets the code twice, for hex and decimal: AL_INVALID_VALUE prints as 0000a003(40963).
void LogALError(const char* format)
{
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output(format, e, e);
}

// The one music player.
struct MusicPlayer {
    ALuint buffers[2] = {};
    ALuint source = 0;
    // The source, both buffers and both blocks are made together by the first Start and kept for
    // later tracks until Release.
    bool made = false;
    bool playing = false;
    bool looping = false;
    bool streamOpen = false;
    OggVorbis_File vf{};
    int32_t channels = 0, rate = 0;
    ALenum format = AL_FORMAT_STEREO16;
    uint8_t* blocks[2] = {};  // block k is lent to buffer k
    float volume = 1.0f;

    void CloseStream()
    {
        // ov_clear also closes the FILE that ov_open took over, so nobody else may close it. The
        // flag keeps a second call from clearing the stream twice.
        if (streamOpen) ov_clear(&vf);
        streamOpen = false;
    }

    void Stop()
    {
        if (!made) return;
        // Stopping marks every queued buffer as processed, which is what lets the loop below
        // unqueue them. A buffer left in the queue could not be given new data by the next Start.
        alSourceStop(source);
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        for (ALint i = 0; i < queued; ++i) {
            ALuint name = 0;
            alSourceUnqueueBuffers(source, 1, &name);
        }
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d\n", e);
        CloseStream();
        playing = false;
    }

    // Decodes up to a block into buffer k; false when nothing came.
    bool Fill(int32_t k)
    {
        int32_t fill = 0;
        bool rewound = false;
        while (fill < kMusicBlock) {
            int section = 0;
            // ov_read often returns less than asked, hence the loop. The 0, 2, 1 ask for
            // little-endian, 16-bit, signed samples, matching the two AL formats used here.
            const long got = ov_read(&vf, reinterpret_cast<char*>(blocks[k]) + fill, kMusicBlock - fill, 0, 2, 1,
                                     &section);
            // An error gives up the whole block, with whatever was decoded before it.
            if (got < 0) {
                g_LogConsole.Output("ov_read error: %d\n", static_cast<int>(got));
                return false;
            }
            // End of the stream. Without looping, the part already decoded is still played as a
            // short last block.
            if (got == 0) {
                // An empty stream that loops would rewind for ever.
                if (!looping || rewound) break;
                const int seek = ov_raw_seek(&vf, 0);
                if (seek != 0) {
                    g_LogConsole.Output("ov_raw_seek error %d\n", seek);
                    break;
                }
                rewound = true;
                continue;
            }
            // Data came, so the next end may rewind again. A looping track of 10000 bytes fills a
            // block with three full passes and 2768 bytes of a fourth.
            rewound = false;
            fill += static_cast<int32_t>(got);
        }
        // Whole frames only.
        fill -= fill % (channels * 2);
        if (fill <= 0) return false;
        // The buffer plays straight out of blocks[k], so Fill may run only while buffer k is out
        // of the queue: Start calls Stop first, and Update unqueues first.
        alBufferData(buffers[k], format, blocks[k], fill, rate);
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d\n", e);
        return true;
    }

    void Start(const std::string& path, bool loop)
    {
        Stop();
        g_LogConsole.Output("OpenAL_PlayMP3: %s\n", path.c_str());
        if (!made) {
            alGenBuffers(2, buffers);
            alGenSources(1, &source);
            // Takes over a volume that a fade reached before any track was played.
            alSourcef(source, AL_GAIN, volume);
            // Relative to the listener and at its default position, the music stays centred
            // wherever the listener is.
            alSourcei(source, AL_SOURCE_RELATIVE, 1);
            for (uint8_t*& b : blocks) b = static_cast<uint8_t*>(BR_ALLOC(kMusicBlock));
            made = true;
        }
        FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "rb");
        // On failure the file still belongs to this function and is closed below; on success it
        // belongs to the stream.
        const int opened = file ? ov_open(file, &vf, nullptr, 0) : -1;
        if (opened != 0) {
            if (file) fclose(file);
            g_LogConsole.Output("Could not open Ogg stream: Error %d\n", opened);
            return;
        }
        streamOpen = true;
        const vorbis_info* info = ov_info(&vf, -1);
        channels = info && info->channels == 1 ? 1 : 2;
        rate = info ? static_cast<int32_t>(info->rate) : 0;
        format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        looping = loop;
        // Checked before the first Fill, because only mono and stereo have a format here and
        // alBufferData needs a positive rate.
        if (!info || info->channels < 1 || info->channels > 2 || rate <= 0) {
            g_LogConsole.Output("Could not open Ogg stream: Error %d\n", OV_EBADHEADER);
            CloseStream();
            return;
        }
        int32_t filled = 0;
        // Stops at the first block that yields nothing, so a short track plays from one buffer. A
        // 40000-byte track without looping gives 32768 and 7232 bytes.
        for (int32_t k = 0; k < 2 && Fill(k); ++k) {
            alSourceQueueBuffers(source, 1, &buffers[k]);
            ++filled;
        }
        if (filled == 0) {
            CloseStream();
            return;
        }
        alSourcePlay(source);
        playing = true;
        g_LogConsole.Output("playing %s\n", path.c_str());
    }

    void Update()
    {
        if (!playing || !made) return;
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // A paused track keeps its queue as it is; without this return the code below would go on
        // refilling it.
        if (state == AL_PAUSED) return;
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0; --processed) {
            ALuint name = 0;
            alSourceUnqueueBuffers(source, 1, &name);
            const int32_t k = name == buffers[1] ? 1 : 0;
            // A buffer that gets no data stays out of the queue, so at the end of a track the
            // queue drains by itself.
            if (streamOpen && Fill(k)) alSourceQueueBuffers(source, 1, &name);
        }
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // The state is read again because the source may have run dry before the refill. With
        // buffers queued it was only starved and is started again; with none the track is over.
        if (state == AL_STOPPED) {
            ALint queued = 0;
            alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            if (queued > 0) {
                alSourcePlay(source);
            } else {
                playing = false;
                CloseStream();
            }
        }
    }

    // Without a context its source and buffers are already gone with it.
    void Release()
    {
        if (made && alcGetCurrentContext()) {
            Stop();
            alDeleteSources(1, &source);
            alDeleteBuffers(2, buffers);
        }
        CloseStream();
        // Freed after the source and buffers are gone, since those read from these blocks.
        for (uint8_t*& b : blocks) {
            BR_FREE(b);
            b = nullptr;
        }
        made = false;
        playing = false;
        source = 0;
        buffers[0] = buffers[1] = 0;
    }
};

MusicPlayer s_music;

bool Silent() { return Audio_NoAudio() || !s_initialised; }

// The game's frame rate: the frame timer's, else the room's speed, else 30.
double FrameRate()
{
    if (g_FrameTimer.fps > 0) return Timing_GetFPS(&g_FrameTimer);
    if (g_RunRoom && g_RunRoom->speed > 0) return g_RunRoom->speed;
    // Keeps the division in SetVolume away from zero when neither the timer nor the room has a
    // rate.
    return 30.0;
}

// A name as the music player opens it: lower case under the bundle area,
// with ".ogg" in place of its last four characters. Every name goes through
// the bundle path mapper, so a name cannot leave the game's areas.
std::string MusicPath(const char* name)
{
    std::string n = name ? name : "";
    // "song.mp3" becomes "song.ogg"; a name of three characters or fewer keeps its spelling.
    if (n.size() > 3) n.replace(n.size() - 4, 4, ".ogg");
    char path[2048];
    // A name the mapper turns down gives an empty path, which Start reports as a stream it could
    // not open.
    if (MakeBundlePath(path, sizeof path, n.c_str()) != 0) return std::string();
    return path;
}

} // namespace

void SoundHardware::Init()
{
    if (Audio_NoAudio()) return;
    s_initialised = true;
    s_musicName.clear();
    AudioUtil_Init(nullptr, nullptr);
    LogALError("AL Error : %08x(%d)\n");
}

void SoundHardware::Quit()
{
    if (!s_initialised) return;
    // The engine's end releases the music player and this interface.
    Audio_End();
    // Comes last, because the music player needs a current context to delete its source and
    // buffers.
    AudioUtil_Exit();
}

SoundEffect* SoundHardware::Load(const uint8_t* data, int64_t size)
{
    if (Silent() || !data || size <= 0) return nullptr;
    auto* image = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<size_t>(size)));
    memcpy(image, data, static_cast<size_t>(size));
    // The buffer goes on using the image, so the image is freed here only on failure and otherwise
    // lives until Free.
    const ALuint buffer = ParseWav(image, size);
    if (buffer == 0) {
        BR_FREE(image);
        g_LogConsole.Output("error on loading sfx\n");
        return nullptr;
    }
    LogALError("AL error on load %08x(%d)\n");
    auto* effect = new SoundEffect;
    effect->buffer = buffer;
    effect->image = image;
    for (ALuint& s : effect->sources) {
        alGenSources(1, &s);
        LogALError("AL Error : %08x(%d)\n");
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        LogALError("AL Error : %08x(%d)\n");
    }
    return effect;
}

// Does not ask Silent, so an effect's memory can still be released after the interface has ended.
// Sources go before the buffer, as OpenAL refuses to delete a buffer that a source still holds.
void SoundHardware::Free(SoundEffect* effect)
{
    if (!effect) return;
    if (alcGetCurrentContext()) {
        alDeleteSources(4, effect->sources);
        alDeleteBuffers(1, &effect->buffer);
    }
    BR_FREE(effect->image);
    delete effect;
}

void SoundHardware::Play(SoundEffect* effect, bool loop)
{
    if (Silent() || !effect) return;
    const ALuint s = effect->sources[effect->next];
    // Up to four plays overlap; the fifth takes the first source again and restarts it, even if it
    // is still sounding.
    effect->next = (effect->next + 1) % 4;
    // The gain is worked out at this moment, so a later SetMasterVolume does not reach a sound
    // already playing.
    alSourcef(s, AL_GAIN, effect->volume * m_masterVolume);
    alSourcei(s, AL_LOOPING, loop ? 1 : 0);
    alSourcePlay(s);
}

void SoundHardware::Stop(SoundEffect* effect)
{
    if (Silent() || !effect) return;
    for (ALuint s : effect->sources) alSourceStop(s);
}

bool SoundHardware::Playing(SoundEffect* effect)
{
    if (Silent() || !effect) return false;
    for (ALuint s : effect->sources) {
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) return true;
    }
    return false;
}

void SoundHardware::Pause(SoundEffect* effect)
{
    // Playing also covers the silent and null cases, so effect can be used below.
    if (!Playing(effect)) return;
    for (ALuint s : effect->sources) {
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING) alSourcePause(s);
    }
}

void SoundHardware::Resume(SoundEffect* effect)
{
    if (Silent() || !effect) return;
    // Only what was paused: a source that never played or had finished
    // would otherwise start from the beginning.
    for (ALuint s : effect->sources) {
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        if (state == AL_PAUSED) alSourcePlay(s);
    }
}

void SoundHardware::SetVolume(SoundEffect* effect, float volume, int32_t timeMs)
{
    if (Silent()) return;
    // A frame counts as at least 1 ms. At 50 frames a second, 500 ms gives 25 steps, and a music
    // fade from 1.0 to 0.5 then adds -0.02 on each Tick.
    const double frameMs = std::max(1000.0 / FrameRate(), 1.0);
    int32_t steps = static_cast<int32_t>(timeMs / frameMs);
    // A zero, negative or very short time becomes one step, so music reaches the new volume on the
    // next Tick.
    if (steps < 1) steps = 1;
    if (effect) {
        effect->fadeSteps = steps;
        effect->fadeStep = (volume - effect->volume) / static_cast<float>(steps);
    } else {
        s_musicFadeSteps = steps;
        s_musicFadeStep = (volume - s_musicVolume) / static_cast<float>(steps);
    }
}

void SoundHardware::PlayMP3(const char* name, bool loop)
{
    if (Silent() || !name) return;
    // Must precede the assignment below, because StopMusic clears the name.
    if (!s_musicName.empty()) StopMusic();
    s_musicName = name;
    s_music.Start(MusicPath(name), loop);
}

void SoundHardware::PlayMIDI(const char* name, bool loop)
{
    if (Silent() || !name) return;
    std::string n = name;
    // "intro.mid" becomes "intro.mp3" here and "intro.ogg" in MusicPath.
    if (n.size() >= 3) n.replace(n.size() - 3, 3, "mp3");
    PlayMP3(n.c_str(), loop);
}

void SoundHardware::StopMusic()
{
    if (Silent()) return;
    s_musicName.clear();
    s_music.Stop();
}

// Stays true while the music is paused, since pausing leaves the flag alone.
bool SoundHardware::PlayingMP3() { return !Silent() && s_music.playing; }

void SoundHardware::PauseMusic()
{
    if (Silent() || !s_music.playing) return;
    alSourcePause(s_music.source);
}

void SoundHardware::ResumeMusic()
{
    if (Silent() || !s_music.made) return;
    ALint state = 0;
    alGetSourcei(s_music.source, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) alSourcePlay(s_music.source);
}

void SoundHardware::Tick()
{
    if (Silent() || g_Audio.suspended) return;
    // Takes out an error left by earlier calls, so that the music player's own checks do not
    // report it as theirs.
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "SoundHardware::Tick");
    s_music.Update();
    if (s_musicFadeSteps > 0) {
        s_musicVolume += s_musicFadeStep;
        --s_musicFadeSteps;
        // Stored even when no source exists yet, so that the first Start can apply it.
        s_music.volume = s_musicVolume;
        if (s_music.made) alSourcef(s_music.source, AL_GAIN, s_musicVolume);
    }
}

void SoundHardware_End()
{
    s_music.Release();
    s_initialised = false;
    s_musicName.clear();
    s_musicVolume = 1.0f;
    s_musicFadeStep = 0.0f;
    s_musicFadeSteps = 0;
    // Kept equal to s_musicVolume, or the next source would start at the gain of the last session.
    s_music.volume = 1.0f;
}
