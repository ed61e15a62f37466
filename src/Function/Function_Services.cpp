// The core built-in library's part in start-up and shutdown: open files and
// data structures are closed and freed here.
#include "Function/Function_Services.h"

#include "Function/DataStructure_Native.h"
#include "Function/File_Text_Builtins.h"
#include "IO/IO_FileHandles.h"
#include "IO/LoadSaveFOpen.h"

void RegisterActionFunctions() {}
// Open files are written back; pending asynchronous requests end with the
// game, undelivered.
void CloseAllFiles()
{
    FileHandles_CloseAll();
    DropAsyncRequests();
}
void DataStructures_FreeAll() { DestroyAllDataStructures(); }
