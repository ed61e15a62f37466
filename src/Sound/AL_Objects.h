// The records behind the runner's OpenAL interface: the context with its
// listener, the sources and the buffers. Buffers never copy sample data:
// whoever hands data to alBufferData keeps it alive while the buffer exists.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Sound/AL_Api.h"

class Mutex;
struct ALsource;

inline constexpr int kMaxOutputChannels = 9;

// What the spatialisation hands the mixer for one source.
struct MixParams {
    float gains[kMaxOutputChannels];
    float pitch;
};

inline constexpr uint32_t kBufferOwnsData = 1u;
inline constexpr uint32_t kBufferOwnsName = 2u;  // the name text is our heap copy

struct ALbuffer {
    ALbuffer* next;
    ALbuffer* prev;
    ALbuffer* queueNext;
    ALbuffer* queuePrev;
    const uint8_t* data;
    int32_t size;       // bytes
    int32_t format;
    int32_t frequency;
    int32_t loopEnd;    // frames: size / frame size
    uint32_t flags;
    uint32_t name;
    const char* nameText;
    ALsource* queuedOn; // the source whose queue holds this buffer, or null
};

struct ALsource {
    ALsource* next;
    ALsource* prev;
    ALbuffer* queueHead;
    ALbuffer* queueTail;
    int32_t buffersQueued;
    int32_t buffersProcessed;
    uint32_t listenerMask;
    uint32_t name;
    int32_t state;
    uint8_t firstMix;
    uint8_t nonPositional;
    MixParams last;          // the parameters of the last mix
    int64_t startTime;       // microseconds: the tick time of the last start
    int32_t lateStartFrames;
    float pitch;
    float lastMixedGain;
    float gain;
    float coneOuterGain;
    float minGain, maxGain;
    float coneInnerAngle, coneOuterAngle;
    float referenceDistance, maxDistance, rolloffFactor;
    float position[3], velocity[3], direction[3];
    uint8_t sourceRelative;
    uint8_t looping;
    int32_t distanceModel;
    uint32_t samplePosition; // frame index in the current buffer
    uint32_t fraction;       // 1/16384 of a frame
    float dopplerFactor;
    ALbuffer* currentBuffer;
    int32_t sourceType;
    float resamplePitch;     // the spatialisation's pitch factor of this block
    uint8_t warnedNoReader;
};

struct ALCcontext {
    int32_t distanceModel;
    float listenerPosition[3];
    float listenerVelocity[3];
    float listenerUp[3];
    float listenerAt[3];
    float listenerGain;
    float dopplerFactor, dopplerVelocity, speedOfSound;
    uint32_t playListenerMask;
    Mutex* mutex;
    ALsource* sourceHead;
    ALsource* sourceTail;
    uint32_t nextSourceName;
    ALsource* freeSources;
    ALbuffer* bufferHead;
    ALbuffer* bufferTail;
    uint32_t nextBufferName;
    ALCdevice_struct* device;
    // Lookups by name in constant time: a source's name indexes this table
    // (names are reused through the free list, so it stays as long as the
    // most sources alive at once); buffer names are never reused.
    std::vector<ALsource*> sourceByName;  // null: deleted, or never made
    std::unordered_map<uint32_t, ALbuffer*> bufferByName;
};

// For the audio debug view: calls visit with each source of the current
// context, in list order, under the context's mutex (visit must not call
// back into the interface). False when there is no current context.
bool AL_VisitSources(void (*visit)(const ALsource* source, void* user), void* user);

#pragma GCC visibility push(hidden)

// Looked up under the context's mutex (the caller holds it).
ALsource* AL_FindSource(ALCcontext* context, ALuint name);
ALbuffer* AL_FindBuffer(ALCcontext* context, ALuint name);
// Raises an AL error (the one process-wide word).
void AL_SetError(ALenum error);
// Buffers alive in the current context (for leak checks in tests).
int32_t AL_BufferCount();

// The mixer: renders frames of every playing, audible source of the current
// context into output (interleaved in the device's format), then moves every
// playing source on by the same number of frames.
void aluMixData(ALCdevice_struct* device, void* output, int32_t frames, bool panning);
void aluAdvanceSources(ALCdevice_struct* device, int32_t frames);
// Time of the last mixed block (microseconds; 0 before the first).
int64_t alu_LastMixTime();
void alu_SetLastMixTime(int64_t micros);

// The spatialisation: the device's speaker arrangement and panning table,
// and one source's mix parameters for the current listener.
void aluInitPanning(ALCdevice_struct* device);
void CalcSourceParams(const ALsource* source, const ALCcontext* context, const ALCdevice_struct* device,
                      MixParams* out, bool panning);
// The direction index (0..511) of a horizontal direction: x right, z back.
int32_t alu_DirectionIndex(float x, float z);

#pragma GCC visibility pop
