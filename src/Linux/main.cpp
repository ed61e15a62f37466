// Process entry: everything else happens in the restart loop.
#include "Linux/Linux_MainLoop.h"

#if defined(__SANITIZE_ADDRESS__)
// The GL drivers are opened at run time and keep thread-local blocks of their
// own. The address checker's record of such blocks can come out with a bogus
// start and size; the leak checker then reads that range at exit and dies
// ("Tracer caught signal 11") instead of giving its verdict. None of those
// blocks is the runner's, so the record stays off; ASAN_OPTIONS still wins.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) { return RunnerMain(argc, argv); }
