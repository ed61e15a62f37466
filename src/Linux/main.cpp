// Process entry: everything else happens in the restart loop.
#include "Linux/Linux_MainLoop.h"

int main(int argc, char** argv) { return RunnerMain(argc, argv); }
