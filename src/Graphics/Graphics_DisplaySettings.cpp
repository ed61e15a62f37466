// The display and window settings the display built-ins
// (Display_Builtins.cpp) keep for scripts.
#include "Graphics/Graphics_DisplaySettings.h"

namespace {
DisplaySettings s_settings;
} // namespace

DisplaySettings& Display_Settings() { return s_settings; }

bool Display_SwfAntiAlias() { return s_settings.swfAntiAlias; }
float Display_SwfAntiAliasLevel() { return s_settings.swfAntiAliasLevel; }
