// How the room drawers reach sprites and backgrounds: the art hooks of the
// room area, answered from the sprite and background tables.
#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Object/Instance.h"
#include "Room/Room_Draw.h"
#include "Room/Room_DrawElements.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

// Gives the room drawers access to art by index through a set of hook functions, installed
// together at the end. Each hook looks its index up on every call, so no sprite or background
// pointer is held between calls. Those that return bool give false when nothing has that index,
// leaving any output untouched. Two of the drawing hooks change shared state for one draw and put
// it back afterwards.
bool FindBackground(int32_t index, TileSetArt* out)
{
    const CBackground* b = BackgroundData(index);
    if (!b) return false;
    out->entry = b->entry;
    out->texture = b->textureId;
    out->width = b->width;
    out->height = b->height;
    out->tileWidth = b->tileWidth;
    out->tileHeight = b->tileHeight;
    out->borderX = b->borderX;
    out->borderY = b->borderY;
    out->columns = b->tileColumns;
    out->framesPerTile = b->framesPerTile;
    out->tileCount = b->tileCount;
    out->frameTable = b->tileTable;
    return true;
}

bool SpriteSize(int32_t sprite, int32_t* width, int32_t* height)
{
    const CSprite* s = SpriteData(sprite);
    if (!s) return false;
    // Either pointer may be null when the caller wants only one of the two sizes.
    if (width) *width = s->width;
    if (height) *height = s->height;
    return true;
}

bool DrawSpriteByIndex(int32_t sprite, uint32_t colour, float frame, float x, float y, float xScale, float yScale,
                float angle, float alpha)
{
    CSprite* s = SpriteData(sprite);
    if (!s) return false;
    s->Draw(colour, frame, x, y, xScale, yScale, angle, alpha);
    return true;
}

bool DrawSpriteTiled(int32_t sprite, int32_t frame, bool htile, bool vtile, uint32_t colour, float x, float y,
                     float xScale, float yScale, const DrawRect& area, float alpha)
{
    CSprite* s = SpriteData(sprite);
    if (!s) return false;
    // Backgrounds tile from their top-left corner whatever the sprite's origin.
    const int32_t xOrigin = s->xOrigin, yOrigin = s->yOrigin;
    // This changes the shared sprite itself, so the saved origin must be put back before
    // returning, or every later draw of the sprite would be shifted. Don't add a return between
    // here and the restore.
    s->xOrigin = s->yOrigin = 0;
    // DrawTiled takes a corner and a size, while area holds edges: left 100 and right 420 become x
    // 100 and width 320.
    s->DrawTiled(frame, htile, vtile, colour, x, y, xScale, yScale, static_cast<float>(area.left),
                 static_cast<float>(area.top), static_cast<float>(area.right - area.left),
                 static_cast<float>(area.bottom - area.top), alpha);
    s->xOrigin = xOrigin;
    s->yOrigin = yOrigin;
    return true;
}

bool DrawSpritePart(int32_t sprite, int32_t frame, uint32_t colour, float left, float top, float width, float height,
                    float x, float y, float xScale, float yScale, float alpha)
{
    CSprite* s = SpriteData(sprite);
    if (!s) return false;
    s->DrawPart(frame, colour, left, top, width, height, x, y, xScale, yScale, alpha);
    return true;
}

void DrawInstanceOwnSprite(CInstance* inst)
{
    CSprite* s = SpriteData(inst->i_spriteindex);
    if (!s) return;
    // The instance's flag picks the drawing path; an index without a sprite draws nothing, and the
    // caller isn't told.
    if (inst->i_flags & INSTANCE_SIMPLE_TRANSFORM) {
        s->DrawInstanceSimple(inst);
    } else {
        s->DrawInstance(inst);
    }
}

bool DrawSpriteUnculled(int32_t sprite, float frame, float x, float y)
{
    CSprite* s = SpriteData(sprite);
    if (!s) return false;
    // The earlier setting is remembered rather than assumed, so a caller that had already switched
    // culling off still has it off afterwards.
    const bool wasOff = Sprite_CullingDisabled();
    Sprite_SetCullingDisabled(true);
    // Drawn plain: white as the colour, scale 1, no rotation and full alpha.
    s->Draw(0xFFFFFF, frame, x, y, 1, 1, 0, 1);
    Sprite_SetCullingDisabled(wasOff);
    return true;
}

} // namespace

// Called from Background_InstallServices. The hooks are plain functions that read the tables when
// called, so this may run before any background is loaded.
void Background_InstallRoomArt()
{
    RoomArtHooks hooks;
    hooks.background = FindBackground;
    hooks.spriteSize = SpriteSize;
    hooks.drawSprite = DrawSpriteByIndex;
    hooks.drawSpriteTiled = DrawSpriteTiled;
    hooks.drawSpritePart = DrawSpritePart;
    hooks.drawInstanceSprite = DrawInstanceOwnSprite;
    hooks.drawSpriteUnculled = DrawSpriteUnculled;
    Room_SetArtHooks(hooks);
}
