// The sound built-in group: listeners, emitters, voices, audio groups, buffer
// sounds, play queues, recording, sync groups and streams, in the order that
// fixes their ids. Each body reads its arguments, calls the engine and writes
// the answer; under "-noaudio" nearly every one returns without a result.
#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Code/Code_Conversion.h"
#include "Function/DataStructure_Native.h"
#include "Platform/Console.h"
#include "Runner/Runner_DebugOverlay.h"
#include "Sound/Audio_EngineState.h"
#include "Sound/Audio_Ogg.h"
#include "Sound/Audio_Services.h"

namespace {

#define AUDIO_FN(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
#define NOAUDIO_RETURN \
    do {                \
        (void)argc;     \
        (void)args;     \
        (void)result;   \
        if (g_Audio.noAudio) return; \
    } while (0)

int32_t I(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
float F(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

AUDIO_FN(F_MciCommand)
{
    (void)argc;
    (void)args;
    SetValueString(&result, "");
}
AUDIO_FN(F_audio_listener_position)
{
    NOAUDIO_RETURN;
    Audio_SetListenerPosition(0, F(args, argc, 0), F(args, argc, 1), F(args, argc, 2));
}

AUDIO_FN(F_audio_listener_velocity)
{
    NOAUDIO_RETURN;
    Audio_SetListenerVelocity(0, F(args, argc, 0), F(args, argc, 1), F(args, argc, 2));
}

AUDIO_FN(F_audio_listener_orientation)
{
    NOAUDIO_RETURN;
    Audio_SetListenerOrientation(0, F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5));
}

AUDIO_FN(F_audio_emitter_position)
{
    NOAUDIO_RETURN;
    Audio_SetEmitterPosition(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}

AUDIO_FN(F_audio_emitter_velocity)
{
    NOAUDIO_RETURN;
    Audio_SetEmitterVelocity(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}

AUDIO_FN(F_audio_system)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_Enabled() ? 1 : 0);
}

AUDIO_FN(F_audio_emitter_create)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_CreateEmitter());
}

AUDIO_FN(F_audio_emitter_free)
{
    NOAUDIO_RETURN;
    Audio_FreeEmitter(I(args, argc, 0));
}

AUDIO_FN(F_audio_play_sound)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_PlaySimpleSound(I(args, argc, 0), I(args, argc, 2), F(args, argc, 1)));
}

AUDIO_FN(F_audio_play_sound_on)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_PlaySound(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), F(args, argc, 3)));
}

AUDIO_FN(F_audio_play_sound_at)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_PlaySoundAt(I(args, argc, 0), I(args, argc, 7), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6), F(args, argc, 8)));
}

AUDIO_FN(F_audio_falloff_set_model)
{
    NOAUDIO_RETURN;
    Audio_SetFalloffModel(I(args, argc, 0));
}

AUDIO_FN(F_audio_stop_sound)
{
    NOAUDIO_RETURN;
    Audio_StopSound(I(args, argc, 0));
}

AUDIO_FN(F_audio_pause_sound)
{
    NOAUDIO_RETURN;
    Audio_PauseSound(I(args, argc, 0));
}

AUDIO_FN(F_audio_resume_sound)
{
    NOAUDIO_RETURN;
    Audio_ResumeSound(I(args, argc, 0));
}

AUDIO_FN(F_audio_pause_all)
{
    NOAUDIO_RETURN;
    Audio_PauseAll();
}

AUDIO_FN(F_audio_resume_all)
{
    NOAUDIO_RETURN;
    Audio_ResumeAll();
}

AUDIO_FN(F_audio_is_playing)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_IsPlaying(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_is_paused)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_IsPaused(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_exists)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_Exists(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_master_gain)
{
    NOAUDIO_RETURN;
    Audio_SetMasterGain(0, F(args, argc, 0));
}

AUDIO_FN(F_audio_emitter_exists)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_EmitterExists(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_get_type)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetType(I(args, argc, 0)));
}

AUDIO_FN(F_audio_emitter_gain)
{
    NOAUDIO_RETURN;
    Audio_SetEmitterGain(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_FN(F_audio_emitter_pitch)
{
    NOAUDIO_RETURN;
    Audio_SetEmitterPitch(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_FN(F_audio_emitter_falloff)
{
    NOAUDIO_RETURN;
    Audio_SetEmitterFalloff(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}

AUDIO_FN(F_audio_channel_num)
{
    NOAUDIO_RETURN;
    Audio_SetChannelCount(I(args, argc, 0));
}

AUDIO_FN(F_audio_sound_gain)
{
    NOAUDIO_RETURN;
    Audio_SetGain(I(args, argc, 0), I(args, argc, 2), F(args, argc, 1));
}

AUDIO_FN(F_audio_sound_pitch)
{
    NOAUDIO_RETURN;
    Audio_SetPitch(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_FN(F_audio_stop_all)
{
    NOAUDIO_RETURN;
    if (g_Audio.enabled) Audio_StopAllVoices(false);
}

AUDIO_FN(F_audio_sound_length)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetSoundLength(I(args, argc, 0)));
}

AUDIO_FN(F_audio_emitter_get_gain)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->gain : 0.0f);
}

AUDIO_FN(F_audio_emitter_get_pitch)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->pitch : 1.0f);
}

AUDIO_FN(F_audio_emitter_get_x)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->x : 0.0f);
}

AUDIO_FN(F_audio_emitter_get_y)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->y : 0.0f);
}

AUDIO_FN(F_audio_emitter_get_z)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->z : 0.0f);
}

AUDIO_FN(F_audio_emitter_get_vx)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->vx : 0.0f);
}

AUDIO_FN(F_audio_emitter_get_vy)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->vy : 0.0f);
}

AUDIO_FN(F_audio_emitter_get_vz)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->vz : 0.0f);
}

AUDIO_FN(F_audio_listener_set_position)
{
    NOAUDIO_RETURN;
    Audio_SetListenerPosition(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}

AUDIO_FN(F_audio_listener_set_velocity)
{
    NOAUDIO_RETURN;
    Audio_SetListenerVelocity(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}

AUDIO_FN(F_audio_listener_set_orientation)
{
    NOAUDIO_RETURN;
    Audio_SetListenerOrientation(I(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6));
}

AUDIO_FN(F_audio_listener_get_data)
{
    NOAUDIO_RETURN;
    float l[12];
    if (!Audio_GetListener(I(args, argc, 0), l)) {
        SetReal(&result, -1);
        return;
    }
    static const char* const kKeys[12] = {"x", "y", "z", "vx", "vy", "vz", "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
    const int32_t map = DsMapCreate();
    for (int k = 0; k < 12; ++k) DsMapAddDouble(map, kKeys[k], l[k]);
    SetReal(&result, map);
}

AUDIO_FN(F_audio_set_master_gain)
{
    NOAUDIO_RETURN;
    Audio_SetMasterGain(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_FN(F_audio_get_master_gain)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetMasterGain(I(args, argc, 0)));
}

AUDIO_FN(F_audio_sound_get_gain)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetGain(I(args, argc, 0)));
}

AUDIO_FN(F_audio_sound_get_pitch)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetPitch(I(args, argc, 0)));
}

AUDIO_FN(F_audio_get_name)
{
    NOAUDIO_RETURN;
    SetValueString(&result, Audio_GetName(I(args, argc, 0)));
}

AUDIO_FN(F_audio_sound_set_track_position)
{
    NOAUDIO_RETURN;
    Audio_SetTrackPos(I(args, argc, 0), F(args, argc, 1));
}

AUDIO_FN(F_audio_sound_get_track_position)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetTrackPos(I(args, argc, 0)));
}

AUDIO_FN(F_audio_group_load)
{
    NOAUDIO_RETURN;
    SetReal(&result, AudioGroup_LoadFile(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_group_unload)
{
    NOAUDIO_RETURN;
    SetReal(&result, AudioGroup_Unload(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_group_is_loaded)
{
    NOAUDIO_RETURN;
    SetReal(&result, AudioGroup_IsLoaded(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_group_load_progress)
{
    NOAUDIO_RETURN;
    SetReal(&result, AudioGroup_LoadProgress(I(args, argc, 0)));
}

AUDIO_FN(F_audio_group_name)
{
    NOAUDIO_RETURN;
    SetValueString(&result, AudioGroup_GetName(I(args, argc, 0)));
}

AUDIO_FN(F_audio_group_stop_all)
{
    NOAUDIO_RETURN;
    AudioGroup_StopAll(I(args, argc, 0));
}

AUDIO_FN(F_audio_group_set_gain)
{
    NOAUDIO_RETURN;
    AudioGroup_SetGain(I(args, argc, 0), I(args, argc, 2), F(args, argc, 1));
}

AUDIO_FN(F_audio_create_buffer_sound)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_CreateBufferSound(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3), I(args, argc, 4), I(args, argc, 5)));
}

AUDIO_FN(F_audio_free_buffer_sound)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_FreeBufferSound(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_create_play_queue)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_CreatePlayQueue(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2)));
}

AUDIO_FN(F_audio_free_play_queue)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_FreePlayQueue(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_queue_sound)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_QueueSound(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3)));
}

AUDIO_FN(F_audio_sound_get_listener_mask)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetVoiceListenerMask(I(args, argc, 0)));
}

AUDIO_FN(F_audio_sound_set_listener_mask)
{
    NOAUDIO_RETURN;
    Audio_SetVoiceListenerMask(I(args, argc, 0), I(args, argc, 1));
}

AUDIO_FN(F_audio_emitter_get_listener_mask)
{
    NOAUDIO_RETURN;
    const AudioEmitter* e = Audio_GetEmitter(I(args, argc, 0));
    SetReal(&result, e ? e->listenerMask : 1);
}

AUDIO_FN(F_audio_emitter_set_listener_mask)
{
    NOAUDIO_RETURN;
    if (AudioEmitter* e = g_Audio.enabled ? Audio_GetEmitter(I(args, argc, 0)) : nullptr) e->listenerMask = I(args, argc, 1);
}

AUDIO_FN(F_audio_get_listener_mask)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetDefaultListenerMask());
}

AUDIO_FN(F_audio_set_listener_mask)
{
    NOAUDIO_RETURN;
    Audio_SetDefaultListenerMask(I(args, argc, 0));
}

AUDIO_FN(F_audio_get_listener_info)
{
    NOAUDIO_RETURN;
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

AUDIO_FN(F_audio_get_listener_count)
{
    NOAUDIO_RETURN;
    SetReal(&result, 1);
}

AUDIO_FN(F_audio_create_stream)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_CreateStream(BRGetString(args, argc, 0)));
}

AUDIO_FN(F_audio_destroy_stream)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_DestroyStream(I(args, argc, 0)) ? 1 : -1);
}

AUDIO_FN(F_audio_debug)
{
    NOAUDIO_RETURN;
    g_DebugOverlayFlags = I(args, argc, 0) > 0 ? kDebugOverlayAudio : 0;
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_play_music)
{
    NOAUDIO_RETURN;
    g_LogConsole.Output("audio_play_music :: deprecated function\n");
}

AUDIO_FN(F_audio_stop_music)
{
    NOAUDIO_RETURN;
    g_LogConsole.Output("audio_stop_music :: deprecated function\n");
}

AUDIO_FN(F_audio_pause_music)
{
    NOAUDIO_RETURN;
    g_LogConsole.Output("audio_pause_music :: deprecated function\n");
}

AUDIO_FN(F_audio_resume_music)
{
    NOAUDIO_RETURN;
    g_LogConsole.Output("audio_resume_music :: deprecated function\n");
}

AUDIO_FN(F_audio_music_is_playing)
{
    NOAUDIO_RETURN;
    g_LogConsole.Output("audio_music_is_playing :: deprecated function\n");
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_music_gain)
{
    NOAUDIO_RETURN;
    g_LogConsole.Output("audio_music_gain :: deprecated function\n");
}

AUDIO_FN(F_audio_system_is_available)
{
    (void)argc;
    (void)args;
    SetReal(&result, 1);
}

AUDIO_FN(F_audio_sound_is_playable)
{
    SetReal(&result, Audio_Exists(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_start_recording)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_StartRecording(I(args, argc, 0)));
}

AUDIO_FN(F_audio_get_recorder_count)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetRecorderCount());
}

AUDIO_FN(F_audio_get_recorder_info)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetRecorderInfo(I(args, argc, 0)));
}

AUDIO_FN(F_audio_create_sync_group)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_CreateSyncGroup(I(args, argc, 0) > 0));
}

AUDIO_FN(F_audio_destroy_sync_group)
{
    NOAUDIO_RETURN;
    g_OggAudio.DestroySyncGroup(I(args, argc, 0));
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_play_in_sync_group)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_PlayInSyncGroup(I(args, argc, 0), I(args, argc, 1)));
}

AUDIO_FN(F_audio_start_sync_group)
{
    NOAUDIO_RETURN;
    g_OggAudio.PlaySyncGroup(I(args, argc, 0));
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_pause_sync_group)
{
    NOAUDIO_RETURN;
    g_OggAudio.PauseSyncGroup(I(args, argc, 0));
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_resume_sync_group)
{
    NOAUDIO_RETURN;
    g_OggAudio.ResumeSyncGroup(I(args, argc, 0));
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_stop_sync_group)
{
    NOAUDIO_RETURN;
    g_OggAudio.StopSyncGroup(I(args, argc, 0));
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_sync_group_get_track_pos)
{
    NOAUDIO_RETURN;
    SetReal(&result, Audio_GetSyncGroupTrackPos(I(args, argc, 0)));
}

AUDIO_FN(F_audio_sync_group_debug)
{
    NOAUDIO_RETURN;
    g_DebugOverlayFlags = I(args, argc, 0) == -1 ? 0 : kDebugOverlaySyncGroups;
    SetReal(&result, 0);
}

AUDIO_FN(F_audio_sync_group_is_playing)
{
    NOAUDIO_RETURN;
    SetReal(&result, g_Audio.enabled && g_OggAudio.IsSyncGroupPlaying(I(args, argc, 0)) ? 1 : 0);
}

AUDIO_FN(F_audio_stop_recording)
{
    SetReal(&result, Audio_StopRecording(I(args, argc, 0)));
}

const BuiltinBinding kAudioBuiltins[] = {
    {"MCI_command", F_MciCommand, 1},
    {"audio_listener_position", F_audio_listener_position, 3},
    {"audio_listener_velocity", F_audio_listener_velocity, 3},
    {"audio_listener_orientation", F_audio_listener_orientation, 6},
    {"audio_emitter_position", F_audio_emitter_position, 4},
    {"audio_emitter_velocity", F_audio_emitter_velocity, 4},
    {"audio_system", F_audio_system, 0},
    {"audio_emitter_create", F_audio_emitter_create, 0},
    {"audio_emitter_free", F_audio_emitter_free, 1},
    {"audio_play_sound", F_audio_play_sound, 3},
    {"audio_play_sound_on", F_audio_play_sound_on, 4},
    {"audio_play_sound_at", F_audio_play_sound_at, 9},
    {"audio_falloff_set_model", F_audio_falloff_set_model, 1},
    {"audio_stop_sound", F_audio_stop_sound, 1},
    {"audio_pause_sound", F_audio_pause_sound, 1},
    {"audio_resume_sound", F_audio_resume_sound, 1},
    {"audio_pause_all", F_audio_pause_all, 0},
    {"audio_resume_all", F_audio_resume_all, 0},
    {"audio_is_playing", F_audio_is_playing, 1},
    {"audio_is_paused", F_audio_is_paused, 1},
    {"audio_exists", F_audio_exists, 1},
    {"audio_system_is_available", F_audio_system_is_available, 0},
    {"audio_sound_is_playable", F_audio_sound_is_playable, 1},
    {"audio_master_gain", F_audio_master_gain, 1},
    {"audio_emitter_exists", F_audio_emitter_exists, 1},
    {"audio_get_type", F_audio_get_type, 1},
    {"audio_emitter_gain", F_audio_emitter_gain, 2},
    {"audio_emitter_pitch", F_audio_emitter_pitch, 2},
    {"audio_emitter_falloff", F_audio_emitter_falloff, 4},
    {"audio_channel_num", F_audio_channel_num, 1},
    {"audio_play_music", F_audio_play_music, 2},
    {"audio_stop_music", F_audio_stop_music, 0},
    {"audio_pause_music", F_audio_pause_music, 0},
    {"audio_resume_music", F_audio_resume_music, 0},
    {"audio_music_is_playing", F_audio_music_is_playing, 0},
    {"audio_music_gain", F_audio_music_gain, 2},
    {"audio_sound_gain", F_audio_sound_gain, 3},
    {"audio_sound_pitch", F_audio_sound_pitch, 2},
    {"audio_stop_all", F_audio_stop_all, 0},
    {"audio_sound_length", F_audio_sound_length, 1},
    {"audio_emitter_get_gain", F_audio_emitter_get_gain, 1},
    {"audio_emitter_get_pitch", F_audio_emitter_get_pitch, 1},
    {"audio_emitter_get_x", F_audio_emitter_get_x, 1},
    {"audio_emitter_get_y", F_audio_emitter_get_y, 1},
    {"audio_emitter_get_z", F_audio_emitter_get_z, 1},
    {"audio_emitter_get_vx", F_audio_emitter_get_vx, 1},
    {"audio_emitter_get_vy", F_audio_emitter_get_vy, 1},
    {"audio_emitter_get_vz", F_audio_emitter_get_vz, 1},
    {"audio_listener_set_position", F_audio_listener_set_position, 4},
    {"audio_listener_set_velocity", F_audio_listener_set_velocity, 4},
    {"audio_listener_set_orientation", F_audio_listener_set_orientation, 7},
    {"audio_listener_get_data", F_audio_listener_get_data, 1},
    {"audio_set_master_gain", F_audio_set_master_gain, 2},
    {"audio_get_master_gain", F_audio_get_master_gain, 1},
    {"audio_sound_get_gain", F_audio_sound_get_gain, 1},
    {"audio_sound_get_pitch", F_audio_sound_get_pitch, 1},
    {"audio_get_name", F_audio_get_name, 1},
    {"audio_sound_set_track_position", F_audio_sound_set_track_position, 2},
    {"audio_sound_get_track_position", F_audio_sound_get_track_position, 1},
    {"audio_group_load", F_audio_group_load, 1},
    {"audio_group_unload", F_audio_group_unload, 1},
    {"audio_group_is_loaded", F_audio_group_is_loaded, 1},
    {"audio_group_load_progress", F_audio_group_load_progress, 1},
    {"audio_group_name", F_audio_group_name, 1},
    {"audio_group_stop_all", F_audio_group_stop_all, 1},
    {"audio_group_set_gain", F_audio_group_set_gain, 3},
    {"audio_create_buffer_sound", F_audio_create_buffer_sound, 6},
    {"audio_free_buffer_sound", F_audio_free_buffer_sound, 1},
    {"audio_create_play_queue", F_audio_create_play_queue, 3},
    {"audio_free_play_queue", F_audio_free_play_queue, 0},
    {"audio_queue_sound", F_audio_queue_sound, 4},
    {"audio_start_recording", F_audio_start_recording, 1},
    {"audio_stop_recording", F_audio_stop_recording, 1},
    {"audio_get_recorder_count", F_audio_get_recorder_count, 0},
    {"audio_get_recorder_info", F_audio_get_recorder_info, 1},
    {"audio_sound_get_listener_mask", F_audio_sound_get_listener_mask, 1},
    {"audio_sound_set_listener_mask", F_audio_sound_set_listener_mask, 2},
    {"audio_emitter_get_listener_mask", F_audio_emitter_get_listener_mask, 1},
    {"audio_emitter_set_listener_mask", F_audio_emitter_set_listener_mask, 2},
    {"audio_get_listener_mask", F_audio_get_listener_mask, 0},
    {"audio_set_listener_mask", F_audio_set_listener_mask, 1},
    {"audio_get_listener_info", F_audio_get_listener_info, 0},
    {"audio_get_listener_count", F_audio_get_listener_count, 0},
    {"audio_create_sync_group", F_audio_create_sync_group, 1},
    {"audio_destroy_sync_group", F_audio_destroy_sync_group, 1},
    {"audio_play_in_sync_group", F_audio_play_in_sync_group, 4},
    {"audio_start_sync_group", F_audio_start_sync_group, 1},
    {"audio_pause_sync_group", F_audio_pause_sync_group, 1},
    {"audio_resume_sync_group", F_audio_resume_sync_group, 1},
    {"audio_stop_sync_group", F_audio_stop_sync_group, 1},
    {"audio_sync_group_get_track_pos", F_audio_sync_group_get_track_pos, 1},
    {"audio_sync_group_debug", F_audio_sync_group_debug, 1},
    {"audio_sync_group_is_playing", F_audio_sync_group_is_playing, 1},
    {"audio_create_stream", F_audio_create_stream, 1},
    {"audio_destroy_stream", F_audio_destroy_stream, 1},
    {"audio_debug", F_audio_debug, 1},
};
} // namespace

void RegisterAudioFunctions() { RegisterBuiltinTable(kAudioBuiltins); }
