// libFuzzer target: any bytes as an Ogg Vorbis image in memory, through the
// header path (the sound's information) and, for streams of a modest size,
// the whole-sound decode into a buffer.
#include <cmath>
#include <cstdint>
#include <vector>

#include <vorbis/vorbisenc.h>

#include "fuzz/FuzzSupport.h"
#include "Platform/MemoryManager.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_NullDevice.h"
#include "Sound/Audio_Ogg.h"

namespace {

void Pages(ogg_stream_state* os, std::vector<uint8_t>* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        out->insert(out->end(), page.header, page.header + page.header_len);
        out->insert(out->end(), page.body, page.body + page.body_len);
    }
}

std::vector<uint8_t> Encode(int channels, int rate, int frames)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, channels, rate, 0.1f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    ogg_packet h, c, k;
    vorbis_analysis_headerout(&vd, &vc, &h, &c, &k);
    ogg_stream_packetin(&os, &h);
    ogg_stream_packetin(&os, &c);
    ogg_stream_packetin(&os, &k);
    std::vector<uint8_t> out;
    Pages(&os, &out, true);
    if (frames > 0) {
        float** buffer = vorbis_analysis_buffer(&vd, frames);
        for (int i = 0; i < frames; ++i) {
            for (int ch = 0; ch < channels; ++ch) buffer[ch][i] = 0.5f * std::sin(0.05f * float(i + ch));
        }
        vorbis_analysis_wrote(&vd, frames);
    }
    vorbis_analysis_wrote(&vd, 0);
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet p;
        while (vorbis_bitrate_flushpacket(&vd, &p)) {
            ogg_stream_packetin(&os, &p);
            Pages(&os, &out, false);
        }
    }
    Pages(&os, &out, true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static ALCdevice_null device(false);
    alcMakeContextCurrent(alcCreateContext(&device, nullptr));
    fuzz::WriteSeed("mono", Encode(1, 22050, 2000));
    fuzz::WriteSeed("stereo", Encode(2, 44100, 3000));
    fuzz::WriteSeed("empty", Encode(2, 48000, 0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> image(data, data + size);
    AudioSound sound;
    sound.name = "fuzz";
    sound.compressed = image.data();
    sound.compressedSize = static_cast<int64_t>(image.size());
    if (!Ogg_ReadSoundInfo(&sound)) return 0;
    if (sound.channels <= 0 || sound.rate <= 0) __builtin_trap();
    // The whole decode allocates what the stream's last page claims: keep the
    // fuzzer's runs to claims of a few megabytes.
    if (sound.totalSamples > 0 && sound.totalSamples * sound.channels <= (1 << 21)) {
        const ALuint buffer = Ogg_DecodeWhole(&sound);
        if (buffer != 0) {
            alBufferOwnsData(buffer);
            alDeleteBuffers(1, &buffer);
        }
    }
    if (AL_BufferCount() != 0) __builtin_trap();
    return 0;
}
