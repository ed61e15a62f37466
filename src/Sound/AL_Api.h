// The runner's own OpenAL 1.1 interface (with a few extensions): what the
// audio engine, the Ogg players and the legacy sound interface call. The
// functions have C++ linkage and hidden visibility, so the executable never
// exports an al/alc symbol that the system library (opened at run time by
// the output device) could resolve into instead of its own.
#pragma once
#include <cstdint>

// Declares the calls that build and drive sound playback and capture. A device is opened, a
// context is created on it and made current, and from then on the al calls work on that current
// context without taking it as an argument. Sources and buffers are known to callers just by
// integer names; samples are attached to a buffer, and buffers are set or queued on a source that
// is then played. Most al calls return nothing, so a failure shows up through alGetError. The alc
// capture calls work on a device pointer instead.
class ALCdevice_struct;
struct ALCcontext;

using ALuint = uint32_t;
using ALint = int32_t;
using ALenum = int32_t;
using ALsizei = int32_t;
using ALfloat = float;
using ALboolean = bool;

// Zero serves twice: as the distance model that alDistanceModel accepts besides the six real ones,
// and as the cleared state of the error word.
inline constexpr ALenum AL_NONE = 0;
inline constexpr ALenum AL_NO_ERROR = 0;
inline constexpr ALenum AL_INVALID_NAME = 0xA001;
inline constexpr ALenum AL_INVALID_ENUM = 0xA002;
inline constexpr ALenum AL_INVALID_VALUE = 0xA003;

inline constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
inline constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
inline constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
inline constexpr ALenum AL_PITCH = 0x1003;
inline constexpr ALenum AL_POSITION = 0x1004;
inline constexpr ALenum AL_DIRECTION = 0x1005;
inline constexpr ALenum AL_VELOCITY = 0x1006;
inline constexpr ALenum AL_LOOPING = 0x1007;
inline constexpr ALenum AL_BUFFER = 0x1009;
inline constexpr ALenum AL_GAIN = 0x100A;
inline constexpr ALenum AL_MIN_GAIN = 0x100D;
inline constexpr ALenum AL_MAX_GAIN = 0x100E;
inline constexpr ALenum AL_ORIENTATION = 0x100F;
// AL_SOURCE_STATE is the property to read; the four codes after it are the values it yields.
inline constexpr ALenum AL_SOURCE_STATE = 0x1010;
inline constexpr ALenum AL_INITIAL = 0x1011;
inline constexpr ALenum AL_PLAYING = 0x1012;
inline constexpr ALenum AL_PAUSED = 0x1013;
inline constexpr ALenum AL_STOPPED = 0x1014;
// Processed buffers are counted from the head of the queue and are the ones alSourceUnqueueBuffers
// may take, so the processed count limits its n.
inline constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
inline constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
inline constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
inline constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
inline constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
inline constexpr ALenum AL_MAX_DISTANCE = 0x1023;
inline constexpr ALenum AL_SEC_OFFSET = 0x1024;
inline constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
inline constexpr ALenum AL_BYTE_OFFSET = 0x1026;
inline constexpr ALenum AL_SOURCE_TYPE = 0x1027;
inline constexpr ALenum AL_UNDETERMINED = 0x1030;
inline constexpr ALenum AL_FREQUENCY = 0x2001;
inline constexpr ALenum AL_BITS = 0x2002;
inline constexpr ALenum AL_CHANNELS = 0x2003;
inline constexpr ALenum AL_SIZE = 0x2004;
inline constexpr ALenum AL_DOPPLER_FACTOR = 0xC000;
inline constexpr ALenum AL_DISTANCE_MODEL = 0xD000;
// The six models must stay consecutive, because alDistanceModel accepts them with one range test
// from this code to AL_EXPONENT_DISTANCE_CLAMPED.
inline constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
inline constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
inline constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
inline constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
inline constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
inline constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
inline constexpr ALenum AL_NONPOSITIONAL = 0xE000;

// A new format code also needs a case in both ChannelsFromFormat and BytesFromFormat; without them
// the frame size is 0 and alBufferData refuses it.
inline constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
inline constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
inline constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
inline constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
inline constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
inline constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
inline constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
inline constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// This shares its number with AL_DIRECTION. The two don't clash because alc codes go to the alc
// query calls and al codes to the al ones.
inline constexpr ALenum ALC_DEVICE_SPECIFIER = 0x1005;
inline constexpr ALenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
inline constexpr ALenum ALC_CAPTURE_SAMPLES = 0x312;

#pragma GCC visibility push(hidden)

// Channel count and bytes per sample of a format code; 0 for unknown codes.
int32_t ChannelsFromFormat(ALenum format);
// Counts one channel's sample, so a whole frame is this times ChannelsFromFormat: stereo 16-bit
// gives 2 * 2 = 4 bytes.
int32_t BytesFromFormat(ALenum format);

ALCcontext* alcCreateContext(ALCdevice_struct* device, const ALint* attributes);
// Passing null leaves no current context, after which the al calls on sources, buffers and the
// listener do nothing.
bool alcMakeContextCurrent(ALCcontext* context);
// Stop every thread that uses the context first: its mutex is destroyed together with its sources
// and buffers.
void alcDestroyContext(ALCcontext* context);
ALCdevice_struct* alcGetContextsDevice(ALCcontext* context);
ALCcontext* alcGetCurrentContext();

ALenum alGetError();
void alDistanceModel(ALenum model);
void alListener3f(ALenum param, float x, float y, float z);
void alListenerfv(ALenum param, const float* values);
// Applies to sources started afterwards; one already playing keeps the mask it was started with.
void alSetPlayListenerMask(uint32_t mask);

void alGenBuffers(ALsizei n, ALuint* names);
void alDeleteBuffers(ALsizei n, const ALuint* names);
bool alIsBuffer(ALuint name);
// The buffer keeps the data pointer itself, so the samples must outlive their use by the buffer
// unless alBufferOwnsData hands them over.
void alBufferData(ALuint name, ALenum format, const void* data, ALsizei size, ALsizei frequency);
void alGetBufferi(ALuint name, ALenum param, ALint* value);
// After this call the data is released through MemoryManager::Free when the buffer goes, so it
// must come from that allocator and the caller must not free it.
void alBufferOwnsData(ALuint name);
void alBufferName(ALuint name, const char* text);

void alGenSources(ALsizei n, ALuint* names);
void alDeleteSources(ALsizei n, const ALuint* names);
void alSourcePlay(ALuint name);
void alSourcePlayv(ALsizei n, const ALuint* names);
void alSourcePause(ALuint name);
void alSourceStop(ALuint name);
void alSourcei(ALuint name, ALenum param, ALint value);
void alSourcef(ALuint name, ALenum param, float value);
void alSource3f(ALuint name, ALenum param, float x, float y, float z);
void alGetSourcei(ALuint name, ALenum param, ALint* value);
void alGetSourcef(ALuint name, ALenum param, float* value);
void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers);
// Writes n names to buffers, oldest first, or none at all when n exceeds the processed count.
void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* buffers);
void alSourceListenerMask(ALuint name, uint32_t mask);

// The audio tick time (microseconds of the one clock) that alSourcePlay
// stamps on the sources it starts; the audio engine sets it each tick.
void alSetTickTime(int64_t micros);

// The returned pointer is what alcCreateContext takes as its device.
ALCdevice_struct* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice_struct* device);
const char* alcGetString(ALCdevice_struct* device, ALenum param);
void alcGetIntegerv(ALCdevice_struct* device, ALenum param, ALsizei size, ALint* out);
ALCdevice_struct* alcCaptureOpenDevice(const char* name, ALuint frequency, ALenum format, ALsizei samples);
bool alcCaptureCloseDevice(ALCdevice_struct* device);
void alcCaptureStart(ALCdevice_struct* device);
void alcCaptureStop(ALCdevice_struct* device);
void alcCaptureSamples(ALCdevice_struct* device, void* buffer, ALsizei samples);

#pragma GCC visibility pop
