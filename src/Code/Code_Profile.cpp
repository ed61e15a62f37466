// The profiler's flag, hot state and hooks; no-ops until the profiler installs itself.
#include "Code/Code_Profile.h"

std::atomic<bool> g_ProfilerActive{false};
ProfileState g_ProfileState;
ProfileHooks g_ProfileHooks{[](int32_t, int32_t) { return int32_t{0}; }, [] {}, [](int32_t) {},
                            [](int32_t, int32_t) { return int32_t{0}; }, [](int32_t, uint64_t) {}};
