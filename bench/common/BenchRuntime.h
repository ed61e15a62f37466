// The in-process game runtime as the game benchmarks start it: object, script and room services,
// the interpreter, a collector that works on the calling thread, and the
// built-in variables.
#pragma once
#include "Code/Code_GC.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Object/Object_Main.h"
#include "Room/Room_Services.h"
#include "Script/Script_Main.h"

inline void StartBenchRuntime()
{
    Object_InstallServices();
    Script_InstallHooks();
    Room_InstallServices();
    VM_Init();
    g_GC.threaded = g_GC.threadedSetting = false;
    GCInitGenerations();
    GCNumberGenerations();
    GCResetGenerations();
    BuiltinVariable_Free();
    Variable_BuiltIn_Init();
}
