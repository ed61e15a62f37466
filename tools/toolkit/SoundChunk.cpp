// The toolkit's sound writers: "SOND" records, "AGRP" group names, the
// embedded-audio list "AUDO" (in the package or in a group file) and WAV
// images to put in it.
#include <cstring>

#include "PackageBuilder.h"

namespace toolkit {

// Returns the slot number. Empty slots count here, so the index matches the sound's place in the
// offset table.
int PackageBuilder::AddSound(const SoundDef& def)
{
    m_sounds.push_back(def);
    return static_cast<int>(m_sounds.size() - 1);
}

void PackageBuilder::AddEmptySoundSlot() { m_sounds.push_back(std::nullopt); }

int PackageBuilder::AddAudio(const std::vector<uint8_t>& image)
{
    m_audio.push_back(image);
    return static_cast<int>(m_audio.size() - 1);
}

int PackageBuilder::AddAudioGroup(const std::string& name)
{
    m_audioGroups.push_back(name);
    return static_cast<int>(m_audioGroups.size() - 1);
}

namespace {
struct Bytes {
    std::vector<uint8_t> b;
    size_t Pos() const { return b.size(); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Put(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Adds a NUL and pads to a word boundary, so whatever follows starts aligned. An empty text
    // still takes four zero bytes.
    void Text(const std::string& t)
    {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        while (Pos() % 4) b.push_back(0);
    }
};

// count, offsets, then entries of a size word and the bytes; base is the
// offset of the list's first byte in its image.
void AudioList(Bytes& w, const std::vector<std::vector<uint8_t>>& entries, uint32_t base)
{
    w.U32(static_cast<uint32_t>(entries.size()));
    const size_t table = w.Pos();
    for (size_t i = 0; i < entries.size(); ++i) w.U32(0);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The offset leads to the entry's size word, not to its audio bytes. The size leaves out
        // the padding that follows. Pos counts from the start of w, so base must be the offset of
        // w's first byte.
        w.Put(table + 4 * i, base + static_cast<uint32_t>(w.Pos()));
        w.U32(static_cast<uint32_t>(entries[i].size()));
        w.b.insert(w.b.end(), entries[i].begin(), entries[i].end());
        while (w.Pos() % 4) w.b.push_back(0);
    }
}
} // namespace

// Works in two passes: fixed records of nine words first, then the names, whose offsets are
// patched back into the records. This keeps the records free of variable-length data.
std::vector<uint8_t> EncodeSoundChunk(const std::vector<std::optional<PackageBuilder::SoundDef>>& sounds,
                                      uint32_t dataStart)
{
    Bytes w;
    w.U32(static_cast<uint32_t>(sounds.size()));
    const size_t table = w.Pos();
    for (size_t i = 0; i < sounds.size(); ++i) w.U32(0);
    std::vector<size_t> records(sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
        if (!sounds[i]) continue;
        const PackageBuilder::SoundDef& s = *sounds[i];
        w.Put(table + 4 * i, dataStart + static_cast<uint32_t>(w.Pos()));
        // The second pass needs these positions to find the words to patch. Entries for empty
        // slots are never read.
        records[i] = w.Pos();
        float volume = s.volume;
        uint32_t volumeWord;
        memcpy(&volumeWord, &volume, 4);
        // The word at +0 is for the name's offset and the one at +12 for the file name's. Both are
        // 0 until the second pass.
        for (uint32_t v : {0u, s.kind, 0u, 0u, 0u, volumeWord, 0u, static_cast<uint32_t>(s.group),
                           static_cast<uint32_t>(s.entry)}) {
            w.U32(v);
        }
    }
    for (size_t i = 0; i < sounds.size(); ++i) {
        if (!sounds[i]) continue;
        w.Put(records[i], dataStart + static_cast<uint32_t>(w.Pos()));
        w.Text(sounds[i]->name);
        // Without a file name the word at +12 keeps its 0.
        if (sounds[i]->fileName.empty()) continue;
        w.Put(records[i] + 12, dataStart + static_cast<uint32_t>(w.Pos()));
        w.Text(sounds[i]->fileName);
    }
    return std::move(w.b);
}

std::vector<uint8_t> EncodeAudioGroupChunk(const std::vector<std::string>& groups, uint32_t dataStart)
{
    Bytes w;
    w.U32(static_cast<uint32_t>(groups.size()));
    const size_t table = w.Pos();
    for (size_t i = 0; i < groups.size(); ++i) w.U32(0);
    for (size_t i = 0; i < groups.size(); ++i) {
        w.Put(table + 4 * i, dataStart + static_cast<uint32_t>(w.Pos()));
        // Each group has a word of its own that points to the text right behind it, hence the + 4.
        // With dataStart 100 and one group, the table holds 108 and the word at 108 holds 112.
        w.U32(dataStart + static_cast<uint32_t>(w.Pos()) + 4);
        w.Text(groups[i]);
    }
    return std::move(w.b);
}

std::vector<uint8_t> EncodeAudioChunk(const std::vector<std::vector<uint8_t>>& entries, uint32_t dataStart)
{
    Bytes w;
    AudioList(w, entries, dataStart);
    return std::move(w.b);
}

// Wraps the list in a complete file image: an outer FORM header and one AUDO chunk, 16 bytes
// together. Both size words are filled in last, when the length is known.
std::vector<uint8_t> EncodeAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries)
{
    Bytes w;
    w.b.insert(w.b.end(), {'F', 'O', 'R', 'M'});
    w.U32(0);
    w.b.insert(w.b.end(), {'A', 'U', 'D', 'O'});
    w.U32(0);
    // w already holds the 16 header bytes, so its positions are file offsets and base is 0. The
    // first entry of a one-entry list lies at 24.
    AudioList(w, entries, 0);
    // Each size counts only the bytes after its own word. One 5-byte entry makes a 36-byte file,
    // with sizes 20 here and 28 for the outer header.
    w.Put(12, static_cast<uint32_t>(w.Pos() - 16));
    w.Put(4, static_cast<uint32_t>(w.Pos() - 8));
    return std::move(w.b);
}

// Writes a 44-byte header and 16-bit PCM samples. The samples count all channels together, so
// stereo input must already be interleaved.
std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int32_t channels, int32_t rate)
{
    Bytes w;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    w.b.insert(w.b.end(), {'R', 'I', 'F', 'F'});
    // The 36 covers the rest of the header after this word: 4 for WAVE, 24 for the fmt chunk and 8
    // for the data chunk's header.
    w.U32(36 + dataBytes);
    w.b.insert(w.b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    w.U32(16);
    // Two 16-bit fields in one little-endian word: format 1 (PCM) in the low half, the channel
    // count in the high half. Stereo gives 0x00020001.
    w.U32(1u | static_cast<uint32_t>(channels) << 16);
    w.U32(static_cast<uint32_t>(rate));
    w.U32(static_cast<uint32_t>(rate * channels * 2));
    // Bytes per sample frame in the low half, bits per sample in the high half. Stereo gives 4 and
    // 16.
    w.U32(static_cast<uint32_t>(channels * 2) | 16u << 16);
    w.b.insert(w.b.end(), {'d', 'a', 't', 'a'});
    w.U32(dataBytes);
    for (int16_t s : samples) {
        w.b.push_back(static_cast<uint8_t>(s));
        // The cast to unsigned comes before the shift so that a negative sample is shifted as
        // plain bits: -2 is written as FE FF.
        w.b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return std::move(w.b);
}

} // namespace toolkit
