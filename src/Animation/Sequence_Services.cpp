#include "Animation/Sequence_Services.h"

bool Sequence_Prepare() { return true; }
void Sequence_FreeAll() {}
