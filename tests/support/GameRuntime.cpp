#include "support/GameRuntime.h"

#include "Code/Code_Error.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Object/Object_Main.h"
#include "Room/Room_Services.h"
#include "Runner/Runner_Timing.h"
#include "Script/Script_Main.h"

namespace runtest {

void ResetGameRuntime()
{
    Object_InstallServices();
    Script_InstallHooks();
    Room_InstallServices();
    VM_Init();
    BuiltinVariable_Free();
    Variable_BuiltIn_Init();
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
    g_NewRoomRequest = kRoomRequestNone;
}

} // namespace runtest
