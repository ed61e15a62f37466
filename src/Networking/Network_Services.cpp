// A stand-in: sockets are not built yet, so there are none to free at
// shutdown.
#include "Networking/Network_Services.h"

void FreeAllSockets() {}
