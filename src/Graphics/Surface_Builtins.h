// The surface built-ins: create, query, target, draw, save, read and copy.
#pragma once
#include <cstdint>

// Declares the handlers that scripts reach surfaces through, all with one signature. The arguments
// arrive in args, with argc giving how many there are, and an answer is written to result;
// handlers with nothing to answer leave result untouched. The self and other instances play no
// part in any of them. References and pointers are all the signatures need, so the two types are
// only declared here. A surface is named by the number F_SurfaceCreate gives back, and targets set
// by a script should be reset before that surface is freed.
struct RValue;
class BRObjectBase;

void F_SurfaceCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceCreateExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes id, width, height and answers 1 or 0; after a raised error result is left unset.
void F_SurfaceResize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceFree(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetTexture(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetTarget(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceSetTarget(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetTargetExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes the slot first and the surface id second, unlike F_SurfaceSetTarget, whose only argument
// is the id.
void F_SurfaceSetTargetExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceResetTarget(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceDepthDisable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetDepthDisable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurface(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfaceExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfaceStretched(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfaceStretchedExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfacePart(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes id, left, top, width, height, x, y, x scale, y scale, colour, alpha.
void F_DrawSurfacePartExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfaceGeneral(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfaceTiled(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSurfaceTiledExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes id, file name, x, y, width, height; the name comes before the rectangle.
void F_SurfaceSavePart(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceGetPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Answers with all four bytes of the pixel, alpha on top, where F_SurfaceGetPixel keeps the lower
// three.
void F_SurfaceGetPixelExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_SurfaceCopy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes the destination and its x, y first, then the source with its x, y, width and height.
void F_SurfaceCopyPart(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ScreenSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes the file name, then x, y, width, height in window pixels, cut to the window.
void F_ScreenSavePart(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ApplicationSurfaceDrawEnable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ApplicationSurfaceEnable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ApplicationSurfaceIsEnabled(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
