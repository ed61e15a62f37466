// Extraction of zip archives into the save area: every entry's name and size
// is checked before anything is written, so a refused archive leaves no part
// of itself behind.
#include "IO/Zip_Extract.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"

namespace {
// What one archive may write in all: an archive that claims or inflates to
// more is refused rather than filling the disk.
constexpr uint64_t kUnzipLimit = 1ull << 30;

// A link entry would be written as a plain file holding the link's target:
// never what the archive meant, so such archives are refused like bad names.
bool IsLinkEntry(zip_t* z, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

struct ZipCloser {
    zip_t* z;
    ~ZipCloser()
    {
        if (z) zip_discard(z);
    }
};
} // namespace

int32_t ZipUnzip(const char* archive, const char* destination)
{
    // The archive is the save area's file when there is one, else the
    // bundle's, else the save area's name: the line that reports a failure
    // names the path really tried.
    char path[1024] = "";
    if (archive && !(SaveFileExists(archive) && MakeSavePath(path, sizeof path, archive) == 0) &&
        !(BundleFileExists(archive) && MakeBundlePath(path, sizeof path, archive) == 0)) {
        MakeSavePath(path, sizeof path, archive);
    }
    // Opened through the file areas, so that a link planted in the save area
    // is not followed out of it; the archive takes over the descriptor.
    int error = 0;
    zip_t* z = nullptr;
    if (path[0]) {
        const int fd = OpenGameFile(path, O_RDONLY);
        if (fd >= 0 && !(z = zip_fdopen(fd, 0, &error))) close(fd);
    }
    if (!z) {
        // A name that maps nowhere has no path: the name itself is reported.
        g_LogConsole.Output("Unable to open %s for decompression\n", path[0] ? path : archive ? archive : "");
        return 0;
    }
    ZipCloser closer{z};
    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0 || count > INT32_MAX) return -1;
    const char* dest = destination ? destination : "";

    // Every entry is checked before anything is written: a name that would
    // leave the save area, or sizes past the cap, refuse the whole archive.
    struct Entry {
        std::string name;
        uint64_t size;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE)) {
            g_LogConsole.Output("UNZIP: Failed to read compressed file entry %lld\n", static_cast<long long>(i));
            return -1;
        }
        std::string name = dest[0] ? std::string(dest) + "/" + st.name : std::string(st.name);
        char mapped[1024];
        if (name.size() > 1023 || std::strchr(st.name, '\\') || st.name[0] == '/' ||
            IsLinkEntry(z, static_cast<zip_uint64_t>(i)) || MakeSavePath(mapped, sizeof mapped, name.c_str()) != 0) {
            g_LogConsole.Output("UNZIP: Refusing compressed file entry %s\n", st.name);
            return -1;
        }
        total += st.size;
        if (st.size > kUnzipLimit || total > kUnzipLimit) {
            g_LogConsole.Output("UNZIP: Archive %s is larger than can be extracted\n", archive);
            return -1;
        }
        entries.push_back({std::move(name), st.size});
    }

    for (zip_int64_t i = 0; i < count; ++i) {
        const Entry& e = entries[static_cast<size_t>(i)];
        if (e.size == 0) continue;
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (!f) {
            g_LogConsole.Output("UNZIP: Failed to write compressed file entry :o\n");
            return -1;
        }
        // The buffer grows with what really inflates, not with the size the
        // entry declares.
        std::vector<uint8_t> data;
        uint64_t got = 0;
        bool ok = true;
        while (got < e.size) {
            const uint64_t want = std::min<uint64_t>(e.size - got, 1u << 16);
            data.resize(static_cast<size_t>(got + want));
            const zip_int64_t n = zip_fread(f, data.data() + got, want);
            if (n < 0) {
                ok = false;
                break;
            }
            if (static_cast<uint64_t>(n) < want) printf("read underflow detected\n");
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
        }
        // The declared size is all that is inflated. One more read reaches
        // the end of the entry, where its checksum is tested: an entry that
        // holds more or other data than it declares fails there.
        uint8_t extra = 0;
        if (ok && got == e.size && zip_fread(f, &extra, 1) != 0) ok = false;
        if (zip_fclose(f) != 0 || got != e.size) ok = false;
        if (!ok || !WriteSaveFile(e.name.c_str(), data.data(), static_cast<int64_t>(e.size))) {
            g_LogConsole.Output("UNZIP: Failed to write compressed file entry :o\n");
            return -1;
        }
    }
    return static_cast<int32_t>(count);
}
