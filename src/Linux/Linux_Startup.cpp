// Bringing the runner up and down: the start-up steps that find and read the
// package and open the window, the hooks every area installs, and teardown in
// its fixed order.
#include "Linux/Linux_Startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Animation/Animation_PlainObject.h"
#include "Animation/Sequence_Player.h"
#include "Animation/Sequence_Services.h"
#include "Base/Crc32.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/Buffer_Services.h"
#include "Code/Code_External.h"
#include "Code/Code_Object.h"
#include "Extension/Extension_Main.h"
#include "Font/Font_Text.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Table.h"
#include "Code/VM_Breakpoints.h"
#include "Debug/Debug_NetworkInterface.h"
#include "Debug/Debug_Overlay.h"
#include "Debug/Debug_Services.h"
#include "Function/Builtin_Groups.h"
#include "Function/Desktop_Builtins.h"
#include "IO/Run_Settings.h"
#include "Room/Room_Variables.h"
#include "Function/DataStructure_Native.h"
#include "Function/Function_Services.h"
#include "Function/Variable_Builtins.h"
#include "Graphics/Display_Builtins.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexFormat.h"
#include "Buffer/Buffer_Vertex.h"
#include "Graphics/Graphics_Shader.h"
#include "Graphics/VertexBatch.h"
#include "Graphics_API/Image_Decoders.h"
#include "IO/IO_Input.h"
#include "Object/Object_Gestures.h"
#include "IO/IniFile.h"
#include "IO/Linux/FileAreas.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Support.h"
#include "Language/Language.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_MainLoop.h"
#include "Linux/Linux_Window.h"
#include "Networking/Http_Client.h"
#include "Networking/Network_Services.h"
#include "Object/Instance.h"
#include "Option/Options.h"
#include "Particle/Particle_Builtins.h"
#include "Particle/Particle_System.h"
#include "Physics/Physics_Services.h"
#include "Physics/Physics_World.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Object/Object_Main.h"
#include "Room/Room_Draw.h"
#include "Room/Room_SaveState.h"
#include "Room/Room_Services.h"
#include "Room/Room_Window.h"
#include "Run/Run_DebugSide.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Package.h"
#include "Run/Run_Timing.h"
#include "Run/Run_BuiltinImages.h"
#include "Runner/Runner_GEN8.h"
#include "Run/Run_Highscore.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_Services.h"
#include "Background/Background_Main.h"
#include "Font/Font_Main.h"
#include "Path/Path_Main.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Services.h"
#include "Steam/Steam_Services.h"
#include "Support/Linux/PlatformHooks.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Linux/Timing.h"
#include "Tags/Tags_Manager.h"
#include "TimeLine/TimeLine_Main.h"

namespace {
void* s_errorForm = nullptr;

// Hands a console line on only while a debug server exists and its forwardOutput is set;
// StartupSequence sets that for packages that are not of the newer format.
void ForwardToDebugger(const char* text)
{
    if (g_DebugServer && g_DebugServer->forwardOutput) Debug_AppendOutput(text);
}

void MemoryFailure(const char* message, int code) { MemoryFailureToRaiseError(message, code); }

// The options file is looked up beside the package, in the bundle area only.
void ReadOptionsIni(const char* name, const char* path)
{
    // The path decides whether there is a folder to look in, and it labels the log lines. A
    // backslash counts only when the path has no forward slash; with neither, nothing is read.
    const char* slash = strrchr(path, '/');
    if (!slash) slash = strrchr(path, '\\');
    if (!slash) return;
    g_LoaderConsole.Output("Checking if INIFile exists at %.*s/options.ini\n", static_cast<int>(slash - path), path);
    std::string iniName = "options.ini";
    // The lookup uses the name as given, not the resolved path: "games/demo/data.pkg" leads to
    // "games/demo/options.ini", and a bare "data.pkg" to "options.ini".
    if (const char* nameSlash = strrchr(name, '/')) iniName = std::string(name, nameSlash + 1) + iniName;
    bool found = false;
    IniFile* ini = IniFile::Open(iniName.c_str(), &found, IniFile::Source::BundleOnly);
    // Open may hand back an object even when there was no file, so it is deleted here, and options
    // read earlier stay in force.
    if (!found) {
        delete ini;
        return;
    }
    g_LoaderConsole.Output("INIFile %.*s/options.ini Exists, loading....\n", static_cast<int>(slash - path), path);
    // Ownership of the new object passes to g_OptionsIni, which ShutdownRunner deletes at the end
    // of the pass.
    delete g_OptionsIni;
    g_OptionsIni = ini;
    ApplyLinuxIniSection(*ini);
}

// Resolves a name for VirtualButtons_Load. It succeeds for constants of the real kind; otherwise
// it returns false and leaves *value untouched.
bool VirtualButtonConstant(const char* name, double* value)
{
    const RValue* v = FindConstant(name);
    if (!v || v->Kind() != VALUE_REAL) return false;
    *value = v->val;
    return true;
}

// Ends the process from within start-up, without going back to RunnerMain, so PreShutdown and
// ShutdownRunner do not run. The status becomes the exit code.
[[noreturn]] void EndProcess(int status)
{
    fflush(stdout);
    exit(status);
}
} // namespace

namespace {
// Set by the close callback in ShowMessage and read by its loop. It is static because the callback
// is a lambda that captures nothing.
bool s_messageWindowClosed = false;
} // namespace

// Shows a text and blocks until it is answered or the window is closed. Without a window, or when
// the dialog cannot be shown, the text goes to the console and the call returns at once, so it can
// be used at any point of start-up.
void ShowMessage(const char* text)
{
    if (!Window_Exists() || !DialogShowMessage(g_GameHeader.displayName, text, nullptr, false)) {
        g_LogConsole.Output("ShowMessage: %s\n", text);
        return;
    }
    // Start-up messages come before the game runs: wait here, not in the
    // frame's modal loop.
    WindowEventSink sink;
    s_messageWindowClosed = false;
    sink.closed = [] {
        s_messageWindowClosed = true;
        // Closing the window here also calls off the run: RunnerMain tests this flag right after
        // StartupSequence.
        g_RunningFlag = false;
    };
    while (Dialog_IsOpen() && !s_messageWindowClosed) {
        Window_PumpModalEvents(sink);
        // The pump may just have closed the dialog, and a closed one must not be redrawn.
        if (!Dialog_IsOpen()) break;
        DialogRedraw();
        Timing_Sleep(10000, false);
    }
    // Needed for the case where the loop ended because the window was closed while the dialog was
    // still open.
    Dialog_Hide();
}

namespace {
// What the error box delivered: 1 "Abort", 0 "Ignore". Leaving the wait
// unanswered (the game told to quit) aborts.
int32_t s_codeErrorAnswer = 1;
} // namespace

// Returns true when the game must abort. That is also the answer when the dialog cannot be shown
// or no reply arrives. False needs both canIgnore and a delivered 0; with canIgnore false, a 0
// still aborts.
bool ShowCodeErrorDialog(const char* text, bool canIgnore)
{
    // The answer is shared between calls, so an "Ignore" from an earlier error has to be wiped
    // before the next box.
    s_codeErrorAnswer = 1;
    if (!DialogShowCodeError(text, [](int32_t value) { s_codeErrorAnswer = value; }, canIgnore)) return true;
    return !(canIgnore && s_codeErrorAnswer == 0);
}

// Connects the areas by handing function pointers to those that must not depend on the layers
// above them. InitialiseRunner calls it on each restart pass, so an installer added here has to
// bear being run again. No package has been read at this point in the pass, which is why hooks
// that need header or option values read them when called, not now.
void Runner_InstallHooks()
{
    // Platform: allocation failures become script errors; log lines reach the debugger.
    MemoryManager::SetFatalErrorHook(MemoryFailure);
    SetConsoleForwardHook(ForwardToDebugger);
    // Code: structs the value layer makes (json_parse, weak references) share
    // the plain-object prototype, and with it "toString".
    InstallPlainObjectHook();
    // Code: what the error report asks of the layers above.
    ErrorReportHooks errors = g_ErrorReportHooks;
    // The struct began as a copy of the installed hooks, so members not assigned below keep their
    // values. The lambdas fetch the flags at the moment of an error, when the package's options
    // may have replaced the present ones.
    errors.abortOnError = [] { return g_OptionFlags.abortOnError; };
    errors.showErrors = [] { return g_OptionFlags.showErrors; };
    errors.headless = [] { return g_Launch.headless; };
    errors.showDialog = ShowCodeErrorDialog;
    errors.clearInput = IO_Clear;
    // Only notes the request. MainLoop_Tick sees it after the step, clears g_RunningFlag and
    // leaves the frame.
    errors.requestQuit = [] { g_NewRoomRequest = kRoomRequestQuit; };
    g_ErrorReportHooks = errors;
    SetExternalCallsOffQuery([] { return g_Launch.extensionsOff; });
    SetBuiltinGroupsRegistration(RegisterBuiltinGroupsForPackage);
    Variables_SetOSVariableRegistration(RegisterOSVariables);
    // Objects, scripts and rooms; saved games.
    Object_InstallServices();
    Script_InstallHooks();
    Room_InstallServices();
    Room_InstallSaveState();
    TimeLine_InstallServices();
    Sprite_InstallServices();
    Background_InstallServices();
    Path_InstallServices();
    Audio_Install();
    Font_InstallServices();
    Tags_InstallServices();
    Sequence_InstallServices();
    // Sequence message keys reach the game as broadcasts carrying a map.
    SequenceBroadcastHooks broadcast;
    // The map made here carries one message to the game under the keys "event_type", "element_id"
    // and "message". Its id is returned so that endMessage can destroy it; a begin without its end
    // would leave the map behind.
    broadcast.beginMessage = [](const char* eventType, int32_t elementId, const char* message) {
        const int32_t map = DsMapCreate();
        DsMapAddString(map, "event_type", eventType);
        DsMapAddInt(map, "element_id", elementId);
        DsMapAddString(map, "message", message);
        return map;
    };
    broadcast.endMessage = [](int32_t map) {
        // A negative id means that there is no map to destroy.
        if (map >= 0) DsMapDestroy(map);
    };
    g_SequenceBroadcastHooks = broadcast;
    // Audio tracks play through the audio engine's emitters.
    SequenceAudioHooks sequenceAudio;
    sequenceAudio.createEmitter = Audio_CreateEmitter;
    sequenceAudio.freeEmitter = Audio_FreeEmitter;
    sequenceAudio.play = [](int32_t emitter, int32_t sound, bool loop) {
        return Audio_PlaySound(emitter, sound, loop ? 1 : 0, 1.0f);
    };
    sequenceAudio.stop = Audio_StopSound;
    sequenceAudio.seek = Audio_SetTrackPos;
    // Sequences place their sound in two dimensions, so the third coordinate is held at 0.
    sequenceAudio.steer = [](int32_t emitter, float gain, float pitch, float x, float y) {
        Audio_SetEmitterGain(emitter, gain);
        Audio_SetEmitterPitch(emitter, pitch);
        Audio_SetEmitterPosition(emitter, x, y, 0);
    };
    g_SequenceAudioHooks = sequenceAudio;
    // Extensions: their functions and the instance their calls run on.
    Extension_InstallHooks();
    ExtensionInstanceHooks extensionInstance;
    extensionInstance.create = []() -> BRObjectBase* { return new CInstance(0, 0, false, 0, 0); };
    // Instances made by create are given back through FreeObject, not with a plain delete, because
    // they are garbage-collected objects.
    extensionInstance.destroy = [](BRObjectBase* self) { FreeObject(self, false); };
    SetExtensionInstanceHooks(extensionInstance);
    DataStructures_InstallServices();
    ResourceCountHooks resourceCounts;
    resourceCounts.buffers = CountLiveBuffers;
    SetResourceCountHooks(resourceCounts);
    // Runner: the package's header and game data reach their areas.
    SetEnableAssertErrorsHook(Physics_EnableAssertErrors);
    Physics_InstallServices();
    GEN8Hooks gen8;
    // Sets the same timer that the frame loop reads its rate from for newer packages.
    gen8.setFPS = [](double fps) { Timing_SetFPS(&g_FrameTimer, fps); };
    gen8.scriptRuntimeInit = JS_InstallScriptObjectMode;
    gen8.scriptRuntimeReset = JS_UninstallScriptObjectMode;
    SetGEN8Hooks(gen8);
    // Rooms: the back buffer follows the running room.
    RoomDisplayHooks display;
    display.displaySize = Graphics_DisplaySize;
    display.renderSize = [](int32_t* w, int32_t* h) {
        *w = Graphics_WindowWidth();
        *h = Graphics_WindowHeight();
    };
    // The window follows the back buffer: GL has no stretch from a smaller
    // back buffer onto a larger window, so the room would sit in one corner.
    display.resizeBackBuffer = [](int32_t w, int32_t h) {
        ResizeBackBuffer(w, h);
        Window_FollowBackBuffer(w, h);
    };
    Room_SetDisplayHooks(display);
    GameDataHooks gameData;
    // Clears what the previous package left before the new chunks are read. The defaults have to
    // come first: set any later, they would overwrite options the chunks had just supplied.
    gameData.beforeChunks = [] {
        Options_SetDefaults();
        TimeLineInit();
        // Shaders and paths point into their package: none outlives it.
        Shader_FreeAll();
        PathFreeAll();
        Sequence_FreeAll();
        GCNumberGenerations();
        // Stays on while the chunks are read; afterChunks turns it off again, so the two hooks
        // must run as a pair.
        GCSetLoading(true);
        if (g_GameHeader.newerFormat) Cameras_PackageReset();
    };
    gameData.afterChunks = [](bool scriptObjectMode) {
        // Counterpart of Cameras_PackageReset in beforeChunks, under the same format test.
        if (g_GameHeader.newerFormat) Cameras_TemplatesDone();
        // The object library needs the global object, which the VARI chunk makes.
        if (scriptObjectMode) JS_Init();
        GCSetLoading(false);
    };
    SetGameDataHooks(gameData);
    // Options: the window receives the display name and orientations.
    OptionHooks options;
    options.setDisplayName = Window_SetDisplayName;
    options.setAllowedOrientations = SetAllowedOrientations;
    SetOptionHooks(options);
    // Cameras, the room draw and the window the display built-ins reach.
    Cameras_Install();
    RoomDraw_Install();
    // Filled from a new struct and assigned whole, unlike the error hooks: a member not set here
    // does not keep an earlier value.
    DisplayWindowHooks window;
    window.getFullscreen = GetFullscreen;
    window.setFullscreen = SetFullscreen;
    window.setVSync = SetVSync;
    window.setCursor = SetWindowCursor;
    window.getCursor = GetWindowCursor;
    window.dpiX = Window_DpiX;
    window.dpiY = Window_DpiY;
    window.setCaption = SetWindowCaption;
    window.displayWidth = Window_DisplayWidth;
    window.displayHeight = Window_DisplayHeight;
    window.setPosition = SetWindowPosition;
    window.setSize = SetWindowSize;
    window.centre = CentreWindow;
    window.clientOrigin = Window_ClientOrigin;
    window.pointerOnScreen = Window_PointerOnScreen;
    window.warpPointer = Window_WarpPointer;
    g_DisplayWindowHooks = window;
    // Graphics: the device's reset, textures, surfaces, image decoders and
    // the vertex batch; what the debugger hears of them.
    Graphics_SetResetHook(GraphicsResetM);
    // The server is looked up per message, because it is created after this hook and may not exist
    // at all. Passing the text through "%s" keeps percent signs in it from being taken as format
    // directives.
    Graphics_SetDebuggerMessageHook([](const char* text) {
        if (g_DebugServer) Debug_AddMessage(4, "%s", text);
    });
    Texture_InstallReaders();
    Texture_InstallDrawing();
    Surface_Install();
    GraphicsAPI_InstallDecoders();
    Batch_Install();
    Shader_Install();
    VertexBuffer_Install();
    // Particles: room hooks, and shape images among the embedded images.
    Particle_Install();
    // The package's chunks whose readers live in areas below the loader.
    RegisterChunkReader("SCPT", Script_Load);
    RegisterChunkReader("EXTN", ReadExtensionChunk);
    Options_RegisterChunkReader();
    Language_RegisterChunkReader();
    // Data structures: each type's owner operations and marking walk.
    DataStructures_InstallTypes();
    // The asynchronous pass polls the running HTTP transfer first.
    Http_Install();
    // The storefront pump in the step; push events and queued script calls
    // before the HTTP poll.
    Steam_Install();
    Network_Install();
}

namespace {
// Steam mode: the "-steam" option or the package header's flag.
bool SteamModeOn() { return g_Launch.steamMode || g_GameHeader.steamMode; }
} // namespace

// Sets up what does not depend on a package; StartupSequence does the rest once one is read. The
// hooks go in first so that the initialisers after them already find their services. An exception
// is reported and skips the remaining steps.
bool InitialiseRunner()
{
    try {
        Runner_InstallHooks();
        BuiltinImages_Init(BuiltinImages_Block(), BuiltinImages_BlockSize());
        Timing_Init();
        Crc32InitTable();
        Draw_InitDefaults();
        View_InitDefaults();
        Effects_InitDefaults();
        ParticlesFreeAll();
        Caption_InitDefaults();
        Variable_BuiltIn_Init();
        Path_InitDefaults();
        Highscore_Init();
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
    return true;
}

// Finds the package and reads it into memory for LoadGameHeader. It returns 0 or not at all: a
// package that cannot be read ends the process with status 1, which is why StartupSequence does
// not look at the result.
int RunnerLoadGame()
{
    const char* name = Run_GetPackageName();
    g_LoaderConsole.Output("RunnerLoadGame: %s\n", name ? name : "");
    if (!name || !*name) {
        char requested[1024];
        if (g_Launch.headless || !PlatformRequestPackageName(requested, sizeof requested)) EndProcess(1);
    }
    if (!*Run_GetWorkingDirectory()) Run_SetWorkingDirectory("assets/");
    // A copy, since Run_SetPackageName below replaces the stored name, and the given form is still
    // needed for the options and debug files.
    const std::string given = name;
    char path[4096];
    // The bundle area wins: the save area is tried only for a name the bundle does not have.
    const bool inBundle = BundleFileExists(given.c_str());
    const int rc = inBundle ? MakeBundlePath(path, sizeof path, given.c_str())
                            : MakeSavePath(path, sizeof path, given.c_str());
    // Not readable: reported by its bundle path (where players put packages),
    // or as given when it would leave that area too.
    if (rc != 0 && MakeBundlePath(path, sizeof path, given.c_str()) != 0) snprintf(path, sizeof path, "%s", given.c_str());
    g_LoaderConsole.Output("RunnerLoadGame() - %s\n", path);
    Run_SetPackageName(path);
    g_LoaderConsole.Output("BRG Game launching. Game file: %s\n", path);
    ReadOptionsIni(given.c_str(), path);
    Run_ReadDebugSideFile(given.c_str());
    g_LoaderConsole.Output("Reading File %s\n", path);
    bool read = false;
    // A non-zero rc means no usable path was made, so reading is not attempted, though the path
    // text still serves the messages.
    if (rc != 0) {
        g_LogConsole.Output("FAILED to load File %s\n", path);
    } else {
        read = Runner_ReadPackageFile(path);
    }
    if (!read) {
        // Large enough for the longest path: 23 characters of text, up to 4095 of path and the
        // terminator make 4119.
        char message[4200];
        snprintf(message, sizeof message, "Unable to find game!!: %s", path);
        // The window is created later in StartupSequence, so before that the message ends up on
        // the console.
        ShowMessage(message);
        EndProcess(1);
    }
    return 0;
}

// Needs the window, whose real size it uses, and a loaded header for the device flags. The device
// has to exist before the texture steps. False makes StartupSequence give up.
bool RunnerInitGraphics()
{
    // The display-mode call the options may ask for does nothing here.
    g_LoaderConsole.Output("GR_D3D_Init()\n");
    if (!Graphics_CreateDevice(Window_Width(), Window_Height(), g_GameHeader.infoFlags)) {
        g_LogConsole.Output("Error: cannot create the graphics device\n");
        return false;
    }
    DebugOverlay_Init();
    CreateScreen(Window_Width(), Window_Height());
    g_LoaderConsole.Output("Background_InitTextures()\n");
    Background_InitTextures();
    g_LoaderConsole.Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

// Installed as a callback by Runner_InstallHooks, so the header is read when the built-ins are
// registered and not when the hook is set. The conditions must be in place before
// RegisterBuiltinGroups. A format number of 799 leaves gen8 false, 800 makes it true.
void RegisterBuiltinGroupsForPackage()
{
    BuiltinConditions conditions;
    conditions.version2 = g_GameHeader.majorVersion > 1;
    conditions.steamMode = SteamModeOn();
    conditions.gen8 = g_GameHeader.formatNumber >= 800;
    conditions.newFormat = g_GameHeader.newerFormat;
    SetBuiltinConditions(conditions);
    RegisterBuiltinGroups();
}

// Turns loaded data into a game that can start; DoTheWork calls it between LoadGameData and
// Run_Start. Steps that can refuse show their message and return false, and what was prepared up
// to then is left for ShutdownRunner to free.
bool PrepareGame()
{
    Timing_SetFPS(&g_FrameTimer, g_GameHeader.gameSpeed);
    auto fail = [](const char* message) {
        ShowMessage(message);
        return false;
    };
    g_LoaderConsole.Output("Extension_Prepare() \n");
    Extension_Prepare();
    g_LoaderConsole.Output("Code_Constant_Prepare() \n");
    std::vector<const char*> names;
    // The pointers borrow from g_Options.constantNames, which must not change until
    // Code_Constant_Prepare returns.
    for (const std::string& n : g_Options.constantNames) names.push_back(n.c_str());
    if (!Code_Constant_Prepare(names.data(), static_cast<int32_t>(names.size()))) return fail("Failed to define the constants.");
    if (g_GameHeader.scriptObjectMode) {
        // The asset tables this runner keeps, in the order the object lists them.
        const ResourceTable tables[] = {
            {Object_Count, Object_Exists, Object_GetName},
            {TimeLineCount, TimeLineExists, TimeLineName},
            {Script_Count, Script_Exists, Script_GetName},
            {RoomTableSize, RoomExists, RoomName},
        };
        // The count has to match the rows of the table above.
        CreateResourceObject(tables, 4);
    }
    Debug_WaitForDebugger(kDebugConnectTimeoutMs);
    g_LoaderConsole.Output("Script_Prepare() \n");
    // Lets Script_Prepare ask whether a game-end request has been made while it works.
    auto gameEnded = [] { return g_NewRoomRequest == kRoomRequestGameEnd; };
    if (!Script_Prepare(g_GlobalInitCode.count, g_GlobalInitCode.offset, gameEnded))
        return fail("Failed to compile the scripts.");
    g_LoaderConsole.Output("TimeLine_Prepare() \n");
    if (!TimeLine_Prepare()) return fail("Failed to compile the actions in the time lines.");
    g_LoaderConsole.Output("Object_Prepare() \n");
    Object_Prepare();
    g_LoaderConsole.Output("Room_Prepare() \n");
    if (!Room_Prepare()) return fail("Failed to compile the actions in the objects.");
    Audio_Init();
    // Comes after Audio_Init because sequences reach the audio engine through the hooks installed
    // earlier.
    if (!Sequence_Prepare()) return fail("Failed to prepare Sequences");
    Audio_PrepareGroups();
    g_LoaderConsole.Output("InitGraphics() \n");
    PushGpuState();
    // Cursor 0 when the options show one, -1 when they do not.
    SetWindowCursor(g_OptionFlags.showCursor ? 0 : -1);
    g_LoaderConsole.Output("Finished PrepareGame() \n");
    return true;
}

// Loads, prepares and starts the game, in that order. False stops start-up; the debugger and
// profiler steps after Run_Start cannot fail it.
bool DoTheWork()
{
    srand(static_cast<unsigned>(time(nullptr)));
    Crc32InitTable();
    if (!LoadGameData()) {
        g_LogConsole.Output("Failed to load the game\n");
        return false;
    }
    g_LoaderConsole.Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    g_LoaderConsole.Output("Run_Start\n");
    Run_Start();
    // With a debugger still awaited, the started game is held paused, and MainLoop_Tick skips
    // steps and drawing while the pause lasts.
    if (Debug_WaitingForDebugger()) {
        Debug_SetPausedState(true);
        g_LogConsole.Output("...Waiting for debugger to connect...\n");
    }
    if (!g_GameHeader.debuggerDisabled) {
        // An empty file name becomes null, so Init can tell "no dump file" from a name.
        g_Profiler.Init(g_Launch.profileDumpFile.empty() ? nullptr : g_Launch.profileDumpFile.c_str(),
                        g_Launch.profileDumpFrames);
    }
    PostAudioSystemStatusEvent();
    return true;
}

// Takes a pass from package name to started game: package, header, constants, window, device,
// input, debugger, game data. Each stage uses the one before it, as the window size comes from the
// header and the device size from the window. False is returned by stages that refuse. An
// exception is reported and does not by itself make the result false, so RunnerMain tests
// g_RunningFlag too.
bool StartupSequence()
{
    try {
        g_LoaderConsole.Output("Create Error Form\n");
        if (!s_errorForm) s_errorForm = BR_ALLOC(16);
        g_LoaderConsole.Output("\n***************************************\n*     Brannock Games Runner v%d.%d(%d)[r%d]    *\n"
                               "***************************************\t \n",
                               1, 0, 999, 32908);
        RunnerLoadGame();
        g_LoaderConsole.Output("Get Resolution\n");
        if (!LoadGameHeader(Runner_PackageImage(), Runner_PackageSize())) {
            g_LogConsole.Output("Failed to load the game\n");
            return false;
        }
        // Which built-in constants a game has depends on its header (its
        // major version, its storefront flag): registered once it is read,
        // not with the previous game's header or none.
        RegisterBuiltinConstants(g_GameHeader.majorVersion > 1, SteamModeOn());
        g_LoaderConsole.Output("Create Window\n");
        const char* title = g_GameHeader.displayName;
        if (!CreateDesktopWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight, title)) return false;
        // Asks the window for its size instead of using the header's, since the desktop may not
        // grant the size requested.
        Graphics_SetWindowSize(Window_Width(), Window_Height());
        int32_t displayWidth = 0, displayHeight = 0;
        Window_DisplaySize(&displayWidth, &displayHeight);
        Graphics_SetDisplaySize(displayWidth, displayHeight);
        g_LoaderConsole.Output("Init Graphics\n");
        if (!RunnerInitGraphics()) return false;
        g_LoaderConsole.Output("IO Init\n");
        // Null stands for "not asked for". The files are set before IO_Init so that it already
        // knows about them.
        IO_SetRecording(g_Launch.recordInput ? g_Launch.recordFile.c_str() : nullptr,
                        g_Launch.playbackInput ? g_Launch.playbackFile.c_str() : nullptr);
        IO_Init();
        // Names in the file can match the built-in constants registered above, but not the game's
        // own, which PrepareGame defines later.
        if (g_OptionsIni) VirtualButtons_Load(*g_OptionsIni, VirtualButtonConstant);
        g_LoaderConsole.Output("Process Messages\n");
        g_LoaderConsole.Output("Splash!\n");
        g_LoaderConsole.Output("Start Frame\n");
        BeginScene();
        g_LoaderConsole.Output("Part Create Textures\n");
        ParticleCreateTextures();
        g_LoaderConsole.Output("Debug Init Remote Interface\n");
        Debug_InitRemoteInterface();
        g_LoaderConsole.Output("VM Init\n");
        VM_InitBreakpoints();
        // Only a game started for debugging listens: a newer package alone
        // does not open a port.
        if (!g_GameHeader.debuggerDisabled && g_Launch.newDebugger && !g_DebugServer) {
            g_LogConsole.Output("Start debug server\n");
            g_DebugServer = new DebugServer(false);
            if (Debug_CreateServer(g_DebugServer, g_GameHeader.debugPort)) {
                g_DebugServer->forwardOutput = !g_GameHeader.newerFormat;
                DebuggerCreateIPSocket();
                Debug_ServerStarted();
                SetPowerSaveEnabled(false);
            } else {
                g_LogConsole.Output("[DbgServer]Failed\n");
                // Cleared after the delete because the console hook and the frame loop take a
                // non-null pointer for a working server.
                delete g_DebugServer;
                g_DebugServer = nullptr;
            }
        }
        g_LoaderConsole.Output("Create Load Form\n");
        g_LoaderConsole.Output("Do The Work\n");
        if (!DoTheWork()) return false;
        // Checked after DoTheWork so that errors counted while the data was loaded are included.
        // The box gives the total and the last text, cut to the buffer if it is long.
        if (const int32_t errors = Spine_ErrorCount()) {
            char message[1544];
            snprintf(message, sizeof message,
                     "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
                     errors, Spine_LastError());
            RaiseErrorText(message);
        }
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
    return true;
}

// Closes input and writes the profiler's results before ShutdownRunner, which frees the profiler's
// data.
void PreShutdown()
{
    try {
        IO_End();
        g_Profiler.DumpAtEnd();
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
}

// Frees the whole pass so that the next package starts from nothing. The steps share one try
// block: an exception is reported and the steps after it are skipped. RunnerMain calls this after
// EndGame and before the window is destroyed, so graphics objects are released while the window
// still exists. When adding a step, place it before whatever it still uses.
void ShutdownRunner()
{
    try {
        Gesture_Clear();
        SaveAchievementCache();
        FreeAllSockets();
        Steam_Shutdown();
        // Before Audio_End, because sequences release their emitters through the audio engine.
        Sequence_FreeAll();
        Audio_End();
        Highscore_Save();
        FreeConstants();
        FreeBuiltins();
        CodeMain_Free();
        CodeVariable_Free();
        MotionGrid_FreeAll();
        Room_FreeAll();
        Cameras_FreeAll();
        Effects_FreeAll();
        ParticlesShutdown();
        VectorSprites_FreeAll();
        SpriteNames_Free();
        VertexFormat_FreeAll();
        GL_Shutdown();
        BackgroundFreeAll();
        Texture_FreeAll();
        BuiltinVariable_Free();
        FontFreeAll();
        Text_ResetFont();
        InputQuery_FreeAll();
        CloseAllFiles();
        TimeLineFreeAll();
        Paths_FreeAll();
        Tags_FreeAll();
        // Frees the package data after the paths, which point into it.
        RunnerFreeGameData();
        Language_Free();
        delete g_OptionsIni;
        // Nulled because the next pass may find no options file, and StartupSequence would then
        // use the old pointer.
        g_OptionsIni = nullptr;
        g_Profiler.Free();
        GraphicsShutdown();
        HttpShutdown();
        VM_DebugTerm();
        FreeAllBuffers();
        VertexBuffer_FreeAll();
        // The global object is let go and the data structures are emptied before the full
        // collection; values they still refer to would otherwise survive it.
        GCReleaseGlobalObject();
        DataStructures_FreeAll();
        GCCollectFull();
        // Resets the generations once the collection has run, ready for the next package.
        GCResetGenerations();
    } catch (const BRQVLException& e) {
        ReportUnhandledException(e);
    }
}
