// The audio engine: module state, the id lookup, voices and the three play
// calls, stopping, pausing, gains and pitches, emitters and the listener, and
// the per-frame tick. Chunk readers and audio groups are in Audio_Group.cpp,
// buffer sounds, queues and streams in Audio_Buffers.cpp.
#include "Sound/Audio_Main.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Console.h"
#include "Sound/AL_Api.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_EngineState.h"
#include "Sound/Audio_Ogg.h"
#include "Support/Linux/Timing.h"

// Plays sounds by lending each playback a voice, which is tied to one AL source by index. A play
// call finds the sound by id, gets a voice from Audio_GetFreeVoice, sets up its source and starts
// it through AL or, for sounds decoded as they play, through g_OggAudio. The id it returns names
// that playback, and ids from kAudioVoiceBase up mean voices where lower ones mean sounds. Ramps,
// gentle stops and emitter movement progress in Audio_Tick, which has to be called regularly.
// Sources must be created before voices can be handed out.
AudioEngine g_Audio;

namespace {

int64_t NowMicros() { return Timing_Time(); }

// The table is indexed by the engine's model number, 0 to 6. Anything else gives -1 with known
// false, so callers must look at known.
ALenum FalloffToAL(int32_t model, bool* known)
{
    static const ALenum kModels[] = {AL_NONE,
                                     AL_INVERSE_DISTANCE,
                                     AL_INVERSE_DISTANCE_CLAMPED,
                                     AL_LINEAR_DISTANCE,
                                     AL_LINEAR_DISTANCE_CLAMPED,
                                     AL_EXPONENT_DISTANCE,
                                     AL_EXPONENT_DISTANCE_CLAMPED};
    *known = model >= 0 && model <= 6;
    return *known ? kModels[model] : -1;
}

// Reading the AL error also clears it. Calls placed before a step therefore keep an older error
// from being blamed on that step. The format must take exactly one integer.
void CheckAL(const char* format)
{
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output(format, e);
}

void CheckALWhere(const char* where)
{
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, where);
}

ALint SourceState(const AudioVoice* v)
{
    // Preset so that a query which writes nothing reads as a source that has not played.
    ALint state = AL_INITIAL;
    alGetSourcei(Audio_SourceOf(v), AL_SOURCE_STATE, &state);
    return state;
}

float EmitterGain(const AudioVoice* v) { return v->emitter ? v->emitter->gain : 1.0f; }

// Sends the product of sound, voice and emitter gain at once: 0.5 x 0.8 x 0.5 gives 0.2. A missing
// sound or emitter counts as 1. The value sent is remembered so the tick can skip an unchanged
// gain.
void PushVoiceGain(AudioVoice* v)
{
    if (v->sourceIndex < 0) return;
    const AudioSound* s = Audio_NoAudio() ? nullptr : Audio_GetSound(v->soundId);
    const float soundGain = s ? s->Gain() : 1.0f;
    v->pushedGain = soundGain * v->gain * EmitterGain(v);
    alSourcef(Audio_SourceOf(v), AL_GAIN, v->pushedGain);
}

// The tick's push: a source whose gain has not changed is left alone.
void TickVoiceGain(AudioVoice* v)
{
    if (v->sourceIndex < 0) return;
    const AudioSound* s = g_Audio.noAudio ? nullptr : Audio_GetSound(v->soundId);
    const float gain = (s ? s->Gain() : 1.0f) * v->gain * EmitterGain(v);
    // An exact comparison is enough, because pushedGain is the very value last sent and the same
    // factors give the same product.
    if (gain == v->pushedGain) return;
    v->pushedGain = gain;
    alSourcef(Audio_SourceOf(v), AL_GAIN, gain);
}

// Undoes both halves of the link. The slot is set to null, not erased, so a loop running over the
// emitter's list is not upset, and AddToEmitter can fill the slot again.
void RemoveFromEmitter(AudioVoice* v)
{
    if (!v->emitter) return;
    for (AudioVoice*& e : v->emitter->voices) {
        if (e == v) {
            e = nullptr;
            break;
        }
    }
    v->emitter = nullptr;
}

// Frees a voice whose plain sound has ended, for reuse.
void ReleaseVoice(AudioVoice* v)
{
    v->active = false;
    v->stopping = 0;
    v->stopRequested = false;
    RemoveFromEmitter(v);
    // Drained before the buffer is set to 0, because that call would empty the source's queue
    // without posting the queue events.
    Audio_DrainQueue(v, true);
    alSourcei(Audio_SourceOf(v), AL_BUFFER, 0);
}

void AddToEmitter(AudioEmitter* e, AudioVoice* v)
{
    v->emitter = e;
    // The emitter's mask replaces the voice's own, so this must come after any other setting of
    // the mask.
    v->listenerMask = e->listenerMask;
    for (AudioVoice*& slot : e->voices) {
        // A slot whose voice is no longer active is reused as well, which keeps the list from
        // growing with each play.
        if (!slot || !slot->active) {
            slot = v;
            return;
        }
    }
    e->voices.push_back(v);
}

bool IsQueueId(int32_t id) { return id >= kAudioQueueBase && id < kAudioStreamBase; }

// Gives the voice a new id for each playback. An id kept from the voice's earlier use then matches
// nothing, although the object is the same.
void FillVoice(AudioVoice* v, int32_t id, int32_t loop, float priority)
{
    v->voiceId = g_Audio.nextVoiceId++;
    v->soundId = id;
    v->loop = loop > 0;
    v->priority = priority;
    v->gain = 1.0f;
    v->pitch = 1.0f;
    // Ends a ramp left over from the voice's previous playback.
    v->rampEndTime = 0;
    // Differs from an ordinary gain of 0 or more, so the next tick sends the gain even if it
    // equals the one last sent.
    v->pushedGain = -1.0f;
}

// The gain a ramp gives at the tick time; ends the ramp once past it.
template <typename Set>
void AdvanceRamp(float start, float target, int64_t from, int64_t& to, int64_t now, Set set)
{
    // At exactly the end time the formula below still runs and gives the target; the ramp is
    // closed on the first tick after it.
    if (now > to) {
        set(target);
        // to refers to the caller's rampEndTime, where 0 means that no ramp is running.
        to = 0;
        return;
    }
    // Worked in double because the times are large microsecond counts. A ramp from 1 to 0 over
    // 1000 ms has f = 0.25 after 250 ms and gives 0.75. The divisor is not 0: an end equal to the
    // start could only come from a time of 0, which Audio_SetGain handles without a ramp.
    const double f = static_cast<double>(now - from) / static_cast<double>(to - from);
    set(static_cast<float>(start + (target - start) * f));
}

bool GroupLoadedOrSay(const AudioSound* s, int32_t id)
{
    if (AudioGroup_IsLoaded(s->group)) return true;
    g_LogConsole.Output("%s: Audio Group %d is not loaded\n", Audio_GetName(id), s->group);
    return false;
}

// A voice id reaches one live voice at most, a sound id each voice that carries it. The latter
// includes voices that have ended, so fn must test active itself.
template <typename Fn>
void ForVoicesOf(int32_t id, Fn fn)
{
    if (id >= kAudioVoiceBase) {
        if (AudioVoice* v = Audio_FindVoice(id)) fn(v);
        return;
    }
    for (AudioVoice* v : g_Audio.voices) {
        if (v->soundId == id) fn(v);
    }
}

} // namespace

bool Audio_NoAudio() { return g_Audio.noAudio; }

// noAudio overrides enabled, so the two are not both true after this call.
void Audio_SetSwitches(bool enabled, bool noAudio)
{
    g_Audio.enabled = enabled && !noAudio;
    g_Audio.noAudio = noAudio;
}

bool Audio_Enabled() { return g_Audio.enabled; }

// Gives 0 for a null voice or an index without a source; callers pass the result straight to AL.
uint32_t Audio_SourceOf(const AudioVoice* voice)
{
    if (!voice || voice->sourceIndex < 0 || voice->sourceIndex >= static_cast<int32_t>(g_Audio.sources.size())) return 0;
    return g_Audio.sources[static_cast<size_t>(voice->sourceIndex)];
}

const std::vector<AudioVoice*>& Audio_Voices() { return g_Audio.voices; }

// ---- Sources and channel count ----

namespace {
// The player knows voices by index only. This works because Audio_GetFreeVoice gives a new voice
// the source at its own position in the list, so voice 5 plays on source 5.
int32_t OggVoiceCount() { return static_cast<int32_t>(g_Audio.voices.size()); }
bool OggVoiceIsActiveStream(int32_t i)
{
    if (i < 0 || i >= OggVoiceCount()) return false;
    const AudioVoice* v = g_Audio.voices[static_cast<size_t>(i)];
    return v->active && v->streamed;
}
void OggResetVoice(int32_t i)
{
    if (i >= 0 && i < OggVoiceCount()) Audio_ResetVoice(g_Audio.voices[static_cast<size_t>(i)]);
}
} // namespace

// Expects that no voices or sources are left from before; Audio_SetChannelCount releases them
// first.
void Audio_CreateSources(int32_t n)
{
    g_Audio.channelCount = n;
    g_Audio.voiceLimit = n - 1;
    g_Audio.sources.assign(static_cast<size_t>(n), 0);
    alGenSources(n, g_Audio.sources.data());
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("Error creating audio sources %d\n", e);
    // The hooks are in place before Init, so the player can reach the voices and resolve paths
    // from its start.
    OggEngineHooks hooks;
    hooks.voiceCount = OggVoiceCount;
    hooks.voiceIsActiveStream = OggVoiceIsActiveStream;
    hooks.resetVoice = OggResetVoice;
    hooks.resolvePath = Audio_ResolvePath;
    g_OggAudio.SetEngineHooks(hooks);
    // A quarter of the count goes to the decoders: 128 sources give 32.
    g_OggAudio.Init(4, n / 4, g_Audio.sources.data(), n);
    // The final limit: as many voices as sources.
    g_Audio.voiceLimit = n;
    CheckALWhere("Audio_CreateSources");
}

// Tears down in dependency order: voices are stopped, the player is freed, buffers are detached
// and the sources deleted, then the voices go. The buffers belong to the sounds and stay.
void Audio_ReleaseSources()
{
    for (AudioVoice* v : g_Audio.voices) Audio_StopVoice(v, true);
    // Stopping a streamed voice only asks the player to stop its channel, so the player is freed
    // before the sources it was given are deleted.
    g_OggAudio.Free();
    // Detached so that the sounds' buffers can be deleted or attached to new sources later.
    for (ALuint s : g_Audio.sources) alSourcei(s, AL_BUFFER, 0);
    if (!g_Audio.sources.empty()) alDeleteSources(static_cast<ALsizei>(g_Audio.sources.size()), g_Audio.sources.data());
    g_Audio.sources.clear();
    // The lists hold plain pointers to the voices deleted below, so they are emptied first.
    for (AudioEmitter* e : g_Audio.emitters) {
        if (e) e->voices.clear();
    }
    // A queue's voice goes with the others; its next sound starts a new one.
    for (AudioSound* q : g_Audio.queues) {
        if (q) q->queueVoice = nullptr;
    }
    for (AudioVoice* v : g_Audio.voices) delete v;
    g_Audio.voices.clear();
}

void Audio_SetChannelCount(int32_t count)
{
    if (!g_Audio.enabled) return;
    // Each channel is a source and every fourth a decoder with its blocks: a
    // count beyond any mix would only fill the memory (and overflow the
    // rounding below), so it is held.
    constexpr int32_t kMaxChannels = 4096;
    // At least 2, which the rounding below raises to 4.
    int32_t n = std::max(count, 2);
    if (n > kMaxChannels) {
        g_LogConsole.Output("audio_channel_num: %d channels asked for, %d at most\n", count, kMaxChannels);
        n = kMaxChannels;
    }
    // Rounds up to a multiple of four: 5 becomes 8 and 128 stays 128. Held at 4096 before, the sum
    // cannot overflow.
    n = (n + 3) / 4 * 4;
    if (n == g_Audio.channelCount) return;
    g_LogConsole.Output("Audio setting channel count to %d\n", n);
    // Ends all playback. The voice counter is not reset, so ids from before the change do not
    // match voices started after it.
    Audio_ReleaseSources();
    Audio_CreateSources(n);
}

int32_t Audio_ChannelCount() { return g_Audio.channelCount; }

// ---- Lookup ----

AudioSound* Audio_GetSound(int32_t id)
{
    // Turns an id less its range's base into a slot, giving null past the end of the table.
    auto at = [](std::vector<AudioSound*>& table, int64_t i) -> AudioSound* {
        return i >= 0 && i < static_cast<int64_t>(table.size()) ? table[static_cast<size_t>(i)] : nullptr;
    };
    if (id < 0) return nullptr;
    // The assets count up from 0 and are looked up first; the other tables start at their own
    // base.
    if (id < static_cast<int32_t>(g_Audio.sounds.size())) return g_Audio.sounds[static_cast<size_t>(id)];
    if (id >= kAudioBufferSoundBase && id < kAudioQueueBase) return at(g_Audio.bufferSounds, id - kAudioBufferSoundBase);
    if (id >= kAudioQueueBase && id < kAudioStreamBase) return at(g_Audio.queues, id - kAudioQueueBase);
    if (id >= kAudioStreamBase && id < kAudioVoiceBase) {
        AudioSound* s = at(g_Audio.streams, id - kAudioStreamBase);
        // A destroyed stream is hidden at once, though its object remains until
        // Audio_FreeDestroyedStreams removes it.
        return s && !s->destroyed ? s : nullptr;
    }
    // Voice ids end here too: turn them into a sound id through Audio_FindVoice first.
    return nullptr;
}

int32_t Audio_GetSoundCount() { return static_cast<int32_t>(g_Audio.sounds.size()); }

// Null both for an index outside the table and for a slot without a sound.
const char* Audio_GetSoundName(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_Audio.names.size())) return nullptr;
    const std::string& n = g_Audio.names[static_cast<size_t>(index)];
    return g_Audio.sounds[static_cast<size_t>(index)] ? n.c_str() : nullptr;
}

int32_t Audio_FindSoundByName(const char* name)
{
    if (!name) return -1;
    // Searches from the end, so of two sounds with the same name, say at 3 and 7, the later one,
    // 7, is found.
    for (size_t i = g_Audio.sounds.size(); i-- > 0;) {
        if (g_Audio.sounds[i] && g_Audio.names[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

// A voice that is fading out is not found. To callers its id is dead as soon as the gentle stop
// begins, while the source may still run until a later tick.
AudioVoice* Audio_FindVoice(int32_t voiceId)
{
    if (voiceId < kAudioVoiceBase) return nullptr;
    for (AudioVoice* v : g_Audio.voices) {
        if (v->active && !v->stopping && v->voiceId == voiceId) return v;
    }
    return nullptr;
}

// ---- Voices ----

AudioVoice* Audio_GetFreeVoice(int32_t id, float priority)
{
    if (g_Audio.noAudio) return nullptr;
    AudioSound* sound = Audio_GetSound(id);
    if (!sound) return nullptr;
    const bool streamed = sound->PlaysThroughOgg();
    // A queue keeps to one voice, even an inactive one, because its buffers are queued on that
    // voice's source.
    if (sound->queue) {
        for (AudioVoice* v : g_Audio.voices) {
            if (!v->stopping && v->soundId == id) return v;
        }
    }
    for (AudioVoice* v : g_Audio.voices) {
        // Buffers still queued must not be lost to another sound, so such a voice is passed over
        // even when it is inactive.
        if (IsQueueId(v->soundId)) {
            ALint queued = 0;
            alGetSourcei(Audio_SourceOf(v), AL_BUFFERS_QUEUED, &queued);
            if (queued > 0) continue;
        }
        if (!v->active) return v;
        if (v->streamed) {
            // The state of a streamed voice's source is not consulted here. It can be taken early
            // only by another streamed sound, and only when its stop has been requested.
            if (streamed && v->stopRequested && !v->stopping) {
                RemoveFromEmitter(v);
                return v;
            }
            continue;
        }
        const ALint state = SourceState(v);
        // A plain voice stays marked active when its sound runs out, so the source is asked, and
        // an ended voice is released on the spot.
        if (state == AL_INITIAL || state == AL_STOPPED) {
            ReleaseVoice(v);
            return v;
        }
    }
    if (static_cast<int32_t>(g_Audio.voices.size()) < g_Audio.voiceLimit &&
        g_Audio.voices.size() < g_Audio.sources.size()) {
        AudioVoice* v = new AudioVoice;
        // The index is the voice's position in the list, the rule that the player's hooks and
        // Audio_SourceOf rely on.
        v->sourceIndex = static_cast<int32_t>(g_Audio.voices.size());
        v->listenerMask = g_Audio.defaultListenerMask;
        g_Audio.voices.push_back(v);
        return v;
    }
    // No voice is free, so the one with the lowest priority strictly below the request gives way.
    // A request of 10 against voices of 10, 4 and 7 takes the 4; equal priorities are left
    // playing, and the call then gives null.
    AudioVoice* candidate = nullptr;
    float bound = priority;
    for (AudioVoice* v : g_Audio.voices) {
        // A plain sound does not push out a streamed voice, whose source is run by the player.
        if (!streamed && v->streamed) continue;
        if (v->priority < bound) {
            candidate = v;
            bound = v->priority;
        }
    }
    if (!candidate) return nullptr;
    Audio_StopVoice(candidate, true);
    // A streamed voice is released by the player; the slot is taken now.
    candidate->active = false;
    candidate->stopping = 0;
    RemoveFromEmitter(candidate);
    return candidate;
}

// Starts the voice by one of three routes: a queue's source already holds its buffers, a plain
// sound's buffer is attached here, and the rest goes to the player. The source's gain, pitch and
// position must be set beforehand. On failure the voice is taken off its emitter.
bool Audio_StartVoice(AudioSound* sound, AudioVoice* v)
{
    if (g_Audio.noAudio) return false;
    const ALuint source = Audio_SourceOf(v);
    if (sound->queue) {
        alSetPlayListenerMask(static_cast<uint32_t>(v->listenerMask));
        alSourcePlay(source);
    } else if (!sound->PlaysThroughOgg()) {
        // 0 after Audio_Load, or -1 once freed, means that there is nothing to play.
        if (sound->alBuffer < 1) {
            RemoveFromEmitter(v);
            return false;
        }
        alSourcei(source, AL_BUFFER, sound->alBuffer);
        alBufferName(static_cast<ALuint>(sound->alBuffer), sound->fileName.c_str());
        CheckAL("Error setting audio sample buffer %d\n");
        alSourcei(source, AL_LOOPING, v->loop ? 1 : 0);
        // Set before the play call, so that playback begins at the offset instead of jumping to
        // it.
        if (sound->startOffset > 0.0f) {
            alSourcef(source, AL_SEC_OFFSET, sound->startOffset);
            CheckALWhere("set track position offset failed");
        }
        alSetPlayListenerMask(static_cast<uint32_t>(v->listenerMask));
        alSourcePlay(source);
    } else {
        if (g_OggAudio.PlaySound(v->sourceIndex, sound, v->loop, static_cast<uint32_t>(v->listenerMask), -1,
                                 sound->startOffset) == -1) {
            RemoveFromEmitter(v);
            return false;
        }
    }
    // Reached only when a start was not refused, so a refusal does not mark the voice active.
    v->stopRequested = false;
    v->streamed = sound->PlaysThroughOgg();
    v->active = true;
    return true;
}

// The player's way to hand a voice back, through the resetVoice hook. Audio_StopVoice leaves a
// streamed voice active after asking for the stop; this clears it.
void Audio_ResetVoice(AudioVoice* v)
{
    v->active = false;
    v->stopping = 0;
    v->stopRequested = false;
    RemoveFromEmitter(v);
    Audio_DrainQueue(v, true);
    alSourcei(Audio_SourceOf(v), AL_BUFFER, 0);
}

// Plays without a place in the world. Gives the voice id, 0 for an unknown sound, and -1 when
// audio is off, the group is not loaded or no voice can be had.
int32_t Audio_PlaySimpleSound(int32_t id, int32_t loop, float priority)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return -1;
    AudioSound* s = Audio_GetSound(id);
    if (!s) {
        g_LogConsole.Output("Error: no sound exists for soundid %d\n", id);
        return 0;
    }
    if (!GroupLoadedOrSay(s, id)) return -1;
    AudioVoice* v = Audio_GetFreeVoice(id, priority);
    if (!v) return -1;
    const ALuint source = Audio_SourceOf(v);
    // Tested before FillVoice, so a queue that is already playing keeps its voice id and settings.
    if (s->queue && SourceState(v) == AL_PLAYING) return -1;
    CheckAL("Error before playing sample %d\n");
    FillVoice(v, id, loop, priority);
    v->listenerMask = g_Audio.defaultListenerMask;
    alSourcef(source, AL_MAX_DISTANCE, g_Audio.defaultMaxDistance);
    alSourcef(source, AL_GAIN, s->Gain());
    alSourcef(source, AL_PITCH, s->pitch);
    // Relative to the listener and at the origin, the source moves along with it, so distance and
    // direction do not change the sound.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    Audio_StartVoice(s, v);
    CheckAL("Error playing simple sound %d\n");
    return v->voiceId;
}

namespace {
// Gives the source the engine's falloff model as it stands at the moment of play.
void SetDistanceModel(ALuint source)
{
    bool known = false;
    const ALenum model = FalloffToAL(g_Audio.falloffModel, &known);
    if (!known) g_LogConsole.Output("Audio falloff is an unknown model\n");
    alSourcei(source, AL_DISTANCE_MODEL, model);
}
} // namespace

// Plays at a fixed point in the world. An unknown sound and an unloaded group both give 0 here,
// and no free voice gives -1. Under the inverse model, ref 100 and factor 1 leave a third of the
// gain at distance 300: 100 / (100 + 200).
int32_t Audio_PlaySoundAt(int32_t id, int32_t loop, float x, float y, float z, float ref, float max, float factor,
                          float priority)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return -1;
    AudioSound* s = Audio_GetSound(id);
    if (!s) {
        g_LogConsole.Output("Error: no sound exists for soundid %d\n", id);
        return 0;
    }
    if (!GroupLoadedOrSay(s, id)) return 0;
    AudioVoice* v = Audio_GetFreeVoice(id, priority);
    if (!v) return -1;
    FillVoice(v, id, loop, priority);
    v->listenerMask = g_Audio.defaultListenerMask;
    CheckAL("Error prior to playing sample %d\n");
    const ALuint source = Audio_SourceOf(v);
    // The position below is in world coordinates. This is set explicitly because the source may
    // last have been used by Audio_PlaySimpleSound, which makes it relative.
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_GAIN, s->Gain());
    alSourcef(source, AL_PITCH, s->pitch);
    CheckAL("Error setting audio sample buffer %d\n");
    alSourcef(source, AL_MAX_DISTANCE, max);
    SetDistanceModel(source);
    CheckAL("Error playing sample %d\n");
    alSourcef(source, AL_REFERENCE_DISTANCE, ref);
    alSourcef(source, AL_ROLLOFF_FACTOR, factor);
    alSource3f(source, AL_POSITION, x, y, z);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    CheckAL("Error updating audio sample position %d\n");
    Audio_StartVoice(s, v);
    return v->voiceId;
}

// Plays on an emitter, whose falloff, gain, pitch and position go to the source now. Audio_Tick
// keeps the gain and position up to date afterwards; pitch and falloff are sent by their setters.
int32_t Audio_PlaySound(int32_t emitter, int32_t id, int32_t loop, float priority)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return -1;
    CheckAL("Error prior to playing sample 2 %d\n");
    if (emitter < 0 || emitter >= static_cast<int32_t>(g_Audio.emitters.size())) return -1;
    AudioEmitter* e = g_Audio.emitters[static_cast<size_t>(emitter)];
    if (!e || !e->active) {
        g_LogConsole.Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitter);
        return -1;
    }
    AudioSound* s = Audio_GetSound(id);
    if (!s) {
        g_LogConsole.Output("Error: no sound exists for soundid %d\n", id);
        return 0;
    }
    if (!GroupLoadedOrSay(s, id)) return 0;
    AudioVoice* v = Audio_GetFreeVoice(id, priority);
    if (!v) return -1;
    FillVoice(v, id, loop, priority);
    // Supplies the emitter's listener mask, which is why the default mask is not set here as in
    // the other play calls.
    AddToEmitter(e, v);
    CheckAL("Error prior to playing sample %d\n");
    const ALuint source = Audio_SourceOf(v);
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_MAX_DISTANCE, e->falloffMax);
    SetDistanceModel(source);
    alSourcef(source, AL_GAIN, s->Gain() * e->gain);
    alSourcef(source, AL_PITCH, s->pitch * e->pitch);
    alSourcef(source, AL_REFERENCE_DISTANCE, e->falloffRef);
    alSourcef(source, AL_ROLLOFF_FACTOR, e->falloffFactor);
    alSource3f(source, AL_POSITION, e->x, e->y, e->z);
    alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
    Audio_StartVoice(s, v);
    CheckAL("Error playing sample %d\n");
    return v->voiceId;
}

// Immediate stops silence the voice now. Gentle ones only mute it and leave the real stop to the
// tick. Null is accepted, so a failed lookup can be passed in directly.
void Audio_StopVoice(AudioVoice* v, bool immediate)
{
    if (!v || g_Audio.noAudio) return;
    // A queue's voice may be inactive and still hold buffers, so it is let through.
    if (!v->active && !IsQueueId(v->soundId)) return;
    if (immediate) {
        v->stopRequested = true;
        const AudioSound* s = Audio_GetSound(v->soundId);
        if (v->streamed || (s && s->PlaysThroughOgg())) {
            // The player ends the channel in its own time, so the flags and the source are left
            // alone and the voice stays active until it is reset.
            g_OggAudio.StopChannel(v->sourceIndex);
            return;
        }
        const ALuint source = Audio_SourceOf(v);
        alSourceStop(source);
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("Error stopping sound %d error code %d\n", v->soundId, e);
        v->active = false;
        v->stopping = 0;
        v->stopRequested = false;
        RemoveFromEmitter(v);
        // Follows the stop because AL counts a stopped source's buffers as processed, which lets
        // them be unqueued.
        Audio_DrainQueue(v, true);
        alSourcei(source, AL_BUFFER, 0);
        return;
    }
    if (v->stopping) return;
    // Starts the count that Audio_Tick carries on: the source runs on at gain 0 and is stopped on
    // the second tick.
    v->stopping = 1;
    v->gain = 0.0f;
    // Replaces the sound's own priority, so Audio_GetFreeVoice weighs a muted voice by this value
    // when it looks for one to take.
    v->priority = kAudioFadingPriority;
    v->pushedGain = 0.0f;
    alSourcef(Audio_SourceOf(v), AL_GAIN, 0.0f);
}

void Audio_StopSound(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    if (id >= kAudioVoiceBase) {
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    // Stops each instance of the sound gently. Those already stopping are skipped, and a queue's
    // voice qualifies even when inactive.
    for (AudioVoice* v : g_Audio.voices) {
        if (v->soundId == id && !v->stopRequested && !v->stopping && (v->active || IsQueueId(id)))
            Audio_StopVoice(v, false);
    }
}

// Stopping does not add or remove entries in the voice list, so it can be walked while they stop.
void Audio_StopAllVoices(bool immediate)
{
    for (AudioVoice* v : g_Audio.voices) Audio_StopVoice(v, immediate);
}

namespace {
void PauseVoice(AudioVoice* v)
{
    if (!v->active || !Audio_GetSound(v->soundId)) return;
    // The player feeds this source, so it must be the one to pause it.
    if (v->streamed) {
        g_OggAudio.PauseChannel(v->sourceIndex);
        return;
    }
    // Only a playing source is paused, so one that has ended keeps its state and can still be
    // reused.
    if (SourceState(v) == AL_PLAYING) {
        alSourcePause(Audio_SourceOf(v));
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("Error pausing sound %d error code %d\n", v->soundId, e);
    }
}
void ResumeVoice(AudioVoice* v)
{
    if (!v->active || !Audio_GetSound(v->soundId)) return;
    if (v->streamed) {
        g_OggAudio.ResumeChannel(v->sourceIndex, static_cast<uint32_t>(v->listenerMask));
        return;
    }
    // Tested because playing an AL source that is already playing would restart it from the
    // beginning.
    if (SourceState(v) == AL_PAUSED) {
        alSetPlayListenerMask(static_cast<uint32_t>(v->listenerMask));
        alSourcePlay(Audio_SourceOf(v));
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("Error resuming sound %d error code %d\n", v->soundId, e);
    }
}
} // namespace

void Audio_PauseSound(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    ForVoicesOf(id, PauseVoice);
}

void Audio_ResumeSound(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    ForVoicesOf(id, ResumeVoice);
}

// Pauses the voices playing now; a sound started afterwards plays normally.
void Audio_PauseAll()
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    for (AudioVoice* v : g_Audio.voices) PauseVoice(v);
}

void Audio_ResumeAll()
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    for (AudioVoice* v : g_Audio.voices) ResumeVoice(v);
}

// Paused counts as playing, so a paused voice is not taken for an ended one. For a sound that goes
// through the player the active flag alone decides, without asking the source.
bool Audio_IsVoicePlaying(const AudioVoice* v)
{
    if (!v || !v->active) return false;
    const AudioSound* s = Audio_GetSound(v->soundId);
    if (!s) return false;
    if (s->PlaysThroughOgg()) return true;
    const ALint state = SourceState(v);
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_IsPlaying(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return false;
    if (id >= kAudioVoiceBase) return Audio_IsVoicePlaying(Audio_FindVoice(id));
    for (const AudioVoice* v : g_Audio.voices) {
        // One instance is enough; those fading out do not count.
        if (v->soundId == id && !v->stopping && Audio_IsVoicePlaying(v)) return true;
    }
    return false;
}

// For a sound id one paused instance is enough, even while others play.
bool Audio_IsPaused(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return false;
    if (id >= kAudioVoiceBase) {
        const AudioVoice* v = Audio_FindVoice(id);
        return v && SourceState(v) == AL_PAUSED;
    }
    for (const AudioVoice* v : g_Audio.voices) {
        if (v->soundId == id && v->active && SourceState(v) == AL_PAUSED) return true;
    }
    return false;
}

bool Audio_Exists(int32_t id)
{
    if (g_Audio.noAudio) return false;
    if (id >= kAudioVoiceBase) return Audio_IsVoicePlaying(Audio_FindVoice(id));
    if (id >= kAudioQueueBase) return true;
    return id >= 0 && id < static_cast<int32_t>(g_Audio.sounds.size()) && g_Audio.sounds[static_cast<size_t>(id)];
}

// 1 for a sound streamed from its file, 0 for one held in memory, -1 for none. A voice id gives
// -1, as it is not looked up as a sound.
int32_t Audio_GetType(int32_t id)
{
    if (g_Audio.noAudio) return -1;
    const AudioSound* s = Audio_GetSound(id);
    return s ? (s->streamedFromFile ? 1 : 0) : -1;
}

// Sets a gain at once or, with a time, over a ramp that Audio_Tick advances. A voice id changes
// that playback alone; a sound id changes the factor shared by all its voices.
void Audio_SetGain(int32_t id, int32_t timeMs, float gain)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    gain = std::max(gain, 0.0f);
    const int64_t now = NowMicros();
    if (id >= kAudioVoiceBase) {
        AudioVoice* v = Audio_FindVoice(id);
        if (!v) return;
        if (timeMs != 0) {
            // Starts from the gain of this moment, so a new ramp begun during another carries on
            // without a jump.
            v->rampStart = v->gain;
            v->rampTarget = gain;
            v->rampStartTime = now;
            // Milliseconds to microseconds, 500 becoming 500000. Widened first, because a time
            // above some 2147 seconds would overflow 32 bits.
            v->rampEndTime = now + static_cast<int64_t>(timeMs) * 1000;
        } else if (gain != v->gain || v->rampEndTime != 0) {
            // Also reached when the gain is unchanged but a ramp is running, since the ramp would
            // otherwise carry the gain away again.
            v->gain = gain;
            v->rampEndTime = 0;
            PushVoiceGain(v);
        }
        return;
    }
    AudioSound* s = Audio_GetSound(id);
    if (!s) return;
    if (timeMs != 0) {
        // Only the sound is given the ramp; its voices follow when the tick multiplies the gains.
        s->rampStart = s->Gain();
        s->rampTarget = gain;
        s->rampStartTime = now;
        s->rampEndTime = now + static_cast<int64_t>(timeMs) * 1000;
    } else if (gain != s->Gain() || s->rampEndTime != 0) {
        s->SetGain(gain);
        s->rampEndTime = 0;
        for (AudioVoice* v : g_Audio.voices) {
            if (v->soundId == id && v->active && !v->stopping) PushVoiceGain(v);
        }
    }
}

// The factor of this voice or sound alone, without the others that make up the source's gain.
// During a ramp it is the value of the last tick.
float Audio_GetGain(int32_t id)
{
    if (!g_Audio.enabled) return 0.0f;
    if (id >= kAudioVoiceBase) {
        const AudioVoice* v = Audio_FindVoice(id);
        return v ? v->gain : 0.0f;
    }
    const AudioSound* s = Audio_GetSound(id);
    return s ? s->Gain() : 0.0f;
}

void Audio_SetPitch(int32_t id, float pitch)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    // Kept above 0, as AL refuses a pitch of 0 or less.
    pitch = std::clamp(pitch, 0.0039f, 256.0f);
    if (id >= kAudioVoiceBase) {
        if (AudioVoice* v = Audio_FindVoice(id)) {
            v->pitch = pitch;
            alSourcef(Audio_SourceOf(v), AL_PITCH, pitch);
        }
        return;
    }
    AudioSound* s = Audio_GetSound(id);
    if (!s) return;
    s->pitch = pitch;
    // Voices already playing are updated here because the tick does not send pitches. A pitch of
    // 1.5 on an emitter with pitch 2 sends 3.
    for (AudioVoice* v : g_Audio.voices) {
        if (v->soundId == id && v->active && !v->stopping)
            alSourcef(Audio_SourceOf(v), AL_PITCH, pitch * (v->emitter ? v->emitter->pitch : 1.0f));
    }
}

float Audio_GetPitch(int32_t id)
{
    if (!g_Audio.enabled) return 1.0f;
    if (id >= kAudioVoiceBase) {
        const AudioVoice* v = Audio_FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    const AudioSound* s = Audio_GetSound(id);
    return s ? s->pitch : 1.0f;
}

// In seconds, or -1 when it cannot be told. A voice id is answered with the length of its sound,
// and the result is kept in the sound for the next call.
float Audio_GetSoundLength(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return -1.0f;
    if (id >= kAudioVoiceBase) {
        const AudioVoice* v = Audio_FindVoice(id);
        if (!v) return -1.0f;
        id = v->soundId;
    }
    AudioSound* s = Audio_GetSound(id);
    if (!s) return -1.0f;
    if (s->length > 0.0f) return s->length;
    // Such a sound has no whole buffer to measure, so the length comes from its stream
    // information.
    if (s->PlaysThroughOgg()) {
        Ogg_EnsureSoundInfo(s);
        return s->length;
    }
    if (s->alBuffer <= 0) return s->length;
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    const ALuint b = static_cast<ALuint>(s->alBuffer);
    alGetBufferi(b, AL_SIZE, &size);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_CHANNELS, &channels);
    alGetBufferi(b, AL_FREQUENCY, &frequency);
    // bits below 8 would make bits / 8 zero, so that is refused along with the other bad divisors.
    if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
    // Bytes to samples per channel to seconds: 192000 bytes of 16-bit stereo are 192000 / 2 / 2 =
    // 48000 samples, or 1 second at 48000 Hz.
    s->length = static_cast<float>(size / channels / (bits / 8)) / static_cast<float>(frequency);
    return s->length;
}

void Audio_SetTrackPos(int32_t id, float seconds)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    seconds = std::max(seconds, 0.0f);
    if (IsQueueId(id)) {
        g_LogConsole.Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id < kAudioVoiceBase) {
        AudioSound* s = Audio_GetSound(id);
        // For a sound this is where later playbacks start; those running are not moved. A position
        // at or past the end is ignored, and so is any position when the length is unknown, as
        // nothing from 0 up is below -1.
        if (s && seconds < Audio_GetSoundLength(id)) s->startOffset = seconds;
        return;
    }
    AudioVoice* v = Audio_FindVoice(id);
    if (!v) return;
    // A streamed source holds just a few blocks, so the decoder has to seek instead of the source.
    if (v->streamed) {
        g_OggAudio.SeekChannel(v->sourceIndex, seconds);
    } else if (Audio_IsVoicePlaying(v)) {
        alSourcef(Audio_SourceOf(v), AL_SEC_OFFSET, seconds);
        CheckALWhere("Set track position failed");
    }
}

// A voice id gives its position, a plain sound id the stored start offset, and a queue id the
// position of the queue's one voice. No match gives 0.
float Audio_GetTrackPos(int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return 0.0f;
    AudioVoice* v = nullptr;
    if (IsQueueId(id)) {
        for (AudioVoice* q : g_Audio.voices) {
            if (!q->stopping && q->soundId == id) {
                v = q;
                break;
            }
        }
    } else if (id < kAudioVoiceBase) {
        const AudioSound* s = Audio_GetSound(id);
        return s ? s->startOffset : 0.0f;
    } else {
        v = Audio_FindVoice(id);
    }
    if (!v) return 0.0f;
    AudioSound* s = Audio_GetSound(v->soundId);
    if (!s || !s->PlaysThroughOgg()) {
        float pos = 0.0f;
        alGetSourcef(Audio_SourceOf(v), AL_SEC_OFFSET, &pos);
        return pos;
    }
    if (v->stopRequested) return 0.0f;
    // The sample rate is needed to turn samples into seconds, so it is read now if still unknown.
    if (s->rate == 0) Ogg_EnsureSoundInfo(s);
    ALint sampleOffset = 0, processed = 0;
    alGetSourcei(Audio_SourceOf(v), AL_SAMPLE_OFFSET, &sampleOffset);
    CheckALWhere("Audio_GetTrackPos");
    alGetSourcei(Audio_SourceOf(v), AL_BUFFERS_PROCESSED, &processed);
    SOggChannel* ch = g_OggAudio.FindChannel(v->sourceIndex, -1);
    if (!ch || s->rate == 0) return 0.0f;
    const int32_t channels = std::max(s->channels, 1);
    // The source's own offset covers only what is queued, so the blocks before it are added: those
    // the channel has counted, and those processed but still on the source. In stereo a block
    // holds kOggBlockBytes / 4 samples per channel. seekSeconds adds where the count began.
    float pos = static_cast<float>((ch->buffersPlayed + processed) * (kOggBlockBytes / (channels * 2)) + sampleOffset) /
                    static_cast<float>(s->rate) +
                ch->seekSeconds;
    const float length = s->length;
    // The block count does not go back when a sound loops. With a length of 10, a count of 23
    // seconds gives 3 when looping and is held at 10 otherwise.
    if (length > 0.0f && pos > length) pos = v->loop ? fmodf(pos, length) : length;
    return pos;
}

// Names exist for the package's sounds only; buffer sounds, queues and streams give the undefined
// text.
const char* Audio_GetName(int32_t id)
{
    if (!g_Audio.enabled) return "<undefined>";
    if (id >= kAudioVoiceBase) {
        const AudioVoice* v = Audio_FindVoice(id);
        if (!v) return "<undefined>";
        id = v->soundId;
    }
    const char* name = Audio_GetSoundName(id);
    return name ? name : "<undefined>";
}

// Stops gently, so the voices remain active for a little longer. AudioGroup_Unload counts on the
// tick to notice when the last has gone.
void AudioGroup_StopAll(int32_t group)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    for (AudioVoice* v : g_Audio.voices) {
        const AudioSound* s = Audio_GetSound(v->soundId);
        if (v->active && s && s->group == group && !v->stopping) Audio_StopVoice(v, false);
    }
}

// Changes each sound of the group itself, so later playbacks are affected as well as current ones.
void AudioGroup_SetGain(int32_t group, int32_t timeMs, float gain)
{
    for (size_t i = 0; i < g_Audio.sounds.size(); ++i) {
        if (g_Audio.sounds[i] && g_Audio.sounds[i]->group == group) Audio_SetGain(static_cast<int32_t>(i), timeMs, gain);
    }
}

// ---- Emitters, listener, falloff ----

int32_t Audio_CreateEmitter()
{
    // With the engine disabled no emitter is made and -1 is returned.
    if (!g_Audio.enabled) return -1;
    for (size_t i = 0; i < g_Audio.emitters.size(); ++i) {
        AudioEmitter*& e = g_Audio.emitters[i];
        // The first empty or freed slot is reused, so an index can come to name a new emitter once
        // the old one is freed.
        if (!e || !e->active) {
            if (!e) e = new AudioEmitter;
            *e = AudioEmitter{};
            e->listenerMask = g_Audio.defaultListenerMask;
            return static_cast<int32_t>(i);
        }
    }
    const size_t at = g_Audio.emitters.size();
    // Grows by eight null slots and fills just the first; the next seven calls find theirs in the
    // loop above.
    g_Audio.emitters.resize(at + 8, nullptr);
    g_Audio.emitters[at] = new AudioEmitter;
    g_Audio.emitters[at]->listenerMask = g_Audio.defaultListenerMask;
    return static_cast<int32_t>(at);
}

// May return a freed emitter, as its object is kept; callers that care must test active.
AudioEmitter* Audio_GetEmitter(int32_t emitter)
{
    if (emitter < 0 || emitter >= static_cast<int32_t>(g_Audio.emitters.size())) return nullptr;
    return g_Audio.emitters[static_cast<size_t>(emitter)];
}

void Audio_FreeEmitter(int32_t emitter)
{
    if (!g_Audio.enabled) return;
    AudioEmitter* e = Audio_GetEmitter(emitter);
    if (!e) return;
    for (AudioVoice* v : e->voices) {
        if (v && v->active && !v->stopping && v->sourceIndex >= 0) Audio_StopVoice(v, false);
    }
    // The object is kept because voices still fading out point to it and read its gain. The slot
    // is free for Audio_CreateEmitter from now on.
    e->active = false;
}

bool Audio_EmitterExists(int32_t emitter)
{
    if (g_Audio.noAudio) return false;
    const AudioEmitter* e = Audio_GetEmitter(emitter);
    return e && e->active;
}

void Audio_SetEmitterPosition(int32_t emitter, float x, float y, float z)
{
    // Only stored; the next tick sends it to the sources playing on the emitter.
    if (AudioEmitter* e = g_Audio.enabled ? Audio_GetEmitter(emitter) : nullptr) {
        e->x = x;
        e->y = y;
        e->z = z;
    }
}

void Audio_SetEmitterVelocity(int32_t emitter, float x, float y, float z)
{
    if (AudioEmitter* e = g_Audio.enabled ? Audio_GetEmitter(emitter) : nullptr) {
        e->vx = x;
        e->vy = y;
        e->vz = z;
    }
}

void Audio_SetEmitterGain(int32_t emitter, float gain)
{
    AudioEmitter* e = g_Audio.enabled ? Audio_GetEmitter(emitter) : nullptr;
    // A negative gain is ignored, not clamped to 0. The tick notices the changed product and sends
    // it.
    if (e && gain >= 0.0f) e->gain = gain;
}

void Audio_SetEmitterPitch(int32_t emitter, float pitch)
{
    if (g_Audio.noAudio || !g_Audio.enabled || pitch < 0.0f) return;
    AudioEmitter* e = Audio_GetEmitter(emitter);
    if (!e) return;
    e->pitch = pitch;
    // Sent here because the tick updates an emitter's gain, position and velocity but not its
    // pitch.
    for (AudioVoice* v : e->voices) {
        if (!v || !v->active || v->stopping || v->sourceIndex < 0) continue;
        if (const AudioSound* s = Audio_GetSound(v->soundId)) alSourcef(Audio_SourceOf(v), AL_PITCH, s->pitch * pitch);
    }
}

void Audio_SetEmitterFalloff(int32_t emitter, float ref, float max, float factor)
{
    AudioEmitter* e = g_Audio.enabled ? Audio_GetEmitter(emitter) : nullptr;
    if (!e) return;
    e->falloffRef = ref;
    e->falloffMax = max;
    e->falloffFactor = factor;
    // Likewise sent at once to the voices still playing or paused; later ones take the values when
    // they start.
    for (AudioVoice* v : e->voices) {
        if (!v || !Audio_IsVoicePlaying(v)) continue;
        const ALuint source = Audio_SourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, max);
        alSourcef(source, AL_REFERENCE_DISTANCE, ref);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        CheckAL("Error updating audio emitter %d\n");
    }
}

// Counts the emitters made, freed ones included, and leaves out the null slots from growing the
// list.
int32_t Audio_GetEmitterCount()
{
    return static_cast<int32_t>(std::count_if(g_Audio.emitters.begin(), g_Audio.emitters.end(),
                                              [](const AudioEmitter* e) { return e != nullptr; }));
}

void Audio_SetFalloffModel(int32_t model)
{
    if (g_Audio.noAudio) return;
    // Kept because positioned plays also set the model on their own source, through
    // SetDistanceModel.
    g_Audio.falloffModel = model;
    bool known = false;
    const ALenum al = FalloffToAL(model, &known);
    if (known) {
        alDistanceModel(al);
    } else {
        g_LogConsole.Output("Attempting to set audio falloff to unknown model\n");
    }
}

// There is one listener, number 0; other numbers are ignored. The values are stored and reach AL
// in the next tick.
void Audio_SetListenerPosition(int32_t listener, float x, float y, float z)
{
    if (listener != 0) return;
    float* l = g_Audio.listener;
    l[0] = x, l[1] = y, l[2] = z;
}

void Audio_SetListenerVelocity(int32_t listener, float x, float y, float z)
{
    if (listener != 0) return;
    float* l = g_Audio.listener;
    l[3] = x, l[4] = y, l[5] = z;
}

void Audio_SetListenerOrientation(int32_t listener, float ax, float ay, float az, float ux, float uy, float uz)
{
    if (listener != 0) return;
    float* l = g_Audio.listener;
    // Forward vector first, then up, the order in which AL reads the six floats.
    l[6] = ax, l[7] = ay, l[8] = az, l[9] = ux, l[10] = uy, l[11] = uz;
}

bool Audio_GetListener(int32_t listener, float out[12])
{
    if (listener != 0) return false;
    // Copies twelve floats, so out must have room for position, velocity, forward and up.
    memcpy(out, g_Audio.listener, sizeof g_Audio.listener);
    return true;
}

void Audio_SetMasterGain(int32_t listener, float gain)
{
    if (listener != 0 || g_Audio.noAudio || !g_Audio.enabled) return;
    g_Audio.masterGain = std::max(gain, 0.0f);
    // Goes to AL at once, unlike the listener's position. AL applies it on top of each source's
    // gain, so the voices need no update.
    alListenerfv(AL_GAIN, &g_Audio.masterGain);
}

float Audio_GetMasterGain(int32_t listener) { return listener == 0 ? g_Audio.masterGain : 0.0f; }

int32_t Audio_GetDefaultListenerMask() { return g_Audio.defaultListenerMask; }
// Used by voices and emitters set up from now on; existing emitters and playing voices keep their
// mask.
void Audio_SetDefaultListenerMask(int32_t mask) { g_Audio.defaultListenerMask = mask; }

int32_t Audio_GetVoiceListenerMask(int32_t voiceId)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return 1;
    const AudioVoice* v = Audio_FindVoice(voiceId);
    return v ? v->listenerMask : 1;
}

void Audio_SetVoiceListenerMask(int32_t voiceId, int32_t mask)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    if (AudioVoice* v = Audio_FindVoice(voiceId)) {
        // Stored as well as sent, because ResumeVoice passes the stored mask along when playback
        // goes on.
        v->listenerMask = mask;
        alSourceListenerMask(Audio_SourceOf(v), static_cast<uint32_t>(mask));
    }
}

// ---- The tick ----

void Audio_Tick()
{
    if (!g_Audio.enabled || g_Audio.suspended) return;
    if (alu_LastMixTime() == 0) alu_SetLastMixTime(Timing_Time());
    // One reading of the clock serves the whole tick, so ramps started together stay in step.
    g_Audio.tickTime = NowMicros();
    alSetTickTime(g_Audio.tickTime);
    const int64_t now = g_Audio.tickTime;
    AudioGroups_Update();
    // Without a current context there is no listener to set.
    if (alcGetCurrentContext()) {
        const float* l = g_Audio.listener;
        alListener3f(AL_POSITION, l[0], l[1], l[2]);
        CheckAL("Error setting listener position %d\n");
        alListener3f(AL_VELOCITY, l[3], l[4], l[5]);
        CheckAL("Error setting listener velocity %d\n");
        // l + 6 is the forward vector, followed by up.
        alListenerfv(AL_ORIENTATION, l + 6);
        CheckAL("Error setting listener orientation %d\n");
    }
    CheckALWhere("Audio_Tick Start");
    g_OggAudio.Update();
    Audio_FreeDestroyedStreams();
    // Sound ramps come before the voice loop, so the gains set here reach the sources in this same
    // tick.
    for (auto* table : {&g_Audio.sounds, &g_Audio.bufferSounds, &g_Audio.queues, &g_Audio.streams}) {
        for (AudioSound* s : *table) {
            if (!s || s->rampEndTime <= 0) continue;
            AdvanceRamp(s->rampStart, s->rampTarget, s->rampStartTime, s->rampEndTime, now,
                        [s](float g) { s->SetGain(g); });
        }
    }
    for (AudioVoice* v : g_Audio.voices) {
        if (!v->active) continue;
        if (v->stopping) {
            // A gentle stop begins at 1. The first tick makes it 2 and the second 3, which stops
            // the voice for good, so the mixer has had time to play the source at gain 0.
            ++v->stopping;
            if (v->stopping == 3) {
                Audio_StopVoice(v, true);
            } else if (v->stopping > 3) {
                // A plain voice was reset by the stop above. A streamed one may still be waiting
                // for the player, and its count ends here instead of asking again.
                v->stopping = 0;
            }
            // A stopping voice skips the ramp and gain push, which could make it audible again.
            continue;
        }
        if (v->rampEndTime > 0)
            AdvanceRamp(v->rampStart, v->rampTarget, v->rampStartTime, v->rampEndTime, now, [v](float g) { v->gain = g; });
        TickVoiceGain(v);
    }
    for (size_t i = 0; i < g_Audio.emitters.size(); ++i) {
        AudioEmitter* e = g_Audio.emitters[i];
        if (!e || !e->active) continue;
        for (AudioVoice*& v : e->voices) {
            if (!v) continue;
            // The sound has ended, so both sides of the link are cleared. v refers to the list's
            // slot, so setting it to null frees the slot for AddToEmitter; the voice's fields must
            // be written before that.
            if (!Audio_IsVoicePlaying(v)) {
                v->active = false;
                v->stopping = 0;
                v->stopRequested = false;
                v->emitter = nullptr;
                v = nullptr;
                continue;
            }
            const ALuint source = Audio_SourceOf(v);
            // This is what makes a playing sound follow its emitter; a voice started by
            // Audio_PlaySoundAt is on no list and stays where it was put.
            alSource3f(source, AL_POSITION, e->x, e->y, e->z);
            alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
            CheckAL("Error updating audio emitter %d\n");
        }
    }
    Audio_TickRecorders();
    Audio_TickQueues();
    CheckALWhere("Audio_Tick End");
}
