// The sequence player: running sequence instances and their table, the
// evaluation nodes a play head turns tracks into (the parameter pass and the
// composed matrices), instance tracks bound to game instances by track
// path, and the per-step update that advances, wraps and raises the
// message and moment keys the head passed.
#pragma once
#include <cstdint>
#include <vector>

#include "Animation/Sequence_Manager.h"
#include "Animation/Sequence_TrackPath.h"

class CInstance;
class CRoom;
struct CLayerSequenceElement;
struct CLayerSpriteElement;

class TrackEvalNode : public CSequenceBaseClass {
public:
    TrackEvalNode();
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    // matrix := T(-origin) x S x R x P (row vectors).
    void BuildLocalMatrix();

    CSequenceBaseTrack* track = nullptr;
    float matrix[16] = {};
    // The local matrix composed with every parent's and the element's: where
    // the track draws.
    float world[16] = {};
    float evaluatedHead = -1;
    uint8_t explicitFlags = 0;
    uint32_t onceMask = 0;
    uint32_t setFlags = 0;
    float posx = 0, posy = 0;
    float rotation = 0;
    float scalex = 1, scaley = 1;
    float colormultiply[4] = {1, 1, 1, 1};  // red, green, blue, alpha
    float coloradd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    float width = 0, height = 0;
    float imageindex = 0, imagespeed = 1;
    float frameOffset = 0;
    // sprite index (graphic), emitter (audio), sub-sequence index (sequence),
    // instance id (instance)
    int32_t value = 0;
    int32_t sound = -1;  // audio: the key's sound while a voice plays
    TrackEvalNode* nextSibling = nullptr;
    TrackEvalNode* parent = nullptr;
    TrackEvalNode* activeTracks = nullptr;
};

// Parameter bits of setFlags, by the subType they come from.
enum : uint32_t {
    kParamGain = 0x20,
    kParamPitch = 0x40,
    kParamFalloff = 0x80,
    kParamRotation = 0x80100,
    kParamColourAdd = 0x200,
    kParamColourMultiply = 0x100400,
    kParamPosition = 0x4000,
    kParamScale = 0x8000,
    kParamOrigin = 0x10000,
    kParamImageSpeed = 0x20000,
    kParamImageIndex = 0x40000,
    kParamWidth = 0x400000,
    kParamHeight = 0x800000,
};

// Evaluates the parameter sub-tracks of track into node at head h of a
// sequence of length L.
void EvaluateParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* node, uint32_t parentMask, float h, float L);

struct InstanceBinding {
    CInstanceTrackKey* key = nullptr;
    int32_t objectIndex = -1;  // an override object still to be made
    int32_t instanceId = -1;
    bool owned = false;
};

// An audio key occurrence: the emitter made for it and the voice playing
// on it (-1 none) with the direction that voice was started in.
struct AudioBinding {
    int32_t voice = -1;
    int32_t direction = 1;
    int32_t emitter = -1;
};

// What audio tracks ask of the audio engine, which sits above this area;
// installed at start-up. Until then tracks make no emitters and stay silent.
struct SequenceAudioHooks {
    int32_t (*createEmitter)() = [] { return -1; };
    void (*freeEmitter)(int32_t emitter) = [](int32_t) {};
    // The new voice, or -1.
    int32_t (*play)(int32_t emitter, int32_t sound, bool loop) = [](int32_t, int32_t, bool) { return -1; };
    void (*stop)(int32_t voice) = [](int32_t) {};
    void (*seek)(int32_t voice, float seconds) = [](int32_t, float) {};
    void (*steer)(int32_t emitter, float gain, float pitch, float x, float y) = [](int32_t, float, float, float, float) {};
};
extern SequenceAudioHooks g_SequenceAudioHooks;

class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;

    int32_t index = -1;
    TrackEvalNode* activeTracks = nullptr;
    int32_t sequence = -1;
    float headPosition = 0;
    float previousHead = 0;
    float headDirection = 1;
    float speedScale = 1;
    float volume = 1;
    bool paused = false;
    bool finished = false;
    bool initialised = false;
    bool wrapped = false;
    // Set while its destroy event runs: a destroy asked for inside it runs no
    // second event.
    bool destroying = false;
    int32_t elementId = -1;
    TrackPathMap<InstanceBinding> instanceBindings;
    TrackPathMap<AudioBinding> audioBindings;
};

// The instance table: a new instance takes the first empty slot and is kept
// in the root container until it is freed. Null when every slot up to the
// table's limit is taken.
CSequenceInstance* SequenceInstance_New();
// The table's limit: the int32 id space, unless a test lowers it (0 or less
// puts it back).
void SequenceInstance_SetLimit(int32_t limit);
CSequenceInstance* SequenceInstanceData(int32_t index);
// Releases the instance's bound instances and emitters and empties its slot.
void SequenceInstance_Free(CSequenceInstance* instance);
void SequenceInstance_FreeAll();

void PauseSequenceInstance(CSequenceInstance* instance);
void PlaySequenceInstance(CSequenceInstance* instance);

// Binds the instance tracks under first (the played sequence is on the path
// stack): objectIndex -1 and target -1 bind keys to new instances of their
// objects; an override replaces the binding of matching keys (-3: all).
void BindTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* first, int32_t objectIndex, int32_t target,
                        int32_t layerId);

// BindTrackInstances over the sequence's tracks with the sequence on the
// path stack (the script override of an instance track's object).
void OverrideSequenceObject(CSequenceInstance* instance, CSequence* sequence, int32_t objectIndex, int32_t target);

// Draws the element's evaluation tree (graphic, sub-sequence, instance and
// clip-mask tracks) at its place in the layer walk.
void DrawSequenceElement(const CLayerSequenceElement* e);

// Sprites whose frames come from a sequence of their own: whether its first
// track is a sprite-frames track, and the image index that track's key holds
// at position (wrapped by the sequence's loop mode), -1 where no key is.
bool SpriteSequenceHasFrames(const CSequence& sequence);
float SpriteSequenceImageIndex(const CSequence& sequence, float position);

// Runs a step (3: 0, 1, 2) or asynchronous (7: 75, 76) event method of every
// playing sequence instance of the room; true when any method ran.
bool PerformSequenceEventAll(CRoom* room, int32_t type, int32_t subtype);

// Queues the message keys of a sprite's own sequence that its head crossed
// (speedFactor scales the sequence's step; 0 counts as 1); fired as "sprite
// event" broadcasts after the step event.
void QueueSpriteSequenceMessages(const CSequence& sequence, int32_t elementId, double frameRate, float speedFactor,
                                 float direction, float previousHead, float head);
void FireSpriteMessageEvents();
// The room's sprite elements whose sprite plays a sequence: the head moves by
// the element's speed, the loop mode wraps it and the frames track gives
// the image index. False for other sprites.
bool AnimateSpriteElement(CLayerSpriteElement* e, float fps);

// The image animation of an instance whose sprite plays a sequence: an
// image index the script changed moves the head there, then the head
// advances by the image speed, wraps by the loop mode (the animation-end
// event on a wrap) and the frames track gives the image index. False for
// other sprites.
bool AnimateInstanceSprite(CInstance* inst);
// The image index a sprite-frames track shows at position, interpolated
// towards the next key; -1 without keys there.
float SpriteFramesAtTime(const CKeyFrameStore& store, float position);

// The per-step update of every sequence element of the room.
void UpdateSequences(CRoom* room);
// Runs the sequence's event method (event type and subtype as for objects)
// with the instance as self; nothing when the member is not a method.
void PerformSequenceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);

// What a message broadcast asks of the layers above: the event map of one
// message (its index, or -1) and its release. Installed at start-up.
struct SequenceBroadcastHooks {
    int32_t (*beginMessage)(const char* eventType, int32_t elementId, const char* message) =
        [](const char*, int32_t, const char*) { return -1; };
    void (*endMessage)(int32_t map) = [](int32_t) {};
};
extern SequenceBroadcastHooks g_SequenceBroadcastHooks;

// Installs the room's hooks: sequence elements get and free their instances,
// and the step runs the player.
void SequencePlayer_Install();
// Installs the layer_sequence_* bodies into the layer built-ins' table.
void LayerSequenceBuiltins_Install();
