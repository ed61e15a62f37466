#include "Buffer/Buffer_Services.h"

void RegisterBufferFunctions() {}
void FreeAllBuffers() {}
