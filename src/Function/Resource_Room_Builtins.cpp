// The room and asset-lookup bodies of the resource table. Bad room or view
// indices are silent, except in room_assign; the rooms themselves live in
// the room table.
#include "Function/Resource_Room_Builtins.h"

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_Manager.h"
#include "Background/Background_Main.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Shader.h"
#include "Object/Object_Main.h"
#include "Path/Path_Main.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Services.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Main.h"
#include "TimeLine/TimeLine_Main.h"


namespace {
// Serves script calls that look up or edit shared room templates and that search asset names. Room
// functions read the room index from argument 0 through RoomArg, or a view inside it through
// ViewArg, and must cope with the null those give for a bad index. Name searches run through
// AssetFindByName, which asks one finder per asset kind, with sounds going through a replaceable
// pointer. Scripts see these type numbers through F_AssetGetType, so they must stay fixed; 9 is
// unassigned.
enum AssetType : int32_t {
    kAssetObject = 0,
    kAssetSprite = 1,
    kAssetSound = 2,
    kAssetRoom = 3,
    kAssetBackground = 4,
    kAssetPath = 5,
    kAssetScript = 6,
    kAssetFont = 7,
    kAssetTimeline = 8,
    kAssetShader = 10,
    kAssetSequence = 11,
    kAssetAnimCurve = 12,
};

// Starts as a stub that answers -1, so it can be called without a null check before a finder is
// installed.
int32_t (*s_findSound)(const char*) = [](const char*) { return -1; };
// The static table in AssetFindByName keeps the addresses it was built with. Going through this
// wrapper lets a finder installed after the first search still take effect.
int32_t FindSound(const char* name) { return s_findSound(name); }

CRoom* RoomArg(RValue* args, int32_t argc) { return RoomData(BRGetInt32(args, argc, 0)); }

// A view of an existing room; the index is checked as unsigned.
RoomView* ViewArg(RValue* args, int32_t argc)
{
    CRoom* room = RoomArg(args, argc);
    // The cast folds two checks into one: -1 becomes 4294967295 and fails the same upper bound as
    // an index that is too large.
    const uint32_t view = static_cast<uint32_t>(BRGetInt32(args, argc, 1));
    return room && view < static_cast<uint32_t>(kRoomSlots) ? &room->views[view] : nullptr;
}
} // namespace

void Asset_SetSoundFinder(int32_t (*find)(const char*))
{
    // Null is ignored, which keeps s_findSound callable at all times.
    if (find) s_findSound = find;
}

int32_t AssetFindByName(const char* name, int32_t* type)
{
    // Kinds in their fixed order: a name two kinds share is the earlier's.
    struct Kind {
        int32_t type;
        int32_t (*find)(const char*);
    };
    // The search follows this order, not the type numbers: a name shared by a script (6) and a
    // font (7) is reported as the font. Moving a row changes which asset a shared name finds.
    static const Kind kKinds[] = {
        {kAssetObject, Object_Find},
        {kAssetSprite, SpriteFind},
        {kAssetSound, FindSound},
        {kAssetBackground, BackgroundFind},
        {kAssetPath, PathFind},
        {kAssetFont, FontFind},
        {kAssetTimeline, TimeLineFind},
        {kAssetScript, Script_FindId},
        {kAssetRoom, RoomFind},
        {kAssetShader, ShaderFindByName},
        {kAssetSequence, SequenceFindIndex},
        {kAssetAnimCurve, AnimCurveFindIndex},
    };
    if (!name) return -1;
    for (const Kind& k : kKinds) {
        const int32_t index = k.find(name);
        // Zero is a valid index, so only negative answers count as a miss.
        if (index >= 0) {
            *type = k.type;
            return index;
        }
    }
    return -1;
}

// The index comes first and the type second. Existence is checked before a name is read, so a
// missing asset gives null. Sequence and curve names point into the asset's own string, so don't
// keep the pointer beyond the life of that asset.
const char* AssetGetByTypeAndIndex(int32_t index, int32_t type)
{
    switch (type) {
    case kAssetObject: {
        const CObject* o = Object_Data(index);
        return o ? o->name : nullptr;
    }
    case kAssetSprite: return SpriteData(index) ? SpriteName(index) : nullptr;
    case kAssetBackground: return BackgroundExists(index) ? BackgroundName(index) : nullptr;
    case kAssetRoom: return RoomExists(index) ? RoomName(index) : nullptr;
    case kAssetPath: return PathExists(index) ? PathName(index) : nullptr;
    case kAssetScript: return Script_Data(index) ? Script_GetShortName(index) : nullptr;
    case kAssetFont: return FontExists(index) ? FontName(index) : nullptr;
    case kAssetTimeline: return TimeLineExists(index) ? TimeLineName(index) : nullptr;
    case kAssetShader: return ShaderExists(index) ? ShaderGetName(index) : nullptr;
    case kAssetSequence: {
        const CSequence* s = SequenceData(index);
        return s ? s->name.c_str() : nullptr;
    }
    case kAssetAnimCurve: {
        const CAnimCurve* c = AnimCurveData(index);
        return c ? c->name.c_str() : nullptr;
    }
    // Sounds land here, as does the -1 that F_AssetGetType gives for an unknown name.
    default: return nullptr;
    }
}

void F_RoomExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, RoomExists(BRGetInt32(args, argc, 0)) ? 1 : 0); }

void F_RoomGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetValueString(&result, RoomName(BRGetInt32(args, argc, 0))); }

void F_RoomSetWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc)) room->width = BRGetInt32(args, argc, 1);
}

void F_RoomSetHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc)) room->height = BRGetInt32(args, argc, 1);
}

void F_RoomSetCaption(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CRoom* room = RoomArg(args, argc);
    const char* text = BRGetString(args, argc, 1);
    if (!room) return;
    // The room owns its caption, so the old text is released before the new copy replaces it.
    MemoryManager::Free(room->caption);
    // A null text is stored as a copy of the empty string.
    room->caption = Room_CopyText(text ? text : "");
}

void F_RoomSetPersistent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc)) room->persistent = BRGetBool(args, argc, 1);
}

void F_RoomSetBackgroundColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CRoom* room = RoomArg(args, argc);
    if (!room) return;
    room->colour = BRGetInt32(args, argc, 1);
    room->showColour = BRGetBool(args, argc, 2);
}

void F_RoomSetViewEnabled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc)) room->viewsEnabled = BRGetBool(args, argc, 1);
}

void F_RoomSetViewport(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RoomView* v = ViewArg(args, argc);
    if (!v) return;
    // Arguments 2 to 6 follow the order of the array F_RoomGetViewport returns, so its elements 0
    // to 4 can be passed back as they are.
    v->visible = BRGetBool(args, argc, 2);
    v->xport = BRGetInt32(args, argc, 3);
    v->yport = BRGetInt32(args, argc, 4);
    v->wport = BRGetInt32(args, argc, 5);
    v->hport = BRGetInt32(args, argc, 6);
}

void F_RoomGetViewport(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RoomView* v = ViewArg(args, argc);
    if (!v) {
        // A missing view still gives five elements, so scripts can index the array without
        // checking its length. It reads the same as a hidden view at 0,0 with no size.
        SetResultArrayOfReals(&result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
        return;
    }
    // The leading 5 must match the number of values that follow it.
    SetResultArrayOfReals(&result, 5, v->visible ? 1.0 : 0.0, double(v->xport), double(v->yport), double(v->wport),
                          double(v->hport));
}

void F_RoomGetCamera(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RoomView* v = ViewArg(args, argc);
    // -1 stands for a missing view, and also for a view whose stored camera is -1.
    SetReal(&result, v ? v->camera : -1);
}

void F_RoomSetCamera(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (RoomView* v = ViewArg(args, argc)) v->camera = BRGetInt32(args, argc, 2);
}

void F_RoomAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, RoomAdd()); }

void F_RoomDuplicate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, RoomDuplicate(BRGetInt32(args, argc, 0))); }

void F_RoomAssign(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!RoomAssign(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1))) RaiseError("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CRoom* room = RoomArg(args, argc);
    const double x = BRGetReal(args, argc, 1), y = BRGetReal(args, argc, 2);
    const int32_t object = BRGetInt32(args, argc, 3);
    // Scripts pass x, y, object, while the record takes the object first. A missing room gives -1.
    SetReal(&result, room ? room->AddInstanceRecord(object, x, y) : -1);
}

// The room keeps its instance records.
void F_RoomInstanceClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { RoomArg(args, argc); }

void F_AssetGetIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set first, so the result is -1 when neither an asset nor a constant has the name.
    SetReal(&result, -1);
    const char* name = BRGetString(args, argc, 0);
    int32_t type = -1;
    const int32_t index = AssetFindByName(name, &type);
    if (index >= 0) {
        SetReal(&result, index);
    } else if (const RValue* constant = name ? FindConstant(name) : nullptr) {
        // Reached only when no asset matched, so an asset hides a constant of the same name. The
        // constant's own value replaces the -1, and it need not be an index.
        AssignValue(&result, constant);
    }
}

void F_AssetGetType(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t type = -1;
    // The returned index can be ignored because type stays -1 on a miss. A room's name gives 3; a
    // name known only as a constant gives -1, although F_AssetGetIndex finds it.
    AssetFindByName(BRGetString(args, argc, 0), &type);
    SetReal(&result, type);
}
