// Writes the SEQN and ACRV chunk bodies from their descriptions.
#include "toolkit/SequenceWriter.h"

#include <cstring>

namespace toolkit {
namespace {

// Grows a chunk body in little-endian words and notes which of them need fixing up once the body
// is placed: textWords for words that refer to a text, offsetWords for words that hold a position
// in the body. Positions count from the body's first byte.
struct Body {
    PackageBuilder::RelocatableChunk chunk;
    size_t Pos() const { return chunk.bytes.size(); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) chunk.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(v);
    }
    // Writes a placeholder 0 and queues the text under that word's position, which must be taken
    // before the word is written. An empty text is not queued, so its word stays 0.
    void Text(const std::string& t)
    {
        if (!t.empty()) chunk.textWords.push_back({Pos(), t});
        U32(0);
    }
    void Put(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) chunk.bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // A word holding the offset (from the body's start) of what comes next.
    void OffsetHere(size_t word)
    {
        Put(word, static_cast<uint32_t>(Pos()));
        chunk.offsetWords.push_back(word);
    }
    void Align4()
    {
        while (Pos() % 4) chunk.bytes.push_back(0);
    }
};

// Leaves out the curve's name, because each caller precedes the body differently: CurveChunk with
// the name, Track with a class text for own curves, and an embedded key curve with nothing.
void CurveBody(Body& w, const CurveDef& c)
{
    w.U32(0);
    w.U32(static_cast<uint32_t>(c.channels.size()));
    for (const CurveChannelDef& ch : c.channels) {
        w.Text(ch.name);
        w.I32(ch.type);
        w.I32(ch.iterations);
        w.U32(static_cast<uint32_t>(ch.points.size()));
        for (const CurvePointDef& p : ch.points) {
            for (float f : {p.posx, p.value, p.inX, p.inY, p.outX, p.outY}) w.F32(f);
        }
    }
}

// Ends with the key count, so the caller must follow it with exactly that many keys, in the layout
// of its own kind of keyframe.
void KeyframeHeader(Body& w, const KeyframeDef& k)
{
    w.F32(k.frame);
    w.F32(k.length);
    w.U32(k.stretch ? 1 : 0);
    w.U32(k.disabled ? 1 : 0);
    w.U32(static_cast<uint32_t>(k.keys.size()));
}

// Writes a track depth first: header, counts, tag words, own curves, then the sub-tracks in full,
// and only after them this track's own keyframes. The counts stand ahead of the data, so the order
// of the loops must match them.
void Track(Body& w, const TrackDef& t)
{
    w.Text("QV" + t.kind);
    w.Text(t.name);
    w.I32(t.subType);
    w.I32(t.traits);
    w.U32(t.applyOnce ? 1 : 0);
    int32_t tags = t.tagCount;
    // Without a given count the tags are counted from the words. A 0 takes the following track id
    // with it as one tag, so {1, 0, 7} is three words but two tags. A non-zero tagCount is written
    // as it stands.
    if (tags == 0) {
        for (size_t i = 0; i < t.tagWords.size(); ++i, ++tags) {
            if (t.tagWords[i] == 0) ++i;
        }
    }
    w.I32(tags);
    w.U32(static_cast<uint32_t>(t.ownCurves.size()));
    w.U32(static_cast<uint32_t>(t.subTracks.size()));
    for (int32_t word : t.tagWords) w.I32(word);
    for (const CurveDef& c : t.ownCurves) {
        w.Text("QVAnimCurve");
        CurveBody(w, c);
    }
    for (const TrackDef& s : t.subTracks) Track(w, s);
    // Group and clip mask tracks end after their sub-tracks. They have no keyframe count, so
    // keyframes set on them are not written.
    if (t.kind == "GroupTrack" || t.kind.rfind("ClipMask", 0) == 0) return;
    w.Align4();
    // These two kinds share a layout: an interpolation word ahead of the keyframe count, and curve
    // fields in each key.
    const bool curves = t.kind == "RealTrack" || t.kind == "ColourTrack";
    if (curves) w.I32(t.interpolation);
    w.U32(static_cast<uint32_t>(t.keyframes.size()));
    for (const KeyframeDef& k : t.keyframes) {
        KeyframeHeader(w, k);
        for (const KeyDef& key : k.keys) {
            w.I32(key.channel);
            if (t.kind == "StringTrack") {
                w.Text(key.text);
            } else if (t.kind == "AudioTrack") {
                w.I32(key.value);
                w.I32(key.emitter);
                w.I32(key.playbackMode);
            } else if (curves) {
                // Both forms take one word, so only the track's kind tells whether it holds float
                // bits or a colour.
                if (t.kind == "RealTrack") {
                    w.F32(key.real);
                } else {
                    w.U32(key.colour);
                }
                // The flag tells whether a curve body follows the index. The index is written in
                // both cases, which keeps the fixed part of the key the same length.
                w.U32(key.embeddedCurve ? 1 : 0);
                w.I32(key.curveIndex);
                if (key.embeddedCurve) CurveBody(w, *key.embeddedCurve);
            } else {
                w.I32(key.value);
            }
        }
    }
}

// A sequence record: its settings, message keyframes, tracks, event
// functions and moment keyframes; it ends aligned to 4.
void Record(Body& w, const SequenceDef& s)
{
    w.Text(s.name);
    w.I32(s.loopmode);
    w.F32(s.playbackSpeed);
    w.I32(s.playbackSpeedType);
    w.F32(s.length);
    w.I32(s.xorigin);
    w.I32(s.yorigin);
    w.F32(s.volume);
    w.U32(static_cast<uint32_t>(s.messageKeyframes.size()));
    for (const KeyframeDef& k : s.messageKeyframes) {
        KeyframeHeader(w, k);
        for (const KeyDef& key : k.keys) {
            w.I32(key.channel);
            w.U32(static_cast<uint32_t>(key.events.size()));
            for (const std::string& e : key.events) w.Text(e);
        }
    }
    w.U32(static_cast<uint32_t>(s.tracks.size()));
    for (const TrackDef& t : s.tracks) Track(w, t);
    w.U32(static_cast<uint32_t>(s.eventFunctions.size()));
    for (const auto& [id, name] : s.eventFunctions) {
        w.I32(id);
        w.Text(name);
    }
    w.U32(static_cast<uint32_t>(s.momentKeyframes.size()));
    for (const KeyframeDef& k : s.momentKeyframes) {
        KeyframeHeader(w, k);
        for (const KeyDef& key : k.keys) {
            w.I32(key.channel);
            w.U32(0);
            w.Text(key.text);
        }
    }
    w.Align4();
}
} // namespace

// Slots keep their position in the table, so a sequence's index is the same with or without empty
// slots before it. Each present record is reached through an offset that OffsetHere also registers
// for relocation.
PackageBuilder::RelocatableChunk SequenceChunk(const std::vector<std::optional<SequenceDef>>& sequences)
{
    Body w;
    w.chunk.tag = "SEQN";
    w.U32(1);
    w.U32(static_cast<uint32_t>(sequences.size()));
    const size_t table = w.Pos();
    for (size_t i = 0; i < sequences.size(); ++i) w.U32(0);
    for (size_t i = 0; i < sequences.size(); ++i) {
        if (!sequences[i]) continue;
        // With three slots the table covers bytes 8 to 19, so the first present record starts at
        // 20. If slot 1 is empty, its word at 12 stays 0 and slot 2 fills the word at 16.
        w.OffsetHere(table + 4 * i);
        Record(w, *sequences[i]);
    }
    return w.chunk;
}

// Record never calls OffsetHere, so offsetWords stays empty and only the text words need fixing
// up. No tag is set, as the record is not a chunk of its own.
PackageBuilder::RelocatableChunk SequenceRecord(const SequenceDef& sequence)
{
    Body w;
    Record(w, sequence);
    return w.chunk;
}

// Same layout as SequenceChunk but without empty slots: each table word receives an offset. A
// single curve's record starts at byte 12, after the two leading words and one table word.
PackageBuilder::RelocatableChunk CurveChunk(const std::vector<CurveDef>& curves)
{
    Body w;
    w.chunk.tag = "ACRV";
    w.U32(1);
    w.U32(static_cast<uint32_t>(curves.size()));
    const size_t table = w.Pos();
    for (size_t i = 0; i < curves.size(); ++i) w.U32(0);
    for (size_t i = 0; i < curves.size(); ++i) {
        w.OffsetHere(table + 4 * i);
        w.Text(curves[i].name);
        CurveBody(w, curves[i]);
    }
    return w.chunk;
}

} // namespace toolkit
