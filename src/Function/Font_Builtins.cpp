// The font built-ins that make and replace fonts (TrueType files and
// sprites), the glyph-cache hint and the struct forms of a font: its
// description with every glyph, and a glyph's place in the cache.
#include "Function/Font_Builtins.h"

#include <string>

#include "Animation/Animation_PlainObject.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Font/Text_Builtins.h"
#include "Object/Object_Motion.h"
#include "Support/Utf8.h"

namespace {

// Bridges script calls to the font code: each entry point converts its arguments with the BRGet
// helpers, hands them to the Font functions and writes the outcome into result. The sprite-based
// entry points check that the sprite exists before they touch a font. The two describing functions
// read a CFontQV directly and build fresh script structs from it, with a holder scope around each
// new struct until it hangs on something else. The same flags value goes with each member they
// add.
constexpr uint32_t kMemberFlags = 7;

// Allocates with the struct kind and then runs InitPlainObject, so callers can add members to the
// returned object at once. Nothing refers to the new object yet, which is why the callers here put
// a GCHolderScope on it straight away.
BRObjectBase* NewStruct()
{
    BRObjectBase* o = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    InitPlainObject(o);
    return o;
}

// Fills the value field by field and does not release what result held before, so it must be
// called on a result that owns nothing.
void SetObjectResult(RValue& result, BRObjectBase* o)
{
    result.pObj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

bool SpriteMissing(int32_t sprite) { return !SpriteExists(sprite); }

} // namespace


void F_FontAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Script order is name, size, bold, italic, first, last; FontAdd takes the size at the end
    // instead, so the arguments are read into named locals first.
    const char* name = BRGetString(args, argc, 0);
    const float size = static_cast<float>(BRGetReal(args, argc, 1));
    const bool bold = BRGetBool(args, argc, 2), italic = BRGetBool(args, argc, 3);
    const int32_t first = BRGetInt32(args, argc, 4), last = BRGetInt32(args, argc, 5);
    SetReal(&result, FontAdd(name, bold, italic, first, last, size));
}

void F_FontAddSprite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t sprite = BRGetInt32(args, argc, 0);
    // The result is -1 before the check, so the error path leaves -1 behind and a real font index
    // only replaces it after the sprite has been found.
    SetReal(&result, -1);
    if (SpriteMissing(sprite)) return RaiseError("Trying to create font from non-existing sprite.");
    SetReal(&result, FontAddSprite(sprite, BRGetInt32(args, argc, 1), BRGetBool(args, argc, 2),
                                   BRGetInt32(args, argc, 3)));
}

void F_FontAddSpriteExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t sprite = BRGetInt32(args, argc, 0);
    SetReal(&result, -1);
    if (SpriteMissing(sprite)) return RaiseError("Trying to create font from non-existing sprite.");
    // The characters are copied into a local string before the remaining arguments are converted,
    // so the pointer passed to FontAddSpriteExt belongs to this call.
    const std::string characters = BRGetString(args, argc, 1);
    SetReal(&result, FontAddSpriteExt(sprite, characters.c_str(), BRGetBool(args, argc, 2),
                                      BRGetInt32(args, argc, 3)));
}

namespace {

// The checks both replace forms share; false when the call ends here.
bool ReplaceChecks(RValue& result, int32_t font, int32_t sprite)
{
    // Sets the failure answer first; the callers overwrite it with 1 only when the replacement
    // itself reports success.
    SetReal(&result, 0);
    if (!FontExists(font)) RaiseError("Trying to replace non-existing font.");
    if (SpriteMissing(sprite)) {
        RaiseError("Trying to replace font from non-existing sprite.");
        return false;
    }
    return true;
}

} // namespace

void F_FontReplaceSprite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t font = BRGetInt32(args, argc, 0), sprite = BRGetInt32(args, argc, 1);
    if (!ReplaceChecks(result, font, sprite)) return;
    SetReal(&result, FontReplaceSprite(font, sprite, BRGetInt32(args, argc, 2), BRGetBool(args, argc, 3),
                                       BRGetInt32(args, argc, 4))
                         ? 1
                         : 0);
}

void F_FontReplaceSpriteExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t font = BRGetInt32(args, argc, 0), sprite = BRGetInt32(args, argc, 1);
    if (!ReplaceChecks(result, font, sprite)) return;
    // Local copy, as in F_FontAddSpriteExt: it has to live until the replace call below has
    // returned.
    const std::string characters = BRGetString(args, argc, 2);
    SetReal(&result, FontReplaceSpriteExt(font, sprite, characters.c_str(), BRGetBool(args, argc, 3),
                                          BRGetInt32(args, argc, 4))
                         ? 1
                         : 0);
}

void F_FontSetCacheSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)BRGetInt32(args, argc, 0), (void)BRGetInt32(args, argc, 1);
    // The call changes no font state: both arguments are converted, dropped, and the answer is 0.
    SetReal(&result, 0);
}

void F_FontCacheGlyph(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A missing font raises an error, while a missing glyph returns quietly; result is not written
    // on either path.
    const CFontQV* f = FontData(BRGetInt32(args, argc, 0));
    if (!f) return RaiseError("trying to get texture from non-existing font");
    const FontGlyph* g = f->GetGlyph(static_cast<char32_t>(BRGetInt32(args, argc, 1)));
    if (!g) return;
    // Glyph positions are relative to the font's own image. When that image sits on a texture
    // page, its source corner is added: a glyph at x 12 in an entry with sourceX 256 gives 268.
    // Without a page entry the offset is 0 and x stays 12.
    const float ex = f->pageEntry ? f->pageEntry->sourceX : 0, ey = f->pageEntry ? f->pageEntry->sourceY : 0;
    BRObjectBase* o = NewStruct();
    GCHolderScope holder(o);
    o->AddReal("x", g->x + ex, kMemberFlags);
    o->AddReal("y", g->y + ey, kMemberFlags);
    SetObjectResult(result, o);
}

void F_FontGetInfo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontData(BRGetInt32(args, argc, 0));
    // Unlike F_FontCacheGlyph, an unknown font raises no error here and leaves result unwritten.
    if (!f) return;
    BRObjectBase* info = NewStruct();
    GCHolderScope holder(info);
    info->AddInt("ascenderOffset", f->ascenderOffset, kMemberFlags);
    info->AddReal("size", f->size, kMemberFlags);
    info->AddInt("spriteIndex", f->spriteIndex, kMemberFlags);
    // A font placed on a texture page reports the page's texture; one without a page entry reports
    // its own textureId.
    info->AddInt("texture", f->pageEntry ? f->pageEntry->texture : f->textureId, kMemberFlags);
    info->AddString("name", f->faceName.c_str(), kMemberFlags);
    info->AddBool("bold", f->bold, kMemberFlags);
    info->AddBool("italic", f->italic, kMemberFlags);
    BRObjectBase* glyphs = NewStruct();
    GCHolderScope glyphsHolder(glyphs);
    const float ex = f->pageEntry ? f->pageEntry->sourceX : 0, ey = f->pageEntry ? f->pageEntry->sourceY : 0;
    for (const FontGlyph* g : f->glyphs) {
        // Holds one character as UTF-8 and its terminator: at most 4 bytes plus the NUL, so 8 is
        // enough. U+20AC, for example, takes 3 bytes and the NUL lands in key[3].
        char key[8];
        char* end = key;
        Utf8EncodeNext(end, g->character);
        *end = '\0';
        BRObjectBase* member = NewStruct();
        GCHolderScope memberHolder(member);
        if (f->IsSpriteFont()) {
            member->AddInt("char", g->w, kMemberFlags);
        } else {
            member->AddInt("char", g->character, kMemberFlags);
            member->AddReal("x", g->x + ex, kMemberFlags);
            member->AddReal("y", g->y + ey, kMemberFlags);
            member->AddInt("w", g->w, kMemberFlags);
            member->AddInt("h", g->h, kMemberFlags);
            member->AddInt("shift", g->shift, kMemberFlags);
            member->AddInt("offset", g->offset, kMemberFlags);
            if (g->kerningCount > 0) {
                RValue kerning;
                // Gives the value a defined state before NewArray runs; the array pointer and kind
                // are filled in afterwards.
                SetUndefined(&kerning);
                RefDynamicArrayOfRValue* array = NewArray();
                kerning.pArray = array;
                kerning.flags = 0;
                kerning.kind = VALUE_ARRAY;
                // The kerning pairs lie directly behind the FontGlyph in memory, 4 bytes each, so
                // pair k starts 4 * k bytes after the struct. A glyph must therefore stay in its
                // original block: a plain copy of the struct would lose its pairs.
                const auto* pairs = reinterpret_cast<const uint8_t*>(g) + sizeof(FontGlyph);
                for (int32_t k = 0; k < g->kerningCount; ++k) {
                    int16_t pair[2];
                    memcpy(pair, pairs + 4 * k, 4);
                    RValue v;
                    // The first half is taken as unsigned and the second as signed: stored halves
                    // of -1 and -2 append 65535 and -2. The array is flat, so 3 pairs make 6
                    // elements.
                    SetReal(&v, static_cast<uint16_t>(pair[0]));
                    ArrayAppendValue(array, &v);
                    SetReal(&v, pair[1]);
                    ArrayAppendValue(array, &v);
                }
                member->AddValue("kerning", &kerning, kMemberFlags);
                // The local array value is released after the member has been given it; v needs no
                // such step because it only holds reals.
                FreeValue(&kerning);
            }
        }
        glyphs->AddObject(key, member, kMemberFlags);
    }
    info->AddObject("glyphs", glyphs, kMemberFlags);
    // Written while the holders are still in scope, so info is covered until result refers to it.
    SetObjectResult(result, info);
}

