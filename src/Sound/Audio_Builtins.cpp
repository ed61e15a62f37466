// The sound built-in group: listeners, emitters, voices, audio groups, buffer
// sounds, play queues, recording, sync groups and streams, in the order that
// fixes their ids. Each body reads its arguments, calls the engine and writes
// the answer; under "-noaudio" nearly every one returns without a result.
#include <type_traits>
#include <utility>

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Code/Code_Conversion.h"
#include "Function/DataStructure_Native.h"
#include "Platform/Console.h"
#include "Run/Run_DebugOverlay.h"
#include "Sound/Audio_EngineState.h"
#include "Sound/Audio_Ogg.h"
#include "Sound/Audio_Services.h"

namespace {

// The return leaves the enclosing built-in, so the macro works only in a void function whose
// parameters are named argc, args and result. The casts keep bodies that ignore some of these free
// of unused-parameter warnings. On the early return result stays as the caller set it.
#define NOAUDIO_RETURN \
    do {                \
        (void)argc;     \
        (void)args;     \
        (void)result;   \
        if (g_Audio.noAudio) return; \
    } while (0)

int32_t I(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
// Script numbers are read as doubles and narrowed here, since the engine calls take floats.
float F(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

// Argument i read as the engine parameter's type wants it.
template <typename T>
T Arg(RValue* args, int32_t argc, int32_t i)
{
    // Chosen at compile time from the parameter's type alone. Everything but float and const char*
    // goes through the integer read, so a bool parameter is true for any non-zero integer, and a
    // double parameter would lose its fraction unless it got a branch of its own.
    if constexpr (std::is_same_v<T, float>) return F(args, argc, i);
    else if constexpr (std::is_same_v<T, const char*>) return BRGetString(args, argc, i);
    else return I(args, argc, i);
}

// The body of a built-in that passes its arguments, in order, to one engine
// operation and answers its result (a flag as 1 or 0; nothing for void);
// nothing under "-noaudio".
template <auto Fn>
struct Direct;
// Takes the result type R and the parameter types A apart from the function pointer, so the engine
// function's own signature decides how arguments are read. Direct<Audio_QueueSound>, with four
// int32_t parameters, reads arguments 0 to 3 as integers and answers the voice id. An engine
// function whose parameters come in another order than the script's needs a body of its own, as
// F_audio_play_sound has.
template <typename R, typename... A, R (*Fn)(A...)>
struct Direct<Fn> {
    static void Call(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
    {
        NOAUDIO_RETURN;
        // Makes the indexes 0 to sizeof...(A) - 1, so that Invoke can pair each parameter type
        // with its argument's position.
        Invoke(result, argc, args, std::index_sequence_for<A...>{});
    }
    template <size_t... K>
    static void Invoke(RValue& result, int32_t argc, RValue* args, std::index_sequence<K...>)
    {
        // A and K expand together: the first type with index 0, the second with index 1, and so
        // on. A void operation leaves result untouched.
        if constexpr (std::is_void_v<R>) {
            Fn(Arg<A>(args, argc, static_cast<int32_t>(K))...);
        } else if constexpr (std::is_same_v<R, bool>) {
            SetReal(&result, Fn(Arg<A>(args, argc, static_cast<int32_t>(K))...) ? 1 : 0);
        } else {
            // Numbers pass through unchanged, so an engine answer of -1 for failure reaches the
            // script as -1.
            SetReal(&result, Fn(Arg<A>(args, argc, static_cast<int32_t>(K))...));
        }
    }
};

// A field of the emitter named by the first argument; fallback when there is none.
template <auto Field, int Fallback>
void EmitterField(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The member pointer and the fallback are fixed for each table entry. For an unknown emitter
    // audio_emitter_get_pitch answers 1 and audio_emitter_get_x answers 0, so a script can't tell
    // a missing emitter from one that holds that value.
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? static_cast<double>(e->*Field) : Fallback);
}

// A request to the Ogg player for the sync group of the first argument; 0.
template <void (COggAudio::*Request)(int32_t)>
void SyncGroupRequest(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The requests return nothing, so the 0 tells a script only that the call was made, not
    // whether the group existed.
    NOAUDIO_RETURN;
    (g_OggAudio.*Request)(I(args, argc, 0));
    SetReal(&result, 0);
}

void Deprecated(const char* name)
{
    // Logs the name and does nothing else; under "-noaudio" even the log line is dropped.
    if (!g_Audio.noAudio) g_LogConsole.Output("%s :: deprecated function\n", name);
}

void F_MciCommand(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc;
    (void)args;
    // Answers under "-noaudio" too, and reads no argument.
    SetValueString(&result, "");
}

void F_audio_listener_position(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // The older form without a listener index always means listener 0. audio_listener_set_position
    // takes the index as its first argument and goes straight to the same engine call.
    Audio_SetListenerPosition(0, F(args, argc, 0), F(args, argc, 1), F(args, argc, 2));
}

void F_audio_listener_velocity(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    Audio_SetListenerVelocity(0, F(args, argc, 0), F(args, argc, 1), F(args, argc, 2));
}

void F_audio_listener_orientation(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Six floats for listener 0; audio_listener_set_orientation passes the listener index in front
    // of the same six.
    Audio_SetListenerOrientation(0, F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3),
                                 F(args, argc, 4), F(args, argc, 5));
}

void F_audio_system(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Reflects the engine's state, whereas audio_system_is_available answers 1 whatever that state
    // is.
    SetReal(&result, Audio_Enabled() ? 1 : 0);
}

void F_audio_play_sound(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // The engine takes the script's third argument second and its second argument last, which is
    // why Direct can't serve here. The second is read as a float, the other two as integers.
    SetReal(&result, Audio_PlaySimpleSound(I(args, argc, 0), I(args, argc, 2), F(args, argc, 1)));
}

void F_audio_play_sound_at(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Argument 7 moves up to second place, arguments 1 to 6 follow as floats in script order, and
    // argument 8 comes last. A change to the engine's parameter order has to be matched here by
    // hand, as most neighbours are floats and a mix-up would still compile.
    SetReal(&result, Audio_PlaySoundAt(I(args, argc, 0), I(args, argc, 7), F(args, argc, 1), F(args, argc, 2),
                                       F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6),
                                       F(args, argc, 8)));
}

void F_audio_master_gain(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Sets the gain of listener 0; audio_set_master_gain is the form that names the listener.
    Audio_SetMasterGain(0, F(args, argc, 0));
}

void F_audio_sound_gain(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Script order is sound, gain, then an integer that the engine wants before the gain, so
    // arguments 1 and 2 change places.
    Audio_SetGain(I(args, argc, 0), I(args, argc, 2), F(args, argc, 1));
}

void F_audio_stop_all(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Gives the script no result, whether or not the engine was enabled.
    if (g_Audio.enabled) Audio_StopAllVoices(false);
}

void F_audio_listener_get_data(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Filled by Audio_GetListener in the order of kKeys below: position, velocity, look-at, up.
    // The loop pairs the two by index alone, so a change of order in one has to be made in the
    // other.
    float l[12];
    if (!Audio_GetListener(I(args, argc, 0), l)) {
        SetReal(&result, -1);
        return;
    }
    static const char* const kKeys[12] = {"x", "y", "z", "vx", "vy", "vz", "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
    const int32_t map = DsMapCreate();
    for (int k = 0; k < 12; ++k) DsMapAddDouble(map, kKeys[k], l[k]);
    // The script receives the map's id; nothing here frees the map.
    SetReal(&result, map);
}

void F_audio_get_name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    SetValueString(&result, Audio_GetName(I(args, argc, 0)));
}

void F_audio_group_name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    SetValueString(&result, AudioGroup_GetName(I(args, argc, 0)));
}

void F_audio_group_set_gain(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Arguments 1 and 2 change places, as in F_audio_sound_gain.
    AudioGroup_SetGain(I(args, argc, 0), I(args, argc, 2), F(args, argc, 1));
}

void F_audio_emitter_set_listener_mask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Writes straight into the emitter. With the engine disabled or no such emitter nothing
    // happens, and the script gets no result in either case.
    if (AudioEmitter* e = g_Audio.enabled ? Audio_GetEmitter(I(args, argc, 0)) : nullptr) e->listenerMask = I(args, argc, 1);
}

void F_audio_get_listener_info(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Listener 0 is the only one described, in line with the count of 1 from
    // F_audio_get_listener_count; other indexes answer -1 and make no map.
    if (I(args, argc, 0) != 0) {
        SetReal(&result, -1);
        return;
    }
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "name", "default");
    DsMapAddInt(map, "mask", 1);
    DsMapAddInt(map, "index", 0);
    SetReal(&result, map);
}

void F_audio_get_listener_count(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    SetReal(&result, 1);
}

void F_audio_destroy_stream(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Failure answers -1 here, where Direct would turn the engine's false into 0.
    SetReal(&result, Audio_DestroyStream(I(args, argc, 0)) ? 1 : -1);
}

void F_audio_debug(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Replaces all the flags, so switching the audio overlay on or off also ends the sync group
    // overlay. F_audio_sync_group_debug writes the same variable, and the later call wins.
    g_DebugOverlayFlags = I(args, argc, 0) > 0 ? kDebugOverlayAudio : 0;
    SetReal(&result, 0);
}

void F_audio_play_music(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The music calls kept for old scripts only log and set no result.
    Deprecated("audio_play_music");
}
void F_audio_stop_music(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Deprecated("audio_stop_music");
}
void F_audio_pause_music(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Deprecated("audio_pause_music");
}
void F_audio_resume_music(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Deprecated("audio_resume_music");
}
void F_audio_music_gain(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Deprecated("audio_music_gain");
}

void F_audio_music_is_playing(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    Deprecated("audio_music_is_playing");
    // A question needs an answer, so unlike the other music calls this one sets a result, and no
    // music is ever playing.
    SetReal(&result, 0);
}

void F_audio_system_is_available(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc;
    (void)args;
    SetReal(&result, 1);
}

void F_audio_sound_is_playable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Has no "-noaudio" return, so a result is written in that mode as well; audio_exists asks the
    // same engine function but gives none there.
    SetReal(&result, Audio_Exists(I(args, argc, 0)) ? 1 : 0);
}

void F_audio_create_sync_group(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // Only numbers above 0 ask for looping, so -1 counts as no, although a plain conversion to
    // bool would make it true.
    SetReal(&result, Audio_CreateSyncGroup(I(args, argc, 0) > 0));
}

void F_audio_sync_group_debug(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    const int32_t group = I(args, argc, 0);
    // Group -1 switches the overlay off, and any other number switches it on. All the flags are
    // replaced, so the audio overlay goes off in both cases.
    g_DebugOverlayFlags = group == -1 ? 0 : kDebugOverlaySyncGroups;
    g_OggAudio.SetDebugSyncGroup(group);
    SetReal(&result, 0);
}

void F_audio_sync_group_is_playing(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NOAUDIO_RETURN;
    // While the engine is disabled the answer is 0 and the player is not asked.
    SetReal(&result, g_Audio.enabled && g_OggAudio.IsSyncGroupPlaying(I(args, argc, 0)) ? 1 : 0);
}

void F_audio_stop_recording(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Runs under "-noaudio" as well. With no recorder open, Audio_StopRecording logs the id and
    // the script gets -1.
    SetReal(&result, Audio_StopRecording(I(args, argc, 0)));
}

// Inserting, removing or moving an entry shifts the id of every entry after it, so a new built-in
// belongs at the end. Entries using Direct, EmitterField or SyncGroupRequest need no body above.
// Where an older and a newer name reach the same engine call, as audio_master_gain and
// audio_set_master_gain do, both entries have to stay.
const BuiltinBinding kAudioBuiltins[] = {
    {"MCI_command", F_MciCommand, 1},
    {"audio_listener_position", F_audio_listener_position, 3},
    {"audio_listener_velocity", F_audio_listener_velocity, 3},
    {"audio_listener_orientation", F_audio_listener_orientation, 6},
    {"audio_emitter_position", Direct<Audio_SetEmitterPosition>::Call, 4},
    {"audio_emitter_velocity", Direct<Audio_SetEmitterVelocity>::Call, 4},
    {"audio_system", F_audio_system, 0},
    {"audio_emitter_create", Direct<Audio_CreateEmitter>::Call, 0},
    {"audio_emitter_free", Direct<Audio_FreeEmitter>::Call, 1},
    {"audio_play_sound", F_audio_play_sound, 3},
    {"audio_play_sound_on", Direct<Audio_PlaySound>::Call, 4},
    {"audio_play_sound_at", F_audio_play_sound_at, 9},
    {"audio_falloff_set_model", Direct<Audio_SetFalloffModel>::Call, 1},
    {"audio_stop_sound", Direct<Audio_StopSound>::Call, 1},
    {"audio_pause_sound", Direct<Audio_PauseSound>::Call, 1},
    {"audio_resume_sound", Direct<Audio_ResumeSound>::Call, 1},
    {"audio_pause_all", Direct<Audio_PauseAll>::Call, 0},
    {"audio_resume_all", Direct<Audio_ResumeAll>::Call, 0},
    {"audio_is_playing", Direct<Audio_IsPlaying>::Call, 1},
    {"audio_is_paused", Direct<Audio_IsPaused>::Call, 1},
    {"audio_exists", Direct<Audio_Exists>::Call, 1},
    {"audio_system_is_available", F_audio_system_is_available, 0},
    {"audio_sound_is_playable", F_audio_sound_is_playable, 1},
    {"audio_master_gain", F_audio_master_gain, 1},
    {"audio_emitter_exists", Direct<Audio_EmitterExists>::Call, 1},
    {"audio_get_type", Direct<Audio_GetType>::Call, 1},
    {"audio_emitter_gain", Direct<Audio_SetEmitterGain>::Call, 2},
    {"audio_emitter_pitch", Direct<Audio_SetEmitterPitch>::Call, 2},
    {"audio_emitter_falloff", Direct<Audio_SetEmitterFalloff>::Call, 4},
    {"audio_channel_num", Direct<Audio_SetChannelCount>::Call, 1},
    {"audio_play_music", F_audio_play_music, 2},
    {"audio_stop_music", F_audio_stop_music, 0},
    {"audio_pause_music", F_audio_pause_music, 0},
    {"audio_resume_music", F_audio_resume_music, 0},
    {"audio_music_is_playing", F_audio_music_is_playing, 0},
    {"audio_music_gain", F_audio_music_gain, 2},
    {"audio_sound_gain", F_audio_sound_gain, 3},
    {"audio_sound_pitch", Direct<Audio_SetPitch>::Call, 2},
    {"audio_stop_all", F_audio_stop_all, 0},
    {"audio_sound_length", Direct<Audio_GetSoundLength>::Call, 1},
    {"audio_emitter_get_gain", EmitterField<&AudioEmitter::gain, 0>, 1},
    {"audio_emitter_get_pitch", EmitterField<&AudioEmitter::pitch, 1>, 1},
    {"audio_emitter_get_x", EmitterField<&AudioEmitter::x, 0>, 1},
    {"audio_emitter_get_y", EmitterField<&AudioEmitter::y, 0>, 1},
    {"audio_emitter_get_z", EmitterField<&AudioEmitter::z, 0>, 1},
    {"audio_emitter_get_vx", EmitterField<&AudioEmitter::vx, 0>, 1},
    {"audio_emitter_get_vy", EmitterField<&AudioEmitter::vy, 0>, 1},
    {"audio_emitter_get_vz", EmitterField<&AudioEmitter::vz, 0>, 1},
    {"audio_listener_set_position", Direct<Audio_SetListenerPosition>::Call, 4},
    {"audio_listener_set_velocity", Direct<Audio_SetListenerVelocity>::Call, 4},
    {"audio_listener_set_orientation", Direct<Audio_SetListenerOrientation>::Call, 7},
    {"audio_listener_get_data", F_audio_listener_get_data, 1},
    {"audio_set_master_gain", Direct<Audio_SetMasterGain>::Call, 2},
    {"audio_get_master_gain", Direct<Audio_GetMasterGain>::Call, 1},
    {"audio_sound_get_gain", Direct<Audio_GetGain>::Call, 1},
    {"audio_sound_get_pitch", Direct<Audio_GetPitch>::Call, 1},
    {"audio_get_name", F_audio_get_name, 1},
    {"audio_sound_set_track_position", Direct<Audio_SetTrackPos>::Call, 2},
    {"audio_sound_get_track_position", Direct<Audio_GetTrackPos>::Call, 1},
    {"audio_group_load", Direct<AudioGroup_LoadFile>::Call, 1},
    {"audio_group_unload", Direct<AudioGroup_Unload>::Call, 1},
    {"audio_group_is_loaded", Direct<AudioGroup_IsLoaded>::Call, 1},
    {"audio_group_load_progress", Direct<AudioGroup_LoadProgress>::Call, 1},
    {"audio_group_name", F_audio_group_name, 1},
    {"audio_group_stop_all", Direct<AudioGroup_StopAll>::Call, 1},
    {"audio_group_set_gain", F_audio_group_set_gain, 3},
    {"audio_create_buffer_sound", Direct<Audio_CreateBufferSound>::Call, 6},
    {"audio_free_buffer_sound", Direct<Audio_FreeBufferSound>::Call, 1},
    {"audio_create_play_queue", Direct<Audio_CreatePlayQueue>::Call, 3},
    {"audio_free_play_queue", Direct<Audio_FreePlayQueue>::Call, 0},
    {"audio_queue_sound", Direct<Audio_QueueSound>::Call, 4},
    {"audio_start_recording", Direct<Audio_StartRecording>::Call, 1},
    {"audio_stop_recording", F_audio_stop_recording, 1},
    {"audio_get_recorder_count", Direct<Audio_GetRecorderCount>::Call, 0},
    {"audio_get_recorder_info", Direct<Audio_GetRecorderInfo>::Call, 1},
    {"audio_sound_get_listener_mask", Direct<Audio_GetVoiceListenerMask>::Call, 1},
    {"audio_sound_set_listener_mask", Direct<Audio_SetVoiceListenerMask>::Call, 2},
    {"audio_emitter_get_listener_mask", EmitterField<&AudioEmitter::listenerMask, 1>, 1},
    {"audio_emitter_set_listener_mask", F_audio_emitter_set_listener_mask, 2},
    {"audio_get_listener_mask", Direct<Audio_GetDefaultListenerMask>::Call, 0},
    {"audio_set_listener_mask", Direct<Audio_SetDefaultListenerMask>::Call, 1},
    {"audio_get_listener_info", F_audio_get_listener_info, 0},
    {"audio_get_listener_count", F_audio_get_listener_count, 0},
    {"audio_create_sync_group", F_audio_create_sync_group, 1},
    {"audio_destroy_sync_group", SyncGroupRequest<&COggAudio::DestroySyncGroup>, 1},
    {"audio_play_in_sync_group", Direct<Audio_PlayInSyncGroup>::Call, 4},
    {"audio_start_sync_group", SyncGroupRequest<&COggAudio::PlaySyncGroup>, 1},
    {"audio_pause_sync_group", SyncGroupRequest<&COggAudio::PauseSyncGroup>, 1},
    {"audio_resume_sync_group", SyncGroupRequest<&COggAudio::ResumeSyncGroup>, 1},
    {"audio_stop_sync_group", SyncGroupRequest<&COggAudio::StopSyncGroup>, 1},
    {"audio_sync_group_get_track_pos", Direct<Audio_GetSyncGroupTrackPos>::Call, 1},
    {"audio_sync_group_debug", F_audio_sync_group_debug, 1},
    {"audio_sync_group_is_playing", F_audio_sync_group_is_playing, 1},
    {"audio_create_stream", Direct<Audio_CreateStream>::Call, 1},
    {"audio_destroy_stream", F_audio_destroy_stream, 1},
    {"audio_debug", F_audio_debug, 1},
};
} // namespace

// Everything above has internal linkage, so the built-ins can be reached only through this
// registration. The table has no end marker and no count goes with it, so it must be passed as the
// array itself, whose type carries the length.
void RegisterAudioFunctions() { RegisterBuiltinTable(kAudioBuiltins); }
