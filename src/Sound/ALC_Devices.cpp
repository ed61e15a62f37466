// The alc device operations and the two devices that reach the system OpenAL
// library: the output device's playback thread keeps four 800-frame blocks
// (about 67 ms) queued on one system source; the recording device polls the
// system capture device into a ring buffer. The library is opened at run
// time and is only a PCM sink and source: all mixing is the runner's own.
#include "Sound/ALC_Devices.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_NullDevice.h"

namespace {

// The system library's entry points, bound by name in this order.
struct SystemAL {
    void* (*alcCreateContext)(void*, const int*);
    void* (*alcOpenDevice)(const char*);
    char (*alcMakeContextCurrent)(void*);
    void (*alGenBuffers)(int, unsigned*);
    void (*alGenSources)(int, unsigned*);
    int (*alGetError)();
    void (*alBufferData)(unsigned, int, const void*, int, int);
    void (*alSourceQueueBuffers)(unsigned, int, const unsigned*);
    void (*alSourcePlay)(unsigned);
    void (*alSourceStop)(unsigned);
    void (*alGetSourcei)(unsigned, int, int*);
    void (*alSourceUnqueueBuffers)(unsigned, int, unsigned*);
    void (*alDeleteSources)(int, const unsigned*);
    void (*alDeleteBuffers)(int, const unsigned*);
    void (*alcDestroyContext)(void*);
    char (*alcCloseDevice)(void*);
    const char* (*alcGetString)(void*, int);
    void (*alcGetIntegerv)(void*, int, int, int*);
    void* (*alcCaptureOpenDevice)(const char*, unsigned, int, int);
    char (*alcCaptureCloseDevice)(void*);
    void (*alcCaptureStart)(void*);
    void (*alcCaptureStop)(void*);
    void (*alcCaptureSamples)(void*, void*, int);
};
constexpr const char* kEntryNames[] = {
    "alcCreateContext", "alcOpenDevice", "alcMakeContextCurrent", "alGenBuffers", "alGenSources", "alGetError",
    "alBufferData", "alSourceQueueBuffers", "alSourcePlay", "alSourceStop", "alGetSourcei",
    "alSourceUnqueueBuffers", "alDeleteSources", "alDeleteBuffers", "alcDestroyContext", "alcCloseDevice",
    "alcGetString", "alcGetIntegerv", "alcCaptureOpenDevice", "alcCaptureCloseDevice", "alcCaptureStart",
    "alcCaptureStop", "alcCaptureSamples"};
static_assert(sizeof(SystemAL) == sizeof(kEntryNames) / sizeof(kEntryNames[0]) * sizeof(void*));

constexpr int kSysPlaying = 0x1012;
constexpr int kSysSourceState = 0x1010;
constexpr int kSysBuffersProcessed = 0x1016;
constexpr int kSysStereo16 = 0x1103;
constexpr int kSysMono16 = 0x1101;
constexpr int kBlockFrames = 800;
constexpr int kBlockBytes = kBlockFrames * 4;
constexpr int kQueuedBlocks = 4;

std::mutex s_libraryLock;
const char* s_libraryNames[2] = {"libopenal.so", "libopenal.so.1"};
bool s_libraryTried = false;
void* s_library = nullptr;  // null: no library (or one without every entry point)
SystemAL s_al{};

void* s_sysDevice = nullptr;
void* s_sysContext = nullptr;
unsigned s_sysSource = 0;
unsigned s_sysBuffers[kQueuedBlocks] = {};
void* s_captureDevice = nullptr;
const char* s_captureList = nullptr;
// Two staging blocks serve the four system buffers: the library copies
// the data during alBufferData.
int16_t s_blocks[2][kBlockFrames * 2];

// Opens the library once for the process; the recording device may still
// use it after an output device has gone, so it is never closed.
bool LoadSystemLibrary(bool log)
{
    std::lock_guard<std::mutex> guard(s_libraryLock);
    if (s_libraryTried) return s_library != nullptr;
    s_libraryTried = true;
    void* handle = dlopen(s_libraryNames[0], RTLD_NOW);
    if (!handle && s_libraryNames[1]) handle = dlopen(s_libraryNames[1], RTLD_NOW);
    if (!handle) {
        if (log) g_LogConsole.Output("dlopen failed to open libopenal.so, there will be no sound!\n");
        return false;
    }
    if (log) g_LogConsole.Output("Opened libopenal.so...\n");
    void* entries[sizeof(kEntryNames) / sizeof(kEntryNames[0])];
    bool complete = true;
    for (size_t i = 0; i < sizeof(kEntryNames) / sizeof(kEntryNames[0]); ++i) {
        entries[i] = dlsym(handle, kEntryNames[i]);
        if (log) g_LogConsole.Output("%s : %p\n", kEntryNames[i], entries[i]);
        complete = complete && entries[i] != nullptr;
    }
    if (!complete) {
        // Never call through a missing entry point: such a library counts as absent.
        g_LogConsole.Output("libopenal.so lacks entry points, there will be no sound!\n");
        dlclose(handle);
        return false;
    }
    memcpy(&s_al, entries, sizeof s_al);
    s_library = handle;
    return true;
}

void RenderBlock(void* user, int16_t* block, int32_t frames)
{
    auto* device = static_cast<ALCdevice_struct*>(user);
    aluMixData(device, block, frames, true);
    aluAdvanceSources(device, frames);
}

} // namespace

void ALC_SetSystemLibraryNames(const char* first, const char* second)
{
    std::lock_guard<std::mutex> guard(s_libraryLock);
    s_libraryNames[0] = first ? first : "libopenal.so";
    s_libraryNames[1] = first ? second : "libopenal.so.1";
    // A loaded library stays mapped (its threads may run); only our binding is dropped.
    s_libraryTried = false;
    s_library = nullptr;
    s_al = SystemAL{};
    s_sysDevice = s_sysContext = nullptr;
    s_captureDevice = nullptr;
}

bool ALC_SystemLibraryLoaded()
{
    std::lock_guard<std::mutex> guard(s_libraryLock);
    return s_library != nullptr;
}

int32_t ALC_SystemQueuedBlocks()
{
    if (!s_library || !s_sysSource) return 0;
    int queued = 0;
    s_al.alGetSourcei(s_sysSource, 0x1015, &queued);  // AL_BUFFERS_QUEUED
    return queued;
}

// ---- the output device that feeds the system library ----

ALCdevice_openal::ALCdevice_openal()
{
    listenerMask = 1;
    channelCount = 2;
    if (!LoadSystemLibrary(true)) return;
    m_termMutex = new Mutex("TermMutex");
}

ALCdevice_openal::~ALCdevice_openal()
{
    StopPlayback();
    // A device refused after opening (the fallback) still holds the system's.
    ClosePlayback();
    if (m_termMutex) {
        m_termMutex->Destroy();
        delete m_termMutex;
    }
}

bool ALCdevice_openal::OpenPlayback(const char*)
{
    if (!s_library) return false;
    s_sysDevice = s_al.alcOpenDevice(nullptr);
    g_LogConsole.Output("g_device is %p\n", s_sysDevice);
    if (!s_sysDevice) return false;
    s_sysContext = s_al.alcCreateContext(s_sysDevice, nullptr);
    g_LogConsole.Output("g_context is %p\n", s_sysContext);
    if (!s_sysContext) return false;
    if (s_al.alcMakeContextCurrent(s_sysContext)) {
        g_LogConsole.Output("g_context is set as current\n");
        return true;
    }
    s_al.alcDestroyContext(s_sysContext);
    s_al.alcCloseDevice(s_sysDevice);
    s_sysContext = s_sysDevice = nullptr;
    return false;
}

void ALCdevice_openal::ClosePlayback()
{
    if (!s_library) return;
    s_al.alcMakeContextCurrent(nullptr);
    if (s_sysContext) s_al.alcDestroyContext(s_sysContext);
    if (s_sysDevice) s_al.alcCloseDevice(s_sysDevice);
    s_sysContext = s_sysDevice = nullptr;
}

bool ALCdevice_openal::StartPlayback(AudioRenderFn render, void* user)
{
    memset(s_blocks, 0, sizeof s_blocks);
    m_render = render;
    m_user = user;
    if (!s_library || !s_sysContext) return false;
    s_al.alGetError();
    s_al.alGenBuffers(kQueuedBlocks, s_sysBuffers);
    s_al.alGenSources(1, &s_sysSource);
    if (s_al.alGetError() != 0) {
        g_LogConsole.Output("Error generating sources + buffers\n");
        return false;
    }
    for (int k = 0; k < kQueuedBlocks; ++k) {
        s_al.alBufferData(s_sysBuffers[k], kSysStereo16, s_blocks[k & 1], kBlockBytes, 48000);
    }
    if (s_al.alGetError() != 0) {
        g_LogConsole.Output("Error buffering data\n");
        return false;
    }
    s_al.alSourceQueueBuffers(s_sysSource, kQueuedBlocks, s_sysBuffers);
    if (s_al.alGetError() != 0) {
        g_LogConsole.Output("Error queueing data\n");
        return false;
    }
    s_al.alSourcePlay(s_sysSource);
    if (s_al.alGetError() != 0) {
        g_LogConsole.Output("Error playing data\n");
        return false;
    }
    if (!m_termMutex || !m_render) return false;
    m_blocks.store(0, std::memory_order_release);
    m_thread.stopRequested.store(false, std::memory_order_release);
    m_threadStarted = Thread::Start(&m_thread, ThreadMain, this, "ALCdevice_openal Playback Thread", 0);
    return m_threadStarted;
}

void* ALCdevice_openal::ThreadMain(Thread* thread)
{
    auto* self = static_cast<ALCdevice_openal*>(thread->argument);
    while (!thread->stopRequested.load(std::memory_order_acquire)) {
        int processed = 0;
        while (!thread->stopRequested.load(std::memory_order_acquire)) {
            SleepMs(1);
            s_al.alGetSourcei(s_sysSource, kSysBuffersProcessed, &processed);
            if (processed >= 1) break;
        }
        if (processed < 1) break;
        unsigned name = 0;
        s_al.alSourceUnqueueBuffers(s_sysSource, 1, &name);
        int16_t* block = s_blocks[name == s_sysBuffers[1] ? 1 : 0];
        // Mixes and advances the sources: a block the library then refuses is
        // lost, but the sources stay in step with the clock.
        self->m_render(self->m_user, block, kBlockFrames);
        s_al.alBufferData(name, kSysStereo16, block, kBlockBytes, 48000);
        s_al.alSourceQueueBuffers(s_sysSource, 1, &name);
        if (s_al.alGetError() != 0) {
            g_LogConsole.Output("Error buffering data in mixing loop\n");
            continue;
        }
        int state = 0;
        s_al.alGetSourcei(s_sysSource, kSysSourceState, &state);
        if (state != kSysPlaying) s_al.alSourcePlay(s_sysSource);
        self->m_blocks.fetch_add(1, std::memory_order_acq_rel);
    }
    return nullptr;
}

void ALCdevice_openal::StopPlayback()
{
    if (s_library && s_sysSource) s_al.alSourceStop(s_sysSource);
    if (m_threadStarted) {
        {
            MutexHold hold(m_termMutex);
            m_thread.stopRequested.store(true, std::memory_order_release);
        }
        // Joined, not waited for by the clock: the thread polls its flag every
        // millisecond and nothing it uses may go before it has ended.
        Thread::Join(&m_thread);
        m_threadStarted = false;
    }
    if (s_library && s_sysSource) {
        s_al.alDeleteSources(1, &s_sysSource);
        s_al.alDeleteBuffers(kQueuedBlocks, s_sysBuffers);
        if (s_al.alGetError() != 0) g_LogConsole.Output("Error deleting sources + buffers\n");
        s_sysSource = 0;
    }
    m_render = nullptr;
    m_user = nullptr;
}

// ---- capture back-ends and the recording device ----

namespace {

// The system library's capture device. It is opened once and kept for the
// process (one recording device at a time); a stream only starts and stops it.
class SystemCaptureStream final : public CaptureStream {
public:
    void Start() override
    {
        if (s_library && s_captureDevice) s_al.alcCaptureStart(s_captureDevice);
    }
    void Stop() override
    {
        if (s_library && s_captureDevice) s_al.alcCaptureStop(s_captureDevice);
    }
    int32_t Available() override
    {
        int available = 0;
        if (s_library && s_captureDevice) s_al.alcGetIntegerv(s_captureDevice, ALC_CAPTURE_SAMPLES, 4, &available);
        return available;
    }
    void Read(int16_t* out, int32_t count) override
    {
        if (s_library && s_captureDevice) s_al.alcCaptureSamples(s_captureDevice, out, count);
    }
};

class SystemCapture final : public CaptureBackEnd {
public:
    const char* DeviceNames() override
    {
        if (!LoadSystemLibrary(false)) return nullptr;
        s_captureList = s_al.alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
        return s_captureList;
    }
    CaptureStream* Open(const char* name, int32_t) override
    {
        if (!LoadSystemLibrary(false)) return nullptr;
        if (!s_captureDevice) s_captureDevice = s_al.alcCaptureOpenDevice(name, 16000, kSysMono16, 65536);
        return s_captureDevice ? new SystemCaptureStream : nullptr;
    }
};

SystemCapture s_systemCapture;
CaptureBackEnd* s_captureBackEnd = &s_systemCapture;

constexpr int32_t kCaptureChunk = 1024;  // samples the thread moves at a time

} // namespace

void ALC_SetCaptureBackEnd(CaptureBackEnd* backEnd) { s_captureBackEnd = backEnd ? backEnd : &s_systemCapture; }

ALCdevice_capture_openal::ALCdevice_capture_openal(CaptureStream* stream) : m_stream(stream)
{
    m_termMutex = new Mutex("TermMutex");
}

ALCdevice_capture_openal::~ALCdevice_capture_openal()
{
    if (m_opened) {
        m_stream->Stop();
        m_capturing.store(false, std::memory_order_release);
        StopThread();
        RingBuffer::Free(&m_ring);
        m_opened = false;
    }
    delete m_stream;
    m_termMutex->Destroy();
    delete m_termMutex;
}

void ALCdevice_capture_openal::OpenCapture(int32_t, int32_t samples)
{
    if (m_opened) return;
    m_opened = true;
    RingBuffer::Init(&m_ring, static_cast<uint64_t>(samples) * 2);
    m_thread.stopRequested.store(false, std::memory_order_release);
    m_threadStarted = Thread::Start(&m_thread, ThreadMain, this, "ALCdevice_capture_openal openRecording", 0);
}

void* ALCdevice_capture_openal::ThreadMain(Thread* thread)
{
    auto* self = static_cast<ALCdevice_capture_openal*>(thread->argument);
    int16_t local[kCaptureChunk];
    while (!thread->stopRequested.load(std::memory_order_acquire)) {
        SleepMs(10);
        if (!self->m_capturing.load(std::memory_order_acquire)) continue;
        while (self->m_stream->Available() >= kCaptureChunk &&
               !thread->stopRequested.load(std::memory_order_acquire)) {
            self->m_stream->Read(local, kCaptureChunk);
            // What does not fit is dropped, in whole samples: the ring holds
            // an odd number of bytes, and half a sample would shift every
            // later one by a byte.
            const uint64_t space = self->m_ring.Space() & ~uint64_t{1};
            self->m_ring.Write(local, std::min<uint64_t>(space, sizeof local));
        }
    }
    return nullptr;
}

void ALCdevice_capture_openal::StopThread()
{
    if (!m_threadStarted) return;
    {
        MutexHold hold(m_termMutex);
        m_thread.stopRequested.store(true, std::memory_order_release);
    }
    Thread::Join(&m_thread);
    m_threadStarted = false;
}

void ALCdevice_capture_openal::CloseCapture()
{
    if (!m_opened) return;
    StopCapture();
    StopThread();
    RingBuffer::Free(&m_ring);
    m_opened = false;
}

void ALCdevice_capture_openal::StartCapture()
{
    m_stream->Start();
    m_capturing.store(true, std::memory_order_release);
}

void ALCdevice_capture_openal::StopCapture()
{
    m_stream->Stop();
    m_capturing.store(false, std::memory_order_release);
}

int32_t ALCdevice_capture_openal::CaptureSamples(void* buffer, int32_t count)
{
    if (!m_opened || !buffer || count <= 0) return 0;
    // Whole samples only: an odd byte would shift every later sample.
    const uint64_t bytes = std::min<uint64_t>(uint64_t(count) * 2, m_ring.Available() & ~uint64_t{1});
    return m_ring.Read(buffer, bytes) / 2;
}

int32_t ALCdevice_capture_openal::AvailableSamples()
{
    return m_opened ? static_cast<int32_t>(m_ring.Available() / 2) : 0;
}

// ---- alc device operations ----

namespace {
// The output device was installed by a test (Audio_SetOutputDevice): it is
// opened and closed here but belongs to the test.
ALCdevice_struct* s_borrowed = nullptr;

bool OpenSteps(ALCdevice_struct* device, bool check)
{
    device->OpenPlayback("null");
    if (check && alGetError() != AL_NO_ERROR) return false;
    aluInitPanning(device);
    if (check && alGetError() != AL_NO_ERROR) return false;
    device->ResetPlayback();
    if (check && alGetError() != AL_NO_ERROR) return false;
    device->StartPlayback(RenderBlock, device);
    return !check || alGetError() == AL_NO_ERROR;
}
} // namespace

ALCdevice_struct* alcOpenDevice(const char*)
{
    if (ALCdevice_struct* installed = Audio_InstalledOutputDevice()) {
        s_borrowed = installed;
        OpenSteps(installed, false);
        return installed;
    }
    ALCdevice_struct* device = new ALCdevice_openal;
    if (!OpenSteps(device, true)) {
        delete device;
        g_LogConsole.Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
        device = new ALCdevice_null;
        OpenSteps(device, false);
    }
    return device;
}

bool alcCloseDevice(ALCdevice_struct* device)
{
    if (!device) return false;
    device->StopPlayback();
    device->ClosePlayback();
    if (device == s_borrowed) s_borrowed = nullptr;
    else delete device;
    return true;
}

const char* alcGetString(ALCdevice_struct* device, ALenum param)
{
    switch (param) {
    case ALC_DEVICE_SPECIFIER:
        return device ? "VOVaviZU Device" : nullptr;
    case ALC_CAPTURE_DEVICE_SPECIFIER:
        if (device) {
            g_LogConsole.Output("VOVaviZu alcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        return s_captureBackEnd->DeviceNames();
    default:
        g_LogConsole.Output("VOVaviZu alcGetString currently does not support parameter %d\n", param);
        return nullptr;
    }
}

void alcGetIntegerv(ALCdevice_struct* device, ALenum param, ALsizei size, ALint* out)
{
    if (param != ALC_CAPTURE_SAMPLES) {
        g_LogConsole.Output("VOVaviZu alcGetIntegerv currently does not support parameter %d\n", param);
        return;
    }
    if (device && size > 0 && out) *out = device->AvailableSamples();
}

ALCdevice_struct* alcCaptureOpenDevice(const char* name, ALuint, ALenum, ALsizei)
{
    // Without a capture device there is nothing to record from, which the
    // caller learns from the null result.
    CaptureStream* stream = s_captureBackEnd->Open(name, 16000);
    if (!stream) return nullptr;
    auto* device = new ALCdevice_capture_openal(stream);
    device->OpenCapture(16000, 32000);
    return device;
}

bool alcCaptureCloseDevice(ALCdevice_struct* device)
{
    if (!device) return false;
    device->StopCapture();
    device->CloseCapture();
    delete device;
    return true;
}

void alcCaptureStart(ALCdevice_struct* device)
{
    if (device) device->StartCapture();
}

void alcCaptureStop(ALCdevice_struct* device)
{
    if (device) device->StopCapture();
}

void alcCaptureSamples(ALCdevice_struct* device, void* buffer, ALsizei samples)
{
    if (device) device->CaptureSamples(buffer, samples);
}
