#include "Function/Function_Services.h"

#include "Code/Code_Function.h"
#include "Runner/Runner_Highscore.h"
#include "Runner/Runner_SaveGame.h"

void RegisterMathFunctions() {}
void RegisterActionFunctions() {}
void RegisterFileFunctions() { RegisterSaveGameFunctions(); }
void RegisterInteractionFunctions() { RegisterHighscoreFunctions(); }
void CloseAllFiles() {}
void DataStructures_FreeAll() {}
