// Sockets and HTTP as the runner core reaches them: the built-in group and
// the shutdown steps.
#pragma once

void RegisterNetworkFunctions();
void FreeAllSockets();
// The HTTP client's teardown (Networking/Http_Client.h).
void HttpShutdown();
