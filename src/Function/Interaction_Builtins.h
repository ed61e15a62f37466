// The interaction built-ins: keyboard and mouse state, dialogs, splash and
// show settings, the highscore table and touch-gesture settings.
#pragma once

void RegisterInteractionFunctions();
