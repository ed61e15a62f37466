// Reads the machine-id file afresh on every call: it is small, read rarely,
// and a test may point the reader at other files.
#include "IO/Linux/DeviceId.h"

#include <cstdio>

namespace {

constexpr size_t kMaxDeviceIdBytes = 256;
const char* const kDeviceIdFiles[2] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
std::string g_deviceIdTestFiles[2];

bool ReadDeviceIdHead(const char* path, std::string* out)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char bytes[kMaxDeviceIdBytes];
    const size_t n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    out->assign(bytes, n);
    return true;
}

} // namespace

std::string GetDeviceId()
{
    std::string id;
    for (int i = 0; i < 2; ++i) {
        const char* path = g_deviceIdTestFiles[i].empty() ? kDeviceIdFiles[i] : g_deviceIdTestFiles[i].c_str();
        if (ReadDeviceIdHead(path, &id)) return id;
    }
    return kNoDeviceId;
}

void SetDeviceIdFilesForTests(const char* first, const char* second)
{
    g_deviceIdTestFiles[0] = first && second ? first : "";
    g_deviceIdTestFiles[1] = first && second ? second : "";
}
