#include "Function/Function_Services.h"

void RegisterMathFunctions() {}
void RegisterActionFunctions() {}
void RegisterFileFunctions() {}
void RegisterInteractionFunctions() {}
void RegisterMiscFunctions() {}
void RegisterDataStructureFunctions() {}
void CloseAllFiles() {}
void DataStructures_FreeAll() {}
