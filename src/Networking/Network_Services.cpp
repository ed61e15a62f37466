#include "Networking/Network_Services.h"

void RegisterNetworkFunctions() {}
void FreeAllSockets() {}
void HttpShutdown() {}
