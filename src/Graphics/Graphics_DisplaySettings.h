// Display and window settings that scripts set and read back: the timing
// method, vector-sprite anti-aliasing, the window caption and the window's
// size limits (kept, not applied by this desktop's window).
#pragma once
#include <cstdint>
#include <string>

struct DisplaySettings {
    int32_t timingMethod = 1;
    bool swfAntiAlias = false;
    float swfAntiAliasLevel = 1.0f;
    std::string caption;
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
};
DisplaySettings& Display_Settings();

bool Display_SwfAntiAlias();
float Display_SwfAntiAliasLevel();
