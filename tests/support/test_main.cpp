#include <gtest/gtest.h>

#if defined(RUNTEST_ASAN)
// Tests provoke allocation failures on purpose: they must see null, not abort.
// The GL drivers' thread-local blocks stay unrecorded, as in the runner
// (src/Linux/main.cpp): a bogus record makes the leak checker die at exit.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:intercept_tls_get_addr=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
