// The system OpenAL library with its loopback extension, bound at run time:
// what the audio benchmarks' peers render through.
#pragma once
#include <dlfcn.h>

namespace benchpeer {

struct SystemOpenAL {
    void* lib = nullptr;
    void* (*alcGetProcAddress)(void*, const char*);
    void* (*alcCreateContext)(void*, const int*);
    char (*alcMakeContextCurrent)(void*);
    void (*alcDestroyContext)(void*);
    char (*alcCloseDevice)(void*);
    void (*alDistanceModel)(int);
    void (*alGenBuffers)(int, unsigned*);
    void (*alGenSources)(int, unsigned*);
    void (*alBufferData)(unsigned, int, const void*, int, int);
    void (*alSourcei)(unsigned, int, int);
    void (*alSourcef)(unsigned, int, float);
    void (*alSource3f)(unsigned, int, float, float, float);
    void (*alSourcePlay)(unsigned);
    void* (*loopbackOpen)(const char*);
    void (*render)(void*, void*, int);

    template <typename F>
    bool Bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }
    // False without the library, an entry point or the loopback extension.
    bool Load()
    {
        lib = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        const bool bound =
            Bind(alcGetProcAddress, "alcGetProcAddress") && Bind(alcCreateContext, "alcCreateContext") &&
            Bind(alcMakeContextCurrent, "alcMakeContextCurrent") && Bind(alcDestroyContext, "alcDestroyContext") &&
            Bind(alcCloseDevice, "alcCloseDevice") && Bind(alDistanceModel, "alDistanceModel") &&
            Bind(alGenBuffers, "alGenBuffers") && Bind(alGenSources, "alGenSources") &&
            Bind(alBufferData, "alBufferData") && Bind(alSourcei, "alSourcei") && Bind(alSourcef, "alSourcef") &&
            Bind(alSource3f, "alSource3f") && Bind(alSourcePlay, "alSourcePlay");
        if (!bound) return false;
        loopbackOpen = reinterpret_cast<void* (*)(const char*)>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        render = reinterpret_cast<void (*)(void*, void*, int)>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        return loopbackOpen && render;
    }
    // A loopback device and a current context rendering 16-bit stereo at
    // 48000 Hz with room for sources sources; null on failure.
    void* OpenLoopback(int sources, void** context)
    {
        void* device = loopbackOpen(nullptr);
        const int attributes[] = {0x1990, 0x1501, 0x1991, 0x1402, 0x1007, 48000, 0x1010, sources, 0};
        *context = device ? alcCreateContext(device, attributes) : nullptr;
        if (!*context || !alcMakeContextCurrent(*context)) return nullptr;
        return device;
    }
};

} // namespace benchpeer
