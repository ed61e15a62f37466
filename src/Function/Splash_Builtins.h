// The splash settings and the show-image, show-video and show-text built-ins
// (this desktop shows nothing and always succeeds), and the information and
// file-name dialogs, which this desktop answers empty.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;


// The setters only store values in the shared splash settings, and the missing answer in result is
// normal for them.
void F_SplashSetCaption(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetFullscreen(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetSize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetAdapt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetBorder(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetTop(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetMain(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetCursor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetInterrupt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetStopKey(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetStopMouse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetColor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashSetScale(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// These three read the settings' arguments but change none of the settings.
void F_SplashShowVideo(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashShowImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SplashShowText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// These three also overwrite the stored fullscreen and main settings, and F_ShowText the colour as
// well.
void F_ShowImage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ShowVideo(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ShowText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Writes a line to the log and clears the input.
void F_ShowInfo(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Writes a line to the log and returns 0, without clearing the input.
void F_LoadInfo(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Ignores its arguments, so it can stand behind more than one script name.
void F_GetFilenameNone(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
