// Ogg sync groups: parallel stems decoded block by block at one stream
// position and summed, each with its own gain ramp, into 16-bit blocks that
// the group's thread keeps queued on the group's own source.
#include <algorithm>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Sound/Audio_OggChannel.h"
#include "Support/Linux/Timing.h"

// The public calls just set request flags under the mutex; the group's thread collects them at the
// top of Cycle and does the decoding, mixing and queueing itself. Fields marked "under mutex" are
// shared with callers, while the streams and mix blocks are worked on by the thread without the
// lock. Code that frees or reopens them from outside must first join the thread, as
// OggSync_Destroy does.
class OggSyncThread {
public:
    OggMessages messages;    // under mutex
    OggMessages cycleMessages;  // the thread's own, moved into messages after each cycle
    bool failed = false;     // under mutex
    bool stop = false;       // under mutex
    bool started = false;
    SOggChannel* channels = nullptr;
    int32_t capacity = 0;
    int32_t added = 0;       // under mutex
    int32_t index = 0;
    // Frame at which the oldest queued block starts. It is atomic because GetSyncGroupPosition
    // reads it without the mutex.
    std::atomic<int64_t> syncPosition{0};
    // Frame at which the next block to mix starts, common to all stems. It runs on past the end of
    // a stem, and a new play request sets it back to 0.
    int64_t decodePosition = 0;
    // Times the source was found stopped with stems still live, meaning the queue ran dry and had
    // to be restarted.
    int32_t fails = 0;
    uint8_t* commands = nullptr;
    Mutex* mutex = nullptr;
    Thread thread;
    std::atomic<bool> suspended{false};
    // Requests, under mutex.
    bool accepting = true, stopRequested = false, playRequested = false, pauseRequested = false,
         resumeRequested = false;
    bool loop = false;
    bool playing = false;    // under mutex
    // The address as allocated, kept because the mix pointers are rounded up from it and cannot be
    // passed to Free.
    uint8_t* mixMemory = nullptr;
    int16_t* mix[2] = {};
    ALuint buffers[2] = {};
    ALuint source = 0;
    int32_t mixToggle = 0;
    // Set by a play request, used until the next.
    int32_t live = 0;        // channels taking part
    ALenum format = AL_FORMAT_STEREO16;
    int32_t rate = 44100;
    int32_t frameSamples = 2;

    static void* Main(Thread* thread);
    void Cycle(bool* ended);
    void MixAll(int16_t* into);
    void EndChannel(SOggChannel* ch);
};

namespace {
// 16-bit samples over all channels: 16384 / 2 = 8192, which is 4096 stereo frames or 8192 mono
// frames.
constexpr int32_t kBlockSamples = kOggBlockBytes / 2;
}

OggSyncThread* OggSync_Create(bool loop, int32_t capacity, int32_t index)
{
    auto* g = new OggSyncThread;
    g->loop = loop;
    g->index = index;
    g->capacity = capacity > 0 ? capacity : 0;
    g->channels = new SOggChannel[g->capacity > 0 ? g->capacity : 1];
    // Stems get no source and no buffers of their own, since their samples reach the device
    // through the group's mix.
    for (int32_t j = 0; j < g->capacity; ++j) OggChannel_Make(&g->channels[j], 0, -1, false);
    g->commands = new uint8_t[size_t(g->capacity > 0 ? g->capacity : 1) * 16]();
    // The 127 spare bytes leave room to round the start up to a multiple of 128: an address ending
    // in 0x10 becomes one ending in 0x80, and both blocks still fit.
    g->mixMemory = static_cast<uint8_t*>(BR_ALLOC(2 * kOggBlockBytes + 127));
    auto aligned = (reinterpret_cast<uintptr_t>(g->mixMemory) + 127) & ~uintptr_t{127};
    g->mix[0] = reinterpret_cast<int16_t*>(aligned);
    g->mix[1] = reinterpret_cast<int16_t*>(aligned + kOggBlockBytes);
    alGenSources(1, &g->source);
    alSourcef(g->source, AL_GAIN, 0.0f);
    alSourcei(g->source, AL_DISTANCE_MODEL, AL_NONE);
    alSourcei(g->source, AL_NONPOSITIONAL, 1);
    alGenBuffers(2, g->buffers);
    g->mutex = new Mutex("OggMutex");
    // Started last, because the thread uses the mutex, source and channels from its first cycle.
    // If the start fails the group is still returned, and Destroy then skips the join.
    g->started = Thread::Start(&g->thread, OggSyncThread::Main, g, "Ogg Sync Thread", 0);
    if (!g->started) g_LogConsole.Output("Error %d creating ogg thread\n", g->thread.error);
    return g;
}

void OggSync_Destroy(OggSyncThread* g)
{
    if (!g) return;
    if (g->started) {
        {
            MutexHold hold(g->mutex);
            g->stop = true;
        }
        // A suspended thread skips Cycle and would not see the stop flag, so the join below would
        // hang. The flag is process-wide, so other threads that poll it resume as well.
        g_OggSuspend.store(false, std::memory_order_release);
        Thread::Join(&g->thread);
        g->started = false;
    }
    if (g->messages.has) g_LogConsole.Output("ThreadIndex:(%d): %s", g->index, g->messages.text);
    // Runs after the join, so the thread cannot queue again. The buffers must leave the source
    // before they are deleted, as OpenAL refuses to delete a buffer that is still queued.
    OggChannel_StopSource(g->source);
    const ALuint source = g->source;
    alDeleteSources(1, &source);
    alDeleteBuffers(2, g->buffers);
    for (int32_t j = 0; j < g->capacity; ++j) OggChannel_Release(&g->channels[j]);
    delete[] g->channels;
    delete[] g->commands;
    MemoryManager::Free(g->mixMemory);
    g->mutex->Destroy();
    delete g->mutex;
    delete g;
}

// Puts the sound in the next slot as pending; it is heard from the next accepted play request on.
// A full group returns its capacity, which is not a valid slot.
int32_t OggSync_AddSound(OggSyncThread* g, AudioSound* sound, uint32_t mask)
{
    MutexHold hold(g->mutex);
    const int32_t slot = g->added;
    if (slot >= g->capacity) {
        g_LogConsole.Output("Too many sounds added to sync group, not adding this one.\n");
        return slot;
    }
    ++g->added;
    SOggChannel* ch = &g->channels[slot];
    ch->command = kOggPlay;
    ch->listenerMask = mask;
    ch->seekSeconds = 0.0f;
    ch->pending = sound;
    ch->busy = true;
    ch->buffersPlayed = 0;
    return slot;
}

SOggChannel* OggSync_Channel(OggSyncThread* g, int32_t channel)
{
    for (int32_t j = 0; j < g->capacity; ++j) {
        if (g->channels[j].channelIndex == channel) return &g->channels[j];
    }
    return nullptr;
}

// Looks at pending as well as current, because a stem added since the last play is held only as
// pending. The sound must not be null, since unused slots hold null and would match.
bool OggSync_HoldsSound(OggSyncThread* g, const AudioSound* sound)
{
    MutexHold hold(g->mutex);
    for (int32_t j = 0; j < g->capacity; ++j) {
        if (g->channels[j].current == sound || g->channels[j].pending == sound) return true;
    }
    return false;
}

// Clears the text once logged, so a message appears once, whereas the failed flag stays set for
// later calls.
bool OggSync_Report(OggSyncThread* g, int32_t index)
{
    MutexHold hold(g->mutex);
    if (g->messages.has) {
        g_LogConsole.Output("ThreadIndex:(%d): %s", index, g->messages.text);
        g->messages.text[0] = '\0';
        g->messages.has = false;
    }
    return g->failed;
}

// Paces the cycles about 16 ms apart: one that took 5 ms is followed by an 11 ms sleep, one that
// took 20 ms by none. While suspended it keeps looping and sleeping without touching the streams.
void* OggSyncThread::Main(Thread* thread)
{
    auto* g = static_cast<OggSyncThread*>(thread->argument);
    for (;;) {
        const int64_t began = Timing_Time();
        const bool suspend = g_OggSuspend.load(std::memory_order_acquire);
        // Stored between cycles, so whoever reads true knows that the thread is outside Cycle.
        g->suspended.store(suspend, std::memory_order_release);
        if (!suspend) {
            bool ended = false;
            g->Cycle(&ended);
            // Decoding appends to cycleMessages without a lock; the mutex is needed just for this
            // move. It comes before the exit so that the last cycle's messages are kept.
            if (g->cycleMessages.has) {
                MutexHold hold(g->mutex);
                g->messages.Take(g->cycleMessages);
            }
            if (ended) return nullptr;
        }
        const int64_t tookMs = (Timing_Time() - began) / 1000;
        if (tookMs < 16) SleepMs(static_cast<int>(16 - tookMs));
    }
}

// Takes the mutex itself, so call it without holding it. With busy cleared, MixAll passes over the
// stem until a play request opens it again.
void OggSyncThread::EndChannel(SOggChannel* ch)
{
    OggChannel_Close(ch);
    ch->state = kOggIdle;
    ch->buffersPlayed = 0;
    MutexHold hold(mutex);
    messages.Take(cycleMessages);
    ch->busy = false;
}

// Sums the next block of every live channel into `into`.
void OggSyncThread::MixAll(int16_t* into)
{
    // The caller zeroes the block first, because stems are added to what is there. A stem that is
    // skipped or decodes short leaves the others' sum, or silence, in place.
    for (int32_t j = 0; j < live; ++j) {
        SOggChannel* ch = &channels[j];
        bool busy;
        {
            MutexHold hold(mutex);
            busy = ch->busy;
        }
        if (!busy || !ch->current || !ch->streamOpen) continue;
        const float target = ch->current->volume.load(std::memory_order_relaxed);
        if (ch->gain < 0.01f && target < 0.01f) continue;  // silent stems cost nothing
        ++ch->buffersPlayed;
        // A stem shorter than the group restarts where the group passes its
        // length; a length not known (0 or less) is never a divisor.
        const int64_t p = ch->length > 0 ? decodePosition % ch->length : decodePosition;
        // Seeks only when the decoder is elsewhere, as after a silent stretch that was not
        // decoded. With 100000 frames in stereo, the block at 98304 takes the last 1696 frames
        // and, looping, 2400 from the start; the next block at 102400 gives p = 2400, so no seek
        // is needed.
        if (ov_pcm_tell(&ch->vf) != p) ov_pcm_seek(&ch->vf, p);
        ch->toggle = 0;
        const int32_t bytes = OggChannel_Decode(ch, loop, &cycleMessages);
        // No bytes ends this stem alone; the loop goes on with the others.
        if (bytes == 0) {
            EndChannel(ch);
            continue;
        }
        const auto* samples = reinterpret_cast<const int16_t*>(OggChannel_Block(ch));
        const int32_t n = bytes / 2;
        const float old = ch->gain;
        for (int32_t i = 0; i < n; ++i) {
            // Ramps across the block to avoid a jump in level: from 0 to 1 over 8192 samples,
            // sample 4096 gets 0.5. The target itself is reached at the start of the next block,
            // through the gain stored below.
            const float g = old + (target - old) * static_cast<float>(i) / static_cast<float>(n);
            int32_t sum = static_cast<int32_t>(static_cast<float>(into[i]) + static_cast<float>(samples[i]) * g);
            // Clamped after each stem, so the running sum always fits the 16-bit block: 30000 +
            // 20000 * 0.5 = 40000 becomes 32767.
            sum = sum > 32767 ? 32767 : sum < -32767 ? -32767 : sum;
            into[i] = static_cast<int16_t>(sum);
        }
        ch->gain = target;
    }
}

// One pass: collect the requests, shut down if told to, start a play, apply a stop, refill played
// buffers, then pause or resume. Sets *ended when the thread must exit.
void OggSyncThread::Cycle(bool* ended)
{
    bool isFailed, isStopping, play, pause, resume, stopReq;
    {
        // Requests are copied and cleared under one hold, so one posted later waits for the next
        // cycle instead of being lost.
        MutexHold hold(mutex);
        isFailed = failed;
        isStopping = stop;
        play = playRequested;
        pause = pauseRequested;
        resume = resumeRequested;
        stopReq = stopRequested;
        playRequested = pauseRequested = resumeRequested = stopRequested = false;
        for (int32_t j = 0; j < capacity; ++j) {
            commands[j * 16] = channels[j].command;
            channels[j].command = 0;
            channels[j].seekMs = static_cast<int32_t>(channels[j].seekSeconds * 1000.0f);
        }
    }
    // A failed group ends its thread here too, but started stays true, so Destroy still joins it.
    // The source stops before the streams close.
    if (isFailed || isStopping) {
        OggChannel_StopSource(source);
        MutexHold hold(mutex);
        for (int32_t j = 0; j < capacity; ++j) {
            OggChannel_Close(&channels[j]);
            channels[j].state = kOggIdle;
            channels[j].buffersPlayed = 0;
            channels[j].busy = false;
        }
        *ended = true;
        return;
    }
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);

    if (play) {
        if (state == AL_PLAYING) {
            MutexHold hold(mutex);
            messages.Append("OggSyncThread already playing, ignoring new play request\n");
            return;
        }
        // Both blocks are cleared because MixAll adds to them.
        memset(mix[0], 0, kOggBlockBytes);
        memset(mix[1], 0, kOggBlockBytes);
        decodePosition = 0;
        live = 0;
        {
            MutexHold hold(mutex);
            for (int32_t j = 0; j < capacity; ++j) {
                // pending is not cleared, so a replay takes the same sounds again. live becomes
                // the highest filled slot plus one.
                if (channels[j].pending) {
                    channels[j].current = channels[j].pending;
                    live = j + 1;
                }
            }
        }
        mixToggle = 0;
        for (int32_t j = 0; j < live; ++j) {
            SOggChannel* ch = &channels[j];
            if (!ch->current) continue;
            // Starting at the present volume means that the first block has no ramp.
            ch->gain = ch->current->volume.load(std::memory_order_relaxed);
            // A replay opens every stem afresh; OggChannel_Open closes the old stream first.
            if (!OggChannel_Open(ch, &cycleMessages)) {
                MutexHold hold(mutex);
                messages.Take(cycleMessages);
                messages.Append("failed to open stream file!");
                // This cycle just returns; the next one sees the flag, closes every stream and
                // ends the thread.
                failed = true;
                return;
            }
            {
                MutexHold hold(mutex);
                ch->busy = true;
            }
            ch->state = kOggLooping;
            ch->buffersPlayed = 0;
            ch->length = ov_pcm_total(&ch->vf, -1);
            ch->toggle = 0;
        }
        SOggChannel* first = &channels[0];
        // The first stem sets the format for the whole mix. Samples are summed one to one without
        // conversion, so the stems need the same rate and channel count.
        format = first->streamChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        rate = first->streamRate > 0 ? first->streamRate : 44100;
        frameSamples = first->streamChannels > 0 ? first->streamChannels : 1;
        MixAll(mix[0]);
        alBufferData(buffers[0], format, mix[0], kOggBlockBytes, rate);
        // Must move on before the second MixAll, which works out each stem's place from it;
        // otherwise both buffers would hold the same audio.
        decodePosition += kBlockSamples / frameSamples;
        mixToggle = 1;
        MixAll(mix[1]);
        alBufferData(buffers[1], format, mix[1], kOggBlockBytes, rate);
        decodePosition += kBlockSamples / frameSamples;
        alSourceQueueBuffers(source, 2, buffers);
        // The position heard is the start of the first queued block, not the
        // decoder's, which runs the whole queue ahead.
        syncPosition = decodePosition - 2 * (kBlockSamples / frameSamples);
        alSourcePlay(source);
        alSourcef(source, AL_GAIN, 1.0f);
        mixToggle = 0;
        // Read again so that the steps below see the source as started; a pause posted in the same
        // cycle depends on it.
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    if (stopReq) {
        OggChannel_StopSource(source);
        // With no live stems, the stopped source is not taken for one that ran dry and is not
        // restarted.
        live = 0;
    }
    // Stopped with live stems means that both blocks were played before a refill. A paused source
    // is left alone, so its queue and position hold.
    if (state == AL_PLAYING || (state == AL_STOPPED && live > 0)) {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0; --processed) {
            ALuint name = 0;
            alSourceUnqueueBuffers(source, 1, &name);
            const int64_t next = decodePosition + kBlockSamples / frameSamples;
            // The queue now holds the block before this one and this one. In stereo, with
            // decodePosition 8192, next is 12288 and the oldest queued block starts at 4096.
            syncPosition = next - 2 * (kBlockSamples / frameSamples);
            // Block k stays lent to buffer k.
            const int32_t k = name == buffers[1] ? 1 : 0;
            memset(mix[k], 0, kOggBlockBytes);
            MixAll(mix[k]);
            alBufferData(name, format, mix[k], kOggBlockBytes, rate);
            mixToggle ^= 1;
            // Advanced after the mix, since MixAll reads the start of the block being filled.
            decodePosition = next;
            alSourceQueueBuffers(source, 1, &name);
        }
        if (state == AL_STOPPED) {
            alSourcePlay(source);
            ++fails;
        }
        if (pause && state == AL_PLAYING) alSourcePause(source);
    }
    if (resume && state == AL_PAUSED) alSourcePlay(source);
}

// ---- the player's group table ----

OggSyncThread* COggAudio::Group(int32_t group)
{
    // Destroyed groups leave a null entry, so callers need one null check for bad and freed
    // indices alike.
    if (!m_groups || group < 0 || group >= m_groupCount) return nullptr;
    return m_groups[group];
}

int32_t COggAudio::CreateSyncGroup(bool loop)
{
    if (!m_groups) {
        m_groupCapacity = 8;
        m_groups = new OggSyncThread*[m_groupCapacity]();
    }
    int32_t slot = 0;
    while (slot < m_groupCount && m_groups[slot]) ++slot;
    // The lowest free slot is reused first; the table grows by 8 only when all are taken, and the
    // new entries start out null.
    if (slot == m_groupCount) {
        if (m_groupCount == m_groupCapacity) {
            auto** grown = new OggSyncThread*[m_groupCapacity + 8]();
            memcpy(grown, m_groups, sizeof(OggSyncThread*) * size_t(m_groupCapacity));
            delete[] m_groups;
            m_groups = grown;
            m_groupCapacity += 8;
        }
        ++m_groupCount;
    }
    // Stems per group equal the channels per worker, such as 128 / 4 = 32. Without workers it is
    // 0, and the group refuses every sound.
    const int32_t capacity = m_workerCount > 0 ? m_served / m_workerCount : 0;
    m_groups[slot] = OggSync_Create(loop, capacity, slot);
    return slot;
}

void COggAudio::DestroySyncGroup(int32_t group)
{
    OggSyncThread* g = Group(group);
    if (!g) return;
    // The entry is emptied but the count stays, so the indices of the other groups remain valid.
    m_groups[group] = nullptr;
    OggSync_Destroy(g);
}

void COggAudio::PlaySyncGroup(int32_t group)
{
    OggSyncThread* g = Group(group);
    if (!g) return;
    MutexHold hold(g->mutex);
    // A group without sounds ignores the request, so the thread can rely on channel 0 when it
    // starts a play.
    if (g->added > 0) {
        g->playRequested = true;
        g->playing = true;
    }
}

void COggAudio::StopSyncGroup(int32_t group)
{
    OggSyncThread* g = Group(group);
    if (!g) return;
    MutexHold hold(g->mutex);
    g->stopRequested = true;
    g->playing = false;
}

void COggAudio::PauseSyncGroup(int32_t group)
{
    if (OggSyncThread* g = Group(group)) {
        MutexHold hold(g->mutex);
        g->pauseRequested = true;
    }
}

void COggAudio::ResumeSyncGroup(int32_t group)
{
    if (OggSyncThread* g = Group(group)) {
        MutexHold hold(g->mutex);
        g->resumeRequested = true;
    }
}

// Tells what was last asked for, not what the source is doing: true as soon as play is posted and
// through a pause, until StopSyncGroup.
bool COggAudio::IsSyncGroupPlaying(int32_t group)
{
    OggSyncThread* g = Group(group);
    if (!g) return false;
    MutexHold hold(g->mutex);
    return g->playing;
}

// Seconds since the play began, or -1 without a group. The source's offset counts from the oldest
// queued block, so it is added to that block's start: (40960 + 3140) / 44100 = 1.0. The result
// does not wrap when stems loop.
float COggAudio::GetSyncGroupPosition(int32_t group)
{
    OggSyncThread* g = Group(group);
    if (!g) return -1.0f;
    AudioSound* sound = nullptr;
    if (g->capacity > 0) {
        MutexHold hold(g->mutex);
        sound = g->channels[0].current ? g->channels[0].current : g->channels[0].pending;
    }
    int32_t rate = 44100;
    if (sound) {
        Ogg_EnsureSoundInfo(sound);
        if (sound->rate > 0) rate = sound->rate;
    }
    float offset = 0.0f;
    alGetSourcef(g->source, AL_SAMPLE_OFFSET, &offset);
    return static_cast<float>((static_cast<double>(g->syncPosition.load()) + offset) / rate);
}

OggSyncDebugView COggAudio::DebugSyncGroupView()
{
    OggSyncDebugView v;
    v.groupCount = m_groupCount;
    v.group = m_debugGroup;
    OggSyncThread* g = Group(m_debugGroup);
    if (!g) return v;
    v.exists = true;
    v.source = g->source;
    MutexHold hold(g->mutex);
    v.added = g->added;
    v.fails = g->fails;
    v.decodePosition = g->decodePosition;
    // The view has a fixed 64 entries, so added may be larger than the number of channels copied.
    v.channelCount = std::min(g->added, OggSyncDebugView::kMostChannels);
    for (int32_t k = 0; k < v.channelCount; ++k) {
        const SOggChannel& ch = g->channels[k];
        v.channels[k] = {ch.current ? ch.current : ch.pending, ch.length};
    }
    return v;
}

ALuint COggAudio::SyncGroupSource(int32_t group)
{
    OggSyncThread* g = Group(group);
    return g ? g->source : 0;
}
