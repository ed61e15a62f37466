// The debug overlay's display switches (a stand-in until the overlay draws).
#include "Runner/Runner_DebugOverlay.h"

int32_t g_DebugOverlayFlags = 0;
