// Ogg Vorbis tones made with the toolkit's encoder, and their reference
// decoding by the system decoder in a plain loop.
#pragma once
#include <cstdint>
#include <vector>

namespace soundtest {

// A tone of the given frequency and amplitude on every channel.
std::vector<uint8_t> ToneOgg(int channels, int rate, int frames, float hz, float amplitude);
// The interleaved 16-bit samples vorbisfile decodes from the image.
std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& image, int* channels = nullptr, int* rate = nullptr);

} // namespace soundtest
