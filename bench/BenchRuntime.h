// The in-process game runtime as the game benchmarks start it: room services,
// the interpreter, a collector that works on the calling thread, and the
// built-in variables.
#pragma once
#include "Code/Code_GC.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Room/Room_Services.h"

inline void StartBenchRuntime()
{
    Room_InstallServices();
    VM_Init();
    g_GC.threaded = g_GC.threadedSetting = false;
    GCInitGenerations();
    GCNumberGenerations();
    GCResetGenerations();
    BuiltinVariable_Free();
    Variable_BuiltIn_Init();
}
