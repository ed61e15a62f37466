#include "Sound/Audio_Services.h"

void Audio_Init() {}
void Audio_Tick() {}
void Audio_PrepareGroups() {}
void PostAudioSystemStatusEvent() {}
void Audio_StopAll() {}
