// Buffers as the runner core reaches them: the built-in group and freeing
// every buffer at shutdown.
#pragma once

void RegisterBufferFunctions();
void FreeAllBuffers();
