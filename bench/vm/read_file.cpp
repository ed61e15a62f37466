// The peer of the package-load benchmark: reads a whole file into memory and
// exits, nothing else, so that a run on an empty file gives its start-up.
//   bench_read_file PATH            into fresh memory from malloc (4 KB pages)
//   bench_read_file PATH --huge     into fresh memory on 2 MB pages, as the
//                                   runner reads a large package
//   bench_read_file PATH --touched  reads twice into the same memory and
//                                   prints the CPU ms of the second read alone:
//                                   the copy without any fault, a floor
//   bench_read_file PATH --warm     touches as many bytes of 2 MB pages as the
//                                   file holds and exits, reading nothing: the
//                                   next program then gets pages that the
//                                   host still backs (see bench/vm/README.md)
//   ... --times                     also prints the CPU ms and wall ms of the
//                                   read itself (the allocation's faults in
//                                   it), timed as the runner's load is timed
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double WallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

char* HugeBlock(size_t size)
{
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    void* base = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1));
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH [--huge|--touched|--warm] [--times]\n", argv[0]);
        return 2;
    }
    const char* mode = argc > 2 ? argv[2] : "";
    const bool times = strcmp(argv[argc - 1], "--times") == 0;
    if (times && argc == 3) mode = "";
    const int fd = open(argv[1], O_RDONLY);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (strcmp(mode, "--warm") == 0) {
        char* block = HugeBlock(size + 1);
        if (!block) return 1;
        memset(block, 1, size + 1);
        return block[size / 2] == 0 ? 3 : 0;
    }
    char* data = strcmp(mode, "--huge") == 0 ? HugeBlock(size + 1) : static_cast<char*>(malloc(size + 1));
    if (!data) return 1;
    const bool touched = strcmp(mode, "--touched") == 0;
    double seconds = 0;
    double wall = 0;
    for (int round = touched ? 2 : 1; round > 0; --round) {
        if (lseek(fd, 0, SEEK_SET) != 0) return 1;
        const double start = CpuSeconds();
        const double wallStart = WallSeconds();
        size_t got = 0;
        while (got < size) {
            const ssize_t n = read(fd, data + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        seconds = CpuSeconds() - start;
        wall = WallSeconds() - wallStart;
        if (got != size) return 1;
    }
    if (times) {
        printf("read %.3f %.3f\n", seconds * 1e3, wall * 1e3);
    } else if (touched) {
        printf("%.3f\n", seconds * 1e3);
    }
    return data[size / 2] == 0x7f && size == 3 ? 3 : 0;  // keeps the read from being dropped
}
