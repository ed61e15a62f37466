// The scratch area's blocks, and the hold a script run from native code takes
// on it: that run may sit inside a built-in that still reads texts from the
// area, so while a hold is taken, resets go back only to where the area stood
// at the hold.
#pragma once
#include <cstdint>

#include "Code/Code_Arguments.h"

// A full block is kept until the reset, so texts handed out earlier in the
// same call stay readable.
struct ScratchBlock {
    ScratchBlock* previous;
    int32_t capacity;
    int32_t used;
    char data[1];
};

struct ScratchMark {
    ScratchBlock* block;
    int32_t used;
    bool held;
};

extern ScratchBlock* g_ScratchArea;   // the newest block
extern ScratchMark g_ScratchFloor;    // the innermost hold

// Takes a hold where the area stands; the outer hold comes back to be given
// to ScratchRelease.
inline ScratchMark ScratchHold()
{
    const ScratchMark outer = g_ScratchFloor;
    g_ScratchFloor = ScratchMark{g_ScratchArea, g_ScratchArea ? g_ScratchArea->used : 0, true};
    return outer;
}

// Resets the area to the innermost hold's place.
inline void ScratchBackToHold()
{
    if (g_ScratchArea != g_ScratchFloor.block || (g_ScratchArea && g_ScratchArea->used != g_ScratchFloor.used))
        ResetScratchArea();
}

// Resets the area to the hold's place and puts the outer hold back.
inline void ScratchRelease(const ScratchMark& outer)
{
    ScratchBackToHold();
    g_ScratchFloor = outer;
}
