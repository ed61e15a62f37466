// The toolkit's "SHDR" writer: shader records with their texts, attribute
// names and extension blobs laid out inside the chunk.
#include <cstring>

#include "PackageBuilder.h"

namespace toolkit {

// The returned index counts only the shaders present before the new one, so it can be lower than
// the slot number. After one shader and one empty slot, the next shader sits in slot 2 but gets
// index 1.
int PackageBuilder::AddShader(const ShaderDef& def)
{
    m_shaders.push_back(def);
    int index = 0;
    for (size_t i = 0; i + 1 < m_shaders.size(); ++i) index += m_shaders[i] ? 1 : 0;
    return index;
}

void PackageBuilder::AddEmptyShaderSlot() { m_shaders.push_back(std::nullopt); }

namespace {
// Writes records first and their variable-length data afterwards. Later leaves a 0 word and
// remembers its position; PlacePending appends the data and patches that word. Offsets handed out
// include dataStart, while positions count from the first byte held here.
class ChunkWriter {
public:
    explicit ChunkWriter(uint32_t dataStart) : m_start(dataStart) {}
    std::vector<uint8_t> bytes;
    // (position of the word, text or blob): placed after the records.
    std::vector<std::pair<size_t, std::string>> pending;

    size_t Pos() const { return bytes.size(); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Put(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t Offset(size_t pos) const { return m_start + static_cast<uint32_t>(pos); }
    // A text (NUL added) or a blob (as given) written later; empty: offset 0.
    void Later(const std::string& data)
    {
        if (!data.empty()) pending.push_back({Pos(), data});
        U32(0);
    }
    // Patches each waiting word, then pads so that the next item starts on a word boundary. With
    // terminate, "ab" becomes two letters, a NUL and one zero of padding.
    void PlacePending(bool terminate)
    {
        for (const auto& [at, data] : pending) {
            Put(at, Offset(Pos()));
            bytes.insert(bytes.end(), data.begin(), data.end());
            if (terminate) bytes.push_back(0);
            while (Pos() % 4) bytes.push_back(0);
        }
        pending.clear();
    }

private:
    uint32_t m_start;
};
} // namespace

std::vector<uint8_t> EncodeShaderChunk(const std::vector<std::optional<PackageBuilder::ShaderDef>>& shaders,
                                       uint32_t dataStart)
{
    ChunkWriter w(dataStart);
    w.U32(static_cast<uint32_t>(shaders.size()));
    const size_t table = w.Pos();
    for (size_t i = 0; i < shaders.size(); ++i) w.U32(0);
    // Blobs are kept apart from the texts because they are placed without a NUL and after all the
    // texts.
    std::vector<std::pair<size_t, std::string>> blobs;
    for (size_t i = 0; i < shaders.size(); ++i) {
        if (!shaders[i]) continue;
        const PackageBuilder::ShaderDef& s = *shaders[i];
        w.Put(table + 4 * i, w.Offset(w.Pos()));
        w.Later(s.name);
        // The top bit of the type word marks a record that continues with an extension version and
        // blob words after its attributes.
        w.U32(s.extensionVersion > 0 ? (s.type | 0x80000000u) : s.type);
        for (const std::string* text : {&s.esVertex, &s.esFragment, &s.vertex, &s.fragment}) w.Later(*text);
        for (int k = 0; k < 4; ++k) w.U32(0);
        w.U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& a : s.attributes) w.Later(a);
        if (s.extensionVersion == 0) continue;
        w.U32(s.extensionVersion);
        // Writes a blob's offset word and, if sized, its length. A blob index past the end of
        // s.blobs counts as empty and gives zeros, so a definition may list fewer blobs than the
        // record has places for.
        auto blob = [&](size_t k, bool sized) {
            const std::string data = k < s.blobs.size() ? std::string(s.blobs[k].begin(), s.blobs[k].end()) : "";
            if (!data.empty()) blobs.push_back({w.Pos(), data});
            w.U32(0);
            if (sized) w.U32(static_cast<uint32_t>(data.size()));
        };
        for (size_t k = 0; k < 4; ++k) blob(k, true);
        // Extension version 1 ends after the four sized blobs. Other non-zero versions add two
        // more, each an offset followed by a 0 in place of a length.
        if (s.extensionVersion != 1) {
            blob(4, false);
            w.U32(0);
            blob(5, false);
            w.U32(0);
        }
    }
    w.PlacePending(true);
    // The texts are already placed and the list cleared, so the same patching can run again for
    // the blobs.
    w.pending = std::move(blobs);
    w.PlacePending(false);
    return std::move(w.bytes);
}

} // namespace toolkit
