// Sockets and HTTP as the runner core reaches them: the built-in group, the
// step's network pass and the shutdown steps.
#pragma once

void RegisterNetworkFunctions();
// Frees every socket and server slot (game end and restart).
void FreeAllSockets();
// Makes the step run the network pass after the begin-step event.
void Network_Install();
// The HTTP client's teardown (Networking/Http_Client.h).
void HttpShutdown();
