// A stand-in: the audio engine is not built yet, so its start-up, tick and
// shutdown steps do nothing.
#include "Sound/Audio_Services.h"

void Audio_Init() {}
void Audio_Tick() {}
void Audio_PrepareGroups() {}
void PostAudioSystemStatusEvent() {}
void Audio_StopAll() {}
