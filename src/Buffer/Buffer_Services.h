// Buffers as the runner core reaches them: the buffer and vertex buffer
// built-in groups and freeing every buffer at shutdown.
#pragma once

void RegisterBufferFunctions();
void RegisterVertexFunctions();
void FreeAllBuffers();
