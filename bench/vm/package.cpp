// Loading and linking a large toolkit-made package against reading the same
// file into memory, in the same run. Two shapes of 100 MB: a game whose bulk
// is asset data (a few MB of code), and one that is byte code throughout.
// The loader reads a large file into 2 MB pages, so the read it is held
// against is given both ways: into malloc'd memory and into 2 MB pages.
// Byte code of a MB or more is linked as it first runs, outside the load;
// BM_LinkCodeOnlyPackage times the passes and that link, all of it, over an
// image already in touched memory: the loader's own work without the read and
// its page faults.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Load.h"
#include "Platform/PageBlock.h"
#include "Runner/Runner_Load.h"
#include "toolkit/PackageBuilder.h"

namespace {

void Nothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

// A unit of about 2000 instructions touching 64 variables and two functions.
std::string UnitText(int salt)
{
    std::string t;
    for (int i = 0; i < 250; ++i) {
        const int v = (i * 7 + salt) % 64;
        t += "push.v $v" + std::to_string(v) + "$\n";
        t += "push.v global.$g" + std::to_string((v + 3) % 64) + "$\n";
        t += "add.v.v\n";
        t += "pop.v.v $v" + std::to_string((v + 1) % 64) + "$\n";
        t += "push.d 1.500000\n";
        t += "call.i string 1\n";
        t += "call.i show_debug_message 1\n";
        t += "popz.v\n";
    }
    return t;
}

std::string MakePackage(const char* name, uint64_t codeBytes, uint64_t assetBytes)
{
    const std::string path = std::string("/tmp/bench_package_") + name + ".unx";
    // BENCH_REUSE_PACKAGE=1 takes the file a previous run left (it takes a while to build).
    if (getenv("BENCH_REUSE_PACKAGE") && access(path.c_str(), R_OK) == 0) return path;
    toolkit::PackageBuilder b;
    const std::string unit = UnitText(0);
    toolkit::AssembledCode probe;
    std::string error;
    toolkit::Assemble(unit, false, b, probe, error);
    const uint64_t units = codeBytes / probe.bytes.size() + 1;
    for (uint64_t u = 0; u < units; ++u) b.AddCode("unit" + std::to_string(u), unit);
    // Asset data the runner reads over (sound data has no reader yet).
    const uint64_t chunk = 8u << 20;
    for (uint64_t done = 0; done < assetBytes; done += chunk) {
        b.AddRawChunk("AUDO", std::vector<uint8_t>(std::min(chunk, assetBytes - done), 0x5A));
    }
    if (!b.WriteFile(path)) {
        fprintf(stderr, "Error: %s\n", b.error().c_str());
        exit(1);
    }
    return path;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Reads the file into fresh memory: malloc'd, or 2 MB pages when huge.
double PlainRead(const std::string& path, bool huge)
{
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    PageBlock pages;
    char* data = huge && pages.Allocate(static_cast<uint64_t>(size)) ? reinterpret_cast<char*>(pages.Data())
                                                                     : static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (fread(data, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) abort();
    fclose(f);
    benchmark::DoNotOptimize(data);
    if (!pages.Data()) free(data);
    pages.Free();
    return Seconds(t0, std::chrono::steady_clock::now());
}

void RegisterOnce()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        RegisterBuiltin("string", Nothing, 1);
        RegisterBuiltin("show_debug_message", Nothing, 1);
    }
}

void Run(benchmark::State& state, const std::string& path)
{
    RegisterOnce();
    double hugeRead = 0;
    double read = 0;
    double load = 0;
    double bestRead = 1e9;
    double bestHugeRead = 1e9;
    double bestLoad = 1e9;
    int64_t round = 0;
    for (auto _ : state) {
        // The read and the load take turns at going first.
        const double h = round % 2 == 0 ? PlainRead(path, true) : 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (!Runner_ReadPackageFile(path.c_str()) || !Runner_LoadPackage()) {
            state.SkipWithError("the package did not load");
            return;
        }
        const double t = Seconds(t0, std::chrono::steady_clock::now());
        RunnerFreeGameData();
        const double huge = round++ % 2 == 0 ? h : PlainRead(path, true);
        hugeRead += huge;
        bestHugeRead = std::min(bestHugeRead, huge);
        load += t;
        bestLoad = std::min(bestLoad, t);
        state.SetIterationTime(t);
    }
    // The reads into malloc'd memory come after: a process that has just
    // freed 100 MB of 4 KB pages leaves the kernel compacting memory for the
    // next request of 2 MB pages, which then takes many times longer.
    for (int64_t i = 0; i < state.iterations(); ++i) {
        const double r = PlainRead(path, false);
        read += r;
        bestRead = std::min(bestRead, r);
    }
    state.counters["read_ms"] = 1000 * read / static_cast<double>(state.iterations());
    state.counters["load_ms"] = 1000 * load / static_cast<double>(state.iterations());
    state.counters["ratio"] = load / read;
    state.counters["huge_read_ms"] = 1000 * hugeRead / static_cast<double>(state.iterations());
    state.counters["huge_ratio"] = load / hugeRead;
    // The machine's noise hits both sides unevenly; the best of each is steadier.
    state.counters["best_ratio"] = bestLoad / bestRead;
    state.counters["best_huge_ratio"] = bestLoad / bestHugeRead;
}

void BM_LoadAssetHeavyPackage(benchmark::State& state)
{
    static const std::string path = MakePackage("assets", 4u << 20, 96u << 20);
    Run(state, path);
}
BENCHMARK(BM_LoadAssetHeavyPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadCodeOnlyPackage(benchmark::State& state)
{
    static const std::string path = MakePackage("code", 100u << 20, 0);
    Run(state, path);
}
BENCHMARK(BM_LoadCodeOnlyPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The loader's passes over an image already in memory, then the link that
// large code defers to its first run, all of it at once (as when the last
// unit of the code runs first). The 100 MB image comes from memory on every
// pass; the 4 MB one stays in the caches between passes, so the two per-byte
// costs tell how much of the link waits on memory. best_ms_per_100mb puts
// both on the same scale; best_link_ms is the deferred link alone.
void LinkPasses(benchmark::State& state, const std::string& path, double codeMb)
{
    RegisterOnce();
    if (!Runner_ReadPackageFile(path.c_str()) || !Runner_FinishPackageRead()) {
        state.SkipWithError("the package could not be read");
        return;
    }
    const std::vector<uint8_t> pristine(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());
    double best = 1e9;
    double bestLink = 1e9;
    for (auto _ : state) {
        memcpy(Runner_PackageImage(), pristine.data(), pristine.size());
        const auto t0 = std::chrono::steady_clock::now();
        if (!LoadGameHeader(Runner_PackageImage(), Runner_PackageSize()) || !LoadGameData()) {
            state.SkipWithError("the package did not load");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (Code_LinkRest()) {
            state.SkipWithError("the package did not link");
            return;
        }
        const double t = Seconds(t0, std::chrono::steady_clock::now());
        best = std::min(best, t);
        bestLink = std::min(bestLink, Seconds(t1, std::chrono::steady_clock::now()));
        state.SetIterationTime(t);
    }
    state.counters["best_ms"] = 1000 * best;
    state.counters["best_ms_per_100mb"] = 1000 * best * 100 / codeMb;
    state.counters["best_link_ms"] = 1000 * bestLink;
    RunnerFreeGameData();
}

void BM_LinkCodeOnlyPackage(benchmark::State& state)
{
    static const std::string path = MakePackage("code", 100u << 20, 0);
    LinkPasses(state, path, 100);
}
BENCHMARK(BM_LinkCodeOnlyPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_LinkSmallCodePackage(benchmark::State& state)
{
    static const std::string path = MakePackage("code_small", 4u << 20, 0);
    LinkPasses(state, path, 4);
}
BENCHMARK(BM_LinkSmallCodePackage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace

BENCHMARK_MAIN();
