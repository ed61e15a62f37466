// The texture chunk with its texture-page remap, and the hooks around the
// full pass.
#include <gtest/gtest.h>

#include <cstring>

#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Run/Run_Package.h"
#include "Runner/Runner_Load.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Loads packages built in memory and checks what the loader did to their bytes and which hooks it
// called. One test fills in a texture-page chunk and a texture chunk by hand: pointers in a
// package are absolute offsets, known only once the builder has placed the chunks. The hook
// lambdas capture nothing and report through statics, which are read after the load. The hooks are
// global, so both tests set them before loading and put empty ones back afterwards.
uint32_t ChunkData(const std::vector<uint8_t>& p, const char* tag)
{
    // Bytes 0 to 7 are the FORM tag and length. Each chunk after them is a tag, a length and that
    // many bytes, so the smallest data offset is 16 and 0 can mean not found.
    size_t o = 8;
    while (o + 8 <= p.size()) {
        uint32_t len;
        memcpy(&len, &p[o + 4], 4);
        if (memcmp(&p[o], tag, 4) == 0) return static_cast<uint32_t>(o + 8);
        o += 8 + len;
    }
    return 0;
}

void Put(std::vector<uint8_t>& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }

int32_t s_scaleId = -1;
uint32_t s_scale = 0;
bool s_flag = false;

TEST(TextureChunk, TexturesAreMadeAndPagesRemapped)
{
    TextureHooks hooks;
    hooks.create = [](const uint8_t* data, uint64_t, bool flag) {
        s_flag = flag;
        return data[0] == 0xAB ? 7 : 8;
    };
    hooks.setScale = [](int32_t id, uint32_t scale) {
        s_scaleId = id;
        s_scale = scale;
    };
    SetTextureHooks(hooks);
    toolkit::PackageBuilder b;
    // TPAG: two entries of 24 bytes; TXTR: one texture {flags, scale, data}.
    b.AddRawChunk("TPAG", std::vector<uint8_t>(4 + 8 + 48, 0));
    b.AddRawChunk("TXTR", std::vector<uint8_t>(4 + 4 + 12 + 4, 0));
    std::vector<uint8_t> p = b.Build();
    const uint32_t tpag = ChunkData(p, "TPAG");
    const uint32_t txtr = ChunkData(p, "TXTR");
    Put(p, tpag, 2);
    Put(p, tpag + 4, tpag + 12);
    Put(p, tpag + 8, tpag + 36);
    // Byte 20 of an entry holds its texture index. The load turns 0 into 7, the id create returned
    // for data starting with 0xAB, and leaves 5 alone because only one texture exists.
    p[tpag + 12 + 20] = 0;     // texture index 0
    p[tpag + 36 + 20] = 5;     // out of range
    Put(p, txtr, 1);
    Put(p, txtr + 4, txtr + 8);
    Put(p, txtr + 8, 1);       // flags: bit 0
    Put(p, txtr + 12, 2);      // scale
    Put(p, txtr + 16, txtr + 20);
    p[txtr + 20] = 0xAB;       // the image data
    std::string log;
    ASSERT_TRUE(pkgtest::Load(p, &log)) << log;
    SetTextureHooks(TextureHooks{});
    uint32_t count;
    const int32_t* ids = TextureIds(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 7);
    EXPECT_TRUE(s_flag);
    EXPECT_EQ(s_scaleId, 7);
    EXPECT_EQ(s_scale, 2u);
    const uint8_t* image = g_Package.view.Data();
    EXPECT_EQ(image[tpag + 12 + 20], 7);
    EXPECT_EQ(image[tpag + 36 + 20], 5);
    EXPECT_NE(log.find("what!!!!\n"), std::string::npos) << log;
}

TEST(FullPass, HooksRunAroundTheChunkWalk)
{
    static int before, after;
    before = after = 0;
    GameDataHooks hooks;
    hooks.beforeChunks = [] { ++before; };
    hooks.afterChunks = [](bool) { ++after; };
    SetGameDataHooks(hooks);
    toolkit::PackageBuilder b;
    const bool ok = pkgtest::Load(b.Build());
    SetGameDataHooks(GameDataHooks{});
    EXPECT_TRUE(ok);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
}

} // namespace
