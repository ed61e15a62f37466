// Compressed-block round trip through the memory stream against raw zlib
// compress/uncompress of the same bytes, same run.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "IO/CStream.h"
#include "Platform/MemoryManager.h"

namespace {

// Game-data-like bytes: runs of text with some noise.
std::vector<uint8_t> MakeData(size_t n)
{
    std::vector<uint8_t> b(n);
    uint32_t x = 99;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // About one byte in sixteen is noise. With the top four bits zero, the shift by 20 leaves
        // a full byte: 0x0AB12345 gives 0xAB. Other positions repeat the 18-character text, so
        // index 20 takes character 2, 'v'.
        b[i] = (x >> 28) == 0 ? static_cast<uint8_t>(x >> 20) : static_cast<uint8_t>("level tile sprite "[i % 18]);
    }
    return b;
}

void StreamRoundTrip(benchmark::State& state)
{
    const auto data = MakeData(static_cast<size_t>(state.range(0)));
    CStream source;
    void* copy = BR_ALLOC(data.size());
    memcpy(copy, data.data(), data.size());
    source.Wrap(copy, static_cast<int64_t>(data.size()));
    for (auto _ : state) {
        // Starts at half the input size, 2048 bytes for the 4 KB case. Creating the stream is part
        // of the timed work.
        CStream packed(static_cast<int64_t>(data.size() / 2));
        ZCompressStream(&packed, &source);
        packed.SetPosition(0);
        CStream* out = ZDecompressStream(&packed);
        benchmark::DoNotOptimize(out->GetBuffer());
        // The decompressed stream belongs to the caller, so each iteration must delete it.
        delete out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void RawZlibRoundTrip(benchmark::State& state)
{
    const auto data = MakeData(static_cast<size_t>(state.range(0)));
    // compressBound gives the worst-case size, so compress cannot run out of room even if the data
    // grows.
    std::vector<uint8_t> packed(compressBound(data.size()));
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        // Capacity on entry, actual size on return, so both lengths must be reset in each
        // iteration.
        uLongf packedLength = packed.size();
        compress(packed.data(), &packedLength, data.data(), data.size());
        uLongf outLength = out.size();
        uncompress(out.data(), &outLength, packed.data(), packedLength);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(StreamRoundTrip)->Arg(4 << 10)->Arg(256 << 10)->Arg(4 << 20);
BENCHMARK(RawZlibRoundTrip)->Arg(4 << 10)->Arg(256 << 10)->Arg(4 << 20);

} // namespace

BENCHMARK_MAIN();
