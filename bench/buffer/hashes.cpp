// CRC-32, MD5 and SHA-1 throughput, then MD5 and SHA-1 over a 100 MB
// temporary file against coreutils md5sum and sha1sum timed in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Crc32.h"
#include "Support/Digest.h"

// Measures hashing twice: first as in-memory benchmarks over a shared pseudo-random block, then as
// whole-file timings. The registered benchmarks finish before the file comparison starts, which
// writes the same block repeatedly to a temporary file. Each digest is then computed in this
// process and by a spawned tool, both through the same best-of-runs timer. Both sides yield a hex
// string, with an empty one standing for failure, so the report can check agreement as well as
// speed.
extern char** environ;

namespace {

// A xorshift generator with a fixed seed, so every run hashes the same bytes. The seed must not be
// zero, since zero would stay zero under the shifts and fill the block with zeros.
std::vector<uint8_t> MakeData(size_t n)
{
    std::vector<uint8_t> data(n);
    uint32_t x = 0x12345678u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return data;
}

const std::vector<uint8_t>& Data()
{
    // Built once, on the first call. Its 1 MB is the upper limit for the benchmark sizes below; a
    // larger argument would read past the end.
    static const std::vector<uint8_t> data = MakeData(1 << 20);
    return data;
}

void BM_Crc32(benchmark::State& state)
{
    // Called ahead of the timed loop so that table setup stays out of the measured throughput.
    Crc32InitTable();
    const int n = int(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Crc32Buffer(Data().data(), n));
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Md5(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    Md5Context ctx;
    for (auto _ : state) {
        // Restarting the context in each iteration makes every pass a complete message of n bytes,
        // so setup and final padding weigh most on the 64-byte case.
        Md5Init(&ctx);
        Md5Update(&ctx, Data().data(), n);
        Md5Final(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Sha1(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    Sha1Context ctx;
    for (auto _ : state) {
        Sha1Reset(&ctx);
        Sha1Input(&ctx, Data().data(), n);
        benchmark::DoNotOptimize(Sha1Result(&ctx));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Md5)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha1)->Arg(64)->Arg(4096)->Arg(1 << 20);

// ---- against coreutils on one file ----

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Lower-case, two digits per byte with a leading zero, so 0x0a becomes 0a. This matches what the
// tools print, which lets the digests be compared as plain strings.
std::string Hex(const uint8_t* bytes, int n)
{
    std::string out;
    char two[3];
    for (int i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Reads the file in 1 MB pieces, as a file-hashing tool does.
template <class Feed>
bool ReadFile(const char* path, Feed feed)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        // A read may return less than the buffer holds, so only the bytes received are passed on.
        // Zero marks the end of the file.
        feed(buffer.data(), size_t(got));
    }
    close(fd);
    return true;
}

std::string OurMd5(const char* path)
{
    Md5Context ctx;
    Md5Init(&ctx);
    if (!ReadFile(path, [&](const uint8_t* p, size_t n) { Md5Update(&ctx, p, n); })) return "";
    Md5Final(&ctx);
    return Hex(ctx.digest, 16);
}

std::string OurSha1(const char* path)
{
    Sha1Context ctx;
    Sha1Reset(&ctx);
    if (!ReadFile(path, [&](const uint8_t* p, size_t n) { Sha1Input(&ctx, p, n); })) return "";
    uint8_t digest[20];
    if (!Sha1Result(&ctx, digest)) return "";
    return Hex(digest, 20);
}

// Runs "tool path" and returns the first word of its output.
std::string RunTool(const char* tool, const char* path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(path), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end before reading. Otherwise the pipe would
    // never report end of file and the loop below would hang after the tool exits.
    close(pipeFds[1]);
    std::string out;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0) out.append(chunk, size_t(got));
    close(pipeFds[0]);
    int status = 0;
    // With a failed spawn there is no child, and the short circuit skips waitpid. A tool that is
    // killed or exits non-zero also gives an empty result.
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return out.substr(0, out.find(' '));
}

// Returns the fastest of the runs, while result keeps the value from the last one.
template <class Fn>
double Best(int runs, Fn fn, std::string& result)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        result = fn();
        const double t = Seconds(start);
        if (t < best) best = t;
    }
    return best;
}

void CompareWithCoreutils()
{
    const size_t size = 100u << 20;
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/bench_hashes_XXXXXX";
    // mkstemp replaces the X characters in place, so path names the real file from here on.
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        printf("coreutils comparison skipped: no temporary file\n");
        return;
    }
    const std::vector<uint8_t>& block = Data();
    bool written = true;
    for (size_t at = 0; at < size && written; at += block.size())
        written = write(fd, block.data(), block.size()) == ssize_t(block.size());
    close(fd);
    if (written) {
        const double mb = double(size) / (1 << 20);
        struct Row {
            const char* name;
            const char* tool;
            std::string (*ours)(const char*);
        } rows[] = {{"MD5", "md5sum", OurMd5}, {"SHA-1", "sha1sum", OurSha1}};
        printf("\n%-6s %12s %12s %12s %12s %14s\n", "digest", "ours s", "ours MB/s", "tool s", "tool MB/s",
               "ours/theirs");
        for (const Row& row : rows) {
            std::string ourDigest, toolDigest;
            const double ours = Best(3, [&] { return row.ours(path.c_str()); }, ourDigest);
            const double theirs = Best(3, [&] { return RunTool(row.tool, path.c_str()); }, toolDigest);
            // Without a tool digest there is nothing to compare, so only our own time is printed.
            if (toolDigest.empty()) {
                printf("%-6s %12.3f %12.1f   (%s not available)\n", row.name, ours, mb / ours, row.tool);
                continue;
            }
            // For example, 0.20 s against 0.25 s prints 500 and 400 MB/s and a ratio of 0.80. The
            // tool's time includes starting its process.
            printf("%-6s %12.3f %12.1f %12.3f %12.1f %14.2f%s\n", row.name, ours, mb / ours, theirs, mb / theirs,
                   ours / theirs, ourDigest == toolDigest ? "" : "  DIGESTS DIFFER");
        }
        printf("(ours/theirs is the ratio of times over the same %zu MB file, best of 3; below 1 means faster)\n",
               size >> 20);
    } else {
        printf("coreutils comparison skipped: could not write %s\n", path.c_str());
    }
    // Reached whether or not the writing succeeded, so a partial file is removed too.
    unlink(path.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CompareWithCoreutils();
    return 0;
}
