// Bodies of the achievement, challenge, cloud, advertising, rating,
// analytics and live-tile built-ins. This desktop has none of those services:
// the built-ins check their arguments and answer the fixed values games
// written for other platforms expect.
#pragma once
#include <cstdint>

// Declares script-callable functions that share one signature, so they can be bound by name in a
// built-in table, plus one completion handler for cloud requests. A built-in reads argc values
// from args and writes its answer into result; several leave result untouched, either by design or
// after refusing their arguments. The cloud saves answer with an asynchronous request id, and
// CloudFuncAsync later turns a finished request into an event map. No state is kept between calls
// here.
class BRObjectBase;
class HTTP_REQ_CONTEXT;
struct RValue;

// Answers 1 or 0 and takes no notice of its arguments.
void F_AchievementAvailable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Needs exactly a text and a number, as does F_AchievementPostScore; anything else raises an
// error.
void F_AchievementPost(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AchievementPostScore(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AchievementEvent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AchievementLoginStatus(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The three generic bodies suit built-ins that need no argument check: one answers 0, one leaves
// the result alone and one answers empty text.
void F_ServiceAnswerZero(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ServiceNothing(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ServiceEmptyText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Answers 0 when the named file cannot be read from the save area or the bundle, otherwise a
// request id.
void F_CloudFileSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CloudStringSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CloudSynchronise(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Advertising slots are 0 to 4; another raises an error.
void F_AdsDisable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Here the slot is the third argument; in the other two it is the first.
void F_AdsMove(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AdsDisplaySize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// After the first argument come text and number pairs; a pair of the wrong kinds raises an error.
void F_AnalyticsEventExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// The setters from here to F_TileSmallBackgroundImage take one text and answer 0, even when the
// arguments are wrong.
void F_TileTitle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileBackTitle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileBackContent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileBackContentWide(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileFrontImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileFrontImageSmall(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileFrontImageWide(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileBackImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileBackImageWide(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileIconImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSmallIconImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileSmallBackgroundImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileNotSupported(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TileWideContent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes one to nine file names. Outside that range it logs the usage and also raises an error.
void F_TileCycleImages(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// The completion of a cloud request: the event map of subtype 67.
int32_t CloudFuncAsync(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapId);
