// Ogg Vorbis images for tests, benchmarks and fuzz seeds, made with the
// system's encoder.
#include <algorithm>

#include <vorbis/vorbisenc.h>

#include "toolkit/PackageBuilder.h"

namespace toolkit {

namespace {
// Appends the pages libogg has ready to out. With flush set, a partly filled page is forced out
// too; otherwise packets wait in the stream until a page is full enough.
void Pages(ogg_stream_state* os, std::vector<uint8_t>* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        out->insert(out->end(), page.header, page.header + page.header_len);
        out->insert(out->end(), page.body, page.body + page.body_len);
    }
}
} // namespace

std::vector<uint8_t> EncodeOgg(int32_t channels, int32_t rate, int32_t frames,
                               const std::function<float(int32_t, int32_t)>& sample, float quality)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    // A channel count, rate or quality that the encoder refuses gives an empty result.
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return {};
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    std::vector<uint8_t> out;
    // Vorbis audio must begin on a fresh page, so the three headers are flushed before the first
    // audio packet goes in.
    Pages(&os, &out, true);
    int32_t done = 0;
    bool ended = false;
    while (!ended) {
        const int32_t n = std::min<int32_t>(1024, frames - done);
        if (n > 0) {
            // The buffer is planar: one array of n floats per channel.
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t c = 0; c < channels; ++c) buffer[c][i] = sample(done + i, c);
            }
            vorbis_analysis_wrote(&vd, n);
            done += n;
        } else {
            // Writing 0 samples tells the encoder that the input has ended, so the loop below can
            // drain the last blocks. With 2500 frames the passes write 1024, 1024, 452 and 0.
            vorbis_analysis_wrote(&vd, 0);
            ended = true;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                Pages(&os, &out, false);
            }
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

} // namespace toolkit
