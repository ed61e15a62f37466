// The software mixer: renders the playing sources of the current context into
// one block of the device's format (14-bit fixed-point resampling with linear
// interpolation, per-channel gain ramps across the block, clamped 16-bit
// output), then moves every playing source on by the block's frames.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Device.h"
#include "Support/Linux/Timing.h"

namespace {

// Owned by the device thread (one output device at a time); they only grow.
float* s_accumulator = nullptr;
int64_t s_accumulatorFloats = 0;
float* s_scratch = nullptr;
int64_t s_scratchFloats = 0;
std::atomic<int64_t> s_lastMixTime{0};

constexpr int32_t kFracBits = 14;
constexpr uint32_t kFracOne = 1u << kFracBits;
constexpr uint32_t kFracMask = kFracOne - 1;
// Far beyond any useful pitch; keeps the fixed-point sums inside 32 bits per frame.
constexpr float kMaxStep = float(1 << 30);

void Grow(float*& array, int64_t& have, int64_t need)
{
    if (need <= have) return;
    MemoryManager::Free(array);
    array = static_cast<float*>(BR_ALLOC(static_cast<uint64_t>(need) * sizeof(float)));
    have = need;
}

int32_t StepOf(const ALsource* s, const ALbuffer* b, int32_t deviceFrequency)
{
    const float step =
        static_cast<float>(b->frequency) * (s->resamplePitch * s->pitch) / static_cast<float>(deviceFrequency) * 16384.0f;
    if (!(step > 0.0f)) return 0;
    return step >= kMaxStep ? static_cast<int32_t>(kMaxStep) : static_cast<int32_t>(step);
}

struct U8 {
    using T = uint8_t;
    static float Get(const T* p) { return (static_cast<float>(*p) - 128.0f) / 128.0f; }
};
struct S16 {
    using T = int16_t;
    static float Get(const T* p) { return static_cast<float>(*p) / 32768.0f; }
};
struct F32 {
    using T = float;
    static float Get(const T* p) { return *p; }
};

// One reader per sample type and channel count. Positions past a buffer's
// end (an offset set beyond it) are the end of its data: nothing outside a
// buffer is ever read.
template <typename Fmt, int CH>
int32_t ReadSource(float* out, int32_t count, const ALbuffer* b, const ALsource* s, int32_t step)
{
    using T = typename Fmt::T;
    const bool loop = s->looping;
    const int32_t format = b->format;
    uint64_t pos = s->samplePosition;
    uint32_t f = s->fraction;
    uint64_t end = static_cast<uint64_t>(b->loopEnd);
    if (end == 0 || !b->data) return 0;
    if (pos >= end) {
        if (!loop) return 0;
        pos %= end;
    }
    const T* data = reinterpret_cast<const T*>(b->data);
    uint64_t next = pos + 1 < end ? pos + 1 : pos;
    for (int32_t i = 0; i < count; ++i) {
        const float frac = static_cast<float>(f) / 16384.0f;
        const float keep = 1.0f - frac;
        for (int c = 0; c < CH; ++c) {
            out[i * CH + c] = Fmt::Get(data + next * CH + c) * frac + Fmt::Get(data + pos * CH + c) * keep;
        }
        const uint32_t t = static_cast<uint32_t>(step) + f;
        pos += t >> kFracBits;
        f = t & kFracMask;
        if (pos >= end) {
            if (loop) {
                pos = (pos - end) % end;
            } else {
                pos -= end;
                // Onwards through the queue; a buffer of another format (or without
                // data) cannot be read with this reader and ends the data here.
                for (;;) {
                    b = b->queueNext;
                    if (!b || b->format != format || b->loopEnd <= 0 || !b->data) return i;
                    end = static_cast<uint64_t>(b->loopEnd);
                    if (pos < end) break;
                    pos -= end;
                }
                data = reinterpret_cast<const T*>(b->data);
            }
        }
        next = pos + 1 < end ? pos + 1 : (loop ? (pos + 1 - end) % end : pos);
    }
    return count;
}

using Reader = int32_t (*)(float*, int32_t, const ALbuffer*, const ALsource*, int32_t);

// Indexed by channel count (1, 2) and bytes per sample (1, 2, 4).
Reader FindReader(int32_t channels, int32_t bytes)
{
    static const Reader table[2][4] = {
        {ReadSource<U8, 1>, ReadSource<S16, 1>, nullptr, ReadSource<F32, 1>},
        {ReadSource<U8, 2>, ReadSource<S16, 2>, nullptr, ReadSource<F32, 2>},
    };
    if (channels < 1 || channels > 2 || bytes < 1 || bytes > 4) return nullptr;
    return table[channels - 1][bytes - 1];
}

// Adds one source's resampled frames into the accumulator: each output
// channel's gain moves linearly from current to target over ramp frames, one
// step per frame, then holds. A mono source feeds every output; a stereo one
// feeds left to output 0 and right to output 1 only.
void MixSourceIntoOutput(int32_t sourceChannels, const float* scratch, int32_t deviceChannels, float* output,
                         const float* current, const float* target, int32_t ramp, int32_t frames)
{
    for (int32_t c = 0; c < sourceChannels; ++c) {
        for (int32_t j = 0; j < deviceChannels; ++j) {
            if (sourceChannels != 1 && c != j) continue;  // m = 0: nothing reaches this output
            float g = current[j];
            const float t = target[j];
            const float step = ramp >= 1 ? (t - g) / static_cast<float>(ramp) : 0.0f;
            int32_t k = 0;
            if (std::fabs(step) > 1.1920929e-7f) {
                const int32_t n = std::min(ramp, frames);
                for (; k < n; ++k) {
                    output[k * deviceChannels + j] += g * scratch[k * sourceChannels + c];
                    g += step;
                }
                if (k == ramp) g = t;
            }
            if (std::fabs(g) > 0.001f) {
                for (; k < frames; ++k) output[k * deviceChannels + j] += scratch[k * sourceChannels + c] * g;
            }
        }
    }
}

int16_t ToInt16(float v)
{
    float x = v * 32768.0f;
    if (x > 32767.0f) x = 32767.0f;
    if (x < -32768.0f) x = -32768.0f;
    if (x != x) x = 0.0f;
    return static_cast<int16_t>(static_cast<int32_t>(x));
}

bool Mixable(const ALsource* s, const ALCdevice_struct* device)
{
    return s->state == AL_PLAYING && s->currentBuffer && (s->listenerMask & device->listenerMask) != 0;
}

} // namespace

int64_t alu_LastMixTime() { return s_lastMixTime.load(std::memory_order_relaxed); }
void alu_SetLastMixTime(int64_t micros) { s_lastMixTime.store(micros, std::memory_order_relaxed); }

void aluMixData(ALCdevice_struct* device, void* output, int32_t frames, bool panning)
{
    ALCcontext* c = alcGetCurrentContext();
    if (!c || !device || !output || frames <= 0) return;
    MutexHold hold(c->mutex);
    const AudioFormat& format = device->Format();
    const int32_t deviceChannels = std::clamp(device->channelCount, 1, kMaxOutputChannels);
    const int32_t deviceFrequency = format.frequency;

    int32_t widest = 1;
    for (ALsource* s = c->sourceHead; s; s = s->next) {
        if (Mixable(s, device)) widest = std::max(widest, ChannelsFromFormat(s->currentBuffer->format));
    }
    Grow(s_accumulator, s_accumulatorFloats, int64_t{frames} * deviceChannels);
    Grow(s_scratch, s_scratchFloats, int64_t{frames} * widest);
    memset(s_accumulator, 0, sizeof(float) * size_t(frames) * size_t(deviceChannels));
    const int64_t lastMix = s_lastMixTime.load(std::memory_order_relaxed);

    for (ALsource* s = c->sourceHead; s; s = s->next) {
        if (!Mixable(s, device)) continue;
        const ALbuffer* b = s->currentBuffer;

        int32_t offset = 0;
        s->lateStartFrames = 0;
        if (s->samplePosition == 0 && lastMix > 0 && s->startTime > lastMix && b->frequency > 0) {
            // Frames into this block at which the start falls; a start a block
            // or more away (or a product past 64 bits) renders the whole block.
            const int64_t late = s->startTime - lastMix;
            if (late <= INT64_MAX / b->frequency) {
                const int64_t d = int64_t{b->frequency} * late / 1000000;
                if (d >= 1 && d < frames) {
                    offset = static_cast<int32_t>(d);
                    s->lateStartFrames = frames - offset;
                }
            }
        }
        const int32_t n = frames - offset;

        bool first = false;
        if (s->firstMix) {
            s->lastMixedGain = s->gain;
            CalcSourceParams(s, c, device, &s->last, panning);
            s->firstMix = 0;
            first = true;
        }
        MixParams now;
        CalcSourceParams(s, c, device, &now, panning);

        const int32_t sourceChannels = ChannelsFromFormat(b->format);
        const int32_t bytes = BytesFromFormat(b->format);
        const Reader reader = FindReader(sourceChannels, bytes);
        if (!reader) {
            g_LogConsole.Output("no mixing function for %d source channels %d source bytes\n", sourceChannels, bytes);
            continue;
        }
        s->resamplePitch = now.pitch;
        const int32_t read = reader(s_scratch, n, b, s, StepOf(s, b, deviceFrequency));
        MixSourceIntoOutput(sourceChannels, s_scratch, deviceChannels, s_accumulator + int64_t{offset} * deviceChannels,
                            s->last.gains, now.gains, first ? 0 : n, std::min(n, read));
        s->last = now;
        s->lastMixedGain = s->gain;
    }

    const int64_t samples = int64_t{frames} * deviceChannels;
    if (format.bitsPerSample == 32) {
        memcpy(output, s_accumulator, sizeof(float) * size_t(samples));
    } else {
        auto* out = static_cast<int16_t*>(output);
        for (int64_t i = 0; i < samples; ++i) out[i] = ToInt16(s_accumulator[i]);
    }
    s_lastMixTime.store(Timing_Time(), std::memory_order_relaxed);
}

void aluAdvanceSources(ALCdevice_struct* device, int32_t frames)
{
    ALCcontext* c = alcGetCurrentContext();
    if (!c || !device || frames <= 0) return;
    MutexHold hold(c->mutex);
    const int32_t deviceFrequency = device->Format().frequency;
    for (ALsource* s = c->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || !s->currentBuffer) continue;
        const int64_t m = s->lateStartFrames > 0 ? s->lateStartFrames : frames;
        s->lateStartFrames = 0;
        const uint64_t t = uint64_t(StepOf(s, s->currentBuffer, deviceFrequency)) * uint64_t(m) + s->fraction;
        uint64_t pos = uint64_t{s->samplePosition} + (t >> kFracBits);
        s->fraction = static_cast<uint32_t>(t & kFracMask);
        for (;;) {
            const uint64_t end = s->currentBuffer->loopEnd > 0 ? uint64_t(s->currentBuffer->loopEnd) : 0;
            if (pos < end) break;
            if (s->looping && end > 0) {
                pos %= end;
                break;
            }
            if (s->queueHead) {
                pos -= end;
                ++s->buffersProcessed;
                s->currentBuffer = s->currentBuffer->queueNext;
                if (!s->currentBuffer) {
                    s->state = AL_STOPPED;
                    pos = 0;
                    break;
                }
            } else {
                s->state = AL_STOPPED;
                pos = 0;
                break;
            }
        }
        s->samplePosition = static_cast<uint32_t>(pos);
    }
}
