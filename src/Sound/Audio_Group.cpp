// Sound assets and audio groups: the "SOND", "AUDO" and "AGRP" readers, the
// preparation of embedded audio into buffers, the group files loaded on a
// thread of their own, and the engine's start-up and game-end steps.
// Every offset, count and size in the chunks and group files is checked
// against the image it points into.
#include <cstdio>
#include <cstring>
#include <memory>

#include "Code/Code_Package.h"
#include "Function/DataStructure_Native.h"
#include "Function/Resource_Room_Builtins.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Linux/FileAreas.h"
#include "Object/Object_EventType.h"
#include "Option/Options.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Package.h"
#include "Sound/AL_Objects.h"
#include "Sound/AudioUtil.h"
#include "Sound/Audio_EngineState.h"
#include "Sound/Audio_Ogg.h"
#include "Sound/Audio_Services.h"
#include "Sound/SoundHardware.h"

namespace {

// Reads the sound, embedded-audio and group chunks of a package into g_Audio and turns their bytes
// into something a voice can play. Audio_Load makes the sound table, AudioGroup_Load the groups,
// and ServeEntries points sounds at their bytes; PrepareSound then decodes, parses or just records
// them. Group 0 comes from the package through Audio_Prepare. Higher groups come from files:
// AudioGroup_LoadFile starts a thread, and AudioGroups_Update, called from the tick, finishes
// loads and unloads. Sounds point into the image without copying it, so an image must outlive its
// group's use.
struct Le {
    const uint8_t* p;
    uint64_t size;
    // Subtracts rather than adds, so a huge off cannot wrap past the test: with size 100, off 96
    // and len 8 fail because only 4 bytes remain.
    bool Has(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
    // Checks nothing itself; the four bytes at off must be known to lie inside the image.
    uint32_t U32(uint64_t off) const
    {
        return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 | uint32_t(p[off + 3]) << 24;
    }
};

// Null slots are ids without a record. Both tables are emptied together because they share their
// index.
void FreeSounds()
{
    for (AudioSound* s : g_Audio.sounds) {
        if (s) Audio_FreeSound(s);
        delete s;
    }
    g_Audio.sounds.clear();
    g_Audio.names.clear();
}

int32_t GroupCount() { return static_cast<int32_t>(g_Audio.groups.size()); }

// Points the sounds of a group at the entries of an embedded-audio list at
// list in image; false (with the reason in why) when the list is malformed.
bool ServeEntries(const Le& image, uint64_t list, uint64_t listLength, int32_t group, char* why, size_t whySize)
{
    if (listLength < 4 || !image.Has(list, 4)) {
        snprintf(why, whySize, "the audio list is too short");
        return false;
    }
    const uint32_t count = image.U32(list);
    // Divides the space instead of multiplying the count, which could overflow: a list of 20 bytes
    // has room for (20 - 4) / 4 = 4 offsets.
    if (count > (listLength - 4) / 4) {
        snprintf(why, whySize, "count %u is larger than the audio list", count);
        return false;
    }
    for (AudioSound* s : g_Audio.sounds) {
        if (!s) continue;
        // With no groups in the table each sound falls back to group 0, so the group chunk has to
        // be read before the audio chunk for the sounds to keep their groups.
        if (GroupCount() < 1) s->group = 0;
        if (s->group != group) continue;
        // Cleared first, so a sound without an entry ends with null data, which PrepareSound
        // skips.
        s->data = nullptr;
        s->dataSize = 0;
        if (s->audioIndex < 0 || static_cast<uint32_t>(s->audioIndex) >= count) continue;
        // The offset counts from the start of the image, not of the list. Index 2 is read at list
        // + 12, past the count and two offsets.
        const uint32_t at = image.U32(list + 4 + 4ull * static_cast<uint32_t>(s->audioIndex));
        if (at == 0) continue;
        // A failure here leaves the sounds served so far pointing into the image; a caller that
        // frees the image must clear them.
        if (!image.Has(at, 4)) {
            snprintf(why, whySize, "audio entry %d lies outside (offset %u)", s->audioIndex, at);
            return false;
        }
        const uint32_t size = image.U32(at);
        // The 64-bit 4ull keeps the sum from wrapping when the offset is near the top of 32 bits.
        if (!image.Has(at + 4ull, size)) {
            snprintf(why, whySize, "audio entry %d claims %u bytes, more than there are", s->audioIndex, size);
            return false;
        }
        s->data = image.p + at + 4;
        s->dataSize = size;
    }
    return true;
}

// Chooses one of four ways to make a sound playable. The order of the tests matters: Audio_Load
// marks a streamed sound compressed as well, so streaming is tested before compression.
void PrepareSound(AudioSound* s, int32_t group)
{
    if (g_Audio.noAudio || !s->data) return;
    if (GroupCount() < 1) {
        s->group = 0;
    } else if (s->group != group) {
        // Audio_Prepare passes each sound with group 0, so sounds of other groups stop here until
        // their own file is loaded.
        return;
    }
    if (s->streamedFromFile) {
        // path points into resolvedPath's characters, so the two are dropped together;
        // Audio_ResolvePath sets them again.
        s->path = nullptr;
        s->resolvedPath.clear();
        return;
    }
    if (s->decompressOnLoad) {
        s->compressed = s->data;
        s->compressedSize = s->dataSize;
        const ALuint b = Ogg_DecodeWhole(s);
        if (b) {
            alBufferOwnsData(b);
            s->alBuffer = static_cast<int32_t>(b);
        }
        return;
    }
    if (s->isCompressed) {
        // Stays compressed and is decoded during play; the pointer still refers to the image.
        s->compressed = s->data;
        s->compressedSize = s->dataSize;
        return;
    }
    const ALuint b = ParseWav(s->data, s->dataSize);
    if (b && alGetError() == AL_NO_ERROR) s->alBuffer = static_cast<int32_t>(b);
}

// Runs on the group's own thread, or on the caller's when no thread could be started.
void* GroupLoadThread(Thread* thread)
{
    AudioGroup* g = static_cast<AudioGroup*>(thread->argument);
    const int32_t total = static_cast<int32_t>(g->sounds.size());
    for (AudioSound* s : g->sounds) {
        PrepareSound(s, g->index);
        // Taken after the preparation, so AudioGroup_LoadProgress waits for the count alone and
        // not for a decode.
        MutexHold hold(g->mutex);
        ++g->loadedCount;
        // Whole percent, rounded down: 3 of 8 sounds give 37.
        g->progress = total > 0 ? g->loadedCount * 100 / total : 100;
    }
    return nullptr;
}

const char* StateText(int32_t state)
{
    static const char* const kText[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};
    // The mask keeps the index within the four texts whatever state is passed.
    return kText[state & 3];
}

void SetState(AudioGroup* g, int32_t state)
{
    if (g->state == state) return;
    g->state = state;
    g_LogConsole.Output("Audio group %d -> %s\n", g->index, StateText(state));
}

AudioGroup* Group(int32_t index)
{
    return index >= 0 && index < GroupCount() ? g_Audio.groups[static_cast<size_t>(index)] : nullptr;
}

void FreeGroups()
{
    for (AudioGroup* g : g_Audio.groups) {
        // The load thread reads through pointers into the image, so it must end before the image
        // and mutex are freed.
        if (g->threadStarted) Thread::Join(&g->thread);
        BR_FREE(g->image);
        delete g->mutex;
        delete g;
    }
    g_Audio.groups.clear();
}

} // namespace

bool Audio_Load(PackageView& view, uint32_t offset, uint32_t length)
{
    g_LoaderConsole.Output("Audio_Load()\n");
    FreeSounds();
    // Must come before the subtraction below, which would wrap for an unsigned length under 4.
    if (length < 4) ThrowPackageError("chunk SOND: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    if (n > (length - 4) / 4) ThrowPackageError("chunk SOND: count %u is larger than the chunk", n);
    g_Audio.sounds.assign(n, nullptr);
    g_Audio.names.assign(n, std::string());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // The slot stays null, so later sounds keep the ids their place in the chunk gives them.
        if (rec == 0) continue;
        // Covers the fields read below, the last of which is the four bytes at rec + 32.
        view.Check(rec, 36, "a sound record");
        // Owned by the table at once: a text offset below may throw the load's error.
        auto* s = new AudioSound;
        g_Audio.sounds[i] = s;
        const char* file = view.Text(view.U32(rec + 12ull));
        s->fileName = file ? file : "";
        // Borrows fileName's characters, so fileName must not change while name is in use.
        s->name = s->fileName.c_str();
        const int32_t kind = view.I32(rec + 4ull);
        s->SetGain(view.F32(rec + 20ull));
        s->group = view.I32(rec + 28ull);
        s->audioIndex = view.I32(rec + 32ull);
        s->alBuffer = 0;
        // Not positive means not yet known; Audio_GetSoundLength works it out on request.
        s->length = -1.0f;
        s->channels = 1;
        // Below 100 a positive kind streams from its file and the rest are plain. 100 streams too,
        // 102 stays compressed in memory, 103 is decoded whole at load, and other values leave a
        // plain sound.
        if (kind < 100) {
            s->streamedFromFile = s->isCompressed = kind > 0;
        } else if (kind == 100) {
            s->streamedFromFile = s->isCompressed = true;
        } else if (kind == 102) {
            s->isCompressed = true;
        } else if (kind == 103) {
            s->decompressOnLoad = true;
        }
        const char* name = view.Text(view.U32(rec));
        g_Audio.names[i] = name ? name : "";
    }
    return true;
}

void Audio_FreeAssets()
{
    FreeSounds();
    FreeGroups();
}

// Serves group 0 straight from the package. The sound table must be filled first, since
// ServeEntries walks it to find who wants which entry.
bool Audio_WAVs(PackageView& view, uint32_t offset, uint32_t length)
{
    g_LoaderConsole.Output("Audio_WAVs()\n");
    const Le image{view.Data(), view.Size()};
    char why[160];
    if (!ServeEntries(image, offset, length, 0, why, sizeof why)) ThrowPackageError("chunk AUDO: %s", why);
    return true;
}

bool AudioGroup_Load(PackageView& view, uint32_t offset, uint32_t length)
{
    if (!g_OptionFlags.audioGroups) return true;
    g_LoaderConsole.Output("AudioGroup_Load()\n");
    FreeGroups();
    if (length < 4) ThrowPackageError("chunk AGRP: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    if (n > (length - 4) / 4) ThrowPackageError("chunk AGRP: count %u is larger than the chunk", n);
    for (uint32_t i = 0; i < n; ++i) {
        // A zero record offset still makes a group, with an empty name, so that the group indices
        // match the chunk.
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // Read before the group is made: a name outside the package throws.
        const char* name = rec ? view.Text(view.U32(rec)) : nullptr;
        auto* g = new AudioGroup;
        g->index = static_cast<int32_t>(i);
        g->name = name ? name : "";
        g_Audio.groups.push_back(g);
    }
    return true;
}

void Audio_Install()
{
    RegisterChunkReader("SOND", Audio_Load);
    RegisterChunkReader("AUDO", Audio_WAVs);
    RegisterChunkReader("AGRP", AudioGroup_Load);
    Asset_SetSoundFinder(Audio_FindSoundByName);
    g_GameRoomHooks.stopSounds = Audio_StopAll;
}

void Audio_Prepare()
{
    if (g_Audio.noAudio || !g_Audio.enabled) return;
    // Emptied first so a second call does not list a sound twice. AudioGroup_LoadFile refuses a
    // group whose list is empty.
    for (AudioGroup* g : g_Audio.groups) g->sounds.clear();
    for (AudioSound* s : g_Audio.sounds) {
        if (s && s->group >= 0 && s->group < GroupCount()) g_Audio.groups[static_cast<size_t>(s->group)]->sounds.push_back(s);
    }
    for (AudioSound* s : g_Audio.sounds) {
        if (s) PrepareSound(s, 0);
    }
}

// True means the load has begun, not ended: the state stays 1 until AudioGroups_Update sees the
// thread done. Group 0, a group without sounds and one not in state 0 are refused.
bool AudioGroup_LoadFile(int32_t index)
{
    AudioGroup* g = index >= 1 ? Group(index) : nullptr;
    if (!g || g->sounds.empty() || g->state != 0) return false;
    char name[128];
    snprintf(name, sizeof name, "audiogroup%d.dat", index);
    int32_t size = 0;
    uint8_t* image = reinterpret_cast<uint8_t*>(ReadBundleFile(name, &size));
    if (!image) {
        g_LogConsole.Output("Failed to load %s\n", name);
        return false;
    }
    const Le file{image, static_cast<uint64_t>(size)};
    char why[160];
    // The tag is at byte 8, the list's length at 12 and the list at 16. The 16-byte test stands
    // first because the others read inside that range.
    const bool header = file.Has(0, 16) && memcmp(image + 8, "AUDO", 4) == 0 && file.U32(12) != 0 &&
                        file.Has(16, file.U32(12));
    if (!header || !ServeEntries(file, 16, file.U32(12), index, why, sizeof why)) {
        g_LogConsole.Output("Format error loading %s\n", name);
        // Some sounds may already point into the image, so the pointers go before it is freed.
        for (AudioSound* s : g->sounds) s->data = nullptr;
        BR_FREE(image);
        return false;
    }
    g->image = image;
    g->imageSize = size;
    SetState(g, 1);
    // Reset before the thread starts, because the thread counts them up.
    g->loadedCount = 0;
    g->progress = 0;
    if (!g->mutex) g->mutex = new Mutex("TermMutex");
    if (g->threadStarted) Thread::Join(&g->thread);
    g->threadStarted = Thread::Start(&g->thread, GroupLoadThread, g, "Audio group load thread", 0);
    // Loads on this thread instead, blocking until done; the state is left for the tick to change
    // as usual.
    if (!g->threadStarted) GroupLoadThread(&g->thread);
    return true;
}

// Idle means no active voice holds a sound of the group. A voice that is fading out is still
// active and counts as use.
bool AudioGroup_IsIdle(int32_t index)
{
    for (const AudioVoice* v : g_Audio.voices) {
        const AudioSound* s = v->active ? Audio_GetSound(v->soundId) : nullptr;
        if (s && s->group == index) return false;
    }
    return true;
}

void AudioGroups_Update()
{
    for (int32_t i = 1; i < GroupCount(); ++i) {
        AudioGroup* g = g_Audio.groups[static_cast<size_t>(i)];
        // Waiting for the thread to stop running first keeps the join below from stalling the
        // tick.
        if (g->state == 1 && !g->thread.running.load(std::memory_order_acquire)) {
            SetState(g, 2);
            if (g->threadStarted) Thread::Join(&g->thread);
            g->threadStarted = false;
            const int32_t map = DsMapCreate();
            DsMapAddString(map, "type", "audiogroup_load");
            DsMapAddInt(map, "group_id", i);
            CreateAsyncEventWithDSMap(map, kAsyncSaveLoad);
        } else if (g->state == 3 && AudioGroup_IsIdle(i)) {
            for (AudioSound* s : g->sounds) {
                if (s->alBuffer > 0 && alIsBuffer(static_cast<ALuint>(s->alBuffer))) {
                    const ALuint b = static_cast<ALuint>(s->alBuffer);
                    alDeleteBuffers(1, &b);
                }
                // Below 1, so Audio_StartVoice refuses the sound until the group is loaded again.
                s->alBuffer = -1;
                s->data = nullptr;
                s->compressed = nullptr;
                s->compressedSize = 0;
            }
            // Freed after the loop has dropped the sounds' pointers into it; state 0 then lets the
            // group be loaded anew.
            BR_FREE(g->image);
            g->image = nullptr;
            SetState(g, 0);
        }
    }
}

bool AudioGroup_Unload(int32_t index)
{
    AudioGroup* g = index >= 1 ? Group(index) : nullptr;
    if (!g || g->state != 2) return false;
    // Leaving state 2 first makes the play calls refuse the group's sounds. The voices then fade
    // out, and the tick frees the memory once none is active.
    SetState(g, 3);
    AudioGroup_StopAll(index);
    return true;
}

bool AudioGroup_IsLoaded(int32_t index)
{
    if (index == 0) return true;
    const AudioGroup* g = Group(index);
    return g && g->state == 2;
}

// May give 100 while AudioGroup_IsLoaded is still false, since the tick makes the change to state
// 2.
int32_t AudioGroup_LoadProgress(int32_t index)
{
    if (index == 0) return 100;
    AudioGroup* g = Group(index);
    if (!g) return 0;
    if (g->state == 2) return 100;
    if (g->state != 1) return 0;
    MutexHold hold(g->mutex);
    return g->progress;
}

const char* AudioGroup_GetName(int32_t index)
{
    const AudioGroup* g = Group(index);
    return g ? g->name.c_str() : "<undefined>";
}

// ---- Start-up, game end and the services the runner core calls ----

void Audio_Init()
{
    g_Audio.noAudio = g_Launch.noAudio;
    g_Audio.enabled = g_OptionFlags.audioGroups && !g_Launch.noAudio;
    // A second call ends here, so the device is opened once until Audio_End resets the state.
    if (g_Audio.noAudio || g_Audio.initialised) return;
    // The legacy sound interface's start-up: it opens the one device and context.
    g_SoundHardware.Init();
    g_Audio.initialised = true;
    if (!g_Audio.enabled) return;
    // One source more than the limit: the default 127 gives 128.
    Audio_CreateSources(g_Audio.voiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    // Facing +z with +y up, the same as the listener's starting values in g_Audio.
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    alListener3f(AL_POSITION, 0, 0, 0);
    alListenerfv(AL_ORIENTATION, orientation);
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "Audio_Init");
}

void Audio_PrepareGroups() { Audio_Prepare(); }

void Audio_StopAll() { Audio_StopAllVoices(true); }

void PostAudioSystemStatusEvent()
{
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "event_type", "audio_system_status");
    DsMapAddString(map, "status", "available");
    CreateAsyncEventWithDSMap(map, kAsyncSystem);
}

void Audio_End()
{
    Audio_EndRecorders();
    SoundHardware_End();
    if (g_Audio.initialised && g_Audio.enabled) {
        // Before the sounds are freed: AL will not delete a buffer that is still attached to a
        // source.
        Audio_ReleaseSources();
        g_OggAudio.SetEngineHooks(OggEngineHooks{});
        for (auto* table : {&g_Audio.bufferSounds, &g_Audio.queues, &g_Audio.streams}) {
            for (AudioSound* s : *table) {
                if (s) Audio_FreeSound(s);
                delete s;
            }
            table->clear();
        }
    }
    // Groups first, because joining their threads ends the last use of the sounds freed next.
    FreeGroups();
    FreeSounds();
    for (AudioEmitter* e : g_Audio.emitters) delete e;
    g_Audio.emitters.clear();
    if (g_Audio.initialised) AudioUtil_Exit();
    // Back to the defaults, initialised included, so Audio_Init can start the engine again.
    g_Audio = AudioEngine{};
}

// Releases what the sound holds but not the object itself, which the caller deletes or keeps.
void Audio_FreeSound(AudioSound* s)
{
    if (s->alBuffer > 0 && alIsBuffer(static_cast<ALuint>(s->alBuffer))) {
        const ALuint b = static_cast<ALuint>(s->alBuffer);
        alDeleteBuffers(1, &b);
    }
    s->alBuffer = -1;
    s->queueVoice = nullptr;
    BR_FREE(s->ownedSamples);
    s->ownedSamples = nullptr;
}

// On failure path and resolvedPath keep their earlier values; on success path borrows
// resolvedPath's characters.
bool Audio_ResolvePath(AudioSound* s)
{
    if (s->fileName.empty()) return false;
    char path[1024];
    if (MakeBundlePath(path, sizeof path, s->fileName.c_str()) != 0) return false;
    if (!BundleFileExists(s->fileName.c_str())) return false;
    s->resolvedPath = path;
    s->path = s->resolvedPath.c_str();
    return true;
}
