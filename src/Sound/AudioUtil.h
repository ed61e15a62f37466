// The audio start-up utility (the output device and the one context) and
// the WAV parser that turns an image in memory into a buffer playing
// straight from it.
#pragma once
#include <cstdint>

#include "Sound/AL_Api.h"

#pragma GCC visibility push(hidden)

bool AudioUtil_Init(int* argc, char** argv);
bool AudioUtil_Exit();

// The name of a new buffer over the image's samples (not copied: the image
// outlives the buffer), or 0 for anything but a well-formed PCM RIFF/WAVE
// image of 8 or 16 bits and one or two channels.
ALuint ParseWav(const uint8_t* image, int64_t length);

#pragma GCC visibility pop
