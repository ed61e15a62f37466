// The frame loop of the process: pacing each frame, freeing pooled objects
// while it waits, and the restart loop around whole runs.
#include "Linux/Linux_MainLoop.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Debug/Debug_NetworkInterface.h"
#include "Debug/Debug_Services.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Splash.h"
#include "Graphics/Graphics_VirtualButtons.h"
#include "IO/GamePad.h"
#include "IO/IO_Input.h"
#include "IO/Linux/FileAreas.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_Startup.h"
#include "Linux/Linux_Window.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Run/Run_DebugOverlay.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_Game.h"
#include "Sound/Audio_Services.h"
#include "Steam/Steam_Services.h"
#include "Support/Linux/Timing.h"
#include "Support/Support_Data_Structures.h"

namespace {
// Gives the rate the caller paces by. Newer-format packages take it from the shared frame timer;
// older ones take it from the running room, with 60 while no room is set.
int32_t RateOfNextFrame()
{
    if (g_GameHeader.newerFormat) return Timing_GetWholeFPS(&g_FrameTimer);
    if (!g_RunRoom) return 60;
    // The corrected value is written back into the room, so a speed of 0 or -5 becomes 1 there too
    // and later readers of the room see a rate of at least one frame per second.
    if (g_RunRoom->speed < 1) g_RunRoom->speed = 1;
    return g_RunRoom->speed;
}

// Acts on whatever the step left in g_NewRoomRequest. MainLoop_Tick calls it after EndScene, so
// the room changes between frames and not in the middle of a draw. Game end and quit do not arrive
// here from the tick, which returns before this call.
void CarryOutRoomRequest()
{
    switch (g_NewRoomRequest) {
    case kRoomRequestNone:
        break;
    case kRoomRequestLoadGame:
        g_NewRoomRequest = kRoomRequestNone;
        IO_Clear();
        break;
    case kRoomRequestRestart:
        // The running game is ended before StartGame builds the new one; the connected pads are
        // announced in between.
        EndGame();
        GamePad_AnnounceConnected();
        Debug_NotifyRestart();
        StartGame();
        Debug_RearmAfterRestart();
        break;
    default:
        if (g_NewRoomRequest >= 0 && RoomExists(g_NewRoomRequest)) {
            SwitchRoom(g_NewRoomRequest);
        } else {
            // A number that names no room is dropped here. Left in place it would be tried again
            // each frame, and a value of zero or more would also hold back the buffer swap in
            // RunnerMain.
            g_NewRoomRequest = kRoomRequestNone;
        }
        break;
    }
}

// Called from inside Window_PumpEvents, so an expose event runs a whole frame, game step included,
// ahead of the loop's own tick.
void FrameOnExpose() { MainLoop_Tick(); }

// Lets RunModalDialogLoop keep serving a dialog during the splash even when g_RunningFlag is
// false.
bool s_splashShowing = false;

void ShowSplashFrames()
{
    s_splashShowing = true;
    // The count is in frames, not time: with swaps that wait for a 60 Hz display, 180 frames last
    // three seconds.
    for (int frame = 0; frame < 180; ++frame) {
        BeginScene();
        ShowSplash(1);
        EndScene(true);
        Window_SwapBuffers();
        RunModalDialogLoop();
    }
    ShowSplash(-1);
    s_splashShowing = false;
}
// Clearing the flag lets the current frame finish; RunnerMain's loop then ends at its next check.
void WindowClosed() { g_RunningFlag = false; }
} // namespace

void RunModalDialogLoop()
{
    WindowEventSink sink;
    sink.closed = WindowClosed;
    while (Dialog_IsOpen() && (g_RunningFlag || s_splashShowing) && !g_FatalErrorShown) {
        Window_PumpModalEvents(sink);
        // Pumping events may have answered or closed the dialog, so the state is checked again
        // before drawing it.
        if (!Dialog_IsOpen()) break;
        DialogRedraw();
        Timing_Sleep(10000, false);  // a dialog needs no busy loop
    }
}

// Works through the free list of each object kind, deleting from the tail end. The lists are
// followed through m_next, so the first walk fills in m_prev to make the way back from the tail
// possible.
int64_t IdleFree(int64_t budget)
{
    const int64_t start = Timing_Time();
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        BRObjectBase* tail = nullptr;
        int32_t count = 0;
        for (BRObjectBase* o = FreeListHead(kind); o; o = o->m_next) {
            o->m_prev = tail;
            tail = o;
            ++count;
        }
        if (!count) continue;
        // A tenth of each list at most, so a backlog is spread over frames.
        const int32_t n = std::max(1, static_cast<int32_t>(count * 0.1));
        // With 250 objects n is 25, and the clock is read when 24, 16, 8 and 0 are left to do,
        // since reading it for each object would cost time too. With 7 objects the tenth truncates
        // to 0 and is raised to 1. Running out of time leaves this list; the loop over kinds goes
        // on.
        for (int32_t done = 0; done < n && tail;) {
            // Read before DeleteSelf, because the object's links cannot be used afterwards.
            BRObjectBase* prev = tail->m_prev;
            tail->DeleteSelf();
            tail = prev;
            ++done;
            if ((n - done) % 8 == 0 && Timing_Time() - start > budget) break;
        }
        // The surviving tail still points at a deleted object and must be cut off. If nothing
        // survived, the list head itself has to be cleared.
        if (tail) {
            tail->m_next = nullptr;
        } else {
            SetFreeListHead(kind, nullptr);
        }
    }
    return std::max<int64_t>(0, budget - (Timing_Time() - start));
}

// Order within a frame: work out the wait, spend it, tick the sound, then step and draw, and last
// carry out a room request. A debugger pause skips the step, the drawing and the room request,
// while sound and debugger updates go on.
int32_t MainLoop_Tick()
{
    try {
        ResetScratchArea();
        g_Profiler.StartFrame();
        MemoryManager::CountFrame();
        g_Frame.frameStart = Timing_Time();
        // Pulls the end of the last wait back to now if it lies in the future, so that the wait is
        // not measured from a time still to come.
        if (g_Frame.frameStart < g_Frame.endOfWait) g_Frame.endOfWait = g_Frame.frameStart;
        int32_t rate;
        if (g_GameHeader.newerFormat) {
            Timing_Tick(&g_FrameTimer);
            rate = g_FrameTimer.fps > 0 ? Timing_GetWholeFPS(&g_FrameTimer) : 60;
        } else {
            rate = RateOfNextFrame();
        }
        g_Frame.targetRate = rate;
        int64_t wait = 0;
        // Without a positive timer rate in a newer package the wait stays 0 and the frame runs
        // unpaced, although 60 is recorded as its target.
        if (!(g_GameHeader.newerFormat && g_FrameTimer.fps <= 0)) {
            // The profiler's own time of the last frame is not the game's.
            wait = FrameWaitMicros(rate, g_Frame.frameStart - g_Profiler.PublishedOverhead(), g_Frame.endOfWait);
        }
        if (g_Frame.frameLimiting) {
            TimingScope bar(kTimingWaitColour, "TimingWait");
            ProfileScope section(ProfileSection::RoomSpeedSync);
            if (wait > 0) {
                // Pooled objects are freed in time that would be slept away anyway, and Frame_Wait
                // gets what is left.
                const int64_t rest = IdleFree(wait);
                Frame_Wait(rest);
            } else {
                Timing_Sleep(0, true);
            }
        }
        Frame_CountFrame(Timing_Time());
        {
            ProfileScope section(ProfileSection::SoundTick);
            Audio_Tick();
        }
        if (g_DebugServer) g_Frame.debuggerPaused = Debug_IsPaused();
        if (!g_Frame.debuggerPaused) {
            // Counts down one per unpaused frame and resets the display at 1, before BeginScene: a
            // value of 3 becomes 2, then 1, and the third frame does the reset.
            if (g_Frame.displayResetCountdown >= 2) {
                --g_Frame.displayResetCountdown;
            } else if (g_Frame.displayResetCountdown == 1) {
                ResetDisplay();
                g_Frame.displayResetCountdown = 0;
            }
            BeginScene();
            if (Profile_Active()) {
                g_Profiler.BeginFrame();
                DoAStep();
                // Asked again because the step may have switched profiling off.
                if (Profile_Active()) g_Profiler.EndStep();
            } else {
                DoAStep();
            }
            VirtualButtons_Draw();
            EndScene(g_NewRoomRequest < 0 && g_Frame.drawEnabled);
            // Leaves at once, so the request stays set and RunnerMain clears it after teardown.
            if (g_NewRoomRequest == kRoomRequestGameEnd || g_NewRoomRequest == kRoomRequestQuit) {
                g_RunningFlag = false;
                return 60;
            }
            CarryOutRoomRequest();
        }
        g_Profiler.EndFrame();
        Debug_Update();
        PerFrameUpdate();
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
    ++g_Frame.frameCounter;
    return RateOfNextFrame();
}

int RunnerMain(int argc, char** argv)
{
    g_LogConsole.Output("\n***************************************\n*     Brannock Games Linux Runner V1.3    *\n"
                        "***************************************\t \n");
    const std::string commandLine = BuildEntryCommandLine(argc, argv);
    g_LogConsole.Output("CommandLine: %s\n", commandLine.c_str());
    // Logs "ExeName= ..." itself.
    std::string exeDir = GetExecutablePath();
    // "/opt/game/runner" becomes "/opt/game". Without a slash, or with the only slash in front,
    // the result is empty and the directory is left as it was.
    const size_t slash = exeDir.rfind('/');
    exeDir.resize(slash == std::string::npos ? 0 : slash);
    if (!exeDir.empty() && chdir(exeDir.c_str()) != 0) {
        g_LogConsole.Output("Error: cannot change to the directory %s\n", exeDir.c_str());
    }

    // Scripts run on this thread: its structure operations take the
    // structures' lock without atomic operations while no other thread wants it.
    DsMutex()->BindPrimary();

    // Stays 1 once a pass has failed to start, even if a later package runs well.
    int status = 0;
    bool firstPass = true;
    g_RestartFlag = true;
    while (g_RestartFlag) {
        MemoryManager::Init();
        g_LogConsole.Output("MemoryManager allocated: %d\n", static_cast<int>(MemoryManager::HeapBytesHeld()));
        if (firstPass) {
            ParseCommandLine(commandLine.c_str());
        } else {
            ParsePendingSwitch();
        }
        firstPass = false;
        // Cleared at the start of a pass, so another pass follows only if something sets it again
        // during this one.
        g_RestartFlag = false;
        InitialiseRunner();
        // The flag is tested as well because closing the window on a start-up message clears it.
        const bool started = StartupSequence() && g_RunningFlag;
        if (!started) status = 1;
        if (Window_Exists() && BundleFileExists("splash.png")) ShowSplashFrames();
        WindowEventSink sink;
        sink.exposed = FrameOnExpose;
        sink.closed = WindowClosed;
        while (g_RunningFlag) {
            Window_PumpEvents(sink);
            if (Dialog_IsOpen()) DialogRedraw();
            MainLoop_Tick();
            // While a room number is pending, the finished frame is not swapped onto the screen.
            if (Window_IsDoubleBuffered() && g_NewRoomRequest < 0) Window_SwapBuffers();
        }
        EndGame();
        PreShutdown();
        ShutdownRunner();
        // The window goes after ShutdownRunner, whose graphics teardown comes before it.
        KillGLWindow();
        Run_QueueNextPackage();
        SwitchGame();
        ResetPassState();
        // A game-end request left over from this pass would otherwise stop the next game in its
        // first tick.
        g_NewRoomRequest = kRoomRequestNone;
    }
    return status;
}
