// Sequences and animation curves as the runner core reaches them:
// preparation after the package is read and freeing at shutdown.
#pragma once

bool Sequence_Prepare();
void Sequence_FreeAll();
