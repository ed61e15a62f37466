/* The peer of the mapping-string benchmark: SDL2 (Debian's libsdl2, opened at
 * run time, so no development package is needed) adding every line of a
 * mapping file through SDL_GameControllerAddMappingsFromRW. Prints the count
 * it added, then the ms of the add alone (the file already read once).
 *     bench_sdl_mappings FILE */
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

typedef void* (*RWFromFile)(const char*, const char*);
typedef int (*AddFromRW)(void*, int);
typedef int (*Init)(unsigned);

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
    if (!sdl) {
        fprintf(stderr, "Error: %s\n", dlerror());
        return 1;
    }
    Init init = (Init)dlsym(sdl, "SDL_Init");
    RWFromFile open = (RWFromFile)dlsym(sdl, "SDL_RWFromFile");
    AddFromRW add = (AddFromRW)dlsym(sdl, "SDL_GameControllerAddMappingsFromRW");
    if (!init || !open || !add) {
        fprintf(stderr, "Error: SDL2 lacks an entry point\n");
        return 1;
    }
    init(0x00002000u); /* game controllers */
    void* rw = open(argv[1], "rb");
    if (!rw) return 1;
    const double t = Now();
    const int n = add(rw, 1);
    const double ms = Now() - t;
    printf("%d\n%.3f\n", n, ms);
    return 0;
}
