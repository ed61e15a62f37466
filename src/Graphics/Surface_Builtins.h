// The surface built-ins: create, query, target, draw, save, read and copy.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define SURFACE_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
SURFACE_BUILTIN(F_SurfaceCreate);
SURFACE_BUILTIN(F_SurfaceCreateExt);
SURFACE_BUILTIN(F_SurfaceResize);
SURFACE_BUILTIN(F_SurfaceFree);
SURFACE_BUILTIN(F_SurfaceExists);
SURFACE_BUILTIN(F_SurfaceGetWidth);
SURFACE_BUILTIN(F_SurfaceGetHeight);
SURFACE_BUILTIN(F_SurfaceGetTexture);
SURFACE_BUILTIN(F_SurfaceGetTarget);
SURFACE_BUILTIN(F_SurfaceSetTarget);
SURFACE_BUILTIN(F_SurfaceGetTargetExt);
SURFACE_BUILTIN(F_SurfaceSetTargetExt);
SURFACE_BUILTIN(F_SurfaceResetTarget);
SURFACE_BUILTIN(F_SurfaceDepthDisable);
SURFACE_BUILTIN(F_SurfaceGetDepthDisable);
SURFACE_BUILTIN(F_DrawSurface);
SURFACE_BUILTIN(F_DrawSurfaceExt);
SURFACE_BUILTIN(F_DrawSurfaceStretched);
SURFACE_BUILTIN(F_DrawSurfaceStretchedExt);
SURFACE_BUILTIN(F_DrawSurfacePart);
SURFACE_BUILTIN(F_DrawSurfacePartExt);
SURFACE_BUILTIN(F_DrawSurfaceGeneral);
SURFACE_BUILTIN(F_DrawSurfaceTiled);
SURFACE_BUILTIN(F_DrawSurfaceTiledExt);
SURFACE_BUILTIN(F_SurfaceSave);
SURFACE_BUILTIN(F_SurfaceSavePart);
SURFACE_BUILTIN(F_SurfaceGetPixel);
SURFACE_BUILTIN(F_SurfaceGetPixelExt);
SURFACE_BUILTIN(F_SurfaceCopy);
SURFACE_BUILTIN(F_SurfaceCopyPart);
SURFACE_BUILTIN(F_ScreenSave);
SURFACE_BUILTIN(F_ScreenSavePart);
SURFACE_BUILTIN(F_ApplicationSurfaceDrawEnable);
SURFACE_BUILTIN(F_ApplicationSurfaceEnable);
SURFACE_BUILTIN(F_ApplicationSurfaceIsEnabled);
#undef SURFACE_BUILTIN
