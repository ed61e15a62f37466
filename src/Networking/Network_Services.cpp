#include "Networking/Network_Services.h"

void FreeAllSockets() {}
