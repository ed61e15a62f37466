/*
 * Gives FreeAllBuffers an empty body, so calling it changes nothing.
 */
#include "Buffer/Buffer_Services.h"

void FreeAllBuffers() {}
