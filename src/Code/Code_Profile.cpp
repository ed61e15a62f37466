// The profiler's flag and hooks; no-ops until the profiler installs itself.
#include "Code/Code_Profile.h"

std::atomic<bool> g_ProfilerActive{false};
namespace {
const int32_t s_noDepth = 0;
}
ProfileHooks g_ProfileHooks{[](int32_t, int32_t) { return int32_t{0}; }, [] {}, [](int32_t) {}, &s_noDepth,
                            [](int32_t, uint64_t) {}};
