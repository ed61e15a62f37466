// The catch-up of left-out step preparations (see CatchUpPrep) in the form
// a caller that moves many instances a step takes inline: the physics sync,
// whose instances are each one step behind when it moves them.
#pragma once
#include "Object/Instance.h"

// One step of a repeated one-image animation (INSTANCE_IMAGE_REPLAY): the
// index moves by the step and wraps once into the one frame, as the walk
// does (the event at the wrap has nobody to run).
inline float StepOneImage(float index, float step)
{
    index += step;
    if (index >= 1.0f) {
        index -= 1.0f;
    } else if (index < 0) {
        index += 1.0f;
    }
    return index;
}

// CatchUpPrep for an instance about to be moved: one left-out step is taken
// here, as CatchUpPrepSlow would take it (a sprite-less index adds its speed
// once, which its loop's early stop cannot change), more go the slow way.
inline void CatchUpPrepBeforeMove(CInstance* inst)
{
    if (!g_PrepBehind) return;
    // g_PrepSkips is at least 1 while behind, so an idle stamp never matches.
    if (inst->i_prepstamp + 1 != g_PrepSkips || !inst->Live()) {
        CatchUpPrepSlow(inst);
        return;
    }
    inst->i_prepstamp = g_PrepSkips;
    inst->i_xprevious = inst->i_x;
    inst->i_yprevious = inst->i_y;
    if (inst->i_spriteindex < 0) {
        inst->i_imageindex += inst->i_imagespeed;
    } else if (inst->i_flags & INSTANCE_IMAGE_REPLAY) {
        inst->i_imageindex = StepOneImage(inst->i_imageindex, inst->i_prepstep);
    }
}
