// Ogg tones through the toolkit's encoder, and the reference decoder.
#include "OggFiles.h"

#include <cmath>
#include <cstring>

#include <vorbis/vorbisfile.h>

#include "toolkit/PackageBuilder.h"

namespace soundtest {

namespace {
// The image is borrowed and must outlive the reader; `at` stays within 0 to its size, so the
// subtraction in Read can't wrap.
struct Reader {
    const std::vector<uint8_t>* image;
    size_t at = 0;
};
size_t Read(void* out, size_t size, size_t count, void* source)
{
    auto* r = static_cast<Reader*>(source);
    // A short count near the end, then 0, is how the decoder learns that the data is over.
    const size_t n = std::min(size * count, r->image->size() - r->at);
    memcpy(out, r->image->data() + r->at, n);
    r->at += n;
    return n;
}
int Seek(void* source, ogg_int64_t offset, int whence)
{
    auto* r = static_cast<Reader*>(source);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(r->at) : int64_t(r->image->size());
    // A position equal to the size is allowed: the decoder seeks to the end to learn the length.
    if (base + offset < 0 || base + offset > int64_t(r->image->size())) return -1;
    r->at = size_t(base + offset);
    return 0;
}
long Tell(void* source) { return long(static_cast<Reader*>(source)->at); }
} // namespace

std::vector<uint8_t> ToneOgg(int channels, int rate, int frames, float hz, float amplitude)
{
    return toolkit::EncodeOgg(channels, rate, frames, [=](int32_t i, int32_t c) {
        // Each channel starts one radian after the one before, so swapped or merged channels show
        // up in a comparison.
        return amplitude * std::sin(6.2831853f * hz * float(i) / float(rate) + float(c));
    });
}

std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& image, int* channels, int* rate)
{
    Reader reader{&image};
    OggVorbis_File vf;
    // No close callback, as the image stays the caller's.
    const ov_callbacks callbacks = {Read, Seek, nullptr, Tell};
    std::vector<int16_t> out;
    // On failure the result is empty, and `channels` and `rate` are left unwritten.
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0) return out;
    if (channels) *channels = ov_info(&vf, -1)->channels;
    if (rate) *rate = int(ov_info(&vf, -1)->rate);
    char block[4096];
    for (;;) {
        int bitstream = 0;
        // Little-endian, 2-byte, signed samples; `got` counts bytes, so 4096 is 2048 samples, or
        // 1024 stereo frames.
        const long got = ov_read(&vf, block, sizeof block, 0, 2, 1, &bitstream);
        if (got <= 0) break;
        const auto* s = reinterpret_cast<const int16_t*>(block);
        out.insert(out.end(), s, s + got / 2);
    }
    ov_clear(&vf);
    return out;
}

} // namespace soundtest
