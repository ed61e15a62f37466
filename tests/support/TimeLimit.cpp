/*
 * Stretches written time limits by one factor for the whole process, made of the build's base and
 * the environment's factor. With 2 in the environment, 20000 becomes 40000 in a plain build and
 * 200000 under RUNNER_SANITIZE.
 */
#include "support/TimeLimit.h"

#include <cstdlib>
#include <limits>

namespace runtest {

double TimeScale()
{
    static const double scale = [] {
#ifdef RUNNER_SANITIZE
        double s = 5.0;
#else
        double s = 1.0;
#endif
        if (const char* text = std::getenv("RUNNER_TEST_TIME_SCALE")) {
            char* end = nullptr;
            const double factor = std::strtod(text, &end);
            // A broken value is ignored: a limit must never shrink to nothing.
            if (end != text && *end == '\0' && factor > 0.0 && factor <= 1000.0) s *= factor;
        }
        return s;
    }();
    return scale;
}

int TimeLimitMs(int ms)
{
    const double scaled = static_cast<double>(ms) * TimeScale();
    // Converting a double beyond int's range is undefined, so large limits stop at the maximum.
    if (scaled >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(scaled);
}

} // namespace runtest
