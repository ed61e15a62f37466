// The skeleton JSON reader: bones, slots, constraints, skins, attachments,
// events and animations. Every index read from the text is checked before
// use; bone parents must come before their children, so a cycle can never be
// built.
#include "Sprite/Skeleton_Data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Sprite/Skeleton_Common.h"
#include "Json/Json_Doc.h"

namespace skel {

namespace {

// Finds a value by name in a JSON object. An object's items lie in pairs, key at 2 * i and value
// at 2 * i + 1, and size counts the pairs. The search is linear and the first match wins. A null
// or non-object node gives null, so calls can be chained on parts of the text that may be absent.
const JsonNode* Member(const JsonNode* obj, const char* name)
{
    if (!obj || obj->type != json_type_object) return nullptr;
    const size_t n = std::strlen(name);
    for (uint32_t i = 0; i < obj->size; ++i) {
        const JsonNode& k = obj->items[2 * i];
        // Lengths are compared first, so memcmp reads no more than the key holds and a key that
        // merely starts with name does not match.
        if (k.size == n && std::memcmp(k.text, name, n) == 0) return &obj->items[2 * i + 1];
    }
    return nullptr;
}

// A value of the wrong type, such as a string or null, is treated like a missing one and gives the
// fallback. No error is raised, so callers that need a number must pick a fallback their own check
// refuses, as ReadAttachment does with -1 for "vertexCount".
float Num(const JsonNode* obj, const char* name, float fallback)
{
    const JsonNode* v = Member(obj, name);
    if (!v) return fallback;
    if (v->type == json_type_int) return static_cast<float>(v->integer);
    if (v->type == json_type_double) return static_cast<float>(v->real);
    return fallback;
}

// The text is copied out of the node, so the result does not depend on the parsed document staying
// alive. The fallback becomes a std::string and so must not be null.
std::string Str(const JsonNode* obj, const char* name, const char* fallback)
{
    const JsonNode* v = Member(obj, name);
    if (v && v->type == json_type_string) return std::string(v->text, v->size);
    return fallback;
}

std::string Key(const JsonNode& k) { return std::string(k.text, k.size); }

bool IsArray(const JsonNode* v) { return v && v->type == json_type_array; }
bool IsObject(const JsonNode* v) { return v && v->type == json_type_object; }

bool Flag(const JsonNode* obj, const char* name, bool fallback)
{
    const JsonNode* v = Member(obj, name);
    return v && v->type == json_type_boolean ? v->boolean != 0 : fallback;
}

// Appends item and finds it by name from then on, unless an earlier item
// has the name: look-ups by hash keep a skeleton of many bones or slots
// linear to read and to pose.
template <typename T>
void AddNamed(std::vector<T>& items, std::unordered_map<std::string, int32_t>& index, T item)
{
    // The index entry must be made before the push: size() is then the place the item will take,
    // and item.name has not been moved from yet. emplace leaves an existing entry alone, which is
    // how the first of two equal names keeps the look-up while both stay in the vector.
    index.emplace(item.name, static_cast<int32_t>(items.size()));
    items.push_back(std::move(item));
}

int32_t Lookup(const std::unordered_map<std::string, int32_t>& index, const std::string& name)
{
    const auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
}


// Newer texts give each animated value a curve of its own, with control
// points in the timeline's units; they also name values and timelines in
// ways older texts never do. Any of those marks the text as newer, which
// settles how a lone four-number curve is read.
bool WritesPerValueCurves(const JsonNode& node)
{
    // Arrays are searched too because keys sit in arrays of objects: the walk goes down through
    // the timelines to each key's own fields and stops at the first mark found.
    if (node.type == json_type_array) {
        for (uint32_t i = 0; i < node.size; ++i) {
            if (WritesPerValueCurves(node.items[i])) return true;
        }
        return false;
    }
    if (node.type != json_type_object) return false;
    static const char* const kNewer[] = {"value", "rgba", "rgb", "rgba2", "rgb2", "mixRotate", "mixX"};
    for (uint32_t i = 0; i < node.size; ++i) {
        const JsonNode& k = node.items[2 * i];
        const JsonNode& v = node.items[2 * i + 1];
        const std::string_view key(k.text, k.size);
        for (const char* n : kNewer) {
            if (key == n) return true;
        }
        // More than four numbers can only be several control-point groups, one per value. Exactly
        // four is ambiguous, so it is no mark here and ReadCurve settles it with the answer for
        // the whole text.
        if (key == "curve" && v.type == json_type_array && v.size > 4) return true;
        if (WritesPerValueCurves(v)) return true;
    }
    return false;
}

// A whole number in [0, limit) from a float of the text; false otherwise
// (NaN and huge values included, which a cast would make undefined).
bool ToIndex(float f, int64_t limit, int32_t* out)
{
    // The comparisons are negated so that NaN, which fails every comparison, is refused as well.
    // The bound of 2^31 keeps the cast below defined even when limit is larger than an int32 can
    // hold. A fraction is cut, so 2.7 gives 2.
    if (!(f >= 0) || !(f < static_cast<float>(limit)) || f >= 2147483648.0f) return false;
    *out = static_cast<int32_t>(f);
    // Compared again as integers, because limit may have been rounded when it was turned into a
    // float for the first test.
    return *out < limit;
}

// Integers of the text clamped into int32 before the cast.
int32_t ToInt(float f)
{
    // NaN is the one value that differs from itself; it becomes 0.
    if (!(f == f)) return 0;
    // As a float 2147483647 rounds up to 2^31, so >= catches every value the cast could not hold,
    // while the largest float below it, 2147483520, still passes through.
    if (f >= 2147483647.0f) return 2147483647;
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(f);
}

// For elements of number arrays, where there is no name to look up. Anything that is not a number
// counts as 0, so the elements after it keep their positions.
float NodeFloat(const JsonNode& v)
{
    if (v.type == json_type_int) return static_cast<float>(v.integer);
    if (v.type == json_type_double) return static_cast<float>(v.real);
    return 0;
}

// Reads two hex digits starting at position at, in either case. The result is 0 to 255, or -1 when
// the text is too short or holds another character. "8f" gives 8, then 8 << 4 | 15 = 143.
int HexByte(const std::string& s, size_t at)
{
    if (s.size() < at + 2) return -1;
    int v = 0;
    for (size_t i = at; i < at + 2; ++i) {
        const char c = s[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return -1;
    }
    return v;
}

// "rrggbbaa" (alpha optional); a malformed text keeps the fallback.
Colour ReadColour(const std::string& s, Colour fallback)
{
    // With the length fixed at 6 or 8, every pair read below lies inside the text. "ff8000"
    // becomes 255, 128, 0 with alpha 255, that is 1, about 0.502, 0 and 1.
    if (s.size() != 6 && s.size() != 8) return fallback;
    int c[4] = {HexByte(s, 0), HexByte(s, 2), HexByte(s, 4), s.size() == 8 ? HexByte(s, 6) : 255};
    for (int v : c) {
        // One bad pair refuses the whole colour, so a result never mixes parsed channels with
        // fallback ones.
        if (v < 0) return fallback;
    }
    return Colour{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

// Carries one parse from JSON nodes to SkeletonData. It owns neither the data, the atlas nor the
// error text, so all three must outlive it. Each reading method returns false once error is set,
// and the callers pass that straight up; data may then be half filled and is meant to be dropped.
struct Reader {
    // The three references come first because ReadSkeletonJson initialises them by position; a
    // member placed before them would shift that list.
    const Atlas& atlas;
    SkeletonData& data;
    std::string& error;
    bool perValue = false;  // the text is of the newer kind (WritesPerValueCurves)
    // Constraint names to their places once sorted, for the timelines.
    std::unordered_map<std::string, int32_t> ikIndex{}, transformIndex{}, pathIndex{};

    // Returns false in every case, so a check can report and leave in one statement: return
    // Fail(...).
    bool Fail(std::string why)
    {
        error = std::move(why);
        return false;
    }

    // Fills the vertices of a mesh, box, clipping shape or path in one of two layouts, told apart
    // by length alone. Two numbers per vertex are plain x, y pairs and leave a.bones empty; any
    // other length is read as weighted. A weighted vertex with at least one influence takes five
    // numbers or more, so ordinary weighted data is longer than the plain form. ReadAnimation
    // later relies on a.bones being empty to recognise plain vertices.
    bool ReadVertices(const JsonNode* att, Attachment& a, int32_t vertexCount)
    {
        const JsonNode* verts = Member(att, "vertices");
        if (!IsArray(verts)) return Fail("attachment \"" + a.name + "\" has no vertices");
        if (vertexCount < 0 || static_cast<size_t>(vertexCount) > kMaxItems) {
            return Fail("attachment \"" + a.name + "\" has a bad vertex count");
        }
        // Counts floats, not vertices: two per vertex once posed, whichever layout the text uses.
        a.worldVerticesLength = vertexCount * 2;
        if (verts->size == static_cast<uint32_t>(vertexCount) * 2) {
            a.vertices.reserve(verts->size);
            for (uint32_t i = 0; i < verts->size; ++i) a.vertices.push_back(NodeFloat(verts->items[i]));
            return true;
        }
        // Weighted: count, then (bone, x, y, weight) per influence.
        uint32_t i = 0;
        for (int32_t v = 0; v < vertexCount; ++v) {
            if (i >= verts->size) return Fail("attachment \"" + a.name + "\" has too few weighted vertices");
            int32_t count = 0;
            // The count may go up to the number of bones, hence the + 1 on an exclusive limit. i
            // never passes verts->size, so the subtraction cannot wrap, and comparing the rest
            // with count * 4 first lets the inner loop read without further checks.
            if (!ToIndex(NodeFloat(verts->items[i++]), static_cast<int64_t>(data.bones.size()) + 1, &count) ||
                verts->size - i < static_cast<uint32_t>(count) * 4) {
                return Fail("attachment \"" + a.name + "\" has a bad weighted vertex");
            }
            // a.bones holds each count followed by its bone indices, while a.vertices holds x, y,
            // weight per influence. A vertex tied to bones 3 and 5 takes 9 numbers of the text and
            // adds 2, 3, 5 to a.bones and six floats to a.vertices.
            a.bones.push_back(count);
            for (int32_t k = 0; k < count; ++k) {
                int32_t bone = 0;
                if (!ToIndex(NodeFloat(verts->items[i]), static_cast<int64_t>(data.bones.size()), &bone)) {
                    return Fail("attachment \"" + a.name + "\" weights a bone that does not exist");
                }
                a.bones.push_back(bone);
                a.vertices.push_back(NodeFloat(verts->items[i + 1]));
                a.vertices.push_back(NodeFloat(verts->items[i + 2]));
                a.vertices.push_back(NodeFloat(verts->items[i + 3]));
                i += 4;
            }
        }
        // Leftover numbers mean the counts and the vertex total disagree, so the data was probably
        // misread from some vertex on; it is refused rather than cut.
        if (i != verts->size) return Fail("attachment \"" + a.name + "\" has extra vertex data");
        return true;
    }

    // Builds one attachment and adds it to skin under slot and key. The name falls back to the key
    // and the path to the name, so a short entry such as {} under "head" looks for the region
    // "head" in the atlas. Nothing is added to the skin unless every check of its kind passes.
    bool ReadAttachment(const JsonNode* att, int32_t slot, const std::string& key, Skin& skin)
    {
        if (!IsObject(att)) return Fail("attachment \"" + key + "\" is not an object");
        auto a = std::make_shared<Attachment>();
        a->name = Str(att, "name", key.c_str());
        a->path = Str(att, "path", a->name.c_str());
        // An attachment without a type is a region, the plain textured rectangle.
        const std::string type = Str(att, "type", "region");
        a->colour = ReadColour(Str(att, "color", ""), Colour{});
        if (type == "region") {
            a->kind = AttachmentKind::Region;
            a->x = Num(att, "x", 0), a->y = Num(att, "y", 0);
            a->scaleX = Num(att, "scaleX", 1), a->scaleY = Num(att, "scaleY", 1);
            a->rotation = Num(att, "rotation", 0);
            a->width = Num(att, "width", 32), a->height = Num(att, "height", 32);
            const AtlasRegion* region = atlas.Find(a->path);
            if (!region) return Fail("Region not found in atlas: " + a->path + " (region attachment: " + a->name + ")");
            // UpdateRegion works from kind, position, scale, rotation, width and height, so it
            // must come after all of them are set.
            a->UpdateRegion(region, &atlas);
        } else if (type == "mesh" || type == "linkedmesh" || type == "skinnedmesh" || type == "weightedmesh") {
            a->kind = AttachmentKind::Mesh;
            const AtlasRegion* region = atlas.Find(a->path);
            if (!region) return Fail("Region not found in atlas: " + a->path + " (mesh attachment: " + a->name + ")");
            const JsonNode* uvs = Member(att, "uvs");
            const JsonNode* tris = Member(att, "triangles");
            if (!IsArray(uvs) || !IsArray(tris)) return Fail("mesh \"" + a->name + "\" lacks its uvs or triangles");
            if (uvs->size % 2 != 0) return Fail("mesh \"" + a->name + "\" has an odd count of uvs");
            // A mesh has no vertex count of its own: two uv numbers make one vertex. That count
            // decides which layout ReadVertices sees and bounds the triangle indices below.
            const int32_t vertexCount = static_cast<int32_t>(uvs->size / 2);
            if (!ReadVertices(att, *a, vertexCount)) return false;
            for (uint32_t i = 0; i < uvs->size; ++i) a->regionUVs.push_back(NodeFloat(uvs->items[i]));
            for (uint32_t i = 0; i < tris->size; ++i) {
                const float t = NodeFloat(tris->items[i]);
                // Written so that NaN is refused too. In a mesh of 4 vertices the indices 0 to 3
                // pass; in a mesh without vertices no index does.
                if (!(t >= 0) || t >= static_cast<float>(vertexCount)) {
                    return Fail("mesh \"" + a->name + "\" has a triangle index out of range");
                }
                a->triangles.push_back(static_cast<uint16_t>(t));
            }
            if (a->triangles.size() % 3 != 0) return Fail("mesh \"" + a->name + "\" has a partial triangle");
            // Mesh texture coordinates are derived from regionUVs, so those must be complete
            // before this call.
            a->UpdateRegion(region, &atlas);
        } else if (type == "boundingbox" || type == "clipping" || type == "path") {
            a->kind = type == "boundingbox" ? AttachmentKind::BoundingBox
                    : type == "clipping"    ? AttachmentKind::Clipping
                                            : AttachmentKind::Path;
            int32_t count = 0;
            // A missing "vertexCount" reads as -1, which ToIndex refuses, so these kinds must
            // state their count. The + 1 lets kMaxItems itself through.
            if (!ToIndex(Num(att, "vertexCount", -1), static_cast<int64_t>(kMaxItems) + 1, &count)) {
                return Fail("attachment \"" + a->name + "\" has a bad vertex count");
            }
            if (!ReadVertices(att, *a, count)) return false;
            if (a->kind == AttachmentKind::Path) {
                // Each path point has three vertices, and each point one length: 12 vertices make
                // 4 points and need exactly 4 lengths.
                if (count % 3 != 0) return Fail("path \"" + a->name + "\" needs three vertices per point");
                a->closed = Flag(att, "closed", false);
                a->constantSpeed = Flag(att, "constantSpeed", true);
                const JsonNode* lengths = Member(att, "lengths");
                if (!IsArray(lengths) || lengths->size != static_cast<uint32_t>(count / 3)) {
                    return Fail("path \"" + a->name + "\" needs one length per point");
                }
                for (uint32_t i = 0; i < lengths->size; ++i) a->lengths.push_back(NodeFloat(lengths->items[i]));
            }
            if (a->kind == AttachmentKind::Clipping) {
                const std::string end = Str(att, "end", "");
                // An unknown end slot and an absent one both give -1; neither is an error. All
                // slots have been read by now, so the name may belong to any slot, before or after
                // the clipping one.
                a->endSlot = end.empty() ? -1 : data.FindSlot(end);
            }
        } else if (type == "point") {
            a->kind = AttachmentKind::Point;
            a->x = Num(att, "x", 0), a->y = Num(att, "y", 0), a->rotation = Num(att, "rotation", 0);
        } else {
            return Fail("Unknown attachment type: " + type);
        }
        // The key under which the skin files the attachment is the one from the text, which may
        // differ from the attachment's own name. Deform timelines look it up by this key.
        skin.Add(Skin::Entry{slot, key, std::move(a)});
        return true;
    }

    // Reads one skin: an object of slot names, each holding an object of attachments by key. A
    // null slots node is allowed and gives an empty skin. The slots must already be in data, since
    // each name is resolved to its index here.
    bool ReadSkin(const std::string& name, const JsonNode* slots)
    {
        if (data.skins.size() >= kMaxItems) return Fail("too many skins");
        Skin skin;
        skin.name = name;
        if (slots && !IsObject(slots)) return Fail("skin \"" + name + "\" is not an object");
        for (uint32_t s = 0; slots && s < slots->size; ++s) {
            const std::string slotName = Key(slots->items[2 * s]);
            const int32_t slot = data.FindSlot(slotName);
            if (slot < 0) return Fail("Skin slot not found: " + slotName);
            const JsonNode* atts = &slots->items[2 * s + 1];
            if (!IsObject(atts)) return Fail("skin slot \"" + slotName + "\" is not an object");
            for (uint32_t i = 0; i < atts->size; ++i) {
                if (!ReadAttachment(&atts->items[2 * i + 1], slot, Key(atts->items[2 * i]), skin)) return false;
            }
        }
        // Taken before AddNamed, while size() is still the index this skin is about to get.
        if (name == "default") data.defaultSkin = static_cast<int32_t>(data.skins.size());
        AddNamed(data.skins, data.skinIndex, std::move(skin));
        return true;
    }

    // The curve from a key to the next: "stepped"; per value two control
    // points (time, value) in the timeline's units, four numbers each; or,
    // in older texts, one curve on the unit square for all values, as four
    // numbers or as "curve" with "c2", "c3" and "c4". A lone four-number
    // curve is per value only in a newer text. Unit curves are moved into
    // the timeline's units once the next key is known (FinishCurves);
    // anything else is linear.
    void ReadCurve(const JsonNode* key, Timeline& t, int channels, std::vector<uint8_t>& unit) const
    {
        const JsonNode* curve = Member(key, "curve");
        // One flag is pushed for every key, whatever the curve looks like, so stepped stays
        // parallel to times.
        t.stepped.push_back(curve && curve->type == json_type_string && Key(*curve) == "stepped");
        const size_t at = t.curves.size();
        // Every key gets four floats per channel even when it has no curve, so the place of a
        // curve follows from the key and channel alone: (key * channels + channel) * 4. A NaN in
        // the first float stands for linear.
        for (int c = 0; c < channels; ++c) t.curves.insert(t.curves.end(), {std::nanf(""), 0, 0, 0});
        // The pointer must be taken after the inserts above, because they may move the vector's
        // storage.
        float* out = &t.curves[at];
        const bool array = IsArray(curve);
        // More than four numbers are per value in any text. Exactly four are per value only for a
        // single channel in a newer text; for several channels four numbers can only be one shared
        // curve. If the list is shorter than the channels need, the channels it does not reach
        // keep their NaN and stay linear.
        if (array && (curve->size > 4 || (curve->size == 4 && channels == 1 && perValue))) {
            for (uint32_t i = 0; i < curve->size && i < static_cast<uint32_t>(channels) * 4; ++i) {
                out[i] = NodeFloat(curve->items[i]);
            }
            // 0 records that this key's numbers are already in time and value units, 1 below that
            // they are fractions. FinishCurves reads one such entry per key.
            unit.push_back(0);
            return;
        }
        // NaN first, so a missing curve, a string or an array of fewer than four numbers stays
        // linear.
        float c[4] = {std::nanf(""), 0, 1, 1};
        if (array && curve->size == 4) {
            for (int i = 0; i < 4; ++i) c[i] = NodeFloat(curve->items[i]);
        } else if (curve && (curve->type == json_type_int || curve->type == json_type_double)) {
            // The older spread form: "curve" is the first number and the others have defaults, so
            // "curve": 0.25 alone means 0.25, 0, 1, 1.
            c[0] = NodeFloat(*curve);
            c[1] = Num(key, "c2", 0);
            c[2] = Num(key, "c3", 1);
            c[3] = Num(key, "c4", 1);
        }
        // The shared curve is copied to every channel. FinishCurves then stretches each copy by
        // that channel's own change in value, which is why one copy would not do.
        for (int ch = 0; ch < channels; ++ch) std::copy(c, c + 4, out + 4 * ch);
        unit.push_back(1);
    }

    // Unit curves into the timeline's units; a curve whose control times
    // leave its keys' span (time would run backwards) or whose values are
    // not finite is linear. Fraction timelines (deform) run from 0 to 1.
    static void FinishCurves(Timeline& t, int channels, const std::vector<uint8_t>& unit, bool fraction)
    {
        // Runs once all keys are in, since each curve needs the time and values of the key after
        // it. It relies on times, stepped and unit having one entry per key and curves having
        // channels * 4 floats per key.
        const size_t keys = t.times.size();
        const size_t n = static_cast<size_t>(channels), stride = static_cast<size_t>(t.stride);
        for (size_t k = 0; k < keys; ++k) {
            for (size_t ch = 0; ch < n; ++ch) {
                float* c = &t.curves[(k * n + ch) * 4];
                // The last key has nothing to lead to and a stepped one does not blend, so their
                // numbers are cleared to the linear mark. The stepped flag itself is kept.
                if (k + 1 >= keys || t.stepped[k] || std::isnan(c[0])) {
                    c[0] = std::nanf("");
                    continue;
                }
                const float t0 = t.times[k], t1 = t.times[k + 1];
                // Deform keys hold whole arrays of offsets rather than one value per channel, so
                // their curve shapes the share of the way between two keys. values and stride are
                // not read in that case.
                const float v0 = fraction ? 0 : t.values[k * stride + ch];
                const float v1 = fraction ? 1 : t.values[(k + 1) * stride + ch];
                if (unit[k]) {
                    // The unit square's own check, before scaling can round.
                    if (!(c[0] >= 0 && c[0] <= 1 && c[2] >= 0 && c[2] <= 1)) {
                        c[0] = std::nanf("");
                        continue;
                    }
                    // With keys at times 1 and 3 and values 10 and 30, the unit curve 0.25, 0.5,
                    // 0.75, 1 becomes time 1.5, value 20 and time 2.5, value 30.
                    c[0] = t0 + c[0] * (t1 - t0), c[2] = t0 + c[2] * (t1 - t0);
                    c[1] = v0 + c[1] * (v1 - v0), c[3] = v0 + c[3] * (v1 - v0);
                } else {
                    // Control times written in the text's own units may be rounded a little past a
                    // key. A ten-thousandth of the span is let through: between keys at 1 and 3
                    // that is 0.0002 on either side.
                    const float slack = (t1 - t0) * 1e-4f;
                    if (!(c[0] >= t0 - slack && c[0] <= t1 + slack && c[2] >= t0 - slack && c[2] <= t1 + slack)) {
                        c[0] = std::nanf("");
                        continue;
                    }
                }
                // Keys at the same time or in falling order have no span to curve over, so they
                // too end up linear. Control values may lie beyond the two keys' values, as an
                // overshoot needs, but must be finite.
                if (!(t1 > t0) || !std::isfinite(c[1]) || !std::isfinite(c[3])) c[0] = std::nanf("");
            }
        }
    }

    // Keys of a timeline: each an object with "time" and values, which
    // values() reads into its n floats.
    template <typename Values>
    bool ReadKeys(const JsonNode* keys, Timeline& t, int n, float& duration, Values&& values)
    {
        // The only way this method fails. Callers that have already checked for an array may
        // therefore ignore the result.
        if (!IsArray(keys)) return Fail("timeline keys are not an array");
        t.stride = n;
        std::vector<uint8_t> unit;
        for (uint32_t k = 0; k < keys->size; ++k) {
            const JsonNode* key = &keys->items[k];
            const float time = Num(key, "time", 0);
            t.times.push_back(time);
            const size_t at = t.values.size();
            // The new floats are added before the pointer is taken. values() may write n floats
            // there and must not keep the pointer, because the next key's resize can move the
            // storage.
            t.values.resize(at + static_cast<size_t>(n));
            values(key, &t.values[at]);
            ReadCurve(key, t, n, unit);
            // duration is shared by all timelines of one animation and only grows, so it ends as
            // the latest key time of them all.
            duration = std::max(duration, time);
        }
        // Older texts turn each rotation the short way to the next key: so
        // that curves see the angle actually turned, unwrap the keys.
        if (t.kind == TimelineKind::Rotate && !perValue) {
            // The stride is 1 here, so value k is key k. Going from 350 to 10, d is -340,
            // floor(-340 / 360 + 0.5) is -1, and the key becomes 350 + 20 = 370. Each key builds
            // on the one already unwrapped before it. This must happen before FinishCurves, which
            // scales curves by the difference between neighbouring keys.
            for (size_t k = 1; k < t.values.size(); ++k) {
                const float d = t.values[k] - t.values[k - 1];
                t.values[k] = t.values[k - 1] + (d - 360.0f * std::floor(d / 360.0f + 0.5f));
            }
        }
        FinishCurves(t, n, unit, false);
        return true;
    }

    // Constraint mixes have an older name and a newer one.
    static float Mix(const JsonNode* c, const char* older, const char* newer)
    {
        // The older name wins if both are present, then the newer one, then full strength. The
        // inner Num supplies the fallback of the outer.
        return Num(c, older, Num(c, newer, 1));
    }

    // Turns one animation into a flat list of timelines, each aimed at a slot, bone or constraint
    // by index. Bones, slots, events, skins and the sorted constraints must be read first, because
    // names are resolved here and an unknown one fails the read. The animation joins data only at
    // the end, after everything in it has passed.
    bool ReadAnimation(const std::string& name, const JsonNode* anim)
    {
        if (!IsObject(anim)) return Fail("animation \"" + name + "\" is not an object");
        Animation a;
        a.name = name;
        float duration = 0;
        const JsonNode* slots = Member(anim, "slots");
        // The type test sits in the loop condition, so an animation without this part, or with
        // something other than an object there, simply runs no turns.
        for (uint32_t s = 0; IsObject(slots) && s < slots->size; ++s) {
            const std::string slotName = Key(slots->items[2 * s]);
            const int32_t slot = data.FindSlot(slotName);
            if (slot < 0) return Fail("Slot not found: " + slotName);
            const JsonNode* tls = &slots->items[2 * s + 1];
            for (uint32_t i = 0; IsObject(tls) && i < tls->size; ++i) {
                const std::string kind = Key(tls->items[2 * i]);
                const JsonNode* keys = &tls->items[2 * i + 1];
                if (!IsArray(keys)) return Fail("timeline \"" + kind + "\" is not an array");
                Timeline t;
                t.target = slot;
                if (kind == "attachment") {
                    t.kind = TimelineKind::Attachment;
                    for (uint32_t k = 0; k < keys->size; ++k) {
                        const float time = Num(&keys->items[k], "time", 0);
                        t.times.push_back(time);
                        // A missing or null name becomes an empty string, so a key that names no
                        // attachment is still recorded at its time.
                        t.names.push_back(Str(&keys->items[k], "name", ""));
                        duration = std::max(duration, time);
                    }
                } else if (kind == "color" || kind == "rgba") {
                    t.kind = TimelineKind::Colour;
                    // The result can be ignored, as in the two-colour case below: keys is known to
                    // be an array at this point, and that is all ReadKeys can refuse.
                    ReadKeys(keys, t, 4, duration, [](const JsonNode* key, float* v) {
                        const Colour c = ReadColour(Str(key, "color", ""), Colour{});
                        v[0] = c.r, v[1] = c.g, v[2] = c.b, v[3] = c.a;
                    });
                } else if (kind == "twoColor" || kind == "rgba2") {
                    // A light colour with alpha and a dark one without.
                    t.kind = TimelineKind::TwoColour;
                    ReadKeys(keys, t, 7, duration, [](const JsonNode* key, float* v) {
                        const Colour l = ReadColour(Str(key, "light", ""), Colour{});
                        std::string dark = Str(key, "dark", "");
                        if (dark.size() == 6) dark += "ff";
                        const Colour d = ReadColour(dark, Colour{0, 0, 0, 1});
                        // Seven channels: four of the light colour and three of the dark. The dark
                        // colour's alpha is dropped.
                        v[0] = l.r, v[1] = l.g, v[2] = l.b, v[3] = l.a, v[4] = d.r, v[5] = d.g, v[6] = d.b;
                    });
                } else {
                    continue;  // other slot timelines are not read
                }
                a.timelines.push_back(std::move(t));
            }
        }
        const JsonNode* bones = Member(anim, "bones");
        for (uint32_t b = 0; IsObject(bones) && b < bones->size; ++b) {
            const std::string boneName = Key(bones->items[2 * b]);
            const int32_t bone = data.FindBone(boneName);
            if (bone < 0) return Fail("Bone not found: " + boneName);
            const JsonNode* tls = &bones->items[2 * b + 1];
            for (uint32_t i = 0; IsObject(tls) && i < tls->size; ++i) {
                const std::string kind = Key(tls->items[2 * i]);
                const JsonNode* keys = &tls->items[2 * i + 1];
                Timeline t;
                t.target = bone;
                // Makes a reader for x and y with a given default. Scale needs 1 where an axis is
                // missing, since 0 would flatten the bone, while translate and shear need 0.
                auto xy = [](float fallback) {
                    return [fallback](const JsonNode* key, float* v) {
                        v[0] = Num(key, "x", fallback), v[1] = Num(key, "y", fallback);
                    };
                };
                bool ok;
                if (kind == "rotate") {
                    t.kind = TimelineKind::Rotate;
                    // Newer texts write the angle as "value".
                    ok = ReadKeys(keys, t, 1, duration, [](const JsonNode* key, float* v) {
                        v[0] = Num(key, "angle", Num(key, "value", 0));
                    });
                } else if (kind == "translate") {
                    t.kind = TimelineKind::Translate;
                    ok = ReadKeys(keys, t, 2, duration, xy(0));
                } else if (kind == "scale") {
                    t.kind = TimelineKind::Scale;
                    ok = ReadKeys(keys, t, 2, duration, xy(1));
                } else if (kind == "shear") {
                    t.kind = TimelineKind::Shear;
                    ok = ReadKeys(keys, t, 2, duration, xy(0));
                } else {
                    // Bone timelines of other kinds are skipped before their keys are looked at,
                    // so they cannot fail the read.
                    continue;
                }
                if (!ok) return false;
                a.timelines.push_back(std::move(t));
            }
        }
        // deform (older texts call it ffd): skin -> slot -> attachment -> keys.
        const JsonNode* deform = Member(anim, "deform");
        if (!deform) deform = Member(anim, "ffd");
        for (uint32_t s = 0; IsObject(deform) && s < deform->size; ++s) {
            const int32_t skin = data.FindSkin(Key(deform->items[2 * s]));
            if (skin < 0) return Fail("Skin not found: " + Key(deform->items[2 * s]));
            const JsonNode* slotsN = &deform->items[2 * s + 1];
            for (uint32_t i = 0; IsObject(slotsN) && i < slotsN->size; ++i) {
                const int32_t slot = data.FindSlot(Key(slotsN->items[2 * i]));
                if (slot < 0) return Fail("Slot not found: " + Key(slotsN->items[2 * i]));
                const JsonNode* atts = &slotsN->items[2 * i + 1];
                for (uint32_t j = 0; IsObject(atts) && j < atts->size; ++j) {
                    const std::string key = Key(atts->items[2 * j]);
                    std::shared_ptr<Attachment> target;
                    for (const Skin::Entry& e : data.skins[static_cast<size_t>(skin)].entries) {
                        if (e.slot == slot && e.key == key) target = e.attachment;
                    }
                    // Only attachments with vertices of their own can be deformed. ReadAttachment
                    // fills none for regions and points, so a deform aimed at one of those fails
                    // here as well.
                    if (!target || target->vertices.empty()) return Fail("Deform attachment not found: " + key);
                    const JsonNode* keys = &atts->items[2 * j + 1];
                    if (!IsArray(keys)) return Fail("deform keys are not an array");
                    Timeline t;
                    t.kind = TimelineKind::Deform;
                    t.target = slot;
                    t.deformAttachment = target;
                    // Offsets are x, y pairs. Plain vertices already are such pairs, but weighted
                    // ones hold x, y, weight, so a third is taken off: 12 floats are 4 influences
                    // and need 8 offsets.
                    const size_t length = target->bones.empty() ? target->vertices.size()
                                                                : target->vertices.size() / 3 * 2;
                    std::vector<uint8_t> unit;
                    for (uint32_t k = 0; k < keys->size; ++k) {
                        const JsonNode* kn = &keys->items[k];
                        const float time = Num(kn, "time", 0);
                        // Each key keeps a full-length array, so keys match element by element. A
                        // key without "vertices" is all zeros, and one with a partial list is zero
                        // outside it.
                        std::vector<float> offsets(length, 0.0f);
                        const JsonNode* v = Member(kn, "vertices");
                        int32_t start = 0;
                        if (IsArray(v)) {
                            // start may equal the length, which is harmless with an empty list,
                            // and the second test bounds the end. With a length of 8 and an offset
                            // of 6, two numbers fill places 6 and 7 and three are refused.
                            if (!ToIndex(Num(kn, "offset", 0), static_cast<int64_t>(length) + 1, &start) ||
                                static_cast<size_t>(start) + v->size > length) {
                                return Fail("deform key of \"" + key + "\" is out of range");
                            }
                            for (uint32_t m = 0; m < v->size; ++m) {
                                offsets[static_cast<size_t>(start) + m] = NodeFloat(v->items[m]);
                            }
                        }
                        t.times.push_back(time);
                        t.deforms.push_back(std::move(offsets));
                        // A single channel, because one curve drives the whole array of offsets.
                        ReadCurve(kn, t, 1, unit);
                        duration = std::max(duration, time);
                    }
                    FinishCurves(t, 1, unit, true);
                    a.timelines.push_back(std::move(t));
                }
            }
        }
        if (!ReadConstraintTimelines(anim, a, duration)) return false;
        const JsonNode* order = Member(anim, "drawOrder");
        // Both spellings of the name are accepted; the second is tried only if the first is
        // absent.
        if (!order) order = Member(anim, "draworder");
        if (IsArray(order)) {
            Timeline t;
            t.kind = TimelineKind::DrawOrder;
            const int32_t slotCount = static_cast<int32_t>(data.slots.size());
            for (uint32_t k = 0; k < order->size; ++k) {
                const JsonNode* key = &order->items[k];
                const float time = Num(key, "time", 0);
                std::vector<int32_t> draw;
                const JsonNode* offsets = Member(key, "offsets");
                if (IsArray(offsets)) {
                    // Slots named with an offset move; the others keep their order around them.
                    draw.assign(static_cast<size_t>(slotCount), -1);
                    // Rebuilds a full order from the few slots that move. Slots 0, 1, 2 with slot
                    // 2 offset by -2: slots 0 and 1 go to unchanged, slot 2 goes to place 0, and
                    // the gaps are filled with 0 and 1, giving 2, 0, 1. A key without "offsets"
                    // stores an empty list instead.
                    std::vector<int32_t> unchanged;
                    int32_t original = 0;
                    for (uint32_t o = 0; o < offsets->size; ++o) {
                        const JsonNode* off = &offsets->items[o];
                        const int32_t slot = data.FindSlot(Str(off, "slot", ""));
                        if (slot < 0) return Fail("Slot not found: " + Str(off, "slot", ""));
                        // original only moves forward, so the moved slots must come in rising
                        // order. This also refuses a slot named twice, and it is what lets the
                        // loop below stop: it waits for original to reach slot.
                        if (slot < original) return Fail("draw order offsets are not in slot order");
                        while (original != slot) unchanged.push_back(original++);
                        int32_t at = 0;
                        // original equals slot here, so the sum is the slot's new place. It must
                        // lie inside the list and still be free, or two slots would claim one
                        // place.
                        if (!ToIndex(static_cast<float>(original) + Num(off, "offset", 0), slotCount, &at) ||
                            draw[static_cast<size_t>(at)] != -1) {
                            return Fail("draw order offset is out of range");
                        }
                        draw[static_cast<size_t>(at)] = original++;
                    }
                    while (original < slotCount) unchanged.push_back(original++);
                    // Every slot went either into draw or into unchanged, so the free places and
                    // the unchanged slots are equal in number and u ends at exactly 0. Both are
                    // walked from the back, which keeps the unchanged slots in their order.
                    size_t u = unchanged.size();
                    for (int32_t i = slotCount - 1; i >= 0; --i) {
                        if (draw[static_cast<size_t>(i)] == -1) draw[static_cast<size_t>(i)] = unchanged[--u];
                    }
                }
                t.times.push_back(time);
                t.orders.push_back(std::move(draw));
                duration = std::max(duration, time);
            }
            a.timelines.push_back(std::move(t));
        }
        const JsonNode* events = Member(anim, "events");
        if (IsArray(events)) {
            Timeline t;
            t.kind = TimelineKind::Event;
            for (uint32_t k = 0; k < events->size; ++k) {
                const JsonNode* key = &events->items[k];
                const std::string eventName = Str(key, "name", "");
                const int32_t ev = data.FindEvent(eventName);
                if (ev < 0) return Fail("Event not found: " + eventName);
                // Values a key leaves out come from the event's own definition, so the stored
                // Event is complete without a second look-up.
                const EventData& ed = data.events[static_cast<size_t>(ev)];
                Event e;
                e.data = ev;
                e.time = Num(key, "time", 0);
                e.intValue = ToInt(Num(key, "int", static_cast<float>(ed.intValue)));
                e.floatValue = Num(key, "float", ed.floatValue);
                const JsonNode* str = Member(key, "string");
                // Remembers whether the key wrote a string itself, which cannot be told from
                // stringValue alone once the default has been filled in.
                e.hasString = str && str->type == json_type_string;
                e.stringValue = e.hasString ? Key(*str) : ed.stringValue;
                t.times.push_back(e.time);
                t.events.push_back(std::move(e));
                duration = std::max(duration, t.times.back());
            }
            a.timelines.push_back(std::move(t));
        }
        a.duration = duration;
        // duration now covers every timeline added above. AddNamed moves the animation away, so a
        // must not be used after this.
        AddNamed(data.animations, data.animationIndex, std::move(a));
        return true;
    }

    // Timelines of constraint values: "ik" and "transform" map a
    // constraint's name to its keys, "path" to its "position", "spacing"
    // and "mix" keys.
    bool ReadConstraintTimelines(const JsonNode* anim, Animation& a, float& duration)
    {
        const JsonNode* ik = Member(anim, "ik");
        for (uint32_t i = 0; IsObject(ik) && i < ik->size; ++i) {
            const std::string name = Key(ik->items[2 * i]);
            Timeline t;
            t.kind = TimelineKind::IkMix;
            // These indices point into the constraint lists as sorted, so ReadConstraints must
            // have run before any animation is read.
            t.target = Lookup(ikIndex, name);
            if (t.target < 0) return Fail("IK constraint not found: " + name);
            const JsonNode* keys = &ik->items[2 * i + 1];
            if (!ReadKeys(keys, t, 1, duration, [](const JsonNode* key, float* v) { v[0] = Num(key, "mix", 1); })) {
                return false;
            }
            // ReadKeys has just proved that keys is an array, so its size can be used here. One
            // entry is added per key, which keeps bends parallel to times: 1 for a positive bend
            // or none given, -1 for false.
            for (uint32_t k = 0; k < keys->size; ++k) {
                t.bends.push_back(Flag(&keys->items[k], "bendPositive", true) ? 1 : -1);
            }
            a.timelines.push_back(std::move(t));
        }
        const JsonNode* tr = Member(anim, "transform");
        for (uint32_t i = 0; IsObject(tr) && i < tr->size; ++i) {
            const std::string name = Key(tr->items[2 * i]);
            Timeline t;
            t.kind = TimelineKind::TransformMix;
            t.target = Lookup(transformIndex, name);
            if (t.target < 0) return Fail("Transform constraint not found: " + name);
            if (!ReadKeys(&tr->items[2 * i + 1], t, 6, duration, [](const JsonNode* key, float* v) {
                    v[0] = Mix(key, "rotateMix", "mixRotate");
                    v[1] = Mix(key, "translateMix", "mixX");
                    // Falls back to v[1], so the x mix must be read first. Texts with one mix for
                    // both axes thus get the same number twice; the scale pair below works the
                    // same way.
                    v[2] = Num(key, "mixY", v[1]);
                    v[3] = Mix(key, "scaleMix", "mixScaleX");
                    v[4] = Num(key, "mixScaleY", v[3]);
                    v[5] = Mix(key, "shearMix", "mixShearY");
                })) {
                return false;
            }
            a.timelines.push_back(std::move(t));
        }
        const JsonNode* paths = Member(anim, "path");
        for (uint32_t i = 0; IsObject(paths) && i < paths->size; ++i) {
            const std::string name = Key(paths->items[2 * i]);
            const int32_t index = Lookup(pathIndex, name);
            if (index < 0) return Fail("Path constraint not found: " + name);
            const JsonNode* tls = &paths->items[2 * i + 1];
            for (uint32_t j = 0; IsObject(tls) && j < tls->size; ++j) {
                const std::string kind = Key(tls->items[2 * j]);
                const JsonNode* keys = &tls->items[2 * j + 1];
                Timeline t;
                t.target = index;
                bool ok;
                if (kind == "position" || kind == "spacing") {
                    t.kind = kind == "position" ? TimelineKind::PathPosition : TimelineKind::PathSpacing;
                    const char* field = kind == "position" ? "position" : "spacing";
                    ok = ReadKeys(keys, t, 1, duration, [field](const JsonNode* key, float* v) {
                        // The timeline's own name is tried first, then "value", then 0.
                        v[0] = Num(key, field, Num(key, "value", 0));
                    });
                } else if (kind == "mix") {
                    t.kind = TimelineKind::PathMix;
                    ok = ReadKeys(keys, t, 3, duration, [](const JsonNode* key, float* v) {
                        v[0] = Mix(key, "rotateMix", "mixRotate");
                        v[1] = Mix(key, "translateMix", "mixX");
                        v[2] = Num(key, "mixY", v[1]);
                    });
                } else {
                    continue;
                }
                if (!ok) return false;
                a.timelines.push_back(std::move(t));
            }
        }
        return true;
    }

    // Resolves the constraint's bones in the order of the text and appends them to out. At least
    // one is needed. An entry that is not a string is looked up as an empty name. kind only serves
    // the error texts.
    bool BoneList(const JsonNode* c, const char* kind, std::vector<int32_t>& out)
    {
        const JsonNode* names = Member(c, "bones");
        if (!IsArray(names) || names->size == 0) return Fail(std::string(kind) + " constraint has no bones");
        for (uint32_t i = 0; i < names->size; ++i) {
            const std::string name = names->items[i].type == json_type_string ? Key(names->items[i]) : "";
            const int32_t bone = data.FindBone(name);
            if (bone < 0) return Fail(std::string(kind) + " bone not found: " + name);
            out.push_back(bone);
        }
        return true;
    }

    // Stores the index, or -1, and on failure also sets the error: Fail returns false, so the
    // whole expression is true only for a bone that was found.
    bool ConstraintTarget(const JsonNode* c, const char* kind, int32_t* target)
    {
        const std::string name = Str(c, "target", "");
        *target = data.FindBone(name);
        return *target >= 0 || Fail(std::string(kind) + " target bone not found: " + name);
    }

    // Reads the three kinds of constraint, sorts each list and then notes where every name ended
    // up. It needs the bones and slots already in data, and its name maps are what the constraint
    // timelines use.
    bool ReadConstraints(const JsonNode& root)
    {
        const JsonNode* ik = Member(&root, "ik");
        for (uint32_t i = 0; IsArray(ik) && i < ik->size; ++i) {
            const JsonNode* c = &ik->items[i];
            IkConstraintData d;
            d.name = Str(c, "name", "");
            d.order = ToInt(Num(c, "order", 0));
            if (!BoneList(c, "IK", d.bones) || !ConstraintTarget(c, "IK", &d.target)) return false;
            // Two bones must be a direct parent and child, in that order: with bone 4 the parent
            // of bone 5, the list 4, 5 passes and 5, 4 is refused. The size test comes first, so
            // d.bones[1] is read only when it exists.
            if (d.bones.size() > 2 || (d.bones.size() == 2 && data.bones[static_cast<size_t>(d.bones[1])].parent != d.bones[0])) {
                return Fail("IK constraint \"" + d.name + "\" needs one bone or a parent and its child");
            }
            d.mix = Num(c, "mix", 1);
            const JsonNode* bend = Member(c, "bendPositive");
            d.bendDirection = bend && bend->type == json_type_boolean && !bend->boolean ? -1 : 1;
            data.ik.push_back(std::move(d));
        }
        const JsonNode* tr = Member(&root, "transform");
        for (uint32_t i = 0; IsArray(tr) && i < tr->size; ++i) {
            const JsonNode* c = &tr->items[i];
            TransformConstraintData d;
            d.name = Str(c, "name", "");
            d.order = ToInt(Num(c, "order", 0));
            if (!BoneList(c, "Transform", d.bones) || !ConstraintTarget(c, "Transform", &d.target)) return false;
            d.rotateMix = Mix(c, "rotateMix", "mixRotate");
            d.translateMix = Mix(c, "translateMix", "mixX");
            // The y mix defaults to the x mix just read, so a text with a single translate mix
            // applies it to both axes. The order of these lines matters, and the scale pair
            // follows the same rule.
            d.translateMixY = Num(c, "mixY", d.translateMix);
            d.scaleMix = Mix(c, "scaleMix", "mixScaleX");
            d.scaleMixY = Num(c, "mixScaleY", d.scaleMix);
            d.shearMix = Mix(c, "shearMix", "mixShearY");
            d.offsetRotation = Num(c, "rotation", 0);
            d.offsetX = Num(c, "x", 0), d.offsetY = Num(c, "y", 0);
            d.offsetScaleX = Num(c, "scaleX", 0), d.offsetScaleY = Num(c, "scaleY", 0);
            d.offsetShearY = Num(c, "shearY", 0);
            data.transforms.push_back(std::move(d));
        }
        const JsonNode* pa = Member(&root, "path");
        for (uint32_t i = 0; IsArray(pa) && i < pa->size; ++i) {
            const JsonNode* c = &pa->items[i];
            PathConstraintData d;
            d.name = Str(c, "name", "");
            d.order = ToInt(Num(c, "order", 0));
            if (!BoneList(c, "Path", d.bones)) return false;
            const std::string slot = Str(c, "target", "");
            // Unlike the other two kinds, a path constraint aims at a slot, so ConstraintTarget,
            // which looks among the bones, cannot be used.
            d.target = data.FindSlot(slot);
            if (d.target < 0) return Fail("Path target slot not found: " + slot);
            d.positionMode = Str(c, "positionMode", "percent") == "fixed" ? PositionMode::Fixed : PositionMode::Percent;
            const std::string spacing = Str(c, "spacingMode", "length");
            // Text that matches none of the names falls to the last choice instead of failing; the
            // modes of bones, slots and rotation treat unknown words the same way.
            d.spacingMode = spacing == "fixed"          ? SpacingMode::Fixed
                          : spacing == "percent"      ? SpacingMode::Percent
                          : spacing == "proportional" ? SpacingMode::Proportional
                                                      : SpacingMode::Length;
            const std::string rotate = Str(c, "rotateMode", "tangent");
            d.rotateMode = rotate == "chain"        ? RotateMode::Chain
                         : rotate == "chainScale" ? RotateMode::ChainScale
                                                  : RotateMode::Tangent;
            d.offsetRotation = Num(c, "rotation", 0);
            d.position = Num(c, "position", 0);
            d.spacing = Num(c, "spacing", 0);
            d.rotateMix = Mix(c, "rotateMix", "mixRotate");
            d.translateMixX = Mix(c, "translateMix", "mixX");
            d.translateMixY = Num(c, "mixY", d.translateMixX);
            data.paths.push_back(std::move(d));
        }
        // Apply in their order; equal orders keep the text's order.
        auto byOrder = [](const auto& a, const auto& b) { return a.order < b.order; };
        std::stable_sort(data.ik.begin(), data.ik.end(), byOrder);
        std::stable_sort(data.transforms.begin(), data.transforms.end(), byOrder);
        std::stable_sort(data.paths.begin(), data.paths.end(), byOrder);
        auto index = [](const auto& list, std::unordered_map<std::string, int32_t>& out) {
            for (size_t i = 0; i < list.size(); ++i) out.emplace(list[i].name, static_cast<int32_t>(i));
        };
        // The maps are filled after sorting on purpose: positions noted earlier would point at the
        // wrong constraints. Where names repeat, the first in sorted order is found.
        index(data.ik, ikIndex);
        index(data.transforms, transformIndex);
        index(data.paths, pathIndex);
        return true;
    }

    // Drives the whole read, and the order of its parts is fixed by the names they resolve: slots
    // and constraints need bones, skins need slots, and animations need all of these and the
    // events. Only the bones are required; every other part may be absent.
    bool Read(const JsonNode& root)
    {
        if (root.type != json_type_object) return Fail("skeleton text is not a JSON object");
        const JsonNode* sk = Member(&root, "skeleton");
        // sk may be null when the text has no "skeleton" part; Num then gives 0.
        data.width = Num(sk, "width", 0);
        data.height = Num(sk, "height", 0);
        const JsonNode* bones = Member(&root, "bones");
        if (!IsArray(bones)) return Fail("skeleton has no bones");
        for (uint32_t i = 0; i < bones->size; ++i) {
            const JsonNode* b = &bones->items[i];
            BoneData bd;
            bd.name = Str(b, "name", "");
            const std::string parent = Str(b, "parent", "");
            if (!parent.empty()) {
                // Only earlier bones count: a parent named later, or a cycle, is refused.
                bd.parent = data.FindBone(parent);
                if (bd.parent < 0) return Fail("Parent bone not found: " + parent);
            } else if (i > 0) {
                // Only the first bone may leave out its parent, and it cannot name one, since no
                // bone is indexed yet. So there is exactly one root, it has index 0, and every
                // other bone's parent has a smaller index than its own.
                return Fail("bone \"" + bd.name + "\" has no parent; only the first bone is the root");
            }
            bd.length = Num(b, "length", 0);
            bd.x = Num(b, "x", 0), bd.y = Num(b, "y", 0), bd.rotation = Num(b, "rotation", 0);
            bd.scaleX = Num(b, "scaleX", 1), bd.scaleY = Num(b, "scaleY", 1);
            bd.shearX = Num(b, "shearX", 0), bd.shearY = Num(b, "shearY", 0);
            const std::string mode = Str(b, "transform", "normal");
            bd.transform = mode == "onlyTranslation"          ? TransformMode::OnlyTranslation
                           : mode == "noRotationOrReflection" ? TransformMode::NoRotationOrReflection
                           : mode == "noScale"                ? TransformMode::NoScale
                           : mode == "noScaleOrReflection"    ? TransformMode::NoScaleOrReflection
                                                              : TransformMode::Normal;
            // Added after its parent has been looked up, so a bone that names itself as parent is
            // not found and is refused.
            AddNamed(data.bones, data.boneIndex, std::move(bd));
        }
        if (data.bones.empty()) return Fail("skeleton has no bones");
        const JsonNode* slots = Member(&root, "slots");
        for (uint32_t i = 0; IsArray(slots) && i < slots->size; ++i) {
            const JsonNode* s = &slots->items[i];
            SlotData sd;
            sd.name = Str(s, "name", "");
            const std::string boneName = Str(s, "bone", "");
            sd.bone = data.FindBone(boneName);
            if (sd.bone < 0) return Fail("Slot bone not found: " + boneName);
            // A missing colour reads as an empty text, which ReadColour refuses by its length,
            // leaving the default Colour.
            sd.colour = ReadColour(Str(s, "color", ""), Colour{});
            const std::string dark = Str(s, "dark", "");
            sd.hasDark = !dark.empty();
            sd.dark = ReadColour(dark, Colour{0, 0, 0, 0});
            sd.attachment = Str(s, "attachment", "");
            const std::string blend = Str(s, "blend", "normal");
            sd.blend = blend == "additive" ? BlendMode::Additive
                     : blend == "multiply" ? BlendMode::Multiply
                     : blend == "screen"   ? BlendMode::Screen
                                           : BlendMode::Normal;
            AddNamed(data.slots, data.slotIndex, std::move(sd));
        }
        const JsonNode* events = Member(&root, "events");
        // Events are an object keyed by name, unlike bones and slots, which are arrays whose
        // entries carry a "name" field.
        for (uint32_t i = 0; IsObject(events) && i < events->size; ++i) {
            const JsonNode* e = &events->items[2 * i + 1];
            EventData ed;
            ed.name = Key(events->items[2 * i]);
            ed.intValue = ToInt(Num(e, "int", 0));
            ed.floatValue = Num(e, "float", 0);
            ed.stringValue = Str(e, "string", "");
            AddNamed(data.events, data.eventIndex, std::move(ed));
        }
        const JsonNode* skins = Member(&root, "skins");
        // Skins come in two forms: an array of objects with "name" and "attachments", or an object
        // whose keys are the skin names and whose values are the slots directly. Both end in
        // ReadSkin.
        if (IsArray(skins)) {
            for (uint32_t i = 0; i < skins->size; ++i) {
                const JsonNode* s = &skins->items[i];
                if (!ReadSkin(Str(s, "name", ""), Member(s, "attachments"))) return false;
            }
        } else if (IsObject(skins)) {
            for (uint32_t i = 0; i < skins->size; ++i) {
                if (!ReadSkin(Key(skins->items[2 * i]), &skins->items[2 * i + 1])) return false;
            }
        }
        // Clipping ends name slots that may follow their own.
        if (!ReadConstraints(root)) return false;
        const JsonNode* animations = Member(&root, "animations");
        // Decided once for all animations and before any is read, since a single curve of four
        // numbers does not show which kind it is. ReadKeys also uses it to decide whether
        // rotations are unwrapped.
        perValue = animations && WritesPerValueCurves(*animations);
        for (uint32_t i = 0; IsObject(animations) && i < animations->size; ++i) {
            if (!ReadAnimation(Key(animations->items[2 * i]), &animations->items[2 * i + 1])) return false;
        }
        return true;
    }
};

// Gives a reader of the error text the two cases worth telling apart; all other parse errors share
// one sentence. The strings are literals, so the pointers stay valid.
const char* JsonErrorText(JsonError e)
{
    switch (e) {
    case json_depth: return "the skeleton text nests too deeply";
    case json_end_of_input: return "the skeleton text ends early";
    default: return "the skeleton text is not valid JSON";
    }
}

} // namespace

// Derives the texture and texture coordinates from an atlas region, and for kinds other than a
// mesh the four corners too. It can be called again with another region: it works from regionUVs
// and the stored size, scale and rotation, which it leaves as they are. Neither pointer is kept,
// and a null region changes nothing.
void Attachment::UpdateRegion(const AtlasRegion* region, const Atlas* atlas)
{
    if (!region) return;
    // The page number is compared as size_t, so a negative one becomes huge and gives -1, like a
    // missing atlas.
    texture = atlas && static_cast<size_t>(region->page) < atlas->pages.size()
                ? atlas->pages[static_cast<size_t>(region->page)].texture
                : -1;
    if (kind == AttachmentKind::Mesh) {
        const float w = region->u2 - region->u, h = region->v2 - region->v;
        uvs.resize(regionUVs.size());
        for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
            if (region->rotated) {
                // The region is stored turned by a quarter in the page, so the mesh's v runs along
                // the page's u, and its u runs backwards along the page's v. With u from 0 to 0.25
                // and v from 0 to 0.5, the mesh point (0, 0) lands at (0, 0.5) and (1, 0) at (0,
                // 0).
                uvs[i] = region->u + regionUVs[i + 1] * w;
                uvs[i + 1] = region->v + h - regionUVs[i] * h;
            } else {
                uvs[i] = region->u + regionUVs[i] * w;
                uvs[i + 1] = region->v + regionUVs[i + 1] * h;
            }
        }
        return;
    }
    // Corners of the untrimmed region, shrunk to the packed part, in bone space.
    const float ow = region->originalWidth > 0 ? static_cast<float>(region->originalWidth) : 1.0f;
    // A size of zero or less is replaced by 1, as for the width, so the division below is always
    // defined.
    const float oh = region->originalHeight > 0 ? static_cast<float>(region->originalHeight) : 1.0f;
    // Scale from region pixels to bone units. A width of 100 over 50 original pixels gives 2; with
    // offsetX 5 and a packed width of 40, the left edge is -50 + 10 = -40 and the right edge -40 +
    // 80 = 40.
    const float rsx = width / ow * scaleX, rsy = height / oh * scaleY;
    const float lx = -width / 2 * scaleX + static_cast<float>(region->offsetX) * rsx;
    const float ly = -height / 2 * scaleY + static_cast<float>(region->offsetY) * rsy;
    const float lx2 = lx + static_cast<float>(region->width) * rsx;
    const float ly2 = ly + static_cast<float>(region->height) * rsy;
    const float r = rotation * kDegRad, cs = std::cos(r), sn = std::sin(r);
    // Corners go bottom left, top left, top right, bottom right. The texture coordinates in uvs4
    // must keep this same order.
    const float pts[8] = {lx, ly, lx, ly2, lx2, ly2, lx2, ly};
    for (int i = 0; i < 8; i += 2) {
        // Rotates the corner about the attachment's origin and only then moves it by x and y, so
        // the position itself is not turned.
        offset[i] = pts[i] * cs - pts[i + 1] * sn + x;
        offset[i + 1] = pts[i] * sn + pts[i + 1] * cs + y;
    }
    // Texture y runs down while bone y runs up: BL takes v2.
    if (region->rotated) {
        // The same quarter turn as for meshes: the bottom left corner, (0, 1) in the region's own
        // coordinates, lands on u2, v2.
        const float t[8] = {region->u2, region->v2, region->u, region->v2, region->u, region->v, region->u2, region->v};
        std::memcpy(uvs4, t, sizeof t);
    } else {
        const float t[8] = {region->u, region->v2, region->u, region->v, region->u2, region->v, region->u2, region->v2};
        std::memcpy(uvs4, t, sizeof t);
    }
}

void Skin::Add(Entry entry)
{
    // Stores a position rather than a pointer, so the index stays good when entries grows. It must
    // be noted before the push, while size() is the new entry's place and its key has not been
    // moved. For a repeated slot and key the first entry stays the one found.
    m_index[entry.slot].emplace(entry.key, entries.size());
    entries.push_back(std::move(entry));
}

// Looks up by slot, then by key, and gives null when either is unknown. The skin still owns the
// attachment, so the pointer is valid only as long as some shared_ptr holds it.
Attachment* Skin::Find(int32_t slot, const std::string& key) const
{
    const auto names = m_index.find(slot);
    if (names == m_index.end()) return nullptr;
    const auto it = names->second.find(key);
    return it == names->second.end() ? nullptr : entries[it->second].attachment.get();
}

// These look-ups return -1 for an unknown name, which must be tested before the result is used as
// an index. While the text is still being read they see only the items added so far, and the check
// on bone parents depends on that.
int32_t SkeletonData::FindBone(const std::string& n) const { return Lookup(boneIndex, n); }
int32_t SkeletonData::FindSlot(const std::string& n) const { return Lookup(slotIndex, n); }
int32_t SkeletonData::FindSkin(const std::string& n) const { return Lookup(skinIndex, n); }
int32_t SkeletonData::FindEvent(const std::string& n) const { return Lookup(eventIndex, n); }
const Animation* SkeletonData::FindAnimation(const std::string& n) const
{
    const int32_t i = Lookup(animationIndex, n);
    // The pointer goes straight into the animations vector, so adding another animation may leave
    // it dangling.
    return i < 0 ? nullptr : &animations[static_cast<size_t>(i)];
}

// Parses the text and returns a complete skeleton, or null with the reason in error. A failure
// halfway drops the partly filled data with its only owner. On success error is left untouched, so
// callers should test the pointer rather than the text.
std::shared_ptr<SkeletonData> ReadSkeletonJson(const char* text, size_t length, const Atlas& atlas,
                                               std::string& error)
{
    // The copy adds the terminating zero that the caller's buffer may lack, since the parser is
    // handed a plain C string. A null text is read as an empty one, whatever length says.
    const std::string copy(text ? text : "", text ? length : 0);
    // The parser gets no length, so a zero byte inside would end the text early and hide whatever
    // follows it.
    if (copy.find('\0') != std::string::npos) {
        error = "the skeleton text holds a zero byte";
        return nullptr;
    }
    JsonDoc doc;
    const JsonError e = doc.Read(copy.c_str());
    if (e != json_success) {
        error = JsonErrorText(e);
        return nullptr;
    }
    auto data = std::make_shared<SkeletonData>();
    Reader reader{atlas, *data, error};
    if (!reader.Read(doc.Root())) return nullptr;
    return data;
}

} // namespace skel
