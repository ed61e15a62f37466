// Saved layers: the header and the four element groups that a saved game
// keeps (instance, old tile map, particle and sequence elements are rebuilt
// or dropped), with the reader's checks against damaged streams.
#include "Room/Room_LayerSave.h"

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Layers.h"
#include "Run/Run_SaveStream.h"

namespace {

// Smallest encodings, to check a count against the bytes left.
constexpr size_t kSavedLayerHeaderBytes = 4 + 1 + 10 * 4;
// A background record is thirteen fields, booleans counted at 4 bytes like the numbers. A field
// added to the writer and the reader needs this size raised with them.
constexpr size_t kSavedBackgroundBytes = 13 * 4;
constexpr size_t kSavedTilemapBytes = 4 + 1 + 6 * 4 + 4;
constexpr size_t kSavedSpriteBytes = 10 * 4;
constexpr size_t kSavedTileBytes = 13 * 4;

// A method cannot be written: it is saved as no script.
int32_t SavedScriptField(const RValue& v) { return v.Kind() == VALUE_OBJECT ? -1 : ValueToInt32(&v); }

// The position must not lie past the end: the subtraction is unsigned and would wrap to a huge
// number, which would let bad counts through.
size_t BytesLeft(const SaveStream* s) { return s->Bytes().size() - s->Position(); }

// Dividing the bytes left instead of multiplying the count keeps a huge count from overflowing the
// check. With 100 bytes left and 40 for each sprite, a count of 2 passes and 3 is refused. A count
// that passes also bounds how many elements the reader allocates.
bool SavedCountFits(const SaveStream* s, int32_t n, size_t each)
{
    return !s->Failed() && n >= 0 && static_cast<size_t>(n) <= BytesLeft(s) / each;
}

// The copy comes from the memory manager because FreeLayer gives owned names back with BR_FREE.
// The caller has to set nameOwned, or the copy is never freed.
char* SavedLayerName(const std::string& text)
{
    char* copy = static_cast<char*>(BR_ALLOC(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Counting and writing both go through this filter, so the count in front of a group matches the
// records after it.
template <ElementKind K, class F>
void ForEachSavedOfKind(const CLayer* layer, F&& f)
{
    for (const CLayerElement* e = layer->firstElement; e; e = e->next) {
        if (e->kind == K) f(e);
    }
}

template <ElementKind K>
int32_t SavedCountOf(const CLayer* layer)
{
    int32_t n = 0;
    ForEachSavedOfKind<K>(layer, [&](const CLayerElement*) { ++n; });
    return n;
}

// Elements already taken are given back when a later read fails.
struct PendingLayer {
    // Set to null once the layer has been handed over, so that the destructor leaves it alone.
    CLayer* layer;
    std::vector<CLayerElement*> elements;
    ~PendingLayer()
    {
        // The elements are in no layer's list while they wait here, and FreeLayer frees no
        // elements, so each is given back by itself.
        for (CLayerElement* e : elements) FreeElement(e);
        if (layer) FreeLayer(layer);
    }
};

} // namespace

// The fields carry no tags: DeserialiseLayer must read the same fields in the same order. After
// the header come four groups, each a count followed by that many records.
void SerialiseLayer(const CLayer* l, SaveStream* s)
{
    s->PutS32(l->id);
    s->WriteString(l->name);
    s->PutS32(l->depth);
    s->PutF32(l->x);
    s->PutF32(l->y);
    s->PutF32(l->hspeed);
    s->PutF32(l->vspeed);
    s->PutBool(l->visible);
    s->PutBool(l->dynamic);
    s->PutS32(SavedScriptField(l->beginScript));
    s->PutS32(SavedScriptField(l->endScript));
    s->PutS32(l->shader);

    s->PutS32(SavedCountOf<ElementKind::Background>(l));
    ForEachSavedOfKind<ElementKind::Background>(l, [&](const CLayerElement* e) {
        static const LayerBackgroundData kNone;
        const LayerBackgroundData* d = static_cast<const CLayerBackgroundElement*>(e)->data;
        // The element is already counted, so a full record of default values is written for it.
        // Leaving it out would shift everything the reader takes after it.
        if (!d) d = &kNone;
        s->PutBool(d->visible);
        s->PutBool(d->foreground);
        s->PutS32(d->sprite);
        s->PutBool(d->htiled);
        s->PutBool(d->vtiled);
        s->PutF32(d->xscale);
        s->PutF32(d->yscale);
        s->PutBool(d->stretch);
        s->PutS32(d->blend);
        s->PutF32(d->alpha);
        s->PutF32(d->imageIndex);
        s->PutF32(d->speed);
        s->PutS32(d->speedType);
    });
    s->PutS32(SavedCountOf<ElementKind::Tilemap>(l));
    ForEachSavedOfKind<ElementKind::Tilemap>(l, [&](const CLayerElement* e) {
        const auto* t = static_cast<const CLayerTilemapElement*>(e);
        s->PutS32(t->tileSet);
        s->WriteString(t->name);
        s->PutF32(t->x);
        s->PutF32(t->y);
        // Without cells the map is written as an empty one.
        const bool cells = t->cells && t->width > 0 && t->height > 0;
        // Both sizes go out as 0 when no cells follow, because the reader works out the number of
        // cells from them.
        s->PutS32(cells ? t->width : 0);
        s->PutS32(cells ? t->height : 0);
        s->PutF32(t->frame);
        if (cells) {
            const size_t n = static_cast<size_t>(t->width) * static_cast<size_t>(t->height);
            for (size_t k = 0; k < n; ++k) s->PutU32(t->cells[k]);
        }
        s->PutU32(t->mask);
    });
    s->PutS32(SavedCountOf<ElementKind::Sprite>(l));
    ForEachSavedOfKind<ElementKind::Sprite>(l, [&](const CLayerElement* e) {
        const auto* p = static_cast<const CLayerSpriteElement*>(e);
        s->PutS32(p->sprite);
        s->PutF32(p->animSpeed);
        s->PutS32(p->speedType);
        s->PutF32(p->xscale);
        s->PutF32(p->yscale);
        s->PutF32(p->angle);
        s->PutU32(p->blend);
        s->PutF32(p->alpha);
        s->PutF32(p->x);
        s->PutF32(p->y);
    });
    s->PutS32(SavedCountOf<ElementKind::Tile>(l));
    ForEachSavedOfKind<ElementKind::Tile>(l, [&](const CLayerElement* e) {
        const auto* t = static_cast<const CLayerTileElement*>(e);
        s->PutBool(t->visible);
        s->PutS32(t->sprite);
        s->PutF32(t->x);
        s->PutF32(t->y);
        s->PutS32(t->width);
        s->PutS32(t->height);
        s->PutF32(t->xscale);
        s->PutF32(t->yscale);
        s->PutF32(t->spare);
        s->PutU32(t->blend);
        s->PutF32(t->alpha);
        s->PutS32(t->left);
        s->PutS32(t->top);
    });
}

// The layer is built outside the room and held by a PendingLayer, so each early return below frees
// what was read so far. The room's list and maps are touched only after the whole block has been
// read and the id checked.
bool DeserialiseLayer(RoomLayers* room, SaveStream* s)
{
    if (BytesLeft(s) < kSavedLayerHeaderBytes) return false;
    PendingLayer p{AllocLayer(), {}};
    CLayer* l = p.layer;
    l->id = s->GetS32();
    const std::string name = s->GetString();
    // A layer without a name was written with an empty one.
    if (!name.empty()) {
        l->name = SavedLayerName(name);
        // Marks the copy as the layer's own, so that FreeLayer releases it with the layer.
        l->nameOwned = true;
    }
    l->depth = s->GetS32();
    l->x = s->GetF32();
    l->y = s->GetF32();
    l->hspeed = s->GetF32();
    l->vspeed = s->GetF32();
    l->visible = s->GetBool();
    l->dynamic = s->GetBool();
    RValue script;
    // A saved -1 means no script, and a method was saved as -1 too, so it does not come back. With
    // an index of 0 or more, EnsureLayerScriptInstance makes the instance that the scripts run as.
    SetReal(&script, s->GetS32());
    SetLayerBeginScript(l, &script);
    SetReal(&script, s->GetS32());
    SetLayerEndScript(l, &script);
    EnsureLayerScriptInstance(l);
    l->shader = s->GetS32();

    const int32_t backgrounds = s->GetS32();
    if (!SavedCountFits(s, backgrounds, kSavedBackgroundBytes)) return false;
    for (int32_t k = 0; k < backgrounds; ++k) {
        auto* e = static_cast<CLayerBackgroundElement*>(AllocElement(ElementKind::Background));
        // Handed to p before its fields are read, so that it is given back, with its data, if a
        // later check fails.
        p.elements.push_back(e);
        LayerBackgroundData* d = e->data = new LayerBackgroundData();
        d->visible = s->GetBool();
        d->foreground = s->GetBool();
        d->sprite = s->GetS32();
        d->htiled = s->GetBool();
        d->vtiled = s->GetBool();
        d->xscale = s->GetF32();
        d->yscale = s->GetF32();
        d->stretch = s->GetBool();
        d->blend = s->GetS32();
        d->alpha = s->GetF32();
        d->imageIndex = s->GetF32();
        d->speed = s->GetF32();
        d->speedType = s->GetS32();
        // The text is shared with the layer, which frees it; the element must not outlive the
        // layer with this pointer.
        e->name = l->name;
    }
    const int32_t tilemaps = s->GetS32();
    if (!SavedCountFits(s, tilemaps, kSavedTilemapBytes)) return false;
    for (int32_t k = 0; k < tilemaps; ++k) {
        auto* e = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
        p.elements.push_back(e);
        e->tileSet = s->GetS32();
        // Element names point at texts the element does not free; the
        // layer's own name is the one such text a loaded map can share.
        s->GetString();
        e->name = l->name;
        e->x = s->GetF32();
        e->y = s->GetF32();
        const int32_t w = s->GetS32(), h = s->GetS32();
        e->frame = s->GetF32();
        // The failure test comes before the sizes are used, and negative ones are refused before
        // the casts below turn them into huge unsigned numbers.
        if (s->Failed() || w < 0 || h < 0) return false;
        // The product is made in 64 bits: a map of 65536 by 65536 would come to 0 in 32 bits and
        // pass the check on the next line.
        const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        if (n > (BytesLeft(s) / 4)) return false;
        e->width = w;
        e->height = h;
        // A map of no cells keeps a null pointer and owns nothing.
        if (n) {
            e->cells = static_cast<uint32_t*>(BR_ALLOC(static_cast<size_t>(n) * 4));
            e->cellsOwned = true;
            for (uint64_t c = 0; c < n; ++c) e->cells[c] = s->GetU32();
        }
        e->mask = s->GetU32();
    }
    const int32_t sprites = s->GetS32();
    if (!SavedCountFits(s, sprites, kSavedSpriteBytes)) return false;
    for (int32_t k = 0; k < sprites; ++k) {
        auto* e = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
        p.elements.push_back(e);
        e->sprite = s->GetS32();
        e->animSpeed = s->GetF32();
        e->speedType = s->GetS32();
        e->xscale = s->GetF32();
        e->yscale = s->GetF32();
        e->angle = s->GetF32();
        e->blend = s->GetU32();
        e->alpha = s->GetF32();
        e->x = s->GetF32();
        e->y = s->GetF32();
    }
    const int32_t tiles = s->GetS32();
    if (!SavedCountFits(s, tiles, kSavedTileBytes)) return false;
    for (int32_t k = 0; k < tiles; ++k) {
        auto* e = static_cast<CLayerTileElement*>(AllocElement(ElementKind::Tile));
        p.elements.push_back(e);
        e->visible = s->GetBool();
        e->sprite = s->GetS32();
        e->x = s->GetF32();
        e->y = s->GetF32();
        e->width = s->GetS32();
        e->height = s->GetS32();
        e->xscale = s->GetF32();
        e->yscale = s->GetF32();
        e->spare = s->GetF32();
        e->blend = s->GetU32();
        e->alpha = s->GetF32();
        e->left = s->GetS32();
        e->top = s->GetS32();
    }
    // Two layers of one id would break the id map: a damaged save is refused.
    if (s->Failed() || (room && GetLayerFromID(room, l->id))) return false;

    // From here on the destructor no longer frees the layer; this function either frees it or
    // gives it to the room.
    p.layer = nullptr;
    // Without a room the block is read only to move the stream past it, and counts as read well.
    if (!room) {
        for (CLayerElement* e : p.elements) FreeElement(e);
        p.elements.clear();
        FreeLayer(l);
        return true;
    }
    InsertLayerByDepth(room, l);
    // Ids made later must not meet the loaded ones.
    if (l->id > g_LayerNextId) g_LayerNextId = l->id;
    // Ids in the order read; attached last first, since each goes in front
    // of the ones before it, so that a second save writes the same bytes.
    for (CLayerElement* e : p.elements) e->id = g_LayerNextElementId++;
    // With A, B and C read, C is attached first, then B, then A, and the list ends as A, B, C. No
    // runtime is made here; CreateElementRuntime does that later.
    for (auto it = p.elements.rbegin(); it != p.elements.rend(); ++it) AttachElement(room, l, *it, false);
    // The layer owns the elements now, and the destructor would otherwise free them a second time.
    p.elements.clear();
    return true;
}
