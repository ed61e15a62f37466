// The remote debugger's link: the one debugger connection on the debug
// server (handshake, packet cutting), the routing of its packets, the
// commands that answer in a framed reply, and the pause, step and wait
// state the frame loop and the interpreter consult.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Debug/Debug_Wire.h"

// One packet from the debugger (header included); the bytes to send back
// (empty: no reply). Needs no connection, so tests and the fuzzer drive it.
void ProcessDebugPacket(const uint8_t* packet, size_t length, std::vector<uint8_t>* reply);

// The link's state as the frame loop, start-up and tests see it.
bool Debug_IsConnected();
bool Debug_IsPaused();
void Debug_SetPausedState(bool paused);
bool Debug_WaitingForDebugger();
bool Debug_BreakpointsReceived();
bool Debug_FrameLimiting();
// Connection changes (also reachable by tests without a socket).
void Debug_OnConnectionChanged(bool connected);
// Blocks while paused, pumping the link; true when a step ended the wait.
bool Debug_WaitWhilePaused();
// Start-up: pumps the link until a debugger has connected and sent its
// breakpoints, or timeoutMs passed (logged; the game then runs without it).
void Debug_WaitForDebugger(int64_t timeoutMs);
constexpr int64_t kDebugConnectTimeoutMs = 30000;
// Called when the debug server is made: waiting for the debugger from then on.
void Debug_ServerStarted();
// Queues a message for the debugger (category 1 scripts, 2 game, 4 graphics).
[[gnu::format(printf, 2, 3)]] void Debug_AddMessage(uint32_t category, const char* format, ...);
// After a restarted game has started.
void Debug_RearmAfterRestart();
// Around a modal dialog while a debugger is connected: a thread of its own
// serves the link every 16 ms while the main thread is blocked.
void Debug_StartThread();
void Debug_StopThread();
bool Debug_ThreadRunning();
// Resets the link's state (tests).
void Debug_ResetLink();

// Forward to the profiler and the frame-rate overlay, which another part of
// the runner provides; until they are wired these report nothing.
void Debug_WriteProfilerStatus(DebugWriter& out);
void Debug_SetProfilerEnabled(bool enabled);
void Debug_SetProfilerPaused(bool paused);
float Debug_LastFrameRate();
