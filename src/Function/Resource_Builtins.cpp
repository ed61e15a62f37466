// Registration of the resource built-ins in the order that fixes their ids.
// Four sprite built-ins declare an older argument list in packages before
// GEN8, and several rows exist only in version-2 packages.
#include "Function/Resource_Builtins.h"
#include "Function/Resource_Room_Builtins.h"
#include "Function/Resource_Script_Builtins.h"
#include "Function/Sequence_Builtins.h"
#include "Function/SpriteEdit_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Path/Path_Builtins.h"
#include "Function/Font_Builtins.h"
#include "Platform/Console.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "TimeLine/TimeLine_Main.h"

namespace {
// ---------------------------------------------------------------- sprites

CSprite* SpriteArg(RValue* args, int32_t argc) { return SpriteData(BRGetInt32(args, argc, 0)); }

// Existence here means that SpriteData has a record for the index.
void F_SpriteExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Scripts get the answer as a real, 1 or 0, as with the other yes-or-no built-ins in this
    // file.
    SetReal(&result, SpriteArg(args, argc) ? 1 : 0);
}

// Serves both sprite_name and sprite_get_name, so the two cannot drift apart.
void F_SpriteName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The index goes to SpriteName without a lookup of the record first, so what a script sees for
    // an index with no sprite is decided there.
    SetValueString(&result, SpriteName(BRGetInt32(args, argc, 0)));
}

// A record field of the sprite named by the argument; -1 for no sprite.
template <int32_t CSprite::*Field>
void F_SpriteField(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Field is a template argument, so each sprite_get row in the table becomes its own plain
    // function with the built-in signature. A new getter for an int32_t member needs just a table
    // row; a member of another type will not compile here.
    const CSprite* s = SpriteArg(args, argc);
    // The same -1 can be a real value for some fields: an origin set to -1 by sprite_set_offset
    // reads like a missing sprite. A script that must tell them apart has to ask sprite_exists.
    SetReal(&result, s ? s->*Field : -1);
}

// Moves the origin (the cull radius stays as it was) and the boxes of the
// instances showing the sprite with it.
void F_SpriteSetOffset(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The index is kept in a variable, and SpriteArg is not used, because MarkInstancesUsingSprite
    // needs the number as well as the record.
    const int32_t index = BRGetInt32(args, argc, 0);
    // Read before the sprite is looked up, so a missing argument is reported even when the index
    // names no sprite.
    const int32_t x = BRGetInt32(args, argc, 1), y = BRGetInt32(args, argc, 2);
    CSprite* s = SpriteData(index);
    // An index with no sprite is ignored without an error, and no instance is marked.
    if (!s) return;
    // Stored as given, with no clamp to the sprite's size, so an origin may lie outside the image
    // or be negative.
    s->xOrigin = x;
    s->yOrigin = y;
    // RefreshGeometry takes no arguments and so can see the new origin only through the record; it
    // has to come after both stores.
    s->RefreshGeometry();
    // Comes last so that the instances are marked when the sprite already holds its new geometry.
    MarkInstancesUsingSprite(index);
}

// Follows the same steps as sprite_set_offset: read the arguments, find the record, change it,
// then mark the instances that show it.
void F_SpriteSetBBoxMode(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The mode is handed on as a plain number; no range check is made here, so SetBBoxMode
    // receives whatever the script passed.
    const int32_t index = BRGetInt32(args, argc, 0), mode = BRGetInt32(args, argc, 1);
    CSprite* s = SpriteData(index);
    if (!s) return;
    s->SetBBoxMode(mode);
    // The instances' boxes depend on the sprite's box, so a change of mode has to reach them just
    // as a moved origin does.
    MarkInstancesUsingSprite(index);
}

// Takes five arguments: the sprite, then the four box values.
void F_SpriteSetBBox(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = BRGetInt32(args, argc, 0);
    int32_t box[4];
    // Script arguments 1 to 4 land in box[0] to box[3]. The loop also fixes the order of reading:
    // in a single call expression C++ leaves the order of argument evaluation open, and with it
    // which missing argument would be reported first.
    for (int32_t i = 0; i < 4; ++i) box[i] = BRGetInt32(args, argc, 1 + i);
    CSprite* s = SpriteData(index);
    if (!s) return;
    // The values keep the script's order, which therefore has to be the parameter order of
    // SetBBox. They are not sorted or compared here.
    s->SetBBox(box[0], box[1], box[2], box[3]);
    // Needed here too, since SetBBox is called on the record and is given no index by which to
    // find the instances.
    MarkInstancesUsingSprite(index);
}

// ---------------------------------------------------------------- fonts

CFontQV* FontArg(RValue* args, int32_t argc) { return FontData(BRGetInt32(args, argc, 0)); }

// The font counterpart of sprite_exists: a record from FontData gives 1, none gives 0.
void F_FontExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, FontArg(args, argc) ? 1 : 0);
}

// Gives the name of the font resource, under both font_name and font_get_name. The typeface name
// is a different thing and comes from F_FontGetFontName.
void F_FontName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, FontName(BRGetInt32(args, argc, 0)));
}

// Reads faceName from the record, so it needs the font itself and not just its index.
void F_FontGetFontName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontArg(args, argc);
    // A missing font gives an empty string and no error, so a script cannot tell it from a font
    // whose faceName is empty. The pointer from c_str belongs to the record and is handed over at
    // once, while the font is still there.
    SetValueString(&result, f ? f->faceName.c_str() : "");
}

// Not built with F_FontField because the answer for a missing font differs.
void F_FontGetSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontArg(args, argc);
    // A missing font gives 0 here, while font_get_first and font_get_last give -1. Scripts can see
    // that difference, so keep it when merging the getters.
    SetReal(&result, f ? f->size : 0);
}

// A missing font and a font that is not bold both give 0.
void F_FontGetBold(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontArg(args, argc);
    // The && binds tighter than the conditional, so this reads as (f && f->bold) ? 1 : 0, and the
    // null test guards the member access.
    SetReal(&result, f && f->bold ? 1 : 0);
}

// Works as F_FontGetBold does, for the italic flag.
void F_FontGetItalic(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontArg(args, argc);
    // The flag is turned into exactly 1 or 0, so scripts may compare the result with either
    // number.
    SetReal(&result, f && f->italic ? 1 : 0);
}

// first or last character; -1 for no font.
template <int32_t CFontQV::*Field>
void F_FontField(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Works as F_SpriteField does, with a pointer to an int32_t member of the font chosen at
    // compile time. The table uses it for first and last.
    const CFontQV* f = FontArg(args, argc);
    SetReal(&result, f ? f->*Field : -1);
}

// Sets one switch shared by the whole program and not a property of a font: the call takes no font
// index. It writes nothing to its result.
void F_FontAddEnableAA(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FontSetAddAntiAlias(BRGetBool(args, argc, 0));
}

// Reads back the switch that F_FontAddEnableAA sets; it takes no arguments.
void F_FontAddGetEnableAA(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, FontAddAntiAlias() ? 1 : 0);
}

// Returns 1 when the font was deleted; otherwise it returns 0 and raises an error, unlike the
// getters above, which pass over a missing font quietly.
void F_FontDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The result is set before anything can fail, so it already holds 0 when RaiseError is reached
    // or an argument cannot be read.
    SetReal(&result, 0);
    // FontDelete does its own lookup and reports whether there was a font, so no separate test
    // comes first.
    if (FontDelete(BRGetInt32(args, argc, 0))) {
        SetReal(&result, 1);
    } else {
        RaiseError("Trying to delete non-existing font.");
    }
}

// ---------------------------------------------------------------- timelines

CTimeLine* TimeLineArg(RValue* args, int32_t argc) { return TimeLineData(BRGetInt32(args, argc, 0)); }

// Asks TimeLineExists and does not test the record, as the sprite and font versions do.
void F_TimeLineExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, TimeLineExists(BRGetInt32(args, argc, 0)) ? 1 : 0);
}

// Serves timeline_name and timeline_get_name alike; the answer for an unknown index is left to
// TimeLineName.
void F_TimeLineGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, TimeLineName(BRGetInt32(args, argc, 0)));
}

// Needs no arguments; the number TimeLineAdd returns goes back to the script unchanged.
void F_TimeLineAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, TimeLineAdd()); }

// Built on the same pattern as F_FontDelete: 0 first, then either 1 or an error.
void F_TimeLineDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (TimeLineDelete(BRGetInt32(args, argc, 0))) {
        SetReal(&result, 1);
    } else {
        RaiseError("Trying to delete non-existing timeline.");
    }
}

// Does nothing when the timeline is missing, whereas timeline_delete raises an error for it.
void F_TimeLineMomentClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The second argument is read only once the timeline is found, so a call with a bad index and
    // no second argument reports nothing about the latter.
    if (CTimeLine* t = TimeLineArg(args, argc)) t->DeleteMoment(BRGetInt32(args, argc, 1));
}

// Empties the timeline but keeps it, so its index stays in use; F_TimeLineDelete is the call that
// removes it.
void F_TimeLineClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CTimeLine* t = TimeLineArg(args, argc)) t->Clear();
}

// Keeps the name callable and its row in the table. The arguments are not looked at and no moment
// is added; the console line is the whole effect.
void F_TimeLineMomentAdd(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("timeline_moment_add :: deprecated function\n");
}

// A function value stands for its script's id; anything else is read as a number.
int32_t ScriptArg(RValue* args, int32_t argc, int32_t i)
{
    // The index is compared with argc before args[i] is touched. A missing argument therefore
    // falls through to BRGetInt32, which reports it, and so does an object value with a null
    // pointer.
    if (i < argc && args[i].Kind() == VALUE_OBJECT && args[i].pObj &&
        args[i].pObj->m_objectKind == OBJECT_KIND_FUNCTION) {
        // The cast is valid only because the object kind was tested above. Just the script is
        // taken: an instance bound by method() is dropped, since a number cannot carry it.
        const CScript* script = static_cast<CScriptRef*>(args[i].pObj)->m_script;
        // Finds the index by comparing pointers. A method without a script, such as one around a
        // built-in, skips the loop and ends at -1. With the base of 100000, the script at index 7
        // gives 100007.
        for (int32_t k = 0; script && k < Script_Count(); ++k) {
            if (Script_Data(k) == script) return kScriptFunctionBase + k;
        }
        // A function value never falls back to being read as a number; -1 says that no script in
        // the list matches it.
        return -1;
    }
    // A number is passed on as it is, with no check that it names a script and without adding the
    // base.
    return BRGetInt32(args, argc, i);
}

// Adds or replaces, so a step holds one script however often a script calls this for it.
void F_TimeLineMomentAddScript(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CTimeLine* t = TimeLineArg(args, argc);
    if (!t) return;
    // The remaining arguments are read after the timeline test, so nothing is reported about them
    // when the index names no timeline.
    const int32_t step = BRGetInt32(args, argc, 1);
    const int32_t script = ScriptArg(args, argc, 2);
    // FindMoment gives a position, and 0 is a valid one, hence the comparison with >= 0. For a
    // step of 30, the first call finds nothing and adds a moment; a second call finds it and
    // replaces the script.
    if (t->FindMoment(step) >= 0) {
        t->SetMomentScript(step, script);
    } else {
        t->AddMomentScript(step, script);
    }
}

void F_TimeLineSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CTimeLine* t = TimeLineArg(args, argc);
    // An empty timeline gives 0 and a missing one -1, so a script can tell the two apart.
    SetReal(&result, t ? t->GetCount() : -1);
}

// Takes the time of the last moment in the list, which is the largest only as long as the list is
// kept in ascending order of time. Anything that adds moments must keep that order.
void F_TimeLineMaxMoment(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CTimeLine* t = TimeLineArg(args, argc);
    // The count is tested first because an empty timeline would otherwise ask for position -1.
    // Moments at 0, 15 and 60 give a count of 3, so GetTime(2) answers 60. An empty timeline gives
    // 0, as does one whose single moment is at 0; timeline_size tells them apart.
    SetReal(&result, !t ? -1 : t->GetCount() == 0 ? 0 : t->GetTime(t->GetCount() - 1));
}

// New or moved rows shift the ids of the rows behind them. Some sprite names appear twice, once
// for Gen8 and once for BeforeGen8, and the conditions exclude each other. F_SpriteAddFromSurface
// stands in both of its rows, with 8 and with 6 arguments, so it must cope with either list.
// sprite_save_strip has a Gen8 row alone. Alias rows such as font_name and font_get_name share one
// handler, and MethodToFunctionIndex answers with the later of them.
const BuiltinBinding kResourceBuiltins[] = {
    // sprites
    {"sprite_name", F_SpriteName, 1},
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteName, 1},
    {"sprite_get_number", F_SpriteField<&CSprite::frameCount>, 1},
    {"sprite_get_width", F_SpriteField<&CSprite::width>, 1},
    {"sprite_get_height", F_SpriteField<&CSprite::height>, 1},
    {"sprite_get_xoffset", F_SpriteField<&CSprite::xOrigin>, 1},
    {"sprite_get_yoffset", F_SpriteField<&CSprite::yOrigin>, 1},
    {"sprite_get_bbox_mode", F_SpriteField<&CSprite::bboxMode>, 1},
    {"sprite_get_bbox_left", F_SpriteField<&CSprite::bboxLeft>, 1},
    {"sprite_get_bbox_right", F_SpriteField<&CSprite::bboxRight>, 1},
    {"sprite_get_bbox_top", F_SpriteField<&CSprite::bboxTop>, 1},
    {"sprite_get_bbox_bottom", F_SpriteField<&CSprite::bboxBottom>, 1},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_set_cache_size", F_ReturnZero, 2},
    {"sprite_set_cache_size_ext", F_ReturnZero, 3},
    {"font_set_cache_size", F_FontSetCacheSize, 2},
    {"sprite_get_tpe", F_ReturnZero, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_add", F_SpriteAdd, 6, BuiltinWhen::Gen8},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9, BuiltinWhen::Gen8},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8, BuiltinWhen::Gen8},
    {"sprite_replace", F_SpriteReplace, 7, BuiltinWhen::Gen8},
    {"sprite_save_strip", F_SpriteSaveStrip, 2, BuiltinWhen::Gen8},
    {"sprite_add", F_SpriteAddOld, 8, BuiltinWhen::BeforeGen8},
    {"sprite_create_from_surface", F_SpriteCreateFromSurfaceOld, 11, BuiltinWhen::BeforeGen8},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 6, BuiltinWhen::BeforeGen8},
    {"sprite_replace", F_SpriteReplaceOld, 9, BuiltinWhen::BeforeGen8},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
    {"sprite_set_speed", F_SpriteSetSpeed, 3, BuiltinWhen::Version2},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1, BuiltinWhen::Version2},
    {"sprite_get_speed", F_SpriteGetSpeed, 1, BuiltinWhen::Version2},
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},
    // texture groups
    {"texture_is_ready", F_TextureIsReady, 1, BuiltinWhen::Version2},
    {"texture_prefetch", F_TexturePrefetch, 1, BuiltinWhen::Version2},
    {"texture_flush", F_TextureFlush, 1, BuiltinWhen::Version2},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1, BuiltinWhen::Version2},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1, BuiltinWhen::Version2},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1, BuiltinWhen::Version2},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1, BuiltinWhen::Version2},
    {"texture_debug_messages", F_TextureDebugMessages, 1, BuiltinWhen::Version2},
    // fonts
    {"font_name", F_FontName, 1},
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontField<&CFontQV::first>, 1},
    {"font_get_last", F_FontField<&CFontQV::last>, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
    // scripts
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
    // paths
    {"path_name", F_PathName, 1},
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPointX, 2},
    {"path_get_point_y", F_PathGetPointY, 2},
    {"path_get_point_speed", F_PathGetPointSpeed, 2},
    {"path_get_x", F_PathGetX, 2},
    {"path_get_y", F_PathGetY, 2},
    {"path_get_speed", F_PathGetSpeed, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathClearPoints, 1},
    {"path_reverse", F_PathReverse, 1},
    {"path_mirror", F_PathMirror, 1},
    {"path_flip", F_PathFlip, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathRescale, 3},
    {"path_shift", F_PathShift, 3},
    // timelines
    {"timeline_name", F_TimeLineGetName, 1},
    {"timeline_exists", F_TimeLineExists, 1},
    {"timeline_get_name", F_TimeLineGetName, 1},
    {"timeline_add", F_TimeLineAdd, 0},
    {"timeline_delete", F_TimeLineDelete, 1},
    {"timeline_moment_clear", F_TimeLineMomentClear, 2},
    {"timeline_clear", F_TimeLineClear, 1},
    {"timeline_moment_add", F_TimeLineMomentAdd, 3},
    {"timeline_moment_add_script", F_TimeLineMomentAddScript, 3},
    {"timeline_size", F_TimeLineSize, 1},
    {"timeline_max_moment", F_TimeLineMaxMoment, 1},
    // objects
    {"object_name", F_ObjectGetName, 1},
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},
    {"object_get_solid", F_ObjectGetSolid, 1},
    {"object_get_visible", F_ObjectGetVisible, 1},
    {"object_get_persistent", F_ObjectGetPersistent, 1},
    {"object_get_mask", F_ObjectGetMask, 1},
    {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},
    {"object_set_solid", F_ObjectSetSolid, 2},
    {"object_set_visible", F_ObjectSetVisible, 2},
    {"object_set_persistent", F_ObjectSetPersistent, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
    {"object_set_parent", F_ObjectSetParent, 2},
    {"object_add", F_ObjectAdd, 0},
    {"object_delete", F_ObjectDelete, 1},
    {"object_event_clear", F_ObjectEventClear, 3},
    {"object_event_add", F_ObjectEventAdd, 4},
    // rooms and asset lookup
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_caption", F_RoomSetCaption, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
    {"room_set_viewport", F_RoomSetViewport, 7, BuiltinWhen::Version2},
    {"room_get_viewport", F_RoomGetViewport, 2, BuiltinWhen::Version2},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
    {"room_get_camera", F_RoomGetCamera, 2, BuiltinWhen::Version2},
    {"room_set_camera", F_RoomSetCamera, 3, BuiltinWhen::Version2},
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    // sequences and animation curves
    {"sequence_length", F_SequenceLength, 2, BuiltinWhen::Version2},
    {"sequence_fps", F_SequenceFps, 2, BuiltinWhen::Version2},
    {"sequence_loopmode", F_SequenceLoopmode, 2, BuiltinWhen::Version2},
    {"sequence_name", F_SequenceName, 2, BuiltinWhen::Version2},
    {"sequence_get_length", F_SequenceGetLength, 1, BuiltinWhen::Version2},
    {"sequence_get_fps", F_SequenceGetFps, 1, BuiltinWhen::Version2},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1, BuiltinWhen::Version2},
    {"sequence_get_name", F_SequenceGetName, 1, BuiltinWhen::Version2},
    {"sequence_get_tracks", F_SequenceGetTracks, 1, BuiltinWhen::Version2},
    {"sequence_track_get_name", F_SequenceTrackGetName, 1, BuiltinWhen::Version2},
    {"sequence_track_get_type", F_SequenceTrackGetType, 1, BuiltinWhen::Version2},
    {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1, BuiltinWhen::Version2},
    {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1, BuiltinWhen::Version2},
    {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2, BuiltinWhen::Version2},
    {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1, BuiltinWhen::Version2},
    {"animcurve_get", F_AnimcurveGet, 1, BuiltinWhen::Version2},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2, BuiltinWhen::Version2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2, BuiltinWhen::Version2},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2, BuiltinWhen::Version2},
    {"sequence_create", F_SequenceCreate, 0, BuiltinWhen::Version2},
    {"sequence_destroy", F_SequenceDestroy, 1, BuiltinWhen::Version2},
    {"sequence_get", F_SequenceGet, 1, BuiltinWhen::Version2},
    {"sequence_exists", F_SequenceExists, 1, BuiltinWhen::Version2},
    {"animcurve_create", F_AnimcurveCreate, 0, BuiltinWhen::Version2},
    {"animcurve_destroy", F_AnimcurveDestroy, 1, BuiltinWhen::Version2},
    {"animcurve_exists", F_AnimcurveExists, 1, BuiltinWhen::Version2},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0, BuiltinWhen::Version2},
    {"animcurve_point_new", F_AnimcurvePointNew, 0, BuiltinWhen::Version2},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1, BuiltinWhen::Version2},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1, BuiltinWhen::Version2},
    {"sequence_track_new", F_SequenceTrackNew, 1, BuiltinWhen::Version2},
    {"sequence_get_objects", F_SequenceGetObjects, 1, BuiltinWhen::Version2},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3, BuiltinWhen::Version2},
    // asset tags
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},
    {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2},
    {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2},
    {"asset_clear_tags", F_AssetClearTags, 1},
};
} // namespace

// Because ids follow the order of registration, the point at which this runs among the other
// groups' register functions matters as much as the order of the rows.
void RegisterResourceFunctions() { RegisterBuiltinTable(kResourceBuiltins); }
