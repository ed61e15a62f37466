// The test's own Ogg Vorbis encoder (libvorbisenc) and reference decoder.
#include "OggFiles.h"

#include <cmath>
#include <cstring>

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

namespace soundtest {

namespace {
void Pages(ogg_stream_state* os, std::vector<uint8_t>* out, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        out->insert(out->end(), page.header, page.header + page.header_len);
        out->insert(out->end(), page.body, page.body + page.body_len);
    }
}

struct Reader {
    const std::vector<uint8_t>* image;
    size_t at = 0;
};
size_t Read(void* out, size_t size, size_t count, void* source)
{
    auto* r = static_cast<Reader*>(source);
    const size_t n = std::min(size * count, r->image->size() - r->at);
    memcpy(out, r->image->data() + r->at, n);
    r->at += n;
    return n;
}
int Seek(void* source, ogg_int64_t offset, int whence)
{
    auto* r = static_cast<Reader*>(source);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(r->at) : int64_t(r->image->size());
    if (base + offset < 0 || base + offset > int64_t(r->image->size())) return -1;
    r->at = size_t(base + offset);
    return 0;
}
long Tell(void* source) { return long(static_cast<Reader*>(source)->at); }
} // namespace

std::vector<uint8_t> EncodeOgg(int channels, int rate, int frames, const std::function<float(int, int)>& sample)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, channels, rate, 0.5f);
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
    Pages(&os, &out, true);
    int done = 0;
    bool ended = false;
    while (!ended) {
        const int n = std::min(1024, frames - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c) buffer[c][i] = sample(done + i, c);
            }
            vorbis_analysis_wrote(&vd, n);
            done += n;
        } else {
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

std::vector<uint8_t> ToneOgg(int channels, int rate, int frames, float hz, float amplitude)
{
    return EncodeOgg(channels, rate, frames, [=](int i, int c) {
        return amplitude * std::sin(6.2831853f * hz * float(i) / float(rate) + float(c));
    });
}

std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& image, int* channels, int* rate)
{
    Reader reader{&image};
    OggVorbis_File vf;
    const ov_callbacks callbacks = {Read, Seek, nullptr, Tell};
    std::vector<int16_t> out;
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) != 0) return out;
    if (channels) *channels = ov_info(&vf, -1)->channels;
    if (rate) *rate = int(ov_info(&vf, -1)->rate);
    char block[4096];
    for (;;) {
        int bitstream = 0;
        const long got = ov_read(&vf, block, sizeof block, 0, 2, 1, &bitstream);
        if (got <= 0) break;
        const auto* s = reinterpret_cast<const int16_t*>(block);
        out.insert(out.end(), s, s + got / 2);
    }
    ov_clear(&vf);
    return out;
}

} // namespace soundtest
