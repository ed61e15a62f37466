// What the tests of the OpenAL layer share: a fake clock, an unthreaded null
// device with its panning table, one current context, and sample data that
// lives as long as the test (buffers never copy it).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "Sound/AL_Objects.h"
#include "Sound/Audio_NullDevice.h"
#include "Support/Linux/Timing.h"

namespace soundtest {

struct FakeClock {
    static inline std::atomic<int64_t> now{0};
    static int64_t Read() { return now.load(); }
    static void Sleep(int64_t micros) { now.fetch_add(micros); }
};
inline constexpr TimingSource kFakeClock{FakeClock::Read, FakeClock::Sleep};

class ALTest : public testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::now = 1000000;
        Timing_SetSource(&kFakeClock);
        Timing_Init();
        aluInitPanning(&device);
        context = alcCreateContext(&device, nullptr);
        alcMakeContextCurrent(context);
        alu_SetLastMixTime(0);
        alSetTickTime(0);
        alGetError();
    }
    void TearDown() override
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        Timing_SetSource(nullptr);
        Timing_Init();
    }

    // A buffer over data kept by the fixture.
    template <typename T>
    ALuint Buffer(ALenum format, std::vector<T> samples, int32_t frequency = 48000)
    {
        auto& kept = storage.emplace_back(samples.size() * sizeof(T));
        memcpy(kept.data(), samples.data(), kept.size());
        ALuint name = 0;
        alGenBuffers(1, &name);
        alBufferData(name, format, kept.data(), static_cast<ALsizei>(kept.size()), frequency);
        return name;
    }
    ALuint Source()
    {
        ALuint name = 0;
        alGenSources(1, &name);
        return name;
    }
    // One block of 16-bit stereo output, then the advance, as a device does.
    std::vector<int16_t> Mix(int32_t frames = 800)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 12345);
        aluMixData(&device, out.data(), frames, true);
        aluAdvanceSources(&device, frames);
        return out;
    }
    ALint Geti(ALuint source, ALenum param)
    {
        ALint v = -1;
        alGetSourcei(source, param, &v);
        return v;
    }

    ALCdevice_null device{false};
    ALCcontext* context = nullptr;
    std::deque<std::vector<uint8_t>> storage;
};

} // namespace soundtest
