// The sequence and animation-curve built-ins: bindings over the sequence
// area's tables and objects, registered with the resource built-ins.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define SEQUENCE_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
SEQUENCE_BUILTIN(F_SequenceLength);
SEQUENCE_BUILTIN(F_SequenceFps);
SEQUENCE_BUILTIN(F_SequenceLoopmode);
SEQUENCE_BUILTIN(F_SequenceName);
SEQUENCE_BUILTIN(F_SequenceGetLength);
SEQUENCE_BUILTIN(F_SequenceGetFps);
SEQUENCE_BUILTIN(F_SequenceGetLoopmode);
SEQUENCE_BUILTIN(F_SequenceGetName);
SEQUENCE_BUILTIN(F_SequenceGetTracks);
SEQUENCE_BUILTIN(F_SequenceTrackGetName);
SEQUENCE_BUILTIN(F_SequenceTrackGetType);
SEQUENCE_BUILTIN(F_SequenceTrackGetAnimcurves);
SEQUENCE_BUILTIN(F_SequenceTrackGetNumkeyframes);
SEQUENCE_BUILTIN(F_SequenceTrackGetKeyframe);
SEQUENCE_BUILTIN(F_SequenceTrackGetTracks);
SEQUENCE_BUILTIN(F_AnimcurveGet);
SEQUENCE_BUILTIN(F_AnimcurveGetChannel);
SEQUENCE_BUILTIN(F_AnimcurveGetChannelIndex);
SEQUENCE_BUILTIN(F_AnimcurveChannelEvaluate);
SEQUENCE_BUILTIN(F_SequenceCreate);
SEQUENCE_BUILTIN(F_SequenceDestroy);
SEQUENCE_BUILTIN(F_SequenceGet);
SEQUENCE_BUILTIN(F_SequenceExists);
SEQUENCE_BUILTIN(F_AnimcurveCreate);
SEQUENCE_BUILTIN(F_AnimcurveDestroy);
SEQUENCE_BUILTIN(F_AnimcurveExists);
SEQUENCE_BUILTIN(F_AnimcurveChannelNew);
SEQUENCE_BUILTIN(F_AnimcurvePointNew);
SEQUENCE_BUILTIN(F_SequenceKeyframeNew);
SEQUENCE_BUILTIN(F_SequenceKeyframedataNew);
SEQUENCE_BUILTIN(F_SequenceTrackNew);
SEQUENCE_BUILTIN(F_SequenceGetObjects);
SEQUENCE_BUILTIN(F_SequenceInstanceOverrideObject);
#undef SEQUENCE_BUILTIN
