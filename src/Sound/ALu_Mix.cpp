// The software mixer: renders the playing sources of the current context into
// one block of the device's format (14-bit fixed-point resampling with linear
// interpolation, per-channel gain ramps across the block, clamped 16-bit
// output), then moves every playing source on by the block's frames.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sample types: Get scales one sample to -1..1; Get4 does the same for the
// samples at four indices, with the very same single-precision operations.
struct U8 {
    using T = uint8_t;
    static float Get(const T* p) { return (static_cast<float>(*p) - 128.0f) * (1.0f / 128.0f); }
#if defined(__SSE2__)
    static __m128 Get4(const T* p, const uint64_t* at)
    {
        const __m128 v = _mm_cvtepi32_ps(_mm_set_epi32(p[at[3]], p[at[2]], p[at[1]], p[at[0]]));
        return _mm_mul_ps(_mm_sub_ps(v, _mm_set1_ps(128.0f)), _mm_set1_ps(1.0f / 128.0f));
    }
    static void Get4Both(const T* p, const uint64_t* at, __m128* current, __m128* next)
    {
        *current = Get4(p, at);
        *next = Get4(p + 1, at);
    }
#endif
};
struct S16 {
    using T = int16_t;
    static float Get(const T* p) { return static_cast<float>(*p) * (1.0f / 32768.0f); }
#if defined(__SSE2__)
    static __m128 Get4(const T* p, const uint64_t* at)
    {
        const __m128 v = _mm_cvtepi32_ps(_mm_set_epi32(p[at[3]], p[at[2]], p[at[1]], p[at[0]]));
        return _mm_mul_ps(v, _mm_set1_ps(1.0f / 32768.0f));
    }
    // The samples at the four indices and the ones after them, each pair read
    // as one 32-bit word (the caller guarantees index + 1 lies in the buffer).
    static void Get4Both(const T* p, const uint64_t* at, __m128* current, __m128* next)
    {
        auto word = [p](uint64_t i) {
            int32_t w;
            memcpy(&w, p + i, 4);
            return _mm_cvtsi32_si128(w);
        };
        const __m128i words = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(at[0]), word(at[1])),
                                                 _mm_unpacklo_epi32(word(at[2]), word(at[3])));
        const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
        *current = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(words, 16), 16)), scale);
        *next = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(words, 16)), scale);
    }
#endif
};
struct F32 {
    using T = float;
    static float Get(const T* p) { return *p; }
#if defined(__SSE2__)
    static __m128 Get4(const T* p, const uint64_t* at) { return _mm_set_ps(p[at[3]], p[at[2]], p[at[1]], p[at[0]]); }
    static void Get4Both(const T* p, const uint64_t* at, __m128* current, __m128* next)
    {
        *current = Get4(p, at);
        *next = Get4(p + 1, at);
    }
#endif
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
    int32_t i = 0;
    while (i < count) {
        int64_t run = 1;  // frames to write before the next look at the buffer's end
        if (pos + 1 < end) {
            // Every frame j of the run has pos + 1 < end, so its next sample is
            // pos + 1: (f + j step) stays below (end - 1 - pos) frames.
            const uint64_t room = ((end - 1 - pos) << kFracBits) - f;
            run = step > 0 ? static_cast<int64_t>((room + uint32_t(step) - 1) / uint32_t(step)) : count - i;
            if (run > count - i) run = count - i;
            int64_t j = 0;
#if defined(__SSE2__)
            if constexpr (CH == 1) {
                // Four frames at a time: their positions follow from the same
                // fixed-point sums, and each lane rounds as the scalar code does.
                const __m128 fracScale = _mm_set1_ps(1.0f / 16384.0f), one = _mm_set1_ps(1.0f);
                for (; j + 4 <= run; j += 4, i += 4) {
                    uint64_t at[4];
                    int32_t fr[4];
                    for (int k = 0; k < 4; ++k) {
                        const uint64_t t = uint64_t{f} + uint64_t(uint32_t(step)) * uint64_t(k);
                        at[k] = pos + (t >> kFracBits);
                        fr[k] = static_cast<int32_t>(t & kFracMask);
                    }
                    const __m128 frac = _mm_mul_ps(_mm_cvtepi32_ps(_mm_set_epi32(fr[3], fr[2], fr[1], fr[0])), fracScale);
                    const __m128 keep = _mm_sub_ps(one, frac);
                    __m128 current, next4;
                    Fmt::Get4Both(data, at, &current, &next4);
                    const __m128 v = _mm_add_ps(_mm_mul_ps(next4, frac), _mm_mul_ps(current, keep));
                    _mm_storeu_ps(out + i, v);
                    const uint64_t t = uint64_t{f} + uint64_t(uint32_t(step)) * 4u;
                    pos += t >> kFracBits;
                    f = static_cast<uint32_t>(t & kFracMask);
                }
            }
#endif
            for (; j < run; ++j, ++i) {
                const float frac = static_cast<float>(f) * (1.0f / 16384.0f);
                const float keep = 1.0f - frac;
                const T* q = data + pos * CH;
                for (int c = 0; c < CH; ++c) out[i * CH + c] = Fmt::Get(q + CH + c) * frac + Fmt::Get(q + c) * keep;
                const uint32_t t = static_cast<uint32_t>(step) + f;
                pos += t >> kFracBits;
                f = t & kFracMask;
            }
        } else {
            const float frac = static_cast<float>(f) * (1.0f / 16384.0f);
            const float keep = 1.0f - frac;
            for (int c = 0; c < CH; ++c) {
                out[i * CH + c] = Fmt::Get(data + next * CH + c) * frac + Fmt::Get(data + pos * CH + c) * keep;
            }
            ++i;
            const uint32_t t = static_cast<uint32_t>(step) + f;
            pos += t >> kFracBits;
            f = t & kFracMask;
        }
        if (pos >= end) {
            if (loop) {
                pos = (pos - end) % end;
            } else {
                pos -= end;
                // Onwards through the queue; a buffer of another format (or without
                // data) cannot be read with this reader and ends the data here.
                for (;;) {
                    b = b->queueNext;
                    if (!b || b->format != format || b->loopEnd <= 0 || !b->data) return i - 1;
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
    // A mono source on the stereo device, both channels in the same phase:
    // one pass for both, each output sample getting the very sums of the
    // general loops below.
    if (sourceChannels == 1 && deviceChannels == 2) {
        float g0 = current[0], g1 = current[1];
        const float step0 = ramp >= 1 ? (target[0] - g0) / static_cast<float>(ramp) : 0.0f;
        const float step1 = ramp >= 1 ? (target[1] - g1) / static_cast<float>(ramp) : 0.0f;
        const bool ramp0 = std::fabs(step0) > 1.1920929e-7f, ramp1 = std::fabs(step1) > 1.1920929e-7f;
        if (ramp0 == ramp1) {
            int32_t k = 0;
            if (ramp0) {
                const int32_t n = std::min(ramp, frames);
                for (; k < n; ++k) {
                    output[k * 2] += g0 * scratch[k];
                    g0 += step0;
                    output[k * 2 + 1] += g1 * scratch[k];
                    g1 += step1;
                }
                if (k == ramp) {
                    g0 = target[0];
                    g1 = target[1];
                }
            }
            const bool on0 = std::fabs(g0) > 0.001f, on1 = std::fabs(g1) > 0.001f;
            if (on0 && on1) {
#if defined(__SSE2__)
                const __m128 gains = _mm_set_ps(g1, g0, g1, g0);
                for (; k + 2 <= frames; k += 2) {
                    const __m128 pair = _mm_set_ps(scratch[k + 1], scratch[k + 1], scratch[k], scratch[k]);
                    _mm_storeu_ps(output + k * 2, _mm_add_ps(_mm_loadu_ps(output + k * 2), _mm_mul_ps(pair, gains)));
                }
#endif
                for (; k < frames; ++k) {
                    output[k * 2] += scratch[k] * g0;
                    output[k * 2 + 1] += scratch[k] * g1;
                }
            } else if (on0 || on1) {
                const int32_t j = on0 ? 0 : 1;
                const float g = on0 ? g0 : g1;
                for (; k < frames; ++k) output[k * 2 + j] += scratch[k] * g;
            }
            return;
        }
    }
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
