// The Ogg player's streams: four workers, each serving every fourth channel,
// decode 16 KB blocks into two buffers kept queued on the channel's source
// and refill each as it is played; sounds decoded whole at load; the sound
// information read from a stream's headers.
#include "Sound/Audio_Ogg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_OggChannel.h"
#include "Support/Linux/Timing.h"

// Plays Ogg sounds as streams. A caller posts a command into a channel under its worker's mutex;
// the worker takes it at the start of its next cycle, opens the stream and keeps the source fed
// until the data ends. The busy flag carries the answer back: PlaySound sets it, the worker clears
// it, and Update then resets the engine's voice. Init has to come before any play, and a worker's
// thread starts only when a channel of its is first needed. Decoding whole sounds and reading
// sound information happen on the calling thread with a temporary channel.
COggAudio g_OggAudio;
// Shared by the workers, which read it at the top of each cycle. SuspendThreads sets it;
// ResumeThreads and Free clear it.
std::atomic<bool> g_OggSuspend{false};

// Formats into a 256-byte line first, so a single message is cut at 255 characters before
// AppendText fits it into what room is left.
void OggMessages::Append(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    AppendText(line);
    has = true;
}

// What does not fit is cut off: the text is a log line's worth of messages.
void OggMessages::AppendText(const char* from)
{
    const size_t have = strlen(text);
    const size_t n = std::min(strlen(from), sizeof text - 1 - have);
    memcpy(text + have, from, n);
    text[have + n] = '\0';
}

// Moves the text and leaves the other empty. This lets a worker gather messages without a lock and
// hand them over in one short step under its mutex.
void OggMessages::Take(OggMessages& other)
{
    if (!other.has) return;
    AppendText(other.text);
    has = true;
    other.text[0] = '\0';
    other.has = false;
}

// ---- memory image callbacks ----

namespace {

// Serves the decoder from the compressed image in memory, with the channel's readPos as the file
// position. With 1000 bytes in the image and readPos at 900, a request for 8500 copies 100 and the
// next one returns 0, which the decoder takes as the end. The result is in bytes, which equals the
// item count because vorbisfile reads with an item size of 1.
size_t ImageRead(void* out, size_t size, size_t count, void* source)
{
    auto* ch = static_cast<SOggChannel*>(source);
    const AudioSound* s = ch->current;
    if (!s || !s->compressed || size == 0) return 0;
    const uint64_t length = static_cast<uint64_t>(s->compressedSize);
    const uint64_t left = ch->readPos < length ? length - ch->readPos : 0;
    const uint64_t want = static_cast<uint64_t>(size) * count;
    const uint64_t n = want < left ? want : left;
    memcpy(out, s->compressed + ch->readPos, n);
    ch->readPos += n;
    return n;
}

// Follows fseek: 0 for success, -1 for failure. A target before the start leaves the position
// alone, while one past the end moves it to the end and still fails. In a 1000-byte image,
// SEEK_END with -100 gives 900, and SEEK_SET with 1200 gives -1 with readPos at 1000.
int ImageSeek(void* source, ogg_int64_t offset, int whence)
{
    auto* ch = static_cast<SOggChannel*>(source);
    const int64_t length = ch->current ? ch->current->compressedSize : 0;
    int64_t to;
    switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<int64_t>(ch->readPos) + offset; break;
    case SEEK_END: to = length + offset; break;
    default: return -1;
    }
    if (to < 0) return -1;
    if (to > length) {
        ch->readPos = static_cast<uint64_t>(length);
        return -1;
    }
    ch->readPos = static_cast<uint64_t>(to);
    return 0;
}

// There is nothing to close, as the image belongs to the sound and not to the decoder.
int ImageClose(void*) { return 0; }

long ImageTell(void* source) { return static_cast<long>(static_cast<SOggChannel*>(source)->readPos); }

// The order is fixed by ov_callbacks: read, seek, close, tell.
const ov_callbacks kImageCallbacks = {ImageRead, ImageSeek, ImageClose, ImageTell};

ALenum FormatOf(int32_t channels) { return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

} // namespace

// ---- channels ----

bool OggChannel_Make(SOggChannel* ch, ALuint source, int32_t channelIndex, bool withBuffers)
{
    ch->source = source;
    ch->channelIndex = channelIndex;
    if (withBuffers) {
        ALenum e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "SOggChannel before alGenBuffers");
        alGenBuffers(2, ch->buffers);
        e = alGetError();
        if (e != AL_NO_ERROR) g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "SOggChannel alGenBuffers");
        ch->buffersMade = true;
    }
    // One allocation holds both blocks, one for each buffer, so one can be filled while the other
    // is still in use.
    ch->decode = static_cast<uint8_t*>(BR_ALLOC(2 * kOggBlockBytes));
    return ch->decode != nullptr;
}

void OggChannel_Release(SOggChannel* ch)
{
    OggChannel_Close(ch);
    if (ch->buffersMade) {
        // OpenAL refuses to delete a buffer that is still queued on a source, so the source is
        // stopped and emptied first.
        if (ch->source) OggChannel_StopSource(ch->source);
        alDeleteBuffers(2, ch->buffers);
        ch->buffersMade = false;
    }
    MemoryManager::Free(ch->decode);
    ch->decode = nullptr;
}

// Opens the stream of ch->current, which the caller must have set, and closes any earlier one. A
// sound streamed from a file goes through ov_open, any other through the memory callbacks. On
// failure streamOpen stays false, so a later close does not touch a decoder that was never set up.
bool OggChannel_Open(SOggChannel* ch, OggMessages* messages)
{
    OggChannel_Close(ch);
    AudioSound* s = ch->current;
    if (!s) return false;
    int result;
    if (s->streamedFromFile) {
        ch->file = s->path ? fopen(s->path, "rb") : nullptr;
        if (!ch->file) {
            messages->Append("Could not open Ogg file %s\n", s->path ? s->path : s->name);
            return false;
        }
        result = ov_open(ch->file, &ch->vf, nullptr, 0);
        if (result != 0) {
            messages->Append("ov_open error %d\n", result);
            fclose(ch->file);  // ov_open leaves a file it refused to the caller
            ch->file = nullptr;
            return false;
        }
        ch->file = nullptr;  // the decoder closes it
    } else {
        // The image is read from its start on every open; a position left by an earlier play would
        // make the decoder miss the headers.
        ch->readPos = 0;
        result = ov_open_callbacks(ch, &ch->vf, nullptr, 0, kImageCallbacks);
        if (result != 0) {
            messages->Append("ov_open_callbacks error %d\n", result);
            return false;
        }
    }
    ch->streamOpen = true;
    const vorbis_info* info = ov_info(&ch->vf, -1);
    ch->streamChannels = info ? info->channels : 1;
    ch->streamRate = info ? static_cast<int32_t>(info->rate) : 44100;
    return true;
}

void OggChannel_Close(SOggChannel* ch)
{
    if (ch->streamOpen) ov_clear(&ch->vf);
    ch->streamOpen = false;
}

// Fills the toggle's block and returns the bytes of whole frames in it. ov_read gives at most one
// packet's worth a call, hence the loop. A result of 0 means there is nothing more to play, and
// callers also get it when a read fails. A looping stream rewinds at its end and goes on filling
// the same block, so the seam falls inside a buffer without a gap.
int32_t OggChannel_Decode(SOggChannel* ch, bool loop, OggMessages* messages)
{
    if (!ch->streamOpen) return 0;
    auto* block = reinterpret_cast<char*>(OggChannel_Block(ch));
    int32_t total = 0;
    bool rewoundEmpty = false;  // a rewind that brought nothing: the stream holds no samples
    while (total < kOggBlockBytes) {
        int bitstream = 0;
        const long got = ov_read(&ch->vf, block + total, kOggBlockBytes - total, 0, 2, 1, &bitstream);
        if (got > 0) {
            total += static_cast<int32_t>(got);
            rewoundEmpty = false;
        } else if (got < 0) {
            messages->Append("ov_read error: %d\n", static_cast<int>(got));
            return 0;
        } else {
            // A stream without samples would rewind for ever; the second end in a row without data
            // leaves the loop.
            if (!loop || rewoundEmpty) break;
            const int r = ov_raw_seek(&ch->vf, 0);
            if (r != 0) {
                messages->Append("ov_raw_seek error %d\n", r);
                break;
            }
            rewoundEmpty = true;
        }
    }
    // Whole frames only: a buffer refuses a part frame.
    const int32_t frame = 2 * (ch->streamChannels > 0 ? ch->streamChannels : 1);
    // With stereo, a frame is 4 bytes, so a total of 16382 is returned as 16380.
    return total - total % frame;
}

void OggChannel_StopSource(ALuint source)
{
    // Stopping a source marks its whole queue as processed, and only processed buffers can be
    // unqueued, so the stop has to come before the count is read.
    alSourceStop(source);
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &queued);
    ALuint names[16];
    while (queued > 0) {
        // The names are taken off in batches of at most 16, the size of the array; they are
        // dropped, since a channel keeps its own two buffer names.
        const ALsizei n = queued > 16 ? 16 : queued;
        alSourceUnqueueBuffers(source, n, names);
        queued -= n;
    }
}

// ---- the workers ----

class OggThread {
public:
    OggThread(int32_t index, int32_t channels) : m_index(index), m_count(channels) {}
    ~OggThread() { Stop(); }

    bool Start(const ALuint* sources, int32_t sourceCount, int32_t workers);
    void Stop();
    bool Started() const { return m_started; }

    int32_t m_index;
    int32_t m_count;
    // Filled without a lock during a cycle, then moved into m_messages, from which Update logs it.
    OggMessages m_cycleMessages;  // this cycle's, the worker's own
    SOggChannel* m_channels = nullptr;
    // This cycle's copy of the channels' commands, one every 16 bytes, which lets the worker act
    // on them after letting go of the mutex.
    uint8_t* m_commands = nullptr;
    Mutex* m_mutex = nullptr;
    OggMessages m_messages;  // under m_mutex
    bool m_quit = false;     // under m_mutex
    // The worker's answer to g_OggSuspend; SuspendThreads waits for it to turn true.
    std::atomic<bool> m_suspended{false};

private:
    static void* Main(Thread* thread);
    void Cycle();
    void GoIdle(SOggChannel* ch, bool clearBusy);
    // Under the mutex: busy cleared, with this cycle's messages posted first,
    // so whoever sees the channel finished also finds why.
    void ClearBusy(SOggChannel* ch);
    // Fills the toggle's block into buffer k and flips the toggle; the bytes given.
    int32_t Fill(SOggChannel* ch, int32_t k);
    void Begin(SOggChannel* ch, int32_t startMs);

    Thread m_thread;
    Mutex* m_termMutex = nullptr;
    bool m_started = false;
};

bool OggThread::Start(const ALuint* sources, int32_t sourceCount, int32_t workers)
{
    if (m_started) return true;
    // The highest engine channel this worker serves must have a source. Worker 3 of 4 with 8
    // channels ends at 3 + 4 * 7 = 31, so it needs at least 32 sources.
    if (m_count <= 0 || m_index + workers * (m_count - 1) >= sourceCount || !sources) return false;
    m_channels = new SOggChannel[m_count];
    for (int32_t j = 0; j < m_count; ++j) {
        const int32_t engineChannel = m_index + workers * j;
        OggChannel_Make(&m_channels[j], sources[engineChannel], engineChannel, true);
    }
    m_commands = new uint8_t[size_t(m_count) * 16]();
    m_mutex = new Mutex("OggMutex");
    m_termMutex = new Mutex("TermMutex");
    m_quit = false;
    m_started = Thread::Start(&m_thread, Main, this, "OggThread", 0);
    // A failed start undoes every allocation, so the next call of WorkerFor can try again from the
    // beginning.
    if (!m_started) {
        g_LogConsole.Output("Error %d creating ogg thread\n", m_thread.error);
        for (int32_t j = 0; j < m_count; ++j) OggChannel_Release(&m_channels[j]);
        delete[] m_channels;
        m_channels = nullptr;
        delete[] m_commands;
        m_commands = nullptr;
        m_mutex->Destroy();
        delete m_mutex;
        m_mutex = nullptr;
        m_termMutex->Destroy();
        delete m_termMutex;
        m_termMutex = nullptr;
    }
    return m_started;
}

// Asks the thread to quit, waits for it and then frees what it used; the order matters because the
// thread works on the channels and the mutex until it returns. Suspension must be off, or the join
// would wait for a thread that never reads m_quit.
void OggThread::Stop()
{
    if (!m_started) return;
    {
        MutexHold hold(m_mutex);
        m_quit = true;
    }
    Thread::Join(&m_thread);
    m_started = false;
    // Once the thread has been joined nothing else writes the messages from the worker's side, and
    // this is the last chance to log them.
    if (m_messages.has) g_LogConsole.Output("ThreadIndex:(%d): %s", m_index, m_messages.text);
    for (int32_t j = 0; j < m_count; ++j) OggChannel_Release(&m_channels[j]);
    delete[] m_channels;
    m_channels = nullptr;
    delete[] m_commands;
    m_commands = nullptr;
    m_mutex->Destroy();
    delete m_mutex;
    m_mutex = nullptr;
    m_termMutex->Destroy();
    delete m_termMutex;
    m_termMutex = nullptr;
}

// Runs one cycle about every 16 ms: a cycle that took 5 ms is followed by a sleep of 11, and one
// that took 16 or more by none. A suspended worker keeps looping and sleeping but skips its
// channels, so their queued audio is not refilled.
void* OggThread::Main(Thread* thread)
{
    auto* self = static_cast<OggThread*>(thread->argument);
    for (;;) {
        const int64_t began = Timing_Time();
        const bool suspended = g_OggSuspend.load(std::memory_order_acquire);
        self->m_suspended.store(suspended, std::memory_order_release);
        if (!suspended) {
            bool quit;
            {
                MutexHold hold(self->m_mutex);
                quit = self->m_quit;
            }
            if (quit) {
                // The worker silences its own channels before it returns, so Stop finds them idle
                // when it releases them.
                MutexHold hold(self->m_mutex);
                for (int32_t j = 0; j < self->m_count; ++j) {
                    SOggChannel* ch = &self->m_channels[j];
                    if (ch->state.load() != kOggIdle) {
                        OggChannel_StopSource(ch->source);
                        OggChannel_Close(ch);
                    }
                    ch->state = kOggIdle;
                    ch->buffersPlayed = 0;
                    ch->busy = false;
                }
                return nullptr;
            }
            self->Cycle();
            if (self->m_cycleMessages.has) {
                MutexHold hold(self->m_mutex);
                self->m_messages.Take(self->m_cycleMessages);
            }
        }
        const int64_t tookMs = (Timing_Time() - began) / 1000;
        if (tookMs < 16) SleepMs(static_cast<int>(16 - tookMs));
    }
}

// Ends a channel. clearBusy is false when a new command for the same channel is being handled,
// because busy then belongs to that command.
void OggThread::GoIdle(SOggChannel* ch, bool clearBusy)
{
    OggChannel_StopSource(ch->source);
    OggChannel_Close(ch);
    ch->state = kOggIdle;
    ch->buffersPlayed = 0;
    if (clearBusy) ClearBusy(ch);
}

void OggThread::ClearBusy(SOggChannel* ch)
{
    MutexHold hold(m_mutex);
    m_messages.Take(m_cycleMessages);
    ch->busy = false;
}

// Sets the toggle to k, decodes into that block and hands it to buffer k. The toggle flips only
// after alBufferData, as both steps must see the same block. With no data the buffer is left as it
// was, and the caller must not queue it.
int32_t OggThread::Fill(SOggChannel* ch, int32_t k)
{
    // Block k stays lent to buffer k, whatever order the buffers come back in.
    ch->toggle = k;
    const bool loop = ch->state.load() == kOggLooping;
    const int32_t bytes = OggChannel_Decode(ch, loop, &m_cycleMessages);
    if (bytes > 0) {
        alBufferData(ch->buffers[k], FormatOf(ch->streamChannels), OggChannel_Block(ch), bytes, ch->streamRate);
    }
    ch->toggle ^= 1;
    return bytes;
}

// First takes the commands of all channels in one go under the mutex, then, channel by channel,
// carries out the command and tops up the queue. Decoding runs without the mutex, so callers
// posting commands do not wait for it.
void OggThread::Cycle()
{
    {
        MutexHold hold(m_mutex);
        for (int32_t j = 0; j < m_count; ++j) {
            SOggChannel* ch = &m_channels[j];
            m_commands[j * 16] = ch->command;
            // Each command is taken once; one posted after this point waits for the next cycle.
            ch->command = 0;
            // current changes only here, when a play is taken, so a sound posted in the meantime
            // cannot replace the one being decoded.
            if (m_commands[j * 16] & kOggPlay) ch->current = ch->pending;
            ch->seekMs = static_cast<int32_t>(ch->seekSeconds * 1000.0f);
        }
    }
    for (int32_t j = 0; j < m_count; ++j) {
        SOggChannel* ch = &m_channels[j];
        const uint8_t command = m_commands[j * 16];
        if (command == 0 && ch->state.load() == kOggIdle) continue;
        // A play on a running channel ends the old stream but leaves busy set, since PlaySound has
        // already set it for the new one. Clearing it would let Update reset the voice before the
        // new sound starts.
        if ((command == kOggStop || (command & kOggPlay)) && ch->state.load() != kOggIdle) GoIdle(ch, false);
        if (command == kOggStop) {
            ClearBusy(ch);
            continue;
        }
        if (command & kOggPlay) {
            const int32_t startMs = (command & kOggSeek) ? ch->seekMs : 0;
            if (!OggChannel_Open(ch, &m_cycleMessages)) {
                // A stream that cannot open ends the channel, so the engine frees its voice.
                ch->state = kOggIdle;
                ClearBusy(ch);
                continue;
            }
            // The state has to be set before Begin, because Fill reads from it whether the stream
            // loops.
            ch->state = (command & kOggLoop) ? kOggLooping : kOggPlaying;
            ch->buffersPlayed = 0;
            // Drops any earlier error, so that the checks below report only their own calls.
            alGetError();
            alSourcei(ch->source, AL_BUFFER, 0);
            if (ALenum e = alGetError(); e != AL_NO_ERROR) m_cycleMessages.Append("AL Error %x detaching buffer", e);
            // Looping is done by the decoder. A source that loops by itself does not report its
            // buffers as processed, so they would never be refilled.
            alSourcei(ch->source, AL_LOOPING, 0);
            if (ALenum e = alGetError(); e != AL_NO_ERROR) m_cycleMessages.Append("AL Error %x set looping to false", e);
            Begin(ch, startMs);
        } else if ((command & kOggSeek) && ch->state.load() != kOggIdle) {
            ALint before = 0;
            // Begin starts the source whatever it was doing before, so a paused one is remembered
            // here and paused again after the seek.
            alGetSourcei(ch->source, AL_SOURCE_STATE, &before);
            OggChannel_StopSource(ch->source);
            ch->buffersPlayed = 0;
            Begin(ch, ch->seekMs);
            if (ch->state.load() != kOggIdle) {
                alSourcef(ch->source, AL_SAMPLE_OFFSET, 0.0f);
                if (before == AL_PAUSED) alSourcePause(ch->source);
            }
        }
        // The steps above may have ended the channel, for instance when the seek went past the
        // end.
        if (ch->state.load() == kOggIdle) continue;

        ALint processed = 0;
        alGetSourcei(ch->source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0; --processed) {
            ALuint name = 0;
            alSourceUnqueueBuffers(ch->source, 1, &name);
            ++ch->buffersPlayed;
            // After the last data the played buffers are only taken off; the source plays out what
            // is still queued.
            if (ch->state.load() == kOggEnding) continue;
            const int32_t k = name == ch->buffers[1] ? 1 : 0;
            // An empty fill keeps this buffer out of the queue and marks the channel as ending.
            // Otherwise the refilled buffer goes to the back, behind the one now playing.
            if (Fill(ch, k) == 0) ch->state = kOggEnding;
            else alSourceQueueBuffers(ch->source, 1, &name);
        }
        ALint state = 0;
        alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            // A stopped source in the ending state has finished, and clearing busy tells the
            // engine so. In any other state it ran dry before the refill came, so it is started
            // again on the buffers just queued.
            if (ch->state.load() == kOggEnding) {
                GoIdle(ch, true);
            } else {
                alSetPlayListenerMask(ch->listenerMask);
                alSourcePlay(ch->source);
            }
        }
    }
}

// Seeks to startMs, fills and queues both buffers and starts the source; a
// stream that gives nothing ends the channel.
void OggThread::Begin(SOggChannel* ch, int32_t startMs)
{
    // A looping stream of 10 s asked to start at 12500 ms goes on from fmod(12.5, 10) = 2.5 s. A
    // stream that does not loop is moved to its end, so the first Fill returns 0 and the channel
    // goes idle.
    if (startMs > 0 && ov_time_seek(&ch->vf, startMs / 1000.0) != 0) {
        // Past the end: a looping stream starts over at the same place in its
        // length, any other has nothing left to play.
        const double total = ov_time_total(&ch->vf, -1);
        if (ch->state.load() == kOggLooping && total > 0) ov_time_seek(&ch->vf, std::fmod(startMs / 1000.0, total));
        else ov_raw_seek(&ch->vf, ov_raw_total(&ch->vf, -1));
    }
    ch->toggle = 0;
    if (Fill(ch, 0) == 0) {
        GoIdle(ch, true);
        return;
    }
    // A short sound may fit in the first block. Then only one buffer is queued and the channel is
    // ending from the start.
    const bool second = Fill(ch, 1) > 0;
    alSourceQueueBuffers(ch->source, second ? 2 : 1, ch->buffers);
    if (!second) ch->state = kOggEnding;
    alSetPlayListenerMask(ch->listenerMask);
    alSourcePlay(ch->source);
}

// ---- the player ----

void COggAudio::Init(int32_t workers, int32_t channels, const ALuint* sources, int32_t sourceCount)
{
    Free();
    m_workerCount = workers > 0 ? workers : 4;
    // Rounded down so that each worker gets the same number: 30 channels with 4 workers become 28,
    // and channels 28 and 29 are not served.
    m_served = channels > 0 ? channels - channels % m_workerCount : 0;
    // Only the pointer is kept, so the array must live on until Free, as workers read it when they
    // start.
    m_sources = sources;
    m_sourceCount = sourceCount;
    m_workers = new OggThread*[m_workerCount];
    for (int32_t t = 0; t < m_workerCount; ++t) m_workers[t] = new OggThread(t, m_served / m_workerCount);
    if (!m_groups) {
        m_groupCapacity = 8;
        m_groups = new OggSyncThread*[m_groupCapacity]();
    }
}

// Channels are dealt out in turn: with 4 workers, channel 13 belongs to worker 13 % 4 = 1 and is
// its slot 13 / 4 = 3. Returns null for a channel outside the served range, and for a worker that
// is not running when start is false or the start failed.
OggThread* COggAudio::WorkerFor(int32_t channel, bool start)
{
    if (!m_workers || channel < 0 || channel >= m_served) return nullptr;
    OggThread* w = m_workers[channel % m_workerCount];
    if (start && !w->Started()) w->Start(m_sources, m_sourceCount, m_workerCount);
    return w->Started() ? w : nullptr;
}

// Posts a play and returns the channel's slot within its worker, or -1 if the sound, its file or
// the worker is not to be had. A call with a sync group goes to that group instead and uses no
// channel.
int32_t COggAudio::PlaySound(int32_t channel, AudioSound* sound, bool loop, uint32_t mask, int32_t syncGroup,
                             float offset)
{
    if (!sound) return -1;
    if (sound->streamedFromFile && !sound->path && !(m_hooks.resolvePath && m_hooks.resolvePath(sound))) {
        g_LogConsole.Output("COggAudio::PlaySound- could not find audio file for sound %s\n", sound->name);
        return -1;
    }
    if (syncGroup != -1) {
        OggSyncThread* g = Group(syncGroup);
        return g ? OggSync_AddSound(g, sound, mask) : 0;
    }
    OggThread* w = WorkerFor(channel, true);
    if (!w) return -1;
    SOggChannel* ch = &w->m_channels[channel / m_workerCount];
    MutexHold hold(w->m_mutex);
    // Assigned and not combined, so a play replaces a stop or play the worker has not taken yet.
    ch->command = kOggPlay | (loop ? kOggLoop : 0) | (offset > 0.0f ? kOggSeek : 0);
    ch->seekSeconds = offset;
    ch->pending = sound;
    ch->listenerMask = mask;
    // Set here and not by the worker: until the command is taken, Update would otherwise see a
    // finished channel and reset the voice.
    ch->busy = true;
    ch->buffersPlayed = 0;
    return channel / m_workerCount;
}

void COggAudio::StopChannel(int32_t channel)
{
    OggThread* w = WorkerFor(channel, true);
    if (!w) return;
    MutexHold hold(w->m_mutex);
    // Busy stays set until the worker has stopped the source and closed the stream, so the sound
    // still counts as in use until then.
    w->m_channels[channel / m_workerCount].command = kOggStop;
}

void COggAudio::PauseChannel(int32_t channel)
{
    OggThread* w = WorkerFor(channel, false);
    if (!w) return;
    SOggChannel* ch = &w->m_channels[channel / m_workerCount];
    ALint state = 0;
    alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) return;
    if (state == AL_PLAYING) {
        // The source is paused straight from the calling thread. The worker leaves it so, because
        // it restarts only sources that are stopped.
        alSourcePause(ch->source);
        return;
    }
    MutexHold hold(w->m_mutex);
    if (ch->command & kOggPlay) ch->command |= kOggPaused;
}

void COggAudio::ResumeChannel(int32_t channel, uint32_t voiceMask)
{
    OggThread* w = WorkerFor(channel, false);
    if (!w) return;
    SOggChannel* ch = &w->m_channels[channel / m_workerCount];
    ALint state = 0;
    alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) return;
    if (state == AL_PAUSED) {
        alSetPlayListenerMask(voiceMask);
        alSourcePlay(ch->source);
        return;
    }
    MutexHold hold(w->m_mutex);
    ch->command &= static_cast<uint8_t>(~kOggPaused);
}

void COggAudio::SeekChannel(int32_t channel, float seconds)
{
    OggThread* w = WorkerFor(channel, true);
    if (!w) return;
    MutexHold hold(w->m_mutex);
    SOggChannel* ch = &w->m_channels[channel / m_workerCount];
    // A stop the worker has not taken yet stays a stop: with the seek bit
    // the worker would read it as a seek and play the stream on.
    if (ch->command == kOggStop) return;
    // Added to the command, so a play still waiting keeps its other bits and simply starts at the
    // new place.
    ch->command |= kOggSeek;
    ch->seekSeconds = seconds;
}

SOggChannel* COggAudio::FindChannel(int32_t channel, int32_t syncGroup)
{
    if (syncGroup != -1) {
        OggSyncThread* g = Group(syncGroup);
        return g ? OggSync_Channel(g, channel) : nullptr;
    }
    OggThread* w = WorkerFor(channel, false);
    return w ? &w->m_channels[channel / m_workerCount] : nullptr;
}

bool COggAudio::IsChannelBusy(int32_t channel)
{
    OggThread* w = WorkerFor(channel, false);
    if (!w) return false;
    MutexHold hold(w->m_mutex);
    return w->m_channels[channel / m_workerCount].busy;
}

// Tells whether a sound's data may still be read. Both current and pending count, as a play that
// has been posted but not taken holds its sound only in pending.
bool COggAudio::IsSoundInUse(const AudioSound* sound)
{
    for (int32_t t = 0; m_workers && t < m_workerCount; ++t) {
        OggThread* w = m_workers[t];
        if (!w->Started()) continue;
        MutexHold hold(w->m_mutex);
        for (int32_t j = 0; j < w->m_count; ++j) {
            const SOggChannel& ch = w->m_channels[j];
            if (ch.busy && (ch.current == sound || ch.pending == sound)) return true;
        }
    }
    for (int32_t g = 0; g < m_groupCount; ++g) {
        if (m_groups[g] && OggSync_HoldsSound(m_groups[g], sound)) return true;
    }
    return false;
}

// The engine's per-frame step: logs what the workers reported, resets voices whose streams have
// ended and destroys sync groups that OggSync_Report says are done.
void COggAudio::Update()
{
    const int32_t voices = m_hooks.voiceCount ? m_hooks.voiceCount() : 0;
    for (int32_t t = 0; m_workers && t < m_workerCount; ++t) {
        OggThread* w = m_workers[t];
        if (!w->Started()) continue;
        {
            MutexHold hold(w->m_mutex);
            if (w->m_messages.has) {
                g_LogConsole.Output("ThreadIndex:(%d): %s", t, w->m_messages.text);
                w->m_messages.text[0] = '\0';
                w->m_messages.has = false;
            }
        }
        for (int32_t j = 0; j < w->m_count; ++j) {
            const int32_t voice = w->m_channels[j].channelIndex;
            // channelIndex rises with j, so the remaining channels of this worker are out of range
            // too.
            if (voice >= voices) break;
            if (!m_hooks.voiceIsActiveStream || !m_hooks.voiceIsActiveStream(voice)) continue;
            bool busy;
            {
                MutexHold hold(w->m_mutex);
                busy = w->m_channels[j].busy;
            }
            // The hook runs after the mutex is released, so the worker is not held up by what the
            // engine does there.
            if (!busy && m_hooks.resetVoice) m_hooks.resetVoice(voice);
        }
    }
    for (int32_t g = 0; g < m_groupCount; ++g) {
        if (m_groups[g] && OggSync_Report(m_groups[g], g)) DestroySyncGroup(g);
    }
}

// Returns only when each running worker has confirmed. A cycle already under way is finished
// first, so the wait can last for that cycle and the sleep after it.
void COggAudio::SuspendThreads()
{
    g_OggSuspend.store(true, std::memory_order_release);
    for (int32_t t = 0; m_workers && t < m_workerCount; ++t) {
        OggThread* w = m_workers[t];
        if (!w->Started()) continue;
        while (!w->m_suspended.load(std::memory_order_acquire)) SleepMs(1);
        g_LogConsole.Output("Ogg thread %d suspended\n", t);
    }
}

void COggAudio::ResumeThreads() { g_OggSuspend.store(false, std::memory_order_release); }

void COggAudio::Free()
{
    // A suspended worker never looks at its quit flag.
    g_OggSuspend.store(false, std::memory_order_release);
    // Deleting a worker stops and joins its thread, so no worker uses the sources after this loop.
    for (int32_t t = 0; m_workers && t < m_workerCount; ++t) delete m_workers[t];
    delete[] m_workers;
    m_workers = nullptr;
    for (int32_t g = 0; g < m_groupCount; ++g) DestroySyncGroup(g);
    delete[] m_groups;
    m_groups = nullptr;
    m_groupCount = m_groupCapacity = 0;
    m_served = 0;
}

// ---- whole sounds and sound information ----

ALuint Ogg_DecodeWhole(AudioSound* sound)
{
    if (!sound || !sound->compressed || sound->compressedSize <= 0) return 0;
    g_LogConsole.Output("Decoding ogg %s ...\n", sound->name);
    // A bare channel serves only as the data source of the callbacks; it needs no source, buffers
    // or decode block.
    SOggChannel ch;
    ch.current = sound;
    const int opened = ov_open_callbacks(&ch, &ch.vf, nullptr, 0, kImageCallbacks);
    if (opened != 0) {
        g_LogConsole.Output("Error %d opening ogg stream for %s\n", opened, sound->name);
        return 0;
    }
    const vorbis_info* info = ov_info(&ch.vf, -1);
    const int32_t channels = info ? info->channels : 1;
    const int32_t rate = info ? static_cast<int32_t>(info->rate) : 44100;
    const int64_t total = ov_pcm_total(&ch.vf, -1);
    const int64_t frame = channels == 1 ? 2 : 4;
    // The total comes from the stream's last page: a buffer holds at most
    // 2 GB, and a claim beyond that is refused before anything is allocated.
    const int64_t expected = total > 0 && total <= INT32_MAX / frame ? total * frame : -1;
    auto* samples = expected > 0 ? static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(expected))) : nullptr;
    if (!samples) {
        g_LogConsole.Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n",
                            static_cast<int32_t>(expected), sound->name);
        ov_clear(&ch.vf);
        return 0;
    }
    int64_t size = 0;
    while (size < expected) {
        int bitstream = 0;
        // Limiting each read to what is left keeps the decoder inside the allocation even if the
        // stream holds more than it claimed.
        const int64_t want = expected - size < 65536 ? expected - size : 65536;
        const long got = ov_read(&ch.vf, reinterpret_cast<char*>(samples) + size, static_cast<int>(want), 0, 2, 1,
                                 &bitstream);
        if (got < 0) {
            g_LogConsole.Output("ov_read error: %d\n", static_cast<int>(got));
            break;
        }
        if (got == 0) break;
        size += got;
    }
    ov_clear(&ch.vf);
    // A short result is only logged; what was decoded still goes into the buffer, cut to whole
    // frames.
    if (size != expected) {
        g_LogConsole.Output("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int32_t>(size),
                            static_cast<int32_t>(expected));
    }
    size -= size % frame;
    ALuint buffer = 0;
    alGetError();
    alGenBuffers(1, &buffer);
    alBufferData(buffer, FormatOf(channels), samples, static_cast<ALsizei>(size), rate);
    if (ALenum e = alGetError(); e != AL_NO_ERROR) {
        g_LogConsole.Output("OpenAL error: %d (%s)\n", e, "DecompressOgg: alBufferData");
        // Nothing owns the samples yet: the buffer and they go together.
        alDeleteBuffers(1, &buffer);
        MemoryManager::Free(samples);
        return 0;
    }
    return buffer;
}

bool Ogg_ReadSoundInfo(AudioSound* sound)
{
    if (!sound) return false;
    SOggChannel ch;
    ch.current = sound;
    OggMessages messages;
    if (sound->streamedFromFile && !sound->path) {
        const OggEngineHooks& hooks = g_OggAudio.Hooks();
        if (!hooks.resolvePath || !hooks.resolvePath(sound) || !sound->path) {
            g_LogConsole.Output("can't find file for %s at %s\n", sound->name, sound->path ? sound->path : "");
            return false;
        }
    }
    // This channel was never given to OggChannel_Make, so it is opened and closed but not
    // released.
    if (!OggChannel_Open(&ch, &messages)) return false;
    const int64_t total = ov_pcm_total(&ch.vf, -1);
    sound->rate = ch.streamRate;
    sound->channels = ch.streamChannels;
    sound->totalSamples = total;
    // ov_pcm_total returns OV_EINVAL when the length cannot be told, and the length is then 0.
    // Otherwise 132300 samples at 44100 Hz give 3 seconds.
    sound->length = total == OV_EINVAL || ch.streamRate <= 0 ? 0.0f
                                                              : static_cast<float>(double(total) / ch.streamRate);
    OggChannel_Close(&ch);
    return true;
}

bool Ogg_EnsureSoundInfo(AudioSound* sound)
{
    if (!sound) return false;
    // A rate above zero marks the information as already read, so the stream is opened only the
    // first time.
    if (sound->rate > 0) return true;
    return Ogg_ReadSoundInfo(sound);
}
