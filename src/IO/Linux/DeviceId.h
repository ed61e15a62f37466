// The device id of this machine: the machine-id text, as the system keeps it.
// A stand-in for the platform layer's device back-end, holding only what the
// device binding of secure map files needs.
#pragma once
#include <string>

// The text the device id reads when no machine-id file opens.
inline constexpr const char* kNoDeviceId = "NOT YET SUPPORTED";

// The first min(file size, 256) bytes of "/etc/machine-id", else of
// "/var/lib/dbus/machine-id", as they are (a trailing line feed is kept);
// kNoDeviceId when neither opens. Never show this text to scripts as it is.
std::string GetDeviceId();

// Reads the device id from these two files instead (tests only); null for
// either restores the system's files.
void SetDeviceIdFilesForTests(const char* first, const char* second);
