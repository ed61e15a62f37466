// The device id is the machine-id text as it stands in the first file that
// opens, at most 256 bytes of it.
#include <gtest/gtest.h>

#include <string>

#include "IO/Linux/DeviceId.h"
#include "support/ScratchArea.h"

namespace {

TEST(DeviceId, FirstFileThatOpensGivesItsHeadWithTheLineEnd)
{
    ScratchDir dir;
    dir.Put("etc", "0123456789abcdef0123456789abcdef\n");
    dir.Put("dbus", "dbus-id\n");
    dir.Put("long", std::string(256, 'a') + "bcd");
    const struct {
        const char* first;
        const char* second;
        std::string id;
    } cases[] = {
        {"etc", "dbus", "0123456789abcdef0123456789abcdef\n"},
        {"none", "dbus", "dbus-id\n"},
        {"long", "dbus", std::string(256, 'a')},
        {"none", "none", "NOT YET SUPPORTED"},
    };
    for (const auto& c : cases) {
        SetDeviceIdFilesForTests(dir.At(c.first).c_str(), dir.At(c.second).c_str());
        EXPECT_EQ(GetDeviceId(), c.id) << c.first;
    }
    SetDeviceIdFilesForTests(nullptr, nullptr);
}

} // namespace
