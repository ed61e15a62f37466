// Loading and linking a large toolkit-made package against reading the same
// file into memory, in the same run. Two shapes of 100 MB: a game whose bulk
// is asset data (a few MB of code), and one that is byte code throughout.
// The loader reads a large file into 2 MB pages, so the read it is held
// against is given both ways: into malloc'd memory and into 2 MB pages.
// BM_LinkCodeOnlyPackage times the passes over an image already in touched
// memory: the loader's own work without the read and its page faults.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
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

// wholeFirst: the file read whole before the load starts, so that the link
// walks the byte code from memory (as the loader did before it read the byte
// code piece by piece as it linked).
void Run(benchmark::State& state, const std::string& path, bool wholeFirst = false)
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
        if (!Runner_ReadPackageFile(path.c_str()) || (wholeFirst && !Runner_FinishPackageRead()) ||
            !Runner_LoadPackage()) {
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

void BM_LoadCodeOnlyPackageReadWholeFirst(benchmark::State& state)
{
    static const std::string path = MakePackage("code", 100u << 20, 0);
    Run(state, path, true);
}
BENCHMARK(BM_LoadCodeOnlyPackageReadWholeFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double UserSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec);
}

// The byte code read as it is linked against the file read whole first, in
// alternating rounds: the medians of each side's wall-clock and user time
// (the link's own work; the copy and the page faults are the kernel's).
void BM_CodeLateAgainstWholeFirst(benchmark::State& state)
{
    static const std::string path = MakePackage("code", 100u << 20, 0);
    RegisterOnce();
    std::vector<double> wall[2], user[2];
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto t0 = std::chrono::steady_clock::now();
            const double u0 = UserSeconds();
            if (!Runner_ReadPackageFile(path.c_str()) || (side == 1 && !Runner_FinishPackageRead()) ||
                !Runner_LoadPackage()) {
                state.SkipWithError("the package did not load");
                return;
            }
            user[side].push_back(UserSeconds() - u0);
            wall[side].push_back(Seconds(t0, std::chrono::steady_clock::now()));
            RunnerFreeGameData();
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["late_ms"] = 1000 * median(wall[0]);
    state.counters["whole_ms"] = 1000 * median(wall[1]);
    state.counters["late_user_ms"] = 1000 * median(user[0]);
    state.counters["whole_user_ms"] = 1000 * median(user[1]);
}
BENCHMARK(BM_CodeLateAgainstWholeFirst)->Unit(benchmark::kMillisecond)->Iterations(15);

// The loader's passes over an image already in memory. The 100 MB image
// comes from memory on every pass; the 4 MB one stays in the
// caches between passes, so the two per-byte costs tell how much of the
// link waits on memory. best_ms_per_100mb puts both on the same scale.
void LinkPasses(benchmark::State& state, const std::string& path, double codeMb)
{
    RegisterOnce();
    if (!Runner_ReadPackageFile(path.c_str()) || !Runner_FinishPackageRead()) {
        state.SkipWithError("the package could not be read");
        return;
    }
    const std::vector<uint8_t> pristine(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());
    double best = 1e9;
    for (auto _ : state) {
        memcpy(Runner_PackageImage(), pristine.data(), pristine.size());
        const auto t0 = std::chrono::steady_clock::now();
        if (!LoadGameHeader(Runner_PackageImage(), Runner_PackageSize()) || !LoadGameData()) {
            state.SkipWithError("the package did not load");
            return;
        }
        const double t = Seconds(t0, std::chrono::steady_clock::now());
        best = std::min(best, t);
        state.SetIterationTime(t);
    }
    state.counters["best_ms"] = 1000 * best;
    state.counters["best_ms_per_100mb"] = 1000 * best * 100 / codeMb;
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
