// libFuzzer target: any bytes as an archive "in.zip" in the save area,
// extracted by zip_unzip. Every entry must land below the extraction folder
// "out", which is emptied after each input: a new file anywhere else below
// HOME is a finding.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Zip_Extract.h"

namespace {

struct Entry {
    std::string name, data;
    bool link = false;  // marked as a Unix link whose target is data
};

// An archive of the given entries, written by libzip into memory.
std::vector<uint8_t> Archive(const std::vector<Entry>& entries)
{
    std::vector<uint8_t> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = src ? zip_open_from_source(src, ZIP_TRUNCATE, &error) : nullptr;
    if (!z) return out;
    zip_source_keep(src);
    for (const Entry& e : entries) {
        zip_source_t* file = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = file ? zip_file_add(z, e.name.c_str(), file, ZIP_FL_ENC_UTF_8) : -1;
        if (file && index < 0) zip_source_free(file);
        if (index >= 0 && e.link) {
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
        }
    }
    zip_close(z);
    zip_stat_t st;
    if (zip_source_open(src) == 0) {
        if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
            out.resize(st.size);
            if (zip_source_read(src, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
        }
        zip_source_close(src);
    }
    zip_source_free(src);
    return out;
}

std::string s_save;
std::set<std::string> s_before;  // the files below HOME before any input

std::set<std::string> FilesBelowHome()
{
    std::set<std::string> files;
    std::error_code ec;
    const char* home = getenv("HOME");
    if (!home) return files;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.insert(it->path().string());
    }
    return files;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    s_save = GetSavePrefix();
    fuzz::WriteSeed("plain.zip", Archive({{"a.txt", "hello"}, {"sub/b.txt", std::string(3000, 'b')}, {"empty", ""}}));
    fuzz::WriteSeed("escape.zip", Archive({{"ok.txt", "x"}, {"../up.txt", "x"}, {"dir\\..\\..\\bs.txt", "x"}}));
    fuzz::WriteSeed("link.zip", Archive({{"ok.txt", "x"}, {"link", "/etc/passwd", true}}));
    WriteSaveFile("in.zip", "", 0);
    s_before = FilesBelowHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (s_save.empty() || !WriteSaveFile("in.zip", data, int64_t(size))) return 0;
    (void)ZipUnzip("in.zip", "out");
    std::error_code ec;
    std::filesystem::remove_all(s_save + "out", ec);
    if (FilesBelowHome() != s_before) abort();
    return 0;
}
