// The sequence and animation-curve built-ins: bindings over the sequence
// area's tables and objects, registered with the resource built-ins.
#pragma once
#include <cstdint>

// Declares the script-callable functions for sequences, tracks and curves, all with one signature
// so that they can be registered alike. The answer goes into result, args holds argc script
// values, and self and other are part of the signature though these functions do not use them.
// References and pointers are enough here, so the two types are only declared forward.
struct RValue;
class BRObjectBase;

// The four setters take a sequence and a new value. They leave -1 in the result whether or not the
// sequence was found.
void F_SequenceLength(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceFps(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceLoopmode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The getters take one sequence and give -1 when it is not found, even where a string or an array
// is otherwise returned.
void F_SequenceGetLength(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceGetFps(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceGetLoopmode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceGetTracks(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The track functions take a track struct or a track id, never a track name.
void F_SequenceTrackGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceTrackGetType(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceTrackGetAnimcurves(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceTrackGetNumkeyframes(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Gives the id of a new map, which the caller has to destroy, or -1 when there is no such keyframe
// to describe.
void F_SequenceTrackGetKeyframe(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceTrackGetTracks(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The curve functions take a curve struct or an index; curves are not found by name, but channels
// are.
void F_AnimcurveGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurveGetChannel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurveGetChannelIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurveChannelEvaluate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Created objects come back as structs. Destroying is refused for those that came from the
// package.
void F_SequenceCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurveCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurveDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurveExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The constructors return objects not yet attached to any curve, track or sequence. The last three
// need a type number and raise an error for one they do not support.
void F_AnimcurveChannelNew(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AnimcurvePointNew(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceKeyframeNew(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceKeyframedataNew(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceTrackNew(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Each object index appears once, including those found in nested sequences.
void F_SequenceGetObjects(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SequenceInstanceOverrideObject(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
