// The audio engine as the runner core reaches it: start-up, the per-frame
// tick, audio groups, the built-in group and the system status event.
#pragma once

// Registers the sound chunk readers.
void Audio_Install();
void Audio_Init();
void Audio_Tick();
void Audio_PrepareGroups();
void RegisterAudioFunctions();
void PostAudioSystemStatusEvent();
void Audio_StopAll();
void Audio_End();
