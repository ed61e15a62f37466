// The runner's one clock and its sleep, over a clock source that tests can
// replace to drive time.
#include "Support/Linux/Timing.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

// Reads a monotonic clock in microseconds and sleeps, through a replaceable source held in an
// atomic pointer. Timing_Init records one reading as both origin and start time; Timing_Time
// subtracts the origin, while Timing_StartTime returns the raw reading. Before Timing_Init the
// origin is zero, so times are raw readings too.
int64_t SystemReadMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>((static_cast<double>(ts.tv_nsec) + static_cast<double>(ts.tv_sec) * 1000000000.0) /
                                1000.0);
}

void SystemSleepMicros(int64_t micros) { usleep(static_cast<useconds_t>(micros)); }

constexpr TimingSource kSystemSource{SystemReadMicros, SystemSleepMicros};

std::atomic<const TimingSource*> s_source{&kSystemSource};
std::atomic<int64_t> s_origin{0};
std::atomic<int64_t> s_startTime{0};

const TimingSource* Source() { return s_source.load(std::memory_order_acquire); }

constexpr int64_t kMaxSleep = 3000000;
constexpr int64_t kNap = 1000;

} // namespace

// Null restores the system clock. Only the pointer is stored, so a source must outlive its use,
// and Timing_Init must run again to take the origin from the new clock.
void Timing_SetSource(const TimingSource* source)
{
    s_source.store(source ? source : &kSystemSource, std::memory_order_release);
}

bool Timing_UsesSystemClock() { return Source() == &kSystemSource; }

void Timing_Init()
{
    s_origin.store(0, std::memory_order_relaxed);
    const int64_t now = Source()->readMicros();
    s_origin.store(now, std::memory_order_relaxed);
    s_startTime.store(now, std::memory_order_relaxed);
}

int64_t Timing_Time() { return Source()->readMicros() - s_origin.load(std::memory_order_relaxed); }

int64_t Timing_StartTime() { return s_startTime.load(std::memory_order_relaxed); }

void Timing_Sleep(int64_t micros, bool precise)
{
    if (micros < 1) return;
    // One call sleeps three seconds at most, whatever was asked.
    if (micros > kMaxSleep) micros = kMaxSleep;
    const TimingSource* src = Source();
    if (!precise) {
        src->sleepMicros(micros);
        return;
    }
    int64_t remaining = micros;
    int64_t last = src->readMicros();
    // Subtracts measured time, not the nap asked for. With 2500 to wait and naps that take 1100,
    // remaining goes to 1400, then 300, which the loop below spins away. Both loops need a source
    // whose readings advance.
    while (remaining > kNap) {
        src->sleepMicros(kNap);
        const int64_t now = src->readMicros();
        remaining -= now - last;
        last = now;
    }
    if (remaining <= 0) return;
    // The last millisecond is spent busy: naps overshoot by more than that.
    while (remaining > 0) {
        const int64_t now = src->readMicros();
        remaining -= now - last;
        last = now;
    }
}
