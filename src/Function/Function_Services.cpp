#include "Function/Function_Services.h"

#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"

void RegisterActionFunctions() {}
// Pending asynchronous requests end with the game, undelivered.
void CloseAllFiles() { DropAsyncRequests(); }
void DataStructures_FreeAll() { DestroyAllDataStructures(); }
