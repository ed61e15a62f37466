// Runs code whose allocations the leak check must not report: the values an
// error leaves on the interpreter's stack are a known leak, and tests that
// provoke such errors on purpose pass their work through here.
#pragma once

#if defined(__has_include) && __has_include(<sanitizer/lsan_interface.h>) && defined(RUNTEST_ASAN)
#include <sanitizer/lsan_interface.h>
#define RUNTEST_HAVE_LSAN 1
#endif

namespace runtest {

template <typename F>
auto IgnoredByLeakCheck(F work)
{
#ifdef RUNTEST_HAVE_LSAN
    __lsan::ScopedDisabler disabled;
#endif
    return work();
}

} // namespace runtest
