// The operating-system answers of the Linux layer: language, region, version,
// the device id that scripts may read, and opening a URL in the desktop's
// handler. The window, clipboard and dialogs live with the window (Linux/).
#pragma once
#include <string>

// The first two characters of the environment's locale name ("C" for the
// plain C locale); "en" when the environment names no usable locale. The
// process locale is left as it is.
std::string GetOsLanguage();
const char* GetOsRegion();  // "us"
// The version number of "lsb_release -r" (its last line, from the first
// character that is not above '9'); -1 when the command cannot run.
double GetOsVersion();

// The device id for scripts: a keyed hash (HMAC-SHA1, hex) of the machine id
// under the application's own key, so two games never see the same value and
// none sees the machine id itself. kNoDeviceId when there is no machine id.
std::string GetScriptDeviceId(const std::string& appKey);
std::string HmacSha1Hex(const std::string& key, const std::string& message);

// Starts the desktop handler on the target without waiting for it. The child
// is reaped at once (the handler runs as a grandchild adopted by init). A
// target that is empty or starts with '-' would be read as an option and is
// refused: false, with a log line.
bool OpenUrl(const char* target);
// Runs this program in place of "/usr/bin/xdg-open" (tests); null restores it.
void SetUrlOpenerForTests(const char* path);
