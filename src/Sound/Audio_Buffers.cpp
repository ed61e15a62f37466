// Buffer sounds, play queues, streams and recorders. A buffer sound plays a
// copy of the script buffer's bytes (owned by its OpenAL buffer), so a script
// that resizes or frees the buffer afterwards never leaves the mixer reading
// released memory.
#include <algorithm>
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Error.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Linux/FileAreas.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sound/Audio_EngineState.h"
#include "Sound/Audio_Ogg.h"

namespace {

// The first empty slot of a table, growing it by grow entries when full.
size_t TakeSlot(std::vector<AudioSound*>& table, size_t grow)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) return i;
    }
    // The slot is handed back still null, so the caller has to store its sound there before the
    // next call, or the same index is given out twice. With 16 full entries and a grow of 16 the
    // table becomes 32 long and the answer is 16.
    const size_t at = table.size();
    table.resize(at + grow, nullptr);
    return at;
}

// A queue's id is kAudioQueueBase plus its slot index. An id outside the table, or one whose slot
// has been emptied, gives null.
AudioSound* QueueOf(int32_t id)
{
    // Widened before the subtraction, because an id near INT32_MIN would overflow in 32 bits.
    const int64_t i = static_cast<int64_t>(id) - kAudioQueueBase;
    if (i < 0 || i >= static_cast<int64_t>(g_Audio.queues.size())) return nullptr;
    return g_Audio.queues[static_cast<size_t>(i)];
}

// Reports one finished buffer to the script. buffer is the script buffer's id, or -1 when no
// buffer sound matched; shutdown is set while the queue itself is being freed.
void PostQueueEvent(int32_t queue, int32_t buffer, bool shutdown)
{
    const int32_t map = DsMapCreate();
    DsMapAddInt(map, "queue_id", queue);
    DsMapAddInt(map, "buffer_id", buffer);
    DsMapAddInt(map, "queue_shutdown", shutdown ? 1 : 0);
    CreateAsyncEventWithDSMap(map, kAsyncAudioPlayback);
}

// The buffer sound playing OpenAL buffer name, freed; its script buffer or -1.
int32_t FreeBufferSoundOf(ALuint name)
{
    // Every buffer sound gets its own name from alGenBuffers, so the first match is the only one.
    for (size_t i = 0; i < g_Audio.bufferSounds.size(); ++i) {
        AudioSound* s = g_Audio.bufferSounds[i];
        if (s && s->alBuffer == static_cast<int32_t>(name)) {
            const int32_t buffer = s->bufferId;
            Audio_FreeBufferSound(kAudioBufferSoundBase + static_cast<int32_t>(i));
            return buffer;
        }
    }
    return -1;
}

// Takes finished buffers off the source one by one, frees the buffer sound behind each and posts
// an event for it. Buffers still waiting or playing stay queued.
void UnqueueProcessed(ALuint source, int32_t queueId, bool shutdown)
{
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint k = 0; k < processed; ++k) {
        ALuint name = 0;
        alSourceUnqueueBuffers(source, 1, &name);
        const int32_t buffer = FreeBufferSoundOf(name);
        if (queueId >= kAudioQueueBase && queueId < kAudioStreamBase) PostQueueEvent(queueId, buffer, shutdown);
    }
}

} // namespace

// Does nothing for a null voice or one whose sound id lies outside the queue range.
void Audio_DrainQueue(AudioVoice* v, bool shutdown)
{
    if (!v || v->soundId < kAudioQueueBase || v->soundId >= kAudioStreamBase) return;
    UnqueueProcessed(Audio_SourceOf(v), v->soundId, shutdown);
}

// Each pass frees the copies that playing queues have finished with and posts their events with
// queue_shutdown 0.
void Audio_TickQueues()
{
    for (size_t i = 0; i < g_Audio.queues.size(); ++i) {
        if (!g_Audio.queues[i]) continue;
        const int32_t id = kAudioQueueBase + static_cast<int32_t>(i);
        for (AudioVoice* v : g_Audio.voices) {
            // A queue plays on one voice, so the search ends at the first match.
            if (v->soundId == id && !v->stopping) {
                Audio_DrainQueue(v, false);
                break;
            }
        }
    }
}

// Turns part of a script buffer into a sound: the arguments are checked, the length is cut to
// whole frames, and the bytes are copied and given to a new OpenAL buffer. Failure answers -1, and
// the sound table entry and the buffer's use count are set only after OpenAL has accepted the
// data.
int32_t Audio_CreateBufferSound(int32_t bufferId, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels)
{
    if (format != 1 && format != 4) {
        RaiseError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    Buffers::IBuffer* buffer = GetBuffer(bufferId);
    if (!buffer) {
        g_LogConsole.Output("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferId);
        return -1;
    }
    if (buffer->m_UsedSize == 0) {
        g_LogConsole.Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferId);
        return -1;
    }
    rate = std::clamp(rate, 1000, 48000);
    if (channels < 0 || channels > 2) {
        RaiseError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    offset = std::max(offset, 0);
    // Both sizes bound the range, since the memcpy below reads up to this many bytes of m_pData.
    const int32_t used = std::min(buffer->m_UsedSize, buffer->m_Size);
    // Summed in 64 bits, so a large offset plus a large length can't wrap round and pass the test.
    if (length < 0 || static_cast<int64_t>(offset) + length > used) {
        g_LogConsole.Output(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d", offset,
            length);
        return -1;
    }
    // A length of 0 means everything from offset on. If offset equals used, it stays 0 and is
    // refused below.
    if (length == 0) length = used - offset;
    const int32_t bytesPerSample = format == 4 ? 2 : 1;
    // Only stereo (1) has two samples in a frame; mono (0) and 3D (2) have one. A 16-bit stereo
    // frame is therefore 4 bytes, and a length of 1003 is cut to 1000.
    const int32_t channelCount = channels == 1 ? 2 : 1;
    // Whole frames only: the mixer reads frames.
    length -= length % (bytesPerSample * channelCount);
    if (length <= 0) {
        g_LogConsole.Output("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    const size_t slot = TakeSlot(g_Audio.bufferSounds, 16);
    // Clears any earlier error, so the check after alGenBuffers sees only its own.
    alGetError();
    ALuint name = 0;
    alGenBuffers(1, &name);
    ALenum e = alGetError();
    if (e != AL_NO_ERROR || name == 0) {
        g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "Audio_CreateBufferSound(1)");
        return -1;
    }
    uint8_t* copy = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<size_t>(length)));
    memcpy(copy, buffer->m_pData + offset, static_cast<size_t>(length));
    // The four constants are consecutive: mono 8, mono 16, stereo 8, stereo 16. For 16-bit stereo
    // the sum adds 1 and 2 and lands on AL_FORMAT_STEREO16.
    const ALenum alFormat = AL_FORMAT_MONO8 + (format == 4 ? 1 : 0) + (channels == 1 ? 2 : 0);
    alBufferData(name, alFormat, copy, length, rate);
    e = alGetError();
    if (e != AL_NO_ERROR) {
        g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "Audio_CreateBufferSound(2)");
        // The copy is not yet the OpenAL buffer's, so name and copy are released separately here.
        alDeleteBuffers(1, &name);
        BR_FREE(copy);
        g_LogConsole.Output("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    alBufferOwnsData(name);
    auto* s = new AudioSound;
    s->alBuffer = static_cast<int32_t>(name);
    s->channels = channelCount;
    s->rate = rate;
    // Seconds, as bytes over bytes per second: 88200 bytes of 16-bit mono at 44100 Hz give 1.0.
    s->length = static_cast<float>(length) / static_cast<float>(rate * channelCount * bytesPerSample);
    s->bufferId = bufferId;
    // Tells this buffer from a later one under the same id; Audio_FreeBufferSound compares it
    // before lowering the use count.
    s->bufferGeneration = BufferGeneration(bufferId);
    ++buffer->m_InUseCount;
    g_Audio.bufferSounds[slot] = s;
    return kAudioBufferSoundBase + static_cast<int32_t>(slot);
}

// Stops the voices playing the sound, gives back the use count on the script buffer, then frees
// the sound. An id out of range or an empty slot answers false and changes nothing.
bool Audio_FreeBufferSound(int32_t id)
{
    const int64_t i = static_cast<int64_t>(id) - kAudioBufferSoundBase;
    if (i < 0 || i >= static_cast<int64_t>(g_Audio.bufferSounds.size())) return false;
    AudioSound*& s = g_Audio.bufferSounds[static_cast<size_t>(i)];
    if (!s) return false;
    for (AudioVoice* v : g_Audio.voices) {
        if (v->soundId == id) Audio_StopVoice(v, true);
    }
    // The script may have deleted the buffer and made another with the same id. Only an equal
    // generation shows that this is the buffer whose count was raised.
    Buffers::IBuffer* buffer = BufferGeneration(s->bufferId) == s->bufferGeneration ? GetBuffer(s->bufferId) : nullptr;
    if (!buffer || buffer->m_InUseCount <= 0) {
        g_LogConsole.Output("Decrementing buffer ref count to less than zero\n");
    } else {
        --buffer->m_InUseCount;
    }
    // Deleting the buffer also takes it off any queue that still holds it.
    AudioSound* doomed = s;
    // s refers to the table slot, so this empties it before the sound is released, and a lookup of
    // the id from then on finds nothing.
    s = nullptr;
    Audio_FreeSound(doomed);
    delete doomed;
    return true;
}

// Makes an empty queue that records how later pieces are to be read: Audio_QueueSound passes its
// format, rate and channels to Audio_CreateBufferSound. No voice is taken until the first piece
// arrives.
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels)
{
    if (channels < 0 || channels > 2) {
        RaiseError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (format != 1 && format != 4) {
        RaiseError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    const size_t slot = TakeSlot(g_Audio.queues, 1);
    auto* s = new AudioSound;
    s->alBuffer = -1;
    s->channels = 1;
    s->length = 0.0f;
    s->rate = std::clamp(rate, 1000, 48000);
    s->queueFormat = format;
    s->queueChannels = channels;
    s->queue = true;
    g_Audio.queues[slot] = s;
    const int32_t id = kAudioQueueBase + static_cast<int32_t>(slot);
    g_LogConsole.Output("create queue %d\n", id);
    return id;
}

// Copies a piece of a script buffer into a new buffer sound and appends it to the queue's source.
// The answer is the voice's id, the same for every piece while the queue keeps that voice, or -1.
int32_t Audio_QueueSound(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return -1;
    AudioSound* q = QueueOf(queueId);
    if (!q) {
        g_LogConsole.Output("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t soundId =
        Audio_CreateBufferSound(bufferId, q->queueFormat, q->rate, offset, length, q->queueChannels);
    AudioSound* bs = Audio_GetSound(soundId);
    if (soundId < kAudioBufferSoundBase || !bs) {
        g_LogConsole.Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    // A voice that the queue left (its buffers all gone) may play another
    // sound by now: the queue's is only one that still plays the queue.
    if (q->queueVoice && q->queueVoice->soundId != queueId) q->queueVoice = nullptr;
    if (!q->queueVoice) {
        AudioVoice* v = Audio_GetFreeVoice(queueId, 10.0f);
        if (!v) return -1;
        v->voiceId = g_Audio.nextVoiceId++;
        v->soundId = queueId;
        v->loop = false;
        v->priority = 10.0f;
        v->gain = 1.0f;
        v->rampEndTime = 0;
        v->pushedGain = -1.0f;
        v->listenerMask = g_Audio.defaultListenerMask;
        const ALuint source = Audio_SourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        alSourcef(source, AL_GAIN, q->Gain());
        alSourcef(source, AL_PITCH, q->pitch);
        // Placed at the listener and moving with it, so the queue sounds the same wherever the
        // listener is.
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
        alSourcei(source, AL_DISTANCE_MODEL, 0);
        q->queueVoice = v;
    }
    AudioVoice* v = q->queueVoice;
    const ALuint source = Audio_SourceOf(v);
    if (bs->alBuffer > 0) {
        const ALuint b = static_cast<ALuint>(bs->alBuffer);
        alSourceQueueBuffers(source, 1, &b);
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("audio_queue_buffer_sound : OpenAL Error queueing buffer %d\n", e);
        // OpenAL does not count the buffers of a looping source as processed, so with looping on
        // UnqueueProcessed would find none to free.
        alSourcei(source, AL_LOOPING, 0);
    }
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("audio_queue_buffer_sound : OpenAL Error playing queued sound %d\n", e);
    return v->voiceId;
}

// Empties the queue through its voice, with a queue_shutdown event for each buffer, then deletes
// it. A voice that has moved on to another sound is left alone.
bool Audio_FreePlayQueue(int32_t id)
{
    AudioSound* q = QueueOf(id);
    if (!q) return false;
    if (AudioVoice* v = q->queueVoice; v && v->soundId == id) {
        const ALuint source = Audio_SourceOf(v);
        // A stop marks all queued buffers as processed, but OpenAL ignores it on a source that has
        // not been started. Playing first gives the stop its effect, so UnqueueProcessed gets the
        // waiting buffers too.
        alSourcePlay(source);
        alSourceStop(source);
        UnqueueProcessed(source, id, true);
        Audio_StopVoice(v, true);
        // The voice no longer plays anything: its queue is gone.
        v->soundId = -1;
        v->active = false;
    }
    g_Audio.queues[static_cast<size_t>(id - kAudioQueueBase)] = nullptr;
    Audio_FreeSound(q);
    delete q;
    return true;
}

// ---- Streams ----

int32_t Audio_CreateStream(const char* file)
{
    if (g_Audio.noAudio || !g_Audio.enabled || !file) return -1;
    char path[1024];
    // A file in the save area hides one of the same name in the bundle. MakeBundlePath runs, and
    // writes over path, only when the save area has no such file.
    const bool inSave = MakeSavePath(path, sizeof path, file) == 0 && SaveFileExists(file);
    if (!inSave && !(MakeBundlePath(path, sizeof path, file) == 0 && BundleFileExists(file))) {
        g_LogConsole.Output("audio_create_stream : could not file file '%s'\n", file);
        return -1;
    }
    const size_t slot = TakeSlot(g_Audio.streams, 1);
    auto* s = new AudioSound;
    s->fileName = file;
    // name and path point into strings of the same object, so fileName and resolvedPath must not
    // change while the sound lives.
    s->name = s->fileName.c_str();
    s->resolvedPath = path;
    s->path = s->resolvedPath.c_str();
    s->streamedFromFile = true;
    s->isCompressed = true;
    s->length = -1.0f;
    s->alBuffer = -1;
    g_Audio.streams[slot] = s;
    const int32_t id = kAudioStreamBase + static_cast<int32_t>(slot);
    g_LogConsole.Output("create stream %d\n", id);
    return id;
}

// Stops the stream's voices at once but leaves the freeing to Audio_FreeDestroyedStreams. Until
// then the slot stays taken, so a new stream can't get this id.
bool Audio_DestroyStream(int32_t id)
{
    if (id < kAudioStreamBase || id >= kAudioVoiceBase) {
        g_LogConsole.Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return false;
    }
    const size_t i = static_cast<size_t>(id - kAudioStreamBase);
    if (i >= g_Audio.streams.size()) return false;
    AudioSound* s = g_Audio.streams[i];
    if (!s) return false;
    for (AudioVoice* v : g_Audio.voices) {
        if (v->soundId == id) Audio_StopVoice(v, true);
    }
    // The player may still read it: the tick frees it once no channel does.
    s->destroyed = true;
    return true;
}

// The loop runs over references, so a freed stream's slot itself becomes null and TakeSlot can
// give it out again.
void Audio_FreeDestroyedStreams()
{
    for (AudioSound*& s : g_Audio.streams) {
        if (s && s->destroyed && !g_OggAudio.IsSoundInUse(s)) {
            Audio_FreeSound(s);
            delete s;
            s = nullptr;
        }
    }
}

// ---- Sync groups ----

int32_t Audio_CreateSyncGroup(bool loop)
{
    const int32_t group = g_OggAudio.CreateSyncGroup(loop);
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "Audio_CreateSyncGroup");
    return group;
}

int32_t Audio_PlayInSyncGroup(int32_t group, int32_t id)
{
    if (g_Audio.noAudio || !g_Audio.enabled) return -1;
    AudioSound* s = Audio_GetSound(id);
    if (!s) {
        g_LogConsole.Output("Error: no sound exists for soundid %d\n", id);
        return -1;
    }
    if (!s->PlaysThroughOgg()) {
        g_LogConsole.Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!AudioGroup_IsLoaded(s->group)) {
        g_LogConsole.Output("%s: Audio Group %d is not loaded\n", Audio_GetName(id), s->group);
        return -1;
    }
    // Sounds made by Audio_CreateStream already carry a path; other streamed sounds get theirs
    // here when it is still missing.
    if (s->streamedFromFile && !s->path) Audio_ResolvePath(s);
    return g_OggAudio.PlaySound(0, s, false, 1, group, 0.0f);
}

float Audio_GetSyncGroupTrackPos(int32_t group)
{
    if (group < 0 || group >= g_OggAudio.SyncGroupCount()) return -1.0f;
    return g_OggAudio.GetSyncGroupPosition(group);
}

// ---- Recorders ----

namespace {

// A capture device opened by "audio_start_recording"; the slot is the id
// scripts see.
struct AudioRecorder {
    // The defaults match the 16000 Hz, 16-bit mono capture that Audio_StartRecording opens.
    int32_t rate = 16000;
    ALenum format = AL_FORMAT_MONO16;
    std::string deviceName;
    bool recording = false;
    ALCdevice_struct* device = nullptr;
};

// Capture devices as last enumerated, and the recorder table.
std::vector<std::string> s_recorderNames;
// A closed recorder leaves a null slot rather than moving the others, whose ids are their indexes.
std::vector<AudioRecorder*> s_recorders;

void CheckRecordingError(const char* where)
{
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, where);
}

void CloseRecorder(AudioRecorder* r)
{
    if (r->device) {
        alcCaptureStop(r->device);
        alcCaptureCloseDevice(r->device);
    }
    delete r;
}

} // namespace

// Lists the capture devices afresh. Audio_GetRecorderInfo and Audio_StartRecording index this
// list, so until a script has asked for the count they refuse every n.
int32_t Audio_GetRecorderCount()
{
    s_recorderNames.clear();
    const char* list = g_Audio.noAudio ? nullptr : alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // Names lie end to end, each closed by a zero byte, and an empty name ends the list. A name of
    // 5 characters puts the next one 6 bytes on.
    for (const char* p = list; p && *p; p += strlen(p) + 1) s_recorderNames.emplace_back(p);
    return static_cast<int32_t>(s_recorderNames.size());
}

int32_t Audio_GetRecorderInfo(int32_t n)
{
    const int32_t count = static_cast<int32_t>(s_recorderNames.size());
    if (n < 0 || n > count) {
        g_LogConsole.Output("audio_get_recorder_info: device %d not available\n", n);
        return -1;
    }
    if (n == count || s_recorderNames[static_cast<size_t>(n)].empty()) {
        g_LogConsole.Output("audio_get_recorder_info: device %d no longer attached\n", n);
        return -1;
    }
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "name", s_recorderNames[static_cast<size_t>(n)].c_str());
    DsMapAddInt(map, "index", n);
    // These three values describe the capture Audio_StartRecording opens, in the terms
    // audio_create_buffer_sound takes: 4 is signed 16-bit, 0 is mono.
    DsMapAddInt(map, "data_format", 4);
    DsMapAddInt(map, "sample_rate", 16000);
    DsMapAddInt(map, "channels", 0);
    return map;
}

// Answers the recorder's slot, which need not equal n: if device 2 is the first to record, its id
// is 0.
int32_t Audio_StartRecording(int32_t n)
{
    const int32_t count = static_cast<int32_t>(s_recorderNames.size());
    if (n < 0 || n > count) {
        g_LogConsole.Output("audio_start_recording: device %d out of range\n", n);
        return -1;
    }
    if (n == count || s_recorderNames[static_cast<size_t>(n)].empty()) {
        g_LogConsole.Output("audio_start_recording: device %d not available\n", n);
        return -1;
    }
    const std::string& name = s_recorderNames[static_cast<size_t>(n)];
    AudioRecorder* recorder = nullptr;
    for (AudioRecorder* r : s_recorders) {
        // Compared by name, because an index can mean another device after a new enumeration.
        if (!r || r->deviceName != name) continue;
        if (r->recording) {
            g_LogConsole.Output("audio_start_recording: device %d already recording\n", n);
            return -1;
        }
        recorder = r;
        break;
    }
    if (!recorder) {
        size_t slot = 0;
        while (slot < s_recorders.size() && s_recorders[slot]) ++slot;
        if (slot == s_recorders.size()) s_recorders.push_back(nullptr);
        alGetError();
        // Room for 32000 samples is two seconds at 16000 Hz, so Audio_TickRecorders has to empty
        // it more often than that.
        ALCdevice_struct* device = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
        CheckRecordingError("alcCaptureOpenDevice");
        if (!device) {
            g_LogConsole.Output("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
            return -1;
        }
        recorder = new AudioRecorder;
        recorder->deviceName = name;
        recorder->device = device;
        s_recorders[slot] = recorder;
    }
    alcCaptureStart(recorder->device);
    CheckRecordingError("alcCaptureStart");
    recorder->recording = true;
    for (size_t i = 0; i < s_recorders.size(); ++i) {
        if (s_recorders[i] == recorder) return static_cast<int32_t>(i);
    }
    g_LogConsole.Output("audio_start_recording: error finding recording device\n");
    return -1;
}

int32_t Audio_StopRecording(int32_t id)
{
    AudioRecorder* r = id >= 0 && static_cast<size_t>(id) < s_recorders.size() ? s_recorders[static_cast<size_t>(id)]
                                                                               : nullptr;
    if (!r || !r->recording) {
        g_LogConsole.Output("audio_stop_recording : recorder %d is not currently recording\n", id);
        return -1;
    }
    s_recorders[static_cast<size_t>(id)] = nullptr;
    CloseRecorder(r);
    return 0;
}

void Audio_TickRecorders()
{
    for (size_t i = 0; i < s_recorders.size(); ++i) {
        AudioRecorder* r = s_recorders[i];
        if (!r || !r->recording) continue;
        ALint samples = -1;
        // samples starts at -1, so if the query writes nothing the test below skips this recorder.
        alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &samples);
        // Handed over in blocks of more than 100 ms.
        if (static_cast<float>(samples) / static_cast<float>(r->rate) <= 0.1f) continue;
        // Two bytes per mono sample. At 16000 Hz, 1600 samples are exactly 0.1 s and still wait,
        // while 1601 go out as 3202 bytes.
        const int32_t bytes = samples * 2;
        const int32_t buffer = CreateBuffer(bytes, Buffers::kBufferFast, 0);
        Buffers::IBuffer* b = GetBuffer(buffer);
        if (!b) continue;
        alcCaptureSamples(r->device, b->m_pData, samples);
        b->m_UsedSize = std::min(bytes, b->m_Size);
        const int32_t map = DsMapCreate();
        DsMapAddInt(map, "buffer_id", buffer);
        DsMapAddInt(map, "channel_index", static_cast<int32_t>(i));
        DsMapAddInt(map, "data_len", b->m_UsedSize);
        CreateAsyncEventWithDSMapAndBuffer(map, buffer, kAsyncAudioRecording);
    }
}

// Closes every device still open and drops the names, so recorder ids and device indexes mean
// nothing until the next enumeration.
void Audio_EndRecorders()
{
    for (AudioRecorder* r : s_recorders) {
        if (r) CloseRecorder(r);
    }
    s_recorders.clear();
    s_recorderNames.clear();
}
