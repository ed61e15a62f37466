// The layer model of rooms: layers, their elements of every kind, the pools
// they come from, the per-room id maps and the two orderings (layers by
// depth, elements by activity), plus building layers from room records.
#pragma once
#include <map>
#include <cstdint>

#include "Code/Code_Function.h"
#include "Code/Code_HashMap.h"
#include "Code/Code_Value.h"

class CInstance;
class CRoom;
class PackageView;

enum class ElementKind : int32_t {
    Background = 1,
    Instance = 2,
    OldTilemap = 3,
    Sprite = 4,
    Tilemap = 5,
    ParticleSystem = 6,
    Tile = 7,
    Sequence = 8,
};
inline constexpr int kElementKinds = 8;

struct CLayer;

struct CLayerElement {
    ElementKind kind;
    int32_t id = -1;
    bool runtimeCreated = false;
    const char* name = nullptr;  // never freed by the element
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* previous = nullptr;
    explicit CLayerElement(ElementKind k) : kind(k) {}
};

struct LayerBackgroundData {
    bool visible = false;
    bool foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1, yscale = 1;
    bool stretch = false;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
    float imageIndex = 0;
    float speed = 0;
    int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
    LayerBackgroundData* data = nullptr;  // owned
    CLayerBackgroundElement() : CLayerElement(ElementKind::Background) {}
};

struct CLayerInstanceElement : CLayerElement {
    int32_t instanceId = -1;
    CInstance* instance = nullptr;  // set while bound
    CLayerInstanceElement() : CLayerElement(ElementKind::Instance) {}
};

struct RoomTile;
struct OldTileBlock;
struct CLayerOldTilemapElement : CLayerElement {
    void* tiles = nullptr;  // owned tile list
    int32_t tileCount = 0;
    OldTileBlock* firstBlock = nullptr;
    OldTileBlock* lastBlock = nullptr;
    int32_t blockCount = 0;
    CLayerOldTilemapElement() : CLayerElement(ElementKind::OldTilemap) {}
};

struct CLayerSpriteElement : CLayerElement {
    int32_t sprite = -1;
    float animPosition = 0;
    float animDirection = 1;
    float imageIndex = 0;
    float animSpeed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1;
    float angle = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float x = 0, y = 0;
    CLayerSpriteElement() : CLayerElement(ElementKind::Sprite) {}
};

struct CLayerTilemapElement : CLayerElement {
    int32_t tileSet = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    uint32_t* cells = nullptr;
    uint32_t mask = 0x7FFFFFFF;
    bool cellsOwned = false;  // false while they point into the package image
    CLayerTilemapElement() : CLayerElement(ElementKind::Tilemap) {}
};

struct CLayerParticleElement : CLayerElement {
    int32_t system = -1;
    CLayerParticleElement() : CLayerElement(ElementKind::ParticleSystem) {}
};

struct CLayerTileElement : CLayerElement {
    bool visible = false;
    int32_t sprite = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xscale = 1, yscale = 1;
    float spare = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    int32_t left = 0, top = 0;
    CLayerTileElement() : CLayerElement(ElementKind::Tile) {}
};

struct CLayerSequenceElement : CLayerElement {
    int32_t sequence = -1;
    int32_t instanceId = -1;
    float speed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1;
    float angle = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float x = 0, y = 0;
    float headPosition = 0;
    // Set by the transform built-ins (0x4000 position, 0x8000 scale, 0x80000
    // angle): the player then evaluates the element even when its instance
    // is paused or finished, and clears them.
    uint32_t changed = 0;
    CLayerSequenceElement() : CLayerElement(ElementKind::Sequence) {}
};

struct CLayer {
    int32_t id = -1;
    int32_t depth = 0;
    float x = 0, y = 0;
    float hspeed = 0, vspeed = 0;
    bool visible = true;
    bool beingDestroyed = false;
    bool dynamic = false;
    const char* name = nullptr;
    // Whether the name is this layer's copy. Decided when the name is set,
    // not from the image at release, which may already be gone by then.
    bool nameOwned = false;
    RValue beginScript;
    RValue endScript;
    int32_t shader = -1;
    CLayerElement* firstElement = nullptr;
    CLayerElement* lastElement = nullptr;
    int32_t elementCount = 0;
    // Linked elements that are not instances: the per-frame update animates
    // only these, so a layer of instances alone is not walked.
    int32_t otherElementCount = 0;
    CLayer* next = nullptr;
    CLayer* previous = nullptr;
    void* proxy = nullptr;
    // The draw's walk found the instance elements before quietEnd invisible
    // or unbound while g_DrawnSetEpoch stood at quietEpoch (0: never).
    uint64_t quietEpoch = 0;
    CLayerElement* quietEnd = nullptr;
    // The last walk (NewLayerWalk) that went over the layer.
    uint64_t walkedIn = 0;
    CLayer();
};

using LayerMap = RobinHoodMap<int32_t, CLayer*, HashInt>;
using ElementMap = RobinHoodMap<int32_t, CLayerElement*, HashInt>;
using DepthHintMap = RobinHoodMap<int32_t, int32_t, HashInt>;

// The layers of one room (stored or running) and its three id maps.
struct RoomLayers {
    CLayer* first = nullptr;
    CLayer* last = nullptr;
    int32_t count = 0;
    LayerMap* layerMap = nullptr;
    ElementMap* elementMap = nullptr;
    ElementMap* instanceElementMap = nullptr;
    CLayerElement* elementCache = nullptr;
    // Depth -> id of the dynamic layer last found there: a hint, checked on
    // every use, so instances at thousands of depths find their layer
    // without walking the layer list.
    DepthHintMap* dynamicHint = nullptr;
    // Depth -> the last layer of that depth in the list, kept by every link
    // and unlink, so inserting by depth and finding a depth's layers never
    // walk the list.
    std::map<int32_t, CLayer*> lastOfDepth;

    RoomLayers();
    ~RoomLayers();
    RoomLayers(const RoomLayers&) = delete;
    RoomLayers& operator=(const RoomLayers&) = delete;
};

// Process-wide counters (never reset).
extern int32_t g_LayerHighestLoadedId;
extern int32_t g_LayerNextId;
extern int32_t g_LayerNextElementId;
extern int32_t g_LayerTargetRoom;
extern bool g_LayerDepthForced;
extern float g_LayerForcedDepth;
extern uint32_t g_TileMask;

// The first dynamic layer at a depth, in list order, or null.
CLayer* FindDynamicLayer(RoomLayers* room, int32_t depth);

void InitLayerPools();
CLayer* AllocLayer();
void FreeLayer(CLayer* layer);
CLayerElement* AllocElement(ElementKind kind);
// Resets an element to its kind's defaults and gives it back to its pool.
void FreeElement(CLayerElement* element);
// Records each pool holds ready (for tests of the refill rule).
int32_t LayerPoolFree(int kind);  // 0: layers, 1..8: element kinds

void AttachElement(RoomLayers* room, CLayer* layer, CLayerElement* element, bool atEnd);
CLayer* GetLayerFromID(RoomLayers* room, int32_t id);
CLayer* GetLayerFromName(RoomLayers* room, const char* name);
CLayerElement* GetElementFromID(RoomLayers* room, int32_t id, CLayer** layerOut = nullptr);
// Inserts before the first layer of strictly greater depth and into the map.
void InsertLayerByDepth(RoomLayers* room, CLayer* layer);

CLayer* AddLayer(RoomLayers* room, int32_t depth, const char* name);
CLayer* AddDynamicLayer(RoomLayers* room, int32_t depth);
void RemoveLayer(RoomLayers* room, int32_t id);
// Layers freed so far: a walk that runs scripts looks its layers up again
// only when this moved.
extern uint32_t g_LayersRemoved;
// A number for a walk that runs scripts at its layers. A layer they move
// ahead of the walk is reached again at its new depth: the walk marks each
// layer it goes over with the number and passes over one marked already.
uint64_t NewLayerWalk();
// Marks the layer as gone over by the walk; false when it was already.
inline bool FirstVisit(CLayer* layer, uint64_t walk)
{
    if (layer->walkedIn == walk) return false;
    layer->walkedIn = walk;
    return true;
}

// A layer walk's place at a layer, noted before the layer's scripts and
// events run: they may destroy that layer or the one walked next. The draw
// walks go back to front; the sequences' step and message methods front to
// back.
struct LayerWalkPlace {
    enum Direction { BackToFront, FrontToBack };
    RoomLayers* room;
    CLayer* layer;
    int32_t id, depth, afterId;  // afterId: the layer walked next, -1 for none
    Direction direction;
    bool shaded;  // whether the layer set its shader
    uint32_t removed;
    LayerWalkPlace(RoomLayers* room, CLayer* layer, Direction direction = BackToFront);
    bool Kept() const { return removed == g_LayersRemoved || GetLayerFromID(room, id) == layer; }
    // The layer walked next: the one beyond it now; once it is gone or has
    // moved to another depth, the one that was, else the first one beyond
    // its old depth.
    CLayer* Next() const;
};

// The element a layer's walk goes to after e once an event run for e changed
// the drawn set: next, noted before, while it is still on the layer, else
// the one after e while e is, else none. A removed element is freed and
// keeps no layer; one taken again may stand on another layer by now.
inline CLayerElement* NextAfterEvent(const CLayer* layer, const CLayerElement* e, CLayerElement* next)
{
    if (!next || next->layer == layer) return next;
    return e->layer == layer ? e->next : nullptr;
}

void SetLayerDepth(RoomLayers* room, CLayer* layer, int32_t depth, bool merge);
void FreeRoomLayers(RoomLayers* room);
int32_t AddNewElement(RoomLayers* room, CLayer* layer, CLayerElement* element, bool createRuntime);
void RemoveElementFromLayer(RoomLayers* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
// Whether an element holds an instance made after the event pass taken
// (g_EventPassCounter) before a walk whose destroy events may make more on
// the layer: such a walk leaves them be, or it would never end.
bool HoldsInstanceMadeAfter(const CLayerElement* element, int64_t pass);
void RemoveElement(RoomLayers* room, int32_t id, bool removeEmptyDynamic, bool destroyInstance);
void MoveElementToLayer(RoomLayers* room, CLayerElement* element, CLayer* target);
// Onto the first layer of that depth (with dynamicOnly the first dynamic
// one, made when missing); -1 and the element left unattached otherwise.
int32_t AddNewElementAtDepth(RoomLayers* room, int32_t depth, CLayerElement* element, bool createRuntime,
                             bool dynamicOnly);
// The part of an element that lives only in a running room: an instance
// element's binding to its instance, for now; other kinds keep the flag.
void CreateElementRuntime(RoomLayers* room, CLayer* layer, CLayerElement* element);
void FreeElementRuntime(CLayerElement* element);

// Instances of newer packages live on exactly one layer of the running room.
// Each of these does nothing for older packages or a null room or instance.
void AddInstanceToLayer(RoomLayers* room, CInstance* inst);
void AddInstanceElement(RoomLayers* room, CLayer* layer, CInstance* inst);
void RemoveInstanceFromLayer(RoomLayers* room, CInstance* inst);
void RemoveInstanceElement(RoomLayers* room, CLayer* layer, CInstance* inst);
// For stored rooms, where the instance is only an id.
void RemoveInstanceElementById(RoomLayers* room, CLayer* layer, int32_t instanceId);
// Active instances' elements first, deactivated ones' last.
void UpdateInstanceElementOrder(RoomLayers* room, CInstance* inst);
// After a depth change: the instance's own dynamic layer moves with it when
// the change is small, else the instance moves to a layer of its new depth.
void UpdateInstanceLayerDepth(RoomLayers* room, CInstance* inst);
int32_t GetInstanceLayerID(RoomLayers* room, int32_t instanceId);
// Room entry (after the room's instances exist) and exit.
void StartRoomLayers(RoomLayers* room, CInstance* activeHead, CInstance* deactivatedHead);
void EndRoomLayers(RoomLayers* room);
// A carried instance joins a room on the layer of that name (made at its
// depth when missing), or on a layer of its depth when it had none.
void PlaceCarriedInstance(RoomLayers* room, CInstance* inst, const char* layerName);

// Builds a stored room's layers from its layer records (offsets into the
// package); every offset and count is checked against the view.
void BuildRoomLayers(RoomLayers* room, PackageView& view, const uint32_t* records, uint32_t count);
// The running room's layers as a copy of the stored room's.
void CopyRoomLayers(RoomLayers* running, const RoomLayers* stored);

// What the per-step update needs of a tile set: frames per tile and the
// microseconds each animation frame lasts.
struct TileSetTiming {
    int32_t framesPerTile = 0;
    int64_t frameTime = 0;
};
// Installed by the tile sets; until then there is none and tile maps do not
// animate.
struct LayerTileSetHooks {
    bool (*timing)(int32_t tileSet, TileSetTiming* out) = [](int32_t, TileSetTiming*) { return false; };
};
extern LayerTileSetHooks g_LayerTileSetHooks;

// Frames a sprite animates over: 0 when it does not exist; a skeletal one
// counts one frame (no skeleton animation is run here).
int32_t SpriteFrameCount(int32_t sprite);
// Once per step in newer packages: layers scroll by their speeds, and
// background, sprite and tile map elements animate at the game rate (fps,
// read afresh for every layer). Each layer's walk ends at its first
// deactivated instance.
void UpdateRoomLayers(RoomLayers* room, float (*fps)());

// The room the layer built-ins work on: the stored target room, else the
// running room (null when none).
RoomLayers* GetTargetRoomLayers();
// Installs the layer lookups that instance creation uses.
void Layers_Install();

// The sequence player's side of a sequence element: the element's runtime
// (made at room start and by the layer built-ins) gets a sequence instance,
// which goes with it. Installed by the sequence area; nothing until then.
struct LayerSequenceHooks {
    // False when no sequence instance could be made for the element.
    bool (*create)(CLayer* layer, CLayerSequenceElement* e) = [](CLayer*, CLayerSequenceElement*) { return true; };
    void (*free)(CLayerSequenceElement* e) = [](CLayerSequenceElement*) {};
    // Draws the element's evaluated tracks at its place in the layer walk.
    void (*draw)(const CLayer* layer, const CLayerSequenceElement* e) = [](const CLayer*, const CLayerSequenceElement*) {};
    // Moves a sprite element whose sprite plays a sequence of its own at the
    // game rate fps; false, with nothing changed, for other sprites.
    bool (*animateSprite)(CLayerSpriteElement* e, float fps) = [](CLayerSpriteElement*, float) { return false; };
    // A stored room's sequence list, as its record is read: the room gets a
    // layer of elements playing the listed sequences.
    void (*addSequenceList)(RoomLayers* room, const int32_t* sequences, int32_t count) = [](RoomLayers*, const int32_t*,
                                                                                             int32_t) {};
};
extern LayerSequenceHooks g_LayerSequenceHooks;
// The bodies of the 27 sequence-element built-ins (layer_sequence_create
// through layer_sequence_get_instance, in registration order) belong to the
// sequence player, which installs them; an empty slot raises the built-in's
// "not available" error.
inline constexpr int kLayerSequenceBuiltins = 27;
extern BuiltinFunction g_LayerSequenceBodies[kLayerSequenceBuiltins];
