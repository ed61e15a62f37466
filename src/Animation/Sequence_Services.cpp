// A stand-in: sequences and animation curves are not built yet, so their
// preparation succeeds with nothing to prepare and there is nothing to free.
#include "Animation/Sequence_Services.h"

bool Sequence_Prepare() { return true; }
void Sequence_FreeAll() {}
