// Ogg Vorbis files made in the test with the system encoder, and their
// reference decoding by the system decoder in a plain loop.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace soundtest {

// frames of channels-channel audio at rate; sample(frame, channel) in -1..1.
std::vector<uint8_t> EncodeOgg(int channels, int rate, int frames,
                               const std::function<float(int, int)>& sample);
// A tone of the given frequency and amplitude on every channel.
std::vector<uint8_t> ToneOgg(int channels, int rate, int frames, float hz, float amplitude);
// The interleaved 16-bit samples vorbisfile decodes from the image.
std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& image, int* channels = nullptr, int* rate = nullptr);

} // namespace soundtest
