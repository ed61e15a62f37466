// The properties of what plays: a sequence instance's sequence, head,
// direction, speed, volume and state, and the evaluation nodes of its tracks
// (the values the last evaluation gave, which a script may change before
// the drawing reads them).
#include <algorithm>

#include "Animation/Sequence_Manager.h"
#include "Animation/Sequence_Player.h"
#include "Animation/Sequence_PropertyAccess.h"
#include "Code/Code_Conversion.h"

namespace seqprop {

namespace {

// ---------------------------------------------------------------- instances

CSequenceInstance* Inst(BRObjectBase* self) { return As<CSequenceInstance>(self, OBJECT_KIND_SEQUENCE_INSTANCE); }
// Getters find the array index in args[0]; setters find the value in args[0] and the index in
// args[1]. When Inst gives null or Plain turns the index down, the accessor returns without
// touching result or the instance.
void InstSequence(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[0])) return;
    if (CSequence* seq = SequenceData(s->sequence)) {
        StructValue(result, seq);
    } else {
        // An index that names no sequence in the table is handed back as the plain number, so a
        // script still sees what was stored.
        SetReal(&result, s->sequence);
    }
}
void SetInstSequence(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[1])) return;
    const RValue& v = args[0];
    // Either a sequence object or a number is accepted, but only the index is kept. A number is
    // not checked against the table here, which is why the readers of s->sequence have to cope
    // with SequenceData giving nullptr.
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_SEQUENCE) {
        s->sequence = static_cast<CSequence*>(v.pObj)->index;
    } else {
        s->sequence = ValueToInt32(&v);
    }
    // A new sequence binds its instance tracks afresh.
    s->initialised = false;
    // The active nodes were made for the previous sequence's tracks, so the list is dropped along
    // with the flag. Head, direction, speed and volume carry over to the new sequence.
    s->activeTracks = nullptr;
}
void InstHead(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->headPosition);
}
void SetInstHead(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[1])) return;
    float p = static_cast<float>(ValueToReal(&args[0]));
    // Written as a test for greater than zero, this turns NaN into 0 as well as negative values.
    p = p > 0 ? p : 0;
    // With a length of 100, a request for 150 gives 100. When the index names no sequence there is
    // no upper limit to apply, and only the lower one holds.
    if (const CSequence* seq = SequenceData(s->sequence)) p = std::min(p, seq->length);
    // Both positions are set together, so the jump leaves no stretch between the previous head and
    // the new one.
    s->headPosition = s->previousHead = p;
}
void InstDir(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->headDirection);
}
void SetInstDir(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    CSequenceInstance* s = Inst(self);
    if (!s || !Plain(&args[1])) return;
    const double d = ValueToReal(&args[0]);
    // Only the sign of the value counts: 2.5 gives 1 and -0.1 gives -1. Zero and NaN pass neither
    // test and leave the direction as it was, so headDirection is not set to 0 here; speed belongs
    // in speedScale.
    if (d > 0) s->headDirection = 1;
    if (d < 0) s->headDirection = -1;
}
void InstSpeed(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->speedScale);
}
void SetInstSpeed(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // The scale is stored as given, with no clamping, so zero and negative values are kept.
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[1])) s->speedScale = static_cast<float>(ValueToReal(&args[0]));
}
void InstVolume(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->volume);
}
void SetInstVolume(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[1])) {
        const float v = static_cast<float>(ValueToReal(&args[0]));
        // Negative values and NaN become 0; there is no upper limit, so a volume above 1 is kept.
        s->volume = v > 0 ? v : 0;
    }
}
void InstPaused(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->paused ? 1 : 0);
}
void InstFinished(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->finished ? 1 : 0);
}
void InstElement(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self); s && Plain(&args[0])) SetReal(&result, s->elementId);
}

// ---------------------------------------------------------------- evaluation nodes

TrackEvalNode* Node(BRObjectBase* self) { return As<TrackEvalNode>(self, OBJECT_KIND_EVAL_NODE); }
// Follows the nextSibling links from first and keeps their order; a null first gives an empty
// list. The vector holds plain pointers to the nodes, not copies, and serves both the instance's
// own list and the children of a node.
std::vector<TrackEvalNode*> NodeList(TrackEvalNode* first)
{
    std::vector<TrackEvalNode*> out;
    for (; first; first = first->nextSibling) out.push_back(first);
    return out;
}
// Field is a pointer to member fixed at compile time, so this one body serves each plain float
// property that ExposeEvalNode binds, and a new one needs only a table entry.
template <float TrackEvalNode::*Field>
void NodeFloat(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (TrackEvalNode* n = Node(self); n && Plain(&args[0])) SetReal(&result, n->*Field);
}
// Sets the field; explicit adds to the given bits; a transform part
// composes the matrix again.
template <float TrackEvalNode::*Field, uint8_t Explicit, bool Transform>
void SetNodeFloat(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[1])) return;
    n->*Field = static_cast<float>(ValueToReal(&args[0]));
    // Bits are only added here: setting width (0x10) and then height (0x20) leaves 0x30 set.
    // Properties bound with 0 leave the flags alone.
    n->explicitFlags |= Explicit;
    // This has to come after the store, since the matrix is composed from the node's fields and
    // would otherwise miss the new value.
    if (Transform) n->BuildLocalMatrix();
}
void NodeMatrix(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    const int32_t i = IndexOf(&args[0]);
    // ARRAY_INDEX_NONE stands for the whole matrix. Any other index must lie in 0 to 15; outside
    // it an error is raised and result stays as it was.
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 16) {
            RaiseError("trying to access index %d from an array with 16 elements", i);
            return;
        }
        SetReal(&result, n->matrix[i]);
        return;
    }
    SetResultRealArray(result, n->matrix);
}
constexpr uint32_t kMatrixSetFlags = 0x8C100;
void SetNodeMatrix(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    const int32_t i = IndexOf(&args[1]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 16) {
            RaiseError("Trying to access index %d from an array with 16 elements", i);
            return;
        }
        n->matrix[i] = static_cast<float>(ValueToReal(&args[0]));
    } else {
        const RefDynamicArrayOfRValue* a = args[0].Kind() == VALUE_ARRAY ? args[0].pArray : nullptr;
        // The array is checked in full before the first element is written, so a wrong length or a
        // value that is not an array leaves the matrix unchanged.
        if (!a || !a->m_elements || a->m_length != 16) {
            RaiseError("Invalid array passed to matrix property");
            return;
        }
        for (int k = 0; k < 16; ++k) n->matrix[k] = static_cast<float>(ValueToReal(&a->m_elements[k]));
    }
    // Reached after a single element as well as after a whole array; the error paths return
    // earlier and leave setFlags alone.
    n->setFlags |= kMatrixSetFlags;
}
// The colours are stored red, green, blue, alpha; whole arrays are given
// and read alpha first.
template <bool Multiply>
void NodeColour(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    // Multiply picks the colour at compile time, so both colour properties share the same index
    // and order rules.
    const float* c = Multiply ? n->colormultiply : n->coloradd;
    const int32_t i = IndexOf(&args[0]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 4) {
            RaiseError("trying to access index %d from an array with 4 elements", i);
            return;
        }
        // A single index follows the stored order, so 0 is red and 3 is alpha, unlike the
        // positions in a whole array.
        SetReal(&result, c[i]);
        return;
    }
    // Stored values of 1, 0.5, 0 and 0.25 are read as the array 0.25, 1, 0.5, 0.
    const float argb[4] = {c[3], c[0], c[1], c[2]};
    SetResultRealArray(result, argb);
}
template <bool Multiply>
void SetNodeColour(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n) return;
    float* c = Multiply ? n->colormultiply : n->coloradd;
    const int32_t i = IndexOf(&args[1]);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= 4) {
            RaiseError("Trying to access index %d from an array with 4 elements", i);
            return;
        }
        c[i] = static_cast<float>(ValueToReal(&args[0]));
        return;
    }
    // The whole colour comes either as an array of four numbers, alpha first, or as one packed
    // integer. A wrong array raises the error before any channel has changed.
    if (args[0].Kind() == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* a = args[0].pArray;
        if (!a || !a->m_elements || a->m_length != 4) {
            RaiseError(Multiply ? "Invalid array passed to colorMultiply property" : "Invalid array passed to colorAdd property");
            return;
        }
        c[3] = static_cast<float>(ValueToReal(&a->m_elements[0]));
        // Alpha was taken from element 0, so red, green and blue sit one place further on: element
        // 1 goes to c[0] and element 3 to c[2]. This is the reverse of the reordering in
        // NodeColour.
        for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(ValueToReal(&a->m_elements[k + 1]));
    } else {
        const auto v = static_cast<uint32_t>(ValueToInt32(&args[0]));
        // The lowest byte is red and the highest alpha, each scaled to 0 to 1. For 0xFF0080FF red
        // is 255 / 255 = 1, green 128 / 255 or about 0.502, blue 0 and alpha 1. The unsigned type
        // keeps the shift from dragging in sign bits when alpha is 0x80 or more.
        for (int k = 0; k < 4; ++k) c[k] = static_cast<float>((v >> (8 * k)) & 0xFF) / 255.0f;
    }
    n->setFlags |= Multiply ? kParamColourMultiply : kParamColourAdd;
}
// The track kind's result: value when the node's track is of that kind.
template <TrackType Kind, int32_t Otherwise>
void NodeTarget(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[0])) return;
    // What value means depends on the track's type, so it is given out only when the type matches
    // Kind. A node without a track, or with one of another type, reads as Otherwise.
    SetReal(&result, n->track && n->track->type == Kind ? n->value : Otherwise);
}
void NodeSound(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[0])) return;
    // An audio node holds two results: sound is read here, while value is what emitterIndex reads.
    SetReal(&result, n->track && n->track->type == TrackType::Audio ? n->sound : -1);
}
void NodeSubSequence(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    TrackEvalNode* n = Node(self);
    if (!n || !Plain(&args[0])) return;
    // For a sequence track value is an index into the sequence table. A track of another type, no
    // track at all or an index with no sequence behind it all end in a null sub.
    CSequence* sub = n->track && n->track->type == TrackType::Sequence ? SequenceData(n->value) : nullptr;
    StructValue(result, sub);
}
void NodeTrack(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (TrackEvalNode* n = Node(self); n && Plain(&args[0])) StructValue(result, n->track);
}
void NodeParent(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (TrackEvalNode* n = Node(self); n && Plain(&args[0])) StructValue(result, n->parent);
}
void NodeChildren(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    // Plain is not asked here: the index is passed on to ObjectArray together with the list,
    // because this property is an array. The list is collected afresh for each read, so it shows
    // the child nodes as they are at that moment.
    if (TrackEvalNode* n = Node(self)) ObjectArray(result, NodeList(n->activeTracks), &args[0]);
}
void InstActiveTracks(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue* args)
{
    if (CSequenceInstance* s = Inst(self)) ObjectArray(result, NodeList(s->activeTracks), &args[0]);
}

} // namespace

void ExposeSequenceInstance(BRObjectBase* obj)
{
    // Each entry gives the script name, the getter and the setter. A nullptr setter marks a
    // property for which no way of writing is supplied, such as paused and finished, which report
    // the player's state.
    Bind(obj, {{"sequence", InstSequence, SetInstSequence},
               {"headPosition", InstHead, SetInstHead},
               {"headDirection", InstDir, SetInstDir},
               {"speedScale", InstSpeed, SetInstSpeed},
               {"volume", InstVolume, SetInstVolume},
               {"paused", InstPaused, nullptr},
               {"finished", InstFinished, nullptr},
               {"elementID", InstElement, nullptr},
               {"activeTracks", InstActiveTracks, nullptr}});
}

void ExposeEvalNode(BRObjectBase* obj)
{
    // The second template argument is the bit added to explicitFlags: 1 and 2 for the origins, 4
    // for imagespeed, 8 for imageindex, 0x10 and 0x20 for the size. Each is a separate bit, so a
    // new property must not reuse one. The third argument is true just for the fields that go into
    // the matrix. Both spellings of the colour names share the same functions, and instanceID
    // falls back to -4 where the other indices use -1.
    Bind(obj, {{"posx", NodeFloat<&TrackEvalNode::posx>, SetNodeFloat<&TrackEvalNode::posx, 0, true>},
               {"posy", NodeFloat<&TrackEvalNode::posy>, SetNodeFloat<&TrackEvalNode::posy, 0, true>},
               {"rotation", NodeFloat<&TrackEvalNode::rotation>, SetNodeFloat<&TrackEvalNode::rotation, 0, true>},
               {"scalex", NodeFloat<&TrackEvalNode::scalex>, SetNodeFloat<&TrackEvalNode::scalex, 0, true>},
               {"scaley", NodeFloat<&TrackEvalNode::scaley>, SetNodeFloat<&TrackEvalNode::scaley, 0, true>},
               {"xorigin", NodeFloat<&TrackEvalNode::xorigin>, SetNodeFloat<&TrackEvalNode::xorigin, 1, true>},
               {"yorigin", NodeFloat<&TrackEvalNode::yorigin>, SetNodeFloat<&TrackEvalNode::yorigin, 2, true>},
               {"gain", NodeFloat<&TrackEvalNode::gain>, SetNodeFloat<&TrackEvalNode::gain, 0, false>},
               {"pitch", NodeFloat<&TrackEvalNode::pitch>, SetNodeFloat<&TrackEvalNode::pitch, 0, false>},
               {"falloff", NodeFloat<&TrackEvalNode::falloff>, SetNodeFloat<&TrackEvalNode::falloff, 0, false>},
               {"width", NodeFloat<&TrackEvalNode::width>, SetNodeFloat<&TrackEvalNode::width, 0x10, false>},
               {"height", NodeFloat<&TrackEvalNode::height>, SetNodeFloat<&TrackEvalNode::height, 0x20, false>},
               {"imageindex", NodeFloat<&TrackEvalNode::imageindex>,
                SetNodeFloat<&TrackEvalNode::imageindex, 8, false>},
               {"imagespeed", NodeFloat<&TrackEvalNode::imagespeed>,
                SetNodeFloat<&TrackEvalNode::imagespeed, 4, false>},
               {"matrix", NodeMatrix, SetNodeMatrix},
               {"colormultiply", NodeColour<true>, SetNodeColour<true>},
               {"colourmultiply", NodeColour<true>, SetNodeColour<true>},
               {"coloradd", NodeColour<false>, SetNodeColour<false>},
               {"colouradd", NodeColour<false>, SetNodeColour<false>},
               {"spriteIndex", NodeTarget<TrackType::Graphic, -1>, nullptr},
               {"emitterIndex", NodeTarget<TrackType::Audio, -1>, nullptr},
               {"soundIndex", NodeSound, nullptr},
               {"instanceID", NodeTarget<TrackType::Instance, -4>, nullptr},
               {"sequenceID", NodeTarget<TrackType::Sequence, -1>, nullptr},
               {"sequence", NodeSubSequence, nullptr},
               {"track", NodeTrack, nullptr},
               {"parent", NodeParent, nullptr},
               {"activeTracks", NodeChildren, nullptr}});
}

} // namespace seqprop
