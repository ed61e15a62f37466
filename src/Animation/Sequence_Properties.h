// Script-visible properties of sequence objects: the accessors each object
// carries once a script can see it.
#pragma once

class BRObjectBase;

// Gives a sequence, instance, track, keyframe, key or curve object its
// properties (once); other objects are left as they are.
void ExposeSequenceObject(BRObjectBase* obj);
