// Time limits of the tests. A limit only guards against a hang: a test waits
// for what it needs (a line, an event, a file) and never for the limit. The
// written limit is what a plain build on an idle machine needs with room to
// spare; the sanitizer build runs several times slower, and a loaded machine
// or CI sets RUNNER_TEST_TIME_SCALE (a positive factor) to stretch them all.
#pragma once
#include <chrono>

namespace runtest {

// The factor every limit is scaled by.
double TimeScale();
// A written limit in milliseconds, scaled by TimeScale().
int TimeLimitMs(int ms);
// The same as a duration, for steady_clock deadlines.
inline std::chrono::milliseconds TimeLimit(int ms) { return std::chrono::milliseconds(TimeLimitMs(ms)); }

} // namespace runtest
