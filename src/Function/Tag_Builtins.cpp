// The asset-tag rows of the resource table: arguments read into tag lists
// and assets resolved by name or by index and type, over the tag manager.
#include "Function/SpriteEdit_Builtins.h"

#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Value.h"
#include "Function/Array_Result.h"
#include "Function/Resource_Room_Builtins.h"
#include "Platform/Console.h"
#include "Tags/Tags_Manager.h"


namespace {
// The tag texts of argument i (pointing into the argument values); false
// (with the message) when it is neither a string nor a usable array.
bool TagArgument(RValue* args, int32_t argc, int32_t i, const char* who, std::vector<const char*>* tags)
{
    // Fails without a message; the callers here check their argument count first, so they do not
    // reach this.
    if (i >= argc) return false;
    RValue& v = args[i];
    if (v.Kind() == VALUE_STRING) {
        tags->push_back(BRGetString(args, argc, i));
        return true;
    }
    if (v.Kind() == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* a = v.pArray;
        // An empty array may lack element storage and still passes, giving an empty list. Only a
        // null array, or a positive length with no storage, is refused.
        if (!a || (a->m_length > 0 && !a->m_elements)) {
            g_LogConsole.Output("%s: array parameter %d invalid\n", who, i + 1);
            return false;
        }
        // Elements that are not strings are skipped silently, so ["a", 5, "b"] yields two tags and
        // an array of numbers yields none.
        for (int32_t k = 0; k < a->m_length; ++k)
            if (a->m_elements[k].Kind() == VALUE_STRING) tags->push_back(BRGetString(a->m_elements, a->m_length, k));
        return true;
    }
    g_LogConsole.Output("%s: parameter %d should be string or array of strings\n", who, i + 1);
    return false;
}

// Both fields start at -1 and are filled by ResolveAsset.
struct Asset {
    int32_t index = -1, type = -1;
};

// A name resolves to its asset (any type argument ignored); an index takes
// the last argument as its type, which must then be given (typeAt < argc).
bool ResolveAsset(RValue* args, int32_t argc, int32_t typeAt, const char* who, Asset* asset)
{
    // Reads args[0] without looking at argc, so callers must have made sure there is at least one
    // argument.
    if (args[0].Kind() == VALUE_STRING) {
        // True means the arguments could be read, not that the name exists: the index and type the
        // lookup leaves go on to the tag manager unchecked.
        asset->index = AssetFindByName(BRGetString(args, argc, 0), &asset->type);
        return true;
    }
    if (typeAt >= argc) {
        RaiseError("%s() - asset type argument is required", who);
        return false;
    }
    asset->index = BRGetInt32(args, argc, 0);
    // With the counts the callers accept, the last argument is the one at typeAt: three arguments
    // with typeAt 2 read args[2], two arguments with typeAt 1 read args[1].
    asset->type = BRGetInt32(args, argc, argc - 1);
    return true;
}

// The local value is released right after the append, so the array must hold the string in its own
// right by then.
void AppendText(RefDynamicArrayOfRValue* a, const char* text)
{
    RValue v;
    InitValueString(&v, text);
    ArrayAppendValue(a, &v);
    FreeValue(&v);
}

using TagOp = bool (*)(int32_t index, int32_t type, const char** tags, int32_t count);

// asset_add/remove_tags: (asset, tags, [type]).
void EditTags(RValue& result, RValue* args, int32_t argc, const char* who, TagOp op)
{
    // Set before any check, so every early return below leaves 0 as the answer.
    SetReal(&result, 0);
    // This must come before the reads of args[0] and args[1], which rely on at least two
    // arguments.
    if (argc != 2 && argc != 3) return RaiseError("%s() - wrong number of arguments", who);
    Asset asset;
    if (!ResolveAsset(args, argc, 2, who, &asset)) return;
    std::vector<const char*> tags;
    if (!TagArgument(args, argc, 1, who, &tags)) return;
    // The tag pointers are borrowed from the argument values and last only as long as those do. An
    // empty array reaches the operation as count 0, where data() may be null, so the count has to
    // be respected.
    SetReal(&result, op(asset.index, asset.type, tags.data(), static_cast<int32_t>(tags.size())) ? 1 : 0);
}

// Common body of the two tag queries, with the same argument order as EditTags. `all` goes through
// to the tag manager: F_AssetHasTags passes true, F_AssetHasAnyTag false.
void HasTags(RValue& result, RValue* args, int32_t argc, const char* countName, bool all)
{
    SetReal(&result, 0);
    if (argc != 2 && argc != 3) return RaiseError("asset_has_tag() - wrong number of arguments");
    Asset asset;
    if (!ResolveAsset(args, argc, 2, "asset_has_tag", &asset)) return;
    std::vector<const char*> tags;
    if (!TagArgument(args, argc, 1, countName, &tags)) return;
    SetReal(&result,
            TagManager::HasTags(asset.index, asset.type, tags.data(), static_cast<int32_t>(tags.size()), all) ? 1 : 0);
}
} // namespace

void F_TagGetAssetIds(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The array is created before the arguments are checked and is filled in place, so a call that
    // stops early has added nothing to it. The holder lives until the function returns and so
    // covers every append.
    RefDynamicArrayOfRValue* a = NewArrayResult(result);
    GCHolderScope holder(a);
    if (argc != 2) return RaiseError("tag_get_asset_ids() - wrong number of arguments");
    std::vector<const char*> tags;
    if (!TagArgument(args, argc, 0, "tag_get_asset_ids", &tags)) return;
    const int32_t type = BRGetInt32(args, argc, 1);
    for (int32_t id : TagManager::GetAssetIds(tags.data(), static_cast<int32_t>(tags.size()), type)) {
        RValue v;
        SetReal(&v, id);
        // A real owns no heap memory, so unlike in AppendText there is nothing to free after the
        // append.
        ArrayAppendValue(a, &v);
    }
}

void F_TagGetAssets(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RefDynamicArrayOfRValue* a = NewArrayResult(result);
    GCHolderScope holder(a);
    if (argc != 1) return RaiseError("tag_get_assets() - wrong number of arguments");
    std::vector<const char*> tags;
    if (!TagArgument(args, argc, 0, "tag_get_assets", &tags)) return;
    // Each key packs the type in the top 8 bits and the index in the low 24: 0x01000005 is index 5
    // of type 1.
    for (uint32_t key : TagManager::GetAssetKeys(tags.data(), static_cast<int32_t>(tags.size()))) {
        // Sounds have no name to give and are left out.
        const char* name =
            AssetGetByTypeAndIndex(static_cast<int32_t>(key & 0xFFFFFFu), static_cast<int32_t>(key >> 24));
        if (name) AppendText(a, name);
    }
}

void F_AssetGetTags(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RefDynamicArrayOfRValue* a = NewArrayResult(result);
    GCHolderScope holder(a);
    if (argc != 1 && argc != 2) return RaiseError("asset_get_tags() - wrong number of arguments");
    Asset asset;
    // No tag argument comes between asset and type here, so the type sits at position 1 instead of
    // 2. An index passed alone raises the error; a name passed alone is enough.
    if (!ResolveAsset(args, argc, 1, "asset_get_tags", &asset)) return;
    // A null list adds nothing, just as an empty one does.
    if (const std::vector<const char*>* list = TagManager::GetAssetTags(asset.index, asset.type))
        for (const char* tag : *list) AppendText(a, tag);
}

// Adding and removing differ only in the function passed as `op`; argument reading and the 1 or 0
// answer are shared in EditTags.
void F_AssetAddTags(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { EditTags(result, args, argc, "asset_add_tags", TagManager::AddTags); }
void F_AssetRemoveTags(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { EditTags(result, args, argc, "asset_remove_tags", TagManager::RemoveTags); }
void F_AssetHasTags(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HasTags(result, args, argc, "asset_has_tag", true); }
void F_AssetHasAnyTag(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { HasTags(result, args, argc, "asset_has_tag", false); }

void F_AssetClearTags(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (argc != 1 && argc != 2) return RaiseError("asset_clear_tags() - wrong number of arguments");
    Asset asset;
    // As in F_AssetGetTags, the type is the second argument; if it is needed but absent, the
    // result stays 0.
    if (!ResolveAsset(args, argc, 1, "asset_clear_tags", &asset)) return;
    SetReal(&result, TagManager::ClearTags(asset.index, asset.type) ? 1 : 0);
}
