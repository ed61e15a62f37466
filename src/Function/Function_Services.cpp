#include "Function/Function_Services.h"

void RegisterActionFunctions() {}
void CloseAllFiles() {}
void DataStructures_FreeAll() {}
