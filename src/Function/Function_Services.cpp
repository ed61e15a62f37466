#include "Function/Function_Services.h"

#include "Function/File_Text_Builtins.h"

void RegisterActionFunctions() {}
void CloseAllFiles() { FileHandles_CloseAll(); }
void DataStructures_FreeAll() {}
