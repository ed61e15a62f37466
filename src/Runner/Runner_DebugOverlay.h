// The debug overlay's display switches: the word the overlay reads every
// frame and that scripts set. Stand-in: nothing draws the overlay yet, so the
// word is only kept.
#pragma once
#include <cstdint>

constexpr int32_t kDebugOverlayShow = 2;
constexpr int32_t kDebugOverlayAudio = 16;
constexpr int32_t kDebugOverlaySyncGroups = 32;

extern int32_t g_DebugOverlayFlags;
