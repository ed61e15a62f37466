// The runner's OpenAL objects: contexts, sources and buffers, their state
// machine, buffer queues and the one last-error word. Every operation holds
// the current context's recursive mutex for its whole run; the mixer holds it
// for a whole block, so a block always sees one consistent state.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Sound/AL_Objects.h"

namespace {

// Keeps the sources and buffers of a context in linked lists with lookup tables by name, and
// carries out the al calls on them. A call typically builds a ContextLock or a NamedCall, which
// picks up the current context here, locks it and finds the object, then changes plain fields
// before the lock is released. Sources that are deleted go to a free list and are handed out
// again, while deleted buffers are really freed, so every source pointer to them is cleared first.
// Failures overwrite one shared error word that alGetError takes and resets.
std::atomic<ALCcontext*> s_current{nullptr};
// Written by whichever thread fails, read and cleared by alGetError.
std::atomic<ALenum> s_error{AL_NO_ERROR};
// Stands outside the context, so the tick can be set without its mutex; PlayLocked copies it into
// each source it starts.
std::atomic<int64_t> s_tickTime{0};

// Holds the current context's mutex for the scope; context() is null when
// there is none.
class ContextLock {
public:
    // The pointer is read once and kept, so the destructor unlocks the same mutex that was locked
    // even if another context becomes current meanwhile.
    ContextLock() : m_context(s_current.load(std::memory_order_acquire))
    {
        if (m_context) m_context->mutex->Lock();
    }
    ~ContextLock()
    {
        if (m_context) m_context->mutex->Unlock();
    }
    // A copy would unlock the mutex a second time in its own destructor.
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;
    ALCcontext* context() const { return m_context; }

private:
    ALCcontext* m_context;
};

// kRaise is used by the calls where an unknown name counts as an error, such as play, stop and the
// getters; kQuiet by those that ignore it, such as the property setters.
enum class Missing { kQuiet, kRaise };

// The current context locked and one named object found in it; get() is
// null without a context or such an object. With kRaise a missing object
// (in a current context) raises AL_INVALID_NAME.
template <typename T, T* (*Find)(ALCcontext*, ALuint)>
class NamedCall : public ContextLock {
public:
    // The base class is built before m_object, so the search already runs under the lock, and the
    // object found stays valid until this NamedCall leaves scope.
    NamedCall(ALuint name, Missing missing) : m_object(context() ? Find(context(), name) : nullptr)
    {
        if (missing == Missing::kRaise && context() && !m_object) AL_SetError(AL_INVALID_NAME);
    }
    T* get() const { return m_object; }

private:
    T* m_object;
};

// A float check refuses NaN too: comparisons with NaN are false.
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }
bool NotNegative(float v) { return v >= 0.0f; }

// Sets the fields whose starting value isn't zero, along with a few that are. It runs once for
// each newly allocated record, before the source is linked into the context. Inner and outer cone
// angles of 360 make the cone a full sphere, and FLT_MAX as maximum distance means no practical
// limit.
void SetDefaults(ALsource* s, uint32_t name)
{
    s->listenerMask = 1;
    s->name = name;
    s->state = AL_INITIAL;
    s->pitch = 1.0f;
    s->lastMixedGain = 1.0f;
    s->gain = 1.0f;
    s->coneOuterGain = 0.0f;
    s->minGain = 0.0f;
    s->maxGain = 1.0f;
    s->coneInnerAngle = 360.0f;
    s->coneOuterAngle = 360.0f;
    s->referenceDistance = 1.0f;
    s->maxDistance = FLT_MAX;
    s->rolloffFactor = 1.0f;
    s->distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    s->dopplerFactor = 1.0f;
    s->sourceType = AL_UNDETERMINED;
    s->resamplePitch = 1.0f;
}

// Starts or resumes s; the caller must hold the mutex of c. A paused source goes on from its kept
// position, while one in any other state, already playing included, starts again at frame 0.
void PlayLocked(ALCcontext* c, ALsource* s)
{
    const int32_t previous = s->state;
    s->state = AL_PLAYING;
    // Replaces whatever mask the source had, so a mask of its own has to be set with
    // alSourceListenerMask after the play call.
    s->listenerMask = c->playListenerMask;
    s->startTime = s_tickTime.load(std::memory_order_relaxed);
    s->firstMix = 1;
    if (previous != AL_PAUSED) {
        s->samplePosition = 0;
        s->fraction = 0;
    }
    s->lateStartFrames = 0;
}

// Removes b from the queue of s, keeping the counts and the current buffer
// consistent (a buffer deleted while queued must leave no dangling link).
void UnlinkFromQueue(ALsource* s, ALbuffer* b)
{
    int32_t index = 0;
    for (ALbuffer* q = s->queueHead; q && q != b; q = q->queueNext) ++index;
    if (b->queuePrev) b->queuePrev->queueNext = b->queueNext;
    else s->queueHead = b->queueNext;
    if (b->queueNext) b->queueNext->queuePrev = b->queuePrev;
    else s->queueTail = b->queuePrev;
    if (s->buffersQueued > 0) --s->buffersQueued;
    if (index < s->buffersProcessed) --s->buffersProcessed;
    // Losing the buffer being played moves the source to the start of the next one, since the old
    // position counted frames of other data. With no next buffer a playing source stops.
    if (s->currentBuffer == b) {
        s->currentBuffer = b->queueNext;
        s->samplePosition = 0;
        s->fraction = 0;
        if (!s->currentBuffer && s->state == AL_PLAYING) s->state = AL_STOPPED;
    }
    b->queueNext = b->queuePrev = nullptr;
    b->queuedOn = nullptr;
}

// A buffer about to be freed: no source may keep pointing at it.
void DetachBuffer(ALCcontext* c, ALbuffer* b)
{
    if (b->queuedOn) UnlinkFromQueue(b->queuedOn, b);
    for (ALsource* s = c->sourceHead; s; s = s->next) {
        if (s->currentBuffer != b) continue;
        s->currentBuffer = nullptr;
        s->samplePosition = 0;
        s->fraction = 0;
        if (s->state == AL_PLAYING) s->state = AL_STOPPED;
    }
    // Deleted sources keep their currentBuffer and may be handed out again by alGenSources, so the
    // free list has to be cleared as well.
    for (ALsource* s = c->freeSources; s; s = s->next) {
        if (s->currentBuffer == b) s->currentBuffer = nullptr;
    }
}

// Frees just what the flags say is owned: samples through MemoryManager, the name with delete[].
// The default name is a string literal and must never reach delete[]. The buffer has to be out of
// every list and queue before this.
void FreeBuffer(ALbuffer* b)
{
    if (b->flags & kBufferOwnsData) MemoryManager::Free(const_cast<uint8_t*>(b->data));
    if (b->flags & kBufferOwnsName) delete[] b->nameText;
    delete b;
}

using SourceCall = NamedCall<ALsource, AL_FindSource>;
using BufferCall = NamedCall<ALbuffer, AL_FindBuffer>;

} // namespace

int32_t ChannelsFromFormat(ALenum format)
{
    switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT:
        return 1;
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_STEREO_DOUBLE_EXT:
        return 2;
    default:
        return 0;
    }
}

int32_t BytesFromFormat(ALenum format)
{
    switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: return 1;
    case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: return 2;
    case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: return 4;
    case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO_DOUBLE_EXT: return 8;
    default: return 0;
    }
}

// A later error replaces an earlier unread one. Relaxed order is enough because the word stands
// alone and publishes no other data.
void AL_SetError(ALenum error) { s_error.store(error, std::memory_order_relaxed); }

// Name 0 needs no test of its own: source names start at 1, so slot 0 of the table stays null.
// Slots of deleted sources are null too. The caller holds the context's mutex.
ALsource* AL_FindSource(ALCcontext* c, ALuint name)
{
    return name < c->sourceByName.size() ? c->sourceByName[name] : nullptr;
}

ALbuffer* AL_FindBuffer(ALCcontext* c, ALuint name)
{
    if (name == 0) return nullptr;
    const auto found = c->bufferByName.find(name);
    return found == c->bufferByName.end() ? nullptr : found->second;
}

// The visitor runs with the context locked, so it should be brief and must not keep the source
// pointers, whose records can be recycled once the lock is gone. Returns false without a context,
// which tells that case from an empty list.
bool AL_VisitSources(void (*visit)(const ALsource* source, void* user), void* user)
{
    ContextLock lock;
    if (!lock.context()) return false;
    for (const ALsource* s = lock.context()->sourceHead; s; s = s->next) visit(s, user);
    return true;
}

int32_t AL_BufferCount()
{
    ContextLock lock;
    return lock.context() ? static_cast<int32_t>(lock.context()->bufferByName.size()) : 0;
}

void alSetTickTime(int64_t micros) { s_tickTime.store(micros, std::memory_order_relaxed); }

// ---- contexts and the listener ----

ALCcontext* alcCreateContext(ALCdevice_struct* device, const ALint*)
{
    auto* c = new ALCcontext{};
    c->listenerUp[1] = 1.0f;
    c->listenerAt[2] = -1.0f;
    c->listenerGain = 1.0f;
    c->dopplerFactor = 1.0f;
    c->dopplerVelocity = 1.0f;
    c->speedOfSound = 343.3f;
    c->playListenerMask = 1;
    c->mutex = new Mutex("ALC");
    // Counting from 1 keeps 0 free to mean no object, as when alSourcei clears a source's buffer.
    c->nextSourceName = 1;
    c->nextBufferName = 1;
    c->device = device;
    return c;
}

bool alcMakeContextCurrent(ALCcontext* context)
{
    // The release store pairs with the acquire load in ContextLock, so a thread that sees the
    // pointer also sees the filled-in context and its mutex.
    s_current.store(context, std::memory_order_release);
    return true;
}

ALCcontext* alcGetCurrentContext() { return s_current.load(std::memory_order_acquire); }

void alcDestroyContext(ALCcontext* context)
{
    if (!context) return;
    ALCcontext* expected = context;
    // Clears the current pointer just when it still names this context; destroying another one
    // leaves the current context in place.
    s_current.compare_exchange_strong(expected, nullptr);
    // Its users (the device thread, the Ogg threads) are stopped before the
    // context goes, so its records and mutex go with it rather than leak.
    for (ALsource* s = context->sourceHead; s;) {
        ALsource* next = s->next;
        delete s;
        s = next;
    }
    for (ALsource* s = context->freeSources; s;) {
        ALsource* next = s->next;
        delete s;
        s = next;
    }
    // FreeBuffer is called without DetachBuffer here, since the sources that could point at the
    // buffers are already deleted.
    for (ALbuffer* b = context->bufferHead; b;) {
        ALbuffer* next = b->next;
        FreeBuffer(b);
        b = next;
    }
    // Comes after the lists are freed and before the context that holds the pointer to the mutex
    // is deleted.
    context->mutex->Destroy();
    delete context->mutex;
    delete context;
}

ALCdevice_struct* alcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }

// Reads and resets in one atomic step, so an error raised by another thread between the two can't
// be lost.
ALenum alGetError() { return s_error.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

void alDistanceModel(ALenum model)
{
    ContextLock lock;
    if (!lock.context()) return;
    // AL_NONE lies outside the run 0xD001 to 0xD006 and needs its own test. A refused model leaves
    // the old one in force.
    if (model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_CLAMPED)) {
        lock.context()->distanceModel = model;
    } else {
        AL_SetError(AL_INVALID_VALUE);
    }
}

void alListener3f(ALenum param, float x, float y, float z)
{
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c) return;
    // Position and velocity are the two vectors taken here; orientation needs six floats and gain
    // one, so they go through alListenerfv.
    float* to = param == AL_POSITION ? c->listenerPosition : param == AL_VELOCITY ? c->listenerVelocity : nullptr;
    if (!to) {
        AL_SetError(AL_INVALID_ENUM);
        return;
    }
    to[0] = x;
    to[1] = y;
    to[2] = z;
}

void alListenerfv(ALenum param, const float* v)
{
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c) return;
    if (!v) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    switch (param) {
    case AL_POSITION: memcpy(c->listenerPosition, v, sizeof(float) * 3); break;
    case AL_VELOCITY: memcpy(c->listenerVelocity, v, sizeof(float) * 3); break;
    case AL_GAIN:
        if (!NotNegative(v[0])) AL_SetError(AL_INVALID_VALUE);
        else c->listenerGain = v[0];
        break;
    // Reads six floats, the facing direction and then the up vector, so the caller's array must
    // hold all six; the other vectors need three and gain one.
    case AL_ORIENTATION:
        memcpy(c->listenerAt, v, sizeof(float) * 3);
        memcpy(c->listenerUp, v + 3, sizeof(float) * 3);
        break;
    default: AL_SetError(AL_INVALID_ENUM); break;
    }
}

void alSetPlayListenerMask(uint32_t mask)
{
    if (ALCcontext* c = s_current.load(std::memory_order_acquire)) c->playListenerMask = mask;
}

// ---- buffers ----

void alGenBuffers(ALsizei n, ALuint* names)
{
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c || !names) return;
    for (ALsizei i = 0; i < n; ++i) {
        auto* b = new ALbuffer{};
        // A literal, left without kBufferOwnsName, so that FreeBuffer won't try to free it;
        // alBufferName swaps in an owned copy.
        b->nameText = "test";
        // Names count upward and a deleted one isn't put back into use, so a stale name finds
        // nothing rather than some newer buffer.
        b->name = c->nextBufferName++;
        b->prev = c->bufferTail;
        if (c->bufferTail) c->bufferTail->next = b;
        else c->bufferHead = b;
        c->bufferTail = b;
        c->bufferByName.emplace(b->name, b);
        names[i] = b->name;
    }
}

void alDeleteBuffers(ALsizei n, const ALuint* names)
{
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c || n <= 0 || !names) return;
    for (ALsizei i = 0; i < n; ++i) {
        ALbuffer* b = AL_FindBuffer(c, names[i]);
        // Unknown names, 0, and a name listed twice are skipped without an error; the second time
        // the name is already gone from the table.
        if (!b) continue;
        // Must happen while b still has its queue links and before FreeBuffer, or sources would go
        // on pointing at freed memory.
        DetachBuffer(c, b);
        if (b->prev) b->prev->next = b->next;
        else c->bufferHead = b->next;
        if (b->next) b->next->prev = b->prev;
        else c->bufferTail = b->prev;
        c->bufferByName.erase(b->name);
        FreeBuffer(b);
    }
}

bool alIsBuffer(ALuint name)
{
    // The temporary lives to the end of the whole expression, so the lookup and the test both
    // happen under the lock.
    return BufferCall(name, Missing::kQuiet).get() != nullptr;
}

void alBufferData(ALuint name, ALenum format, const void* data, ALsizei size, ALsizei frequency)
{
    BufferCall call(name, Missing::kRaise);
    ALbuffer* b = call.get();
    if (!b) return;
    if (size <= 0 || !data) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    // An unknown code gives 0 for both factors, so this zero test also guards the remainder and
    // division below.
    const int32_t frame = ChannelsFromFormat(format) * BytesFromFormat(format);
    if (frame == 0) {
        AL_SetError(AL_INVALID_ENUM);
        return;
    }
    // Just whole frames are accepted. For stereo 16-bit a frame is 4 bytes, so 4410 bytes are
    // refused (remainder 2), while 4412 bytes pass and set loopEnd to 1103 frames.
    if (size % frame != 0) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    b->data = static_cast<const uint8_t*>(data);
    b->format = format;
    b->size = size;
    b->frequency = frequency;
    b->loopEnd = size / frame;
}

void alGetBufferi(ALuint name, ALenum param, ALint* value)
{
    // Tested before any lookup, so a null pointer reports AL_INVALID_VALUE even when the name is
    // wrong too. Without a current context no error is raised.
    if (!value) {
        if (alcGetCurrentContext()) AL_SetError(AL_INVALID_VALUE);
        return;
    }
    BufferCall call(name, Missing::kRaise);
    ALbuffer* b = call.get();
    if (!b) return;
    switch (param) {
    case AL_FREQUENCY: *value = b->frequency; break;
    case AL_BITS: *value = BytesFromFormat(b->format) * 8; break;
    case AL_CHANNELS: *value = ChannelsFromFormat(b->format); break;
    case AL_SIZE: *value = b->size; break;
    default: AL_SetError(AL_INVALID_ENUM); break;
    }
}

void alBufferOwnsData(ALuint name)
{
    BufferCall call(name, Missing::kQuiet);
    if (ALbuffer* b = call.get()) b->flags |= kBufferOwnsData;
}

void alBufferName(ALuint name, const char* text)
{
    BufferCall call(name, Missing::kQuiet);
    ALbuffer* b = call.get();
    if (!b || !text) return;
    // The debug view reads the text under the same lock, so the old copy can go.
    const size_t n = strlen(text) + 1;
    // The new copy is complete before the old text is freed, so text may even be the buffer's
    // present name.
    char* copy = new char[n];
    memcpy(copy, text, n);
    if (b->flags & kBufferOwnsName) delete[] b->nameText;
    b->nameText = copy;
    b->flags |= kBufferOwnsName;
}

// ---- sources ----

void alGenSources(ALsizei n, ALuint* names)
{
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c || !names) return;
    for (ALsizei i = 0; i < n; ++i) {
        // Takes a deleted record before allocating one. It comes back under its old name, which
        // keeps the names, and with them the lookup table, no larger than the highest number of
        // sources alive at once.
        ALsource* s = c->freeSources;
        if (s) {
            c->freeSources = s->next;
        } else {
            s = new ALsource{};
            SetDefaults(s, c->nextSourceName++);
        }
        s->next = nullptr;
        s->prev = c->sourceTail;
        if (c->sourceTail) c->sourceTail->next = s;
        else c->sourceHead = s;
        c->sourceTail = s;
        // The name is an index, so the table needs name + 1 slots: the first source, name 1, grows
        // an empty table to 2.
        if (c->sourceByName.size() <= s->name) c->sourceByName.resize(s->name + 1, nullptr);
        c->sourceByName[s->name] = s;
        names[i] = s->name;
    }
}

void alDeleteSources(ALsizei n, const ALuint* names)
{
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c || !names) return;
    for (ALsizei i = 0; i < n; ++i) {
        ALsource* s = AL_FindSource(c, names[i]);
        if (!s) continue;
        if (s->prev) s->prev->next = s->next;
        else c->sourceHead = s->next;
        if (s->next) s->next->prev = s->prev;
        else c->sourceTail = s->prev;
        s->prev = nullptr;
        // The record is kept instead of deleted, so a buffer whose queuedOn still points at it
        // doesn't point at freed memory. The free list uses next alone, which is why prev is
        // cleared.
        s->next = c->freeSources;
        c->freeSources = s;
        c->sourceByName[s->name] = nullptr;
    }
}

void alSourcePlay(ALuint name)
{
    SourceCall call(name, Missing::kRaise);
    if (ALsource* s = call.get()) PlayLocked(call.context(), s);
}

void alSourcePlayv(ALsizei n, const ALuint* names)
{
    // One lock covers the whole list, so the mixer can't run a block between two of the starts and
    // the sources begin together. An unknown name raises an error but doesn't stop the others from
    // starting.
    ContextLock lock;
    ALCcontext* c = lock.context();
    if (!c || !names) return;
    for (ALsizei i = 0; i < n; ++i) {
        ALsource* s = AL_FindSource(c, names[i]);
        if (!s) AL_SetError(AL_INVALID_NAME);
        else PlayLocked(c, s);
    }
}

void alSourcePause(ALuint name)
{
    SourceCall call(name, Missing::kRaise);
    // The position is left alone, which is what lets PlayLocked resume from it.
    if (ALsource* s = call.get()) s->state = AL_PAUSED;
}

void alSourceStop(ALuint name)
{
    SourceCall call(name, Missing::kRaise);
    ALsource* s = call.get();
    if (!s) return;
    s->state = AL_STOPPED;
    // Stopping marks the whole queue as processed, so the caller can unqueue all of it: with 3
    // queued and 1 processed, the count becomes 3.
    s->buffersProcessed = s->buffersQueued;
}

void alSourcei(ALuint name, ALenum param, ALint value)
{
    SourceCall call(name, Missing::kQuiet);
    ALsource* s = call.get();
    if (!s) return;
    ALCcontext* c = call.context();
    switch (param) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        if (value != 0 && value != 1) {
            AL_SetError(AL_INVALID_VALUE);
            return;
        }
        (param == AL_LOOPING ? s->looping : s->sourceRelative) = static_cast<uint8_t>(value);
        break;
    case AL_BUFFER: {
        // The buffer can't be swapped under a playing or paused source; stop it first.
        if (s->state != AL_STOPPED && s->state != AL_INITIAL) {
            AL_SetError(AL_INVALID_VALUE);
            return;
        }
        // Value 0, or a name that isn't known, finds nothing and so clears the buffer.
        ALbuffer* b = AL_FindBuffer(c, static_cast<ALuint>(value));
        s->currentBuffer = b;
        if (!b) s->buffersProcessed = 0;
        s->samplePosition = 0;
        break;
    }
    case AL_DISTANCE_MODEL: s->distanceModel = value; break;
    case AL_NONPOSITIONAL: s->nonPositional = value != 0; break;
    default: AL_SetError(AL_INVALID_ENUM); break;
    }
}

void alSourcef(ALuint name, ALenum param, float v)
{
    SourceCall call(name, Missing::kQuiet);
    ALsource* s = call.get();
    if (!s) return;
    // The switch picks the target field and checks the range, and the store happens in one place
    // below, so a refused value never reaches the source. Offsets leave field null because they
    // need converting first.
    float* field = nullptr;
    bool ok = true;
    switch (param) {
    case AL_CONE_INNER_ANGLE: field = &s->coneInnerAngle; ok = InRange(v, 0, 360); break;
    case AL_CONE_OUTER_ANGLE: field = &s->coneOuterAngle; ok = InRange(v, 0, 360); break;
    case AL_PITCH:
        field = &s->pitch;
        ok = NotNegative(v);
        // Raises tiny values, 0 included, so that the stored pitch is always above zero. NaN and
        // negatives have already failed the test and aren't raised.
        if (ok && v < 0.001f) v = 0.001f;
        break;
    case AL_GAIN: field = &s->gain; ok = NotNegative(v); break;
    case AL_MIN_GAIN: field = &s->minGain; ok = InRange(v, 0, 1); break;
    case AL_MAX_GAIN: field = &s->maxGain; ok = InRange(v, 0, 1); break;
    case AL_REFERENCE_DISTANCE: field = &s->referenceDistance; ok = NotNegative(v); break;
    case AL_ROLLOFF_FACTOR: field = &s->rolloffFactor; ok = NotNegative(v); break;
    case AL_CONE_OUTER_GAIN: field = &s->coneOuterGain; ok = InRange(v, 0, 1); break;
    case AL_MAX_DISTANCE: field = &s->maxDistance; ok = NotNegative(v); break;
    case AL_DOPPLER_FACTOR: field = &s->dopplerFactor; ok = InRange(v, 0, 1); break;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET:
        ok = NotNegative(v);
        break;
    default: AL_SetError(AL_INVALID_ENUM); return;
    }
    if (!ok) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    if (field) {
        *field = v;
        return;
    }
    // Offsets past the buffer's end are kept as given; the mixer and the
    // advance treat them as the end of the data, never reading past it.
    if (param == AL_SEC_OFFSET) {
        // Seconds become frames at the buffer's own rate: 0.5 s at 44100 Hz is frame 22050.
        // Without a buffer there is no rate and the position becomes 0.
        const double frames = s->currentBuffer ? double(s->currentBuffer->frequency) * v : 0.0;
        // Converting a floating value too large for uint32_t is undefined in C++, so such offsets
        // are pinned to the largest position.
        s->samplePosition = frames >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
    } else if (param == AL_SAMPLE_OFFSET) {
        s->samplePosition = v >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
}

void alSource3f(ALuint name, ALenum param, float x, float y, float z)
{
    SourceCall call(name, Missing::kQuiet);
    ALsource* s = call.get();
    if (!s) return;
    float* to = param == AL_POSITION ? s->position
              : param == AL_DIRECTION ? s->direction
              : param == AL_VELOCITY ? s->velocity : nullptr;
    if (!to) {
        AL_SetError(AL_INVALID_ENUM);
        return;
    }
    to[0] = x;
    to[1] = y;
    to[2] = z;
}

namespace {

// The value of a readable property as a float, whether int reads truncate it;
// false for a parameter that cannot be read this way.
bool ReadSource(const ALsource* s, ALenum param, bool asInt, double* out)
{
    // Offsets read as 0 unless the source is playing or paused, even if samplePosition still holds
    // an older value.
    const bool running = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (param) {
    case AL_SOURCE_RELATIVE: if (!asInt) return false; *out = s->sourceRelative; return true;
    case AL_LOOPING: if (!asInt) return false; *out = s->looping; return true;
    // Gives 1 or 0 for whether a buffer is attached, not the buffer's name.
    case AL_BUFFER: if (!asInt) return false; *out = s->currentBuffer ? 1 : 0; return true;
    case AL_SOURCE_STATE: if (!asInt) return false; *out = s->state; return true;
    case AL_BUFFERS_QUEUED: if (!asInt) return false; *out = s->buffersQueued; return true;
    case AL_BUFFERS_PROCESSED: if (!asInt) return false; *out = s->buffersProcessed; return true;
    case AL_SOURCE_TYPE: if (!asInt) return false; *out = s->sourceType; return true;
    case AL_DISTANCE_MODEL: if (!asInt) return false; *out = s->distanceModel; return true;
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return true;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return true;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return true;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return true;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
    case AL_BYTE_OFFSET: *out = 0; return true;
    case AL_SAMPLE_OFFSET: *out = running ? double(s->samplePosition) : 0.0; return true;
    case AL_SEC_OFFSET:
        *out = running && s->currentBuffer && s->currentBuffer->frequency > 0
                   ? double(float(s->samplePosition) / float(s->currentBuffer->frequency))
                   : 0.0;
        return true;
    case AL_PITCH: if (asInt) return false; *out = s->pitch; return true;
    // Reports lastMixedGain, not the gain alSourcef stored; a new source reads 1.
    case AL_GAIN: if (asInt) return false; *out = s->lastMixedGain; return true;
    case AL_MIN_GAIN: if (asInt) return false; *out = s->minGain; return true;
    case AL_MAX_GAIN: if (asInt) return false; *out = s->maxGain; return true;
    case AL_CONE_OUTER_GAIN: if (asInt) return false; *out = s->coneOuterGain; return true;
    default: return false;
    }
}

// The type of value decides which properties may be read and how they are converted. With frame
// 66150 at 44100 Hz, AL_SEC_OFFSET is 1.5 for the float getter and 1 for the int getter.
template <typename T>
void GetSource(ALuint name, ALenum param, T* value)
{
    if (!value) {
        if (alcGetCurrentContext()) AL_SetError(AL_INVALID_VALUE);
        return;
    }
    SourceCall call(name, Missing::kRaise);
    const ALsource* s = call.get();
    if (!s) return;
    double v = 0;
    if (!ReadSource(s, param, std::is_integral_v<T>, &v)) {
        AL_SetError(AL_INVALID_ENUM);
        return;
    }
    if constexpr (std::is_integral_v<T>) {
        // Truncation, saturated: the largest float distance is no int.
        *value = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? INT32_MIN : static_cast<T>(v);
    } else {
        *value = static_cast<T>(v);
    }
}

} // namespace

void alGetSourcei(ALuint name, ALenum param, ALint* value) { GetSource(name, param, value); }
void alGetSourcef(ALuint name, ALenum param, float* value) { GetSource(name, param, value); }

void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers)
{
    SourceCall call(name, Missing::kRaise);
    ALsource* s = call.get();
    if (!s) return;
    ALCcontext* c = call.context();
    if (!buffers) return;
    // Unknown names are skipped without an error, and the rest are still appended in order.
    for (ALsizei i = 0; i < n; ++i) {
        ALbuffer* b = AL_FindBuffer(c, buffers[i]);
        if (!b) continue;
        // A buffer lives in one queue at a time: its links are its own.
        if (b->queuedOn) UnlinkFromQueue(b->queuedOn, b);
        b->queueNext = nullptr;
        b->queuePrev = s->queueTail;
        if (s->queueTail) s->queueTail->queueNext = b;
        else s->queueHead = b;
        s->queueTail = b;
        b->queuedOn = s;
        ++s->buffersQueued;
    }
    // Gives the source something to play when it has no current buffer; one that has keeps its
    // place, and the new buffers wait behind it.
    if (!s->currentBuffer) s->currentBuffer = s->queueHead;
}

void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* out)
{
    SourceCall call(name, Missing::kRaise);
    ALsource* s = call.get();
    if (!s) return;
    // Checked before anything is touched, so the call takes either all n or none: with 3 queued
    // and 2 processed, n = 3 fails and the queue stays whole. A null out is accepted when n is 0.
    if (n > s->buffersProcessed || n < 0 || (n > 0 && !out)) {
        AL_SetError(AL_INVALID_VALUE);
        return;
    }
    for (ALsizei i = 0; i < n && s->queueHead; ++i) {
        ALbuffer* b = s->queueHead;
        out[i] = b->name;
        s->queueHead = b->queueNext;
        if (s->queueHead) s->queueHead->queuePrev = nullptr;
        else s->queueTail = nullptr;
        // The buffer is leaving the source and may be deleted next. With the pointer null, the
        // next alSourceQueueBuffers call starts again from the head of the queue.
        if (s->currentBuffer == b) s->currentBuffer = nullptr;
        --s->buffersQueued;
        --s->buffersProcessed;
        b->queueNext = b->queuePrev = nullptr;
        b->queuedOn = nullptr;
    }
}

// Holds until the next play call, which overwrites it with the context's play mask.
void alSourceListenerMask(ALuint name, uint32_t mask)
{
    SourceCall call(name, Missing::kQuiet);
    if (ALsource* s = call.get()) s->listenerMask = mask;
}
