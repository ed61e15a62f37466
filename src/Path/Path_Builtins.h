// The path built-ins of the resource group and draw_path of the graphics
// group. Their bodies live here with the paths (Path_Builtins.cpp); the
// groups' tables list them, and the areas are linked as one group.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define PATH_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
PATH_BUILTIN(F_PathName);
PATH_BUILTIN(F_PathExists);
PATH_BUILTIN(F_PathGetLength);
PATH_BUILTIN(F_PathGetKind);
PATH_BUILTIN(F_PathGetClosed);
PATH_BUILTIN(F_PathGetPrecision);
PATH_BUILTIN(F_PathGetNumber);
PATH_BUILTIN(F_PathGetPointX);
PATH_BUILTIN(F_PathGetPointY);
PATH_BUILTIN(F_PathGetPointSpeed);
PATH_BUILTIN(F_PathGetX);
PATH_BUILTIN(F_PathGetY);
PATH_BUILTIN(F_PathGetSpeed);
PATH_BUILTIN(F_PathSetKind);
PATH_BUILTIN(F_PathSetClosed);
PATH_BUILTIN(F_PathSetPrecision);
PATH_BUILTIN(F_PathAdd);
PATH_BUILTIN(F_PathDuplicate);
PATH_BUILTIN(F_PathAssign);
PATH_BUILTIN(F_PathAppend);
PATH_BUILTIN(F_PathDelete);
PATH_BUILTIN(F_PathAddPoint);
PATH_BUILTIN(F_PathInsertPoint);
PATH_BUILTIN(F_PathChangePoint);
PATH_BUILTIN(F_PathDeletePoint);
PATH_BUILTIN(F_PathClearPoints);
PATH_BUILTIN(F_PathReverse);
PATH_BUILTIN(F_PathMirror);
PATH_BUILTIN(F_PathFlip);
PATH_BUILTIN(F_PathRotate);
PATH_BUILTIN(F_PathRescale);
PATH_BUILTIN(F_PathShift);
PATH_BUILTIN(F_DrawPath);
#undef PATH_BUILTIN
