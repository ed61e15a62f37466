// Our own skeletal-animation layer (see Skeleton_Data.h): atlas and skeleton
// JSON readers, world transforms, timelines and the animation state. Every
// index read from the texts is checked before use; bone parents must come
// before their children, so a cycle can never be built.
#include "Sprite/Skeleton_Data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Json/Json_Doc.h"

namespace skel {

namespace {
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
// Keeps a hostile text from asking for huge arrays: no skeleton has more.
constexpr size_t kMaxItems = 1u << 20;

// ---- Atlas text ----

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Comma-separated integers of a field value; false unless exactly n are there.
bool ReadInts(std::string_view value, int32_t* out, int n)
{
    for (int i = 0; i < n; ++i) {
        value = Trim(value);
        const char* end = value.data() + value.size();
        auto r = std::from_chars(value.data(), end, out[i]);
        if (r.ec != std::errc()) return false;
        value = Trim(std::string_view(r.ptr, static_cast<size_t>(end - r.ptr)));
        if (i + 1 < n) {
            if (value.empty() || value.front() != ',') return false;
            value.remove_prefix(1);
        }
    }
    return Trim(value).empty() || Trim(value).front() == ',';
}
} // namespace

const AtlasRegion* Atlas::Find(const std::string& name) const
{
    for (const AtlasRegion& r : regions) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

bool ReadAtlas(const char* text, size_t length, const std::string& directory, const PageHook& hook, Atlas& out,
               std::string& error)
{
    out = Atlas{};
    std::string_view all(text ? text : "", text ? length : 0);
    bool newPage = true;
    AtlasRegion* region = nullptr;
    bool regionPlaced = false, regionSized = false;
    int line = 0;
    auto finishRegion = [&]() -> bool {
        if (!region) return true;
        if (!regionPlaced || !regionSized) {
            error = "atlas region \"" + region->name + "\" lacks its " + (regionPlaced ? "size" : "position");
            return false;
        }
        if (region->originalWidth == 0 && region->originalHeight == 0) {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
        region = nullptr;
        return true;
    };
    while (!all.empty()) {
        const size_t nl = all.find('\n');
        std::string_view raw = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        ++line;
        const std::string_view s = Trim(raw);
        if (s.empty()) {
            if (!finishRegion()) return false;
            newPage = true;
            continue;
        }
        const size_t colon = s.find(':');
        if (newPage) {
            if (colon != std::string_view::npos && out.pages.empty()) {
                // Header fields of newer atlases before the first page.
                continue;
            }
            AtlasPage page;
            page.name = std::string(s);
            out.pages.push_back(page);
            newPage = false;
            continue;
        }
        if (colon == std::string_view::npos) {
            if (!finishRegion()) return false;
            if (out.regions.size() >= kMaxItems) {
                error = "atlas has too many regions";
                return false;
            }
            out.regions.push_back(AtlasRegion{});
            region = &out.regions.back();
            region->name = std::string(s);
            region->page = static_cast<int32_t>(out.pages.size()) - 1;
            regionPlaced = regionSized = false;
            continue;
        }
        const std::string_view key = Trim(s.substr(0, colon));
        const std::string_view value = Trim(s.substr(colon + 1));
        int32_t v[4];
        auto bad = [&]() {
            error = "atlas line " + std::to_string(line) + ": bad field \"" + std::string(key) + "\"";
            return false;
        };
        if (!region) {
            if (key == "size") {
                if (!ReadInts(value, v, 2) || v[0] < 0 || v[1] < 0) return bad();
                out.pages.back().width = v[0];
                out.pages.back().height = v[1];
            }
            continue;  // format, filter, repeat, pma: nothing to keep
        }
        if (key == "xy") {
            if (!ReadInts(value, v, 2)) return bad();
            region->x = v[0], region->y = v[1], regionPlaced = true;
        } else if (key == "size") {
            if (!ReadInts(value, v, 2) || v[0] < 0 || v[1] < 0) return bad();
            region->width = v[0], region->height = v[1], regionSized = true;
        } else if (key == "bounds") {
            if (!ReadInts(value, v, 4) || v[2] < 0 || v[3] < 0) return bad();
            region->x = v[0], region->y = v[1], region->width = v[2], region->height = v[3];
            regionPlaced = regionSized = true;
        } else if (key == "orig") {
            if (!ReadInts(value, v, 2)) return bad();
            region->originalWidth = v[0], region->originalHeight = v[1];
        } else if (key == "offset") {
            if (!ReadInts(value, v, 2)) return bad();
            region->offsetX = v[0], region->offsetY = v[1];
        } else if (key == "offsets") {
            if (!ReadInts(value, v, 4)) return bad();
            region->offsetX = v[0], region->offsetY = v[1];
            region->originalWidth = v[2], region->originalHeight = v[3];
        } else if (key == "rotate") {
            region->rotated = value == "true" || value == "90";
        }
    }
    if (!finishRegion()) return false;
    if (out.pages.empty()) {
        error = "atlas has no page";
        return false;
    }
    if (hook) {
        for (AtlasPage& page : out.pages) hook(page, directory + page.name);
    }
    // Coordinates follow the page size the hook settled, and the packed
    // rectangle must lie inside it (a page of unknown size bounds nothing).
    for (AtlasRegion& r : out.regions) {
        const AtlasPage& page = out.pages[static_cast<size_t>(r.page)];
        const int64_t w = r.rotated ? r.height : r.width;
        const int64_t h = r.rotated ? r.width : r.height;
        if (r.x < 0 || r.y < 0 || (page.width > 0 && r.x + w > page.width) ||
            (page.height > 0 && r.y + h > page.height)) {
            error = "atlas region \"" + r.name + "\" lies outside its page (" + std::to_string(r.x) + "," +
                    std::to_string(r.y) + " " + std::to_string(w) + "x" + std::to_string(h) + " on " +
                    std::to_string(page.width) + "x" + std::to_string(page.height) + ")";
            return false;
        }
        const float pw = page.width > 0 ? static_cast<float>(page.width) : 1.0f;
        const float ph = page.height > 0 ? static_cast<float>(page.height) : 1.0f;
        r.u = static_cast<float>(r.x) / pw;
        r.v = static_cast<float>(r.y) / ph;
        r.u2 = static_cast<float>(r.x + w) / pw;
        r.v2 = static_cast<float>(r.y + h) / ph;
    }
    return true;
}

// ---- Skeleton JSON ----

namespace {

const JsonNode* Member(const JsonNode* obj, const char* name)
{
    if (!obj || obj->type != json_type_object) return nullptr;
    const size_t n = std::strlen(name);
    for (uint32_t i = 0; i < obj->size; ++i) {
        const JsonNode& k = obj->items[2 * i];
        if (k.size == n && std::memcmp(k.text, name, n) == 0) return &obj->items[2 * i + 1];
    }
    return nullptr;
}

float Num(const JsonNode* obj, const char* name, float fallback)
{
    const JsonNode* v = Member(obj, name);
    if (!v) return fallback;
    if (v->type == json_type_int) return static_cast<float>(v->integer);
    if (v->type == json_type_double) return static_cast<float>(v->real);
    return fallback;
}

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
        if (key == "curve" && v.type == json_type_array && v.size > 4) return true;
        if (WritesPerValueCurves(v)) return true;
    }
    return false;
}

// A whole number in [0, limit) from a float of the text; false otherwise
// (NaN and huge values included, which a cast would make undefined).
bool ToIndex(float f, int64_t limit, int32_t* out)
{
    if (!(f >= 0) || !(f < static_cast<float>(limit)) || f >= 2147483648.0f) return false;
    *out = static_cast<int32_t>(f);
    return *out < limit;
}

// Integers of the text clamped into int32 before the cast.
int32_t ToInt(float f)
{
    if (!(f == f)) return 0;
    if (f >= 2147483647.0f) return 2147483647;
    if (f <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(f);
}

float NodeFloat(const JsonNode& v)
{
    if (v.type == json_type_int) return static_cast<float>(v.integer);
    if (v.type == json_type_double) return static_cast<float>(v.real);
    return 0;
}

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
    if (s.size() != 6 && s.size() != 8) return fallback;
    int c[4] = {HexByte(s, 0), HexByte(s, 2), HexByte(s, 4), s.size() == 8 ? HexByte(s, 6) : 255};
    for (int v : c) {
        if (v < 0) return fallback;
    }
    return Colour{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

struct Reader {
    const Atlas& atlas;
    SkeletonData& data;
    std::string& error;
    bool perValue = false;  // the text is of the newer kind (WritesPerValueCurves)
    // Constraint names to their places once sorted, for the timelines.
    std::unordered_map<std::string, int32_t> ikIndex{}, transformIndex{}, pathIndex{};

    bool Fail(std::string why)
    {
        error = std::move(why);
        return false;
    }

    bool ReadVertices(const JsonNode* att, Attachment& a, int32_t vertexCount)
    {
        const JsonNode* verts = Member(att, "vertices");
        if (!IsArray(verts)) return Fail("attachment \"" + a.name + "\" has no vertices");
        if (vertexCount < 0 || static_cast<size_t>(vertexCount) > kMaxItems) {
            return Fail("attachment \"" + a.name + "\" has a bad vertex count");
        }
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
            if (!ToIndex(NodeFloat(verts->items[i++]), static_cast<int64_t>(data.bones.size()) + 1, &count) ||
                verts->size - i < static_cast<uint32_t>(count) * 4) {
                return Fail("attachment \"" + a.name + "\" has a bad weighted vertex");
            }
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
        if (i != verts->size) return Fail("attachment \"" + a.name + "\" has extra vertex data");
        return true;
    }

    bool ReadAttachment(const JsonNode* att, int32_t slot, const std::string& key, Skin& skin)
    {
        if (!IsObject(att)) return Fail("attachment \"" + key + "\" is not an object");
        auto a = std::make_shared<Attachment>();
        a->name = Str(att, "name", key.c_str());
        a->path = Str(att, "path", a->name.c_str());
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
            a->UpdateRegion(region, &atlas);
        } else if (type == "mesh" || type == "linkedmesh" || type == "skinnedmesh" || type == "weightedmesh") {
            a->kind = AttachmentKind::Mesh;
            const AtlasRegion* region = atlas.Find(a->path);
            if (!region) return Fail("Region not found in atlas: " + a->path + " (mesh attachment: " + a->name + ")");
            const JsonNode* uvs = Member(att, "uvs");
            const JsonNode* tris = Member(att, "triangles");
            if (!IsArray(uvs) || !IsArray(tris)) return Fail("mesh \"" + a->name + "\" lacks its uvs or triangles");
            if (uvs->size % 2 != 0) return Fail("mesh \"" + a->name + "\" has an odd count of uvs");
            const int32_t vertexCount = static_cast<int32_t>(uvs->size / 2);
            if (!ReadVertices(att, *a, vertexCount)) return false;
            for (uint32_t i = 0; i < uvs->size; ++i) a->regionUVs.push_back(NodeFloat(uvs->items[i]));
            for (uint32_t i = 0; i < tris->size; ++i) {
                const float t = NodeFloat(tris->items[i]);
                if (!(t >= 0) || t >= static_cast<float>(vertexCount)) {
                    return Fail("mesh \"" + a->name + "\" has a triangle index out of range");
                }
                a->triangles.push_back(static_cast<uint16_t>(t));
            }
            if (a->triangles.size() % 3 != 0) return Fail("mesh \"" + a->name + "\" has a partial triangle");
            a->UpdateRegion(region, &atlas);
        } else if (type == "boundingbox" || type == "clipping" || type == "path") {
            a->kind = type == "boundingbox" ? AttachmentKind::BoundingBox
                    : type == "clipping"    ? AttachmentKind::Clipping
                                            : AttachmentKind::Path;
            int32_t count = 0;
            if (!ToIndex(Num(att, "vertexCount", -1), static_cast<int64_t>(kMaxItems) + 1, &count)) {
                return Fail("attachment \"" + a->name + "\" has a bad vertex count");
            }
            if (!ReadVertices(att, *a, count)) return false;
            if (a->kind == AttachmentKind::Path) {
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
                a->endSlot = end.empty() ? -1 : data.FindSlot(end);
            }
        } else if (type == "point") {
            a->kind = AttachmentKind::Point;
            a->x = Num(att, "x", 0), a->y = Num(att, "y", 0), a->rotation = Num(att, "rotation", 0);
        } else {
            return Fail("Unknown attachment type: " + type);
        }
        skin.Add(Skin::Entry{slot, key, std::move(a)});
        return true;
    }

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
        t.stepped.push_back(curve && curve->type == json_type_string && Key(*curve) == "stepped");
        const size_t at = t.curves.size();
        for (int c = 0; c < channels; ++c) t.curves.insert(t.curves.end(), {std::nanf(""), 0, 0, 0});
        float* out = &t.curves[at];
        const bool array = IsArray(curve);
        if (array && (curve->size > 4 || (curve->size == 4 && channels == 1 && perValue))) {
            for (uint32_t i = 0; i < curve->size && i < static_cast<uint32_t>(channels) * 4; ++i) {
                out[i] = NodeFloat(curve->items[i]);
            }
            unit.push_back(0);
            return;
        }
        float c[4] = {std::nanf(""), 0, 1, 1};
        if (array && curve->size == 4) {
            for (int i = 0; i < 4; ++i) c[i] = NodeFloat(curve->items[i]);
        } else if (curve && (curve->type == json_type_int || curve->type == json_type_double)) {
            c[0] = NodeFloat(*curve);
            c[1] = Num(key, "c2", 0);
            c[2] = Num(key, "c3", 1);
            c[3] = Num(key, "c4", 1);
        }
        for (int ch = 0; ch < channels; ++ch) std::copy(c, c + 4, out + 4 * ch);
        unit.push_back(1);
    }

    // Unit curves into the timeline's units; a curve whose control times
    // leave its keys' span (time would run backwards) or whose values are
    // not finite is linear. Fraction timelines (deform) run from 0 to 1.
    static void FinishCurves(Timeline& t, int channels, const std::vector<uint8_t>& unit, bool fraction)
    {
        const size_t keys = t.times.size();
        const size_t n = static_cast<size_t>(channels), stride = static_cast<size_t>(t.stride);
        for (size_t k = 0; k < keys; ++k) {
            for (size_t ch = 0; ch < n; ++ch) {
                float* c = &t.curves[(k * n + ch) * 4];
                if (k + 1 >= keys || t.stepped[k] || std::isnan(c[0])) {
                    c[0] = std::nanf("");
                    continue;
                }
                const float t0 = t.times[k], t1 = t.times[k + 1];
                const float v0 = fraction ? 0 : t.values[k * stride + ch];
                const float v1 = fraction ? 1 : t.values[(k + 1) * stride + ch];
                if (unit[k]) {
                    // The unit square's own check, before scaling can round.
                    if (!(c[0] >= 0 && c[0] <= 1 && c[2] >= 0 && c[2] <= 1)) {
                        c[0] = std::nanf("");
                        continue;
                    }
                    c[0] = t0 + c[0] * (t1 - t0), c[2] = t0 + c[2] * (t1 - t0);
                    c[1] = v0 + c[1] * (v1 - v0), c[3] = v0 + c[3] * (v1 - v0);
                } else {
                    const float slack = (t1 - t0) * 1e-4f;
                    if (!(c[0] >= t0 - slack && c[0] <= t1 + slack && c[2] >= t0 - slack && c[2] <= t1 + slack)) {
                        c[0] = std::nanf("");
                        continue;
                    }
                }
                if (!(t1 > t0) || !std::isfinite(c[1]) || !std::isfinite(c[3])) c[0] = std::nanf("");
            }
        }
    }

    // Keys of a timeline: each an object with "time" and values, which
    // values() reads into its n floats.
    template <typename Values>
    bool ReadKeys(const JsonNode* keys, Timeline& t, int n, float& duration, Values&& values)
    {
        if (!IsArray(keys)) return Fail("timeline keys are not an array");
        t.stride = n;
        std::vector<uint8_t> unit;
        for (uint32_t k = 0; k < keys->size; ++k) {
            const JsonNode* key = &keys->items[k];
            const float time = Num(key, "time", 0);
            t.times.push_back(time);
            const size_t at = t.values.size();
            t.values.resize(at + static_cast<size_t>(n));
            values(key, &t.values[at]);
            ReadCurve(key, t, n, unit);
            duration = std::max(duration, time);
        }
        // Older texts turn each rotation the short way to the next key: so
        // that curves see the angle actually turned, unwrap the keys.
        if (t.kind == TimelineKind::Rotate && !perValue) {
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
        return Num(c, older, Num(c, newer, 1));
    }

    bool ReadAnimation(const std::string& name, const JsonNode* anim)
    {
        if (!IsObject(anim)) return Fail("animation \"" + name + "\" is not an object");
        Animation a;
        a.name = name;
        float duration = 0;
        const JsonNode* slots = Member(anim, "slots");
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
                        t.names.push_back(Str(&keys->items[k], "name", ""));
                        duration = std::max(duration, time);
                    }
                } else if (kind == "color" || kind == "rgba") {
                    t.kind = TimelineKind::Colour;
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
                    if (!target || target->vertices.empty()) return Fail("Deform attachment not found: " + key);
                    const JsonNode* keys = &atts->items[2 * j + 1];
                    if (!IsArray(keys)) return Fail("deform keys are not an array");
                    Timeline t;
                    t.kind = TimelineKind::Deform;
                    t.target = slot;
                    t.deformAttachment = target;
                    const size_t length = target->bones.empty() ? target->vertices.size()
                                                                : target->vertices.size() / 3 * 2;
                    std::vector<uint8_t> unit;
                    for (uint32_t k = 0; k < keys->size; ++k) {
                        const JsonNode* kn = &keys->items[k];
                        const float time = Num(kn, "time", 0);
                        std::vector<float> offsets(length, 0.0f);
                        const JsonNode* v = Member(kn, "vertices");
                        int32_t start = 0;
                        if (IsArray(v)) {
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
                    std::vector<int32_t> unchanged;
                    int32_t original = 0;
                    for (uint32_t o = 0; o < offsets->size; ++o) {
                        const JsonNode* off = &offsets->items[o];
                        const int32_t slot = data.FindSlot(Str(off, "slot", ""));
                        if (slot < 0) return Fail("Slot not found: " + Str(off, "slot", ""));
                        if (slot < original) return Fail("draw order offsets are not in slot order");
                        while (original != slot) unchanged.push_back(original++);
                        int32_t at = 0;
                        if (!ToIndex(static_cast<float>(original) + Num(off, "offset", 0), slotCount, &at) ||
                            draw[static_cast<size_t>(at)] != -1) {
                            return Fail("draw order offset is out of range");
                        }
                        draw[static_cast<size_t>(at)] = original++;
                    }
                    while (original < slotCount) unchanged.push_back(original++);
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
                const EventData& ed = data.events[static_cast<size_t>(ev)];
                Event e;
                e.data = ev;
                e.time = Num(key, "time", 0);
                e.intValue = ToInt(Num(key, "int", static_cast<float>(ed.intValue)));
                e.floatValue = Num(key, "float", ed.floatValue);
                const JsonNode* str = Member(key, "string");
                e.hasString = str && str->type == json_type_string;
                e.stringValue = e.hasString ? Key(*str) : ed.stringValue;
                t.times.push_back(e.time);
                t.events.push_back(std::move(e));
                duration = std::max(duration, t.times.back());
            }
            a.timelines.push_back(std::move(t));
        }
        a.duration = duration;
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
            t.target = Lookup(ikIndex, name);
            if (t.target < 0) return Fail("IK constraint not found: " + name);
            const JsonNode* keys = &ik->items[2 * i + 1];
            if (!ReadKeys(keys, t, 1, duration, [](const JsonNode* key, float* v) { v[0] = Num(key, "mix", 1); })) {
                return false;
            }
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

    bool ConstraintTarget(const JsonNode* c, const char* kind, int32_t* target)
    {
        const std::string name = Str(c, "target", "");
        *target = data.FindBone(name);
        return *target >= 0 || Fail(std::string(kind) + " target bone not found: " + name);
    }

    bool ReadConstraints(const JsonNode& root)
    {
        const JsonNode* ik = Member(&root, "ik");
        for (uint32_t i = 0; IsArray(ik) && i < ik->size; ++i) {
            const JsonNode* c = &ik->items[i];
            IkConstraintData d;
            d.name = Str(c, "name", "");
            d.order = ToInt(Num(c, "order", 0));
            if (!BoneList(c, "IK", d.bones) || !ConstraintTarget(c, "IK", &d.target)) return false;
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
            d.target = data.FindSlot(slot);
            if (d.target < 0) return Fail("Path target slot not found: " + slot);
            d.positionMode = Str(c, "positionMode", "percent") == "fixed" ? PositionMode::Fixed : PositionMode::Percent;
            const std::string spacing = Str(c, "spacingMode", "length");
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
        index(data.ik, ikIndex);
        index(data.transforms, transformIndex);
        index(data.paths, pathIndex);
        return true;
    }

    bool Read(const JsonNode& root)
    {
        if (root.type != json_type_object) return Fail("skeleton text is not a JSON object");
        const JsonNode* sk = Member(&root, "skeleton");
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
        perValue = animations && WritesPerValueCurves(*animations);
        for (uint32_t i = 0; IsObject(animations) && i < animations->size; ++i) {
            if (!ReadAnimation(Key(animations->items[2 * i]), &animations->items[2 * i + 1])) return false;
        }
        return true;
    }
};

const char* JsonErrorText(JsonError e)
{
    switch (e) {
    case json_depth: return "the skeleton text nests too deeply";
    case json_end_of_input: return "the skeleton text ends early";
    default: return "the skeleton text is not valid JSON";
    }
}

} // namespace

void Attachment::UpdateRegion(const AtlasRegion* region, const Atlas* atlas)
{
    if (!region) return;
    texture = atlas && static_cast<size_t>(region->page) < atlas->pages.size()
                ? atlas->pages[static_cast<size_t>(region->page)].texture
                : -1;
    if (kind == AttachmentKind::Mesh) {
        const float w = region->u2 - region->u, h = region->v2 - region->v;
        uvs.resize(regionUVs.size());
        for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
            if (region->rotated) {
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
    const float oh = region->originalHeight > 0 ? static_cast<float>(region->originalHeight) : 1.0f;
    const float rsx = width / ow * scaleX, rsy = height / oh * scaleY;
    const float lx = -width / 2 * scaleX + static_cast<float>(region->offsetX) * rsx;
    const float ly = -height / 2 * scaleY + static_cast<float>(region->offsetY) * rsy;
    const float lx2 = lx + static_cast<float>(region->width) * rsx;
    const float ly2 = ly + static_cast<float>(region->height) * rsy;
    const float r = rotation * kDegRad, cs = std::cos(r), sn = std::sin(r);
    const float pts[8] = {lx, ly, lx, ly2, lx2, ly2, lx2, ly};
    for (int i = 0; i < 8; i += 2) {
        offset[i] = pts[i] * cs - pts[i + 1] * sn + x;
        offset[i + 1] = pts[i] * sn + pts[i + 1] * cs + y;
    }
    // Texture y runs down while bone y runs up: BL takes v2.
    if (region->rotated) {
        const float t[8] = {region->u2, region->v2, region->u, region->v2, region->u, region->v, region->u2, region->v};
        std::memcpy(uvs4, t, sizeof t);
    } else {
        const float t[8] = {region->u, region->v2, region->u, region->v, region->u2, region->v, region->u2, region->v2};
        std::memcpy(uvs4, t, sizeof t);
    }
}

void Skin::Add(Entry entry)
{
    m_index[entry.slot].emplace(entry.key, entries.size());
    entries.push_back(std::move(entry));
}

Attachment* Skin::Find(int32_t slot, const std::string& key) const
{
    const auto names = m_index.find(slot);
    if (names == m_index.end()) return nullptr;
    const auto it = names->second.find(key);
    return it == names->second.end() ? nullptr : entries[it->second].attachment.get();
}

int32_t SkeletonData::FindBone(const std::string& n) const { return Lookup(boneIndex, n); }
int32_t SkeletonData::FindSlot(const std::string& n) const { return Lookup(slotIndex, n); }
int32_t SkeletonData::FindSkin(const std::string& n) const { return Lookup(skinIndex, n); }
int32_t SkeletonData::FindEvent(const std::string& n) const { return Lookup(eventIndex, n); }
const Animation* SkeletonData::FindAnimation(const std::string& n) const
{
    const int32_t i = Lookup(animationIndex, n);
    return i < 0 ? nullptr : &animations[static_cast<size_t>(i)];
}

std::shared_ptr<SkeletonData> ReadSkeletonJson(const char* text, size_t length, const Atlas& atlas,
                                               std::string& error)
{
    const std::string copy(text ? text : "", text ? length : 0);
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

// ---- Skeleton ----

Skeleton::Skeleton(std::shared_ptr<const SkeletonData> data) : data_(std::move(data))
{
    bones.resize(data_->bones.size());
    slots.resize(data_->slots.size());
    ik.resize(data_->ik.size());
    transforms.resize(data_->transforms.size());
    paths.resize(data_->paths.size());
    for (size_t i = 0; i < data_->ik.size(); ++i) constraintOrder_.emplace_back(ConstraintKind::Ik, i);
    for (size_t i = 0; i < data_->transforms.size(); ++i) constraintOrder_.emplace_back(ConstraintKind::Transform, i);
    for (size_t i = 0; i < data_->paths.size(); ++i) constraintOrder_.emplace_back(ConstraintKind::Path, i);
    auto order = [this](const std::pair<ConstraintKind, size_t>& c) {
        switch (c.first) {
        case ConstraintKind::Ik: return data_->ik[c.second].order;
        case ConstraintKind::Transform: return data_->transforms[c.second].order;
        case ConstraintKind::Path: break;
        }
        return data_->paths[c.second].order;
    };
    std::stable_sort(constraintOrder_.begin(), constraintOrder_.end(),
                     [&](const auto& a, const auto& b) { return order(a) < order(b); });
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
    UpdateWorldTransform();
}

void Skeleton::SetBonesToSetupPose()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        const BoneData& d = data_->bones[i];
        Bone& b = bones[i];
        b.x = d.x, b.y = d.y, b.rotation = d.rotation, b.scaleX = d.scaleX, b.scaleY = d.scaleY;
        b.shearX = d.shearX, b.shearY = d.shearY;
    }
    for (size_t i = 0; i < ik.size(); ++i) ik[i] = IkConstraint{data_->ik[i].mix, data_->ik[i].bendDirection};
    for (size_t i = 0; i < transforms.size(); ++i) {
        const TransformConstraintData& d = data_->transforms[i];
        transforms[i] = TransformConstraint{d.rotateMix, d.translateMix, d.translateMixY, d.scaleMix, d.scaleMixY,
                                            d.shearMix};
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathConstraintData& d = data_->paths[i];
        paths[i] = PathConstraint{d.position, d.spacing, d.rotateMix, d.translateMixX, d.translateMixY};
    }
}

void Skeleton::SetSlotsToSetupPose()
{
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        const SlotData& d = data_->slots[i];
        Slot& s = slots[i];
        s.colour = d.colour;
        s.dark = d.dark;
        s.deform.clear();
        s.attachment = d.attachment.empty() ? nullptr : GetAttachment(static_cast<int32_t>(i), d.attachment);
        drawOrder[i] = static_cast<int32_t>(i);
    }
}

Attachment* Skeleton::GetAttachment(int32_t slot, const std::string& key) const
{
    if (skin_ >= 0) {
        if (Attachment* a = data_->skins[static_cast<size_t>(skin_)].Find(slot, key)) return a;
    }
    if (data_->defaultSkin >= 0) return data_->skins[static_cast<size_t>(data_->defaultSkin)].Find(slot, key);
    return nullptr;
}

void Skeleton::SetSkin(int32_t skin)
{
    if (skin == skin_) return;
    if (skin >= 0) {
        const Skin& to = data_->skins[static_cast<size_t>(skin)];
        if (skin_ >= 0) {
            const Skin& from = data_->skins[static_cast<size_t>(skin_)];
            for (const Skin::Entry& e : from.entries) {
                Slot& s = slots[static_cast<size_t>(e.slot)];
                if (s.attachment == e.attachment.get()) {
                    if (Attachment* a = to.Find(e.slot, e.key)) s.attachment = a;
                }
            }
        } else {
            for (size_t i = 0; i < slots.size(); ++i) {
                const std::string& key = data_->slots[i].attachment;
                if (key.empty()) continue;
                if (Attachment* a = to.Find(static_cast<int32_t>(i), key)) slots[i].attachment = a;
            }
        }
    }
    skin_ = skin;
}

void Skeleton::UpdateBone(size_t i, float rotation)
{
    Bone& b = bones[i];
    const int32_t parent = data_->bones[i].parent;
    const float rx = (rotation + b.shearX) * kDegRad;
    const float ry = (rotation + 90 + b.shearY) * kDegRad;
    const float la = std::cos(rx) * b.scaleX, lb = std::cos(ry) * b.scaleY;
    const float lc = std::sin(rx) * b.scaleX, ld = std::sin(ry) * b.scaleY;
    b.appliedRotation = rotation;
    if (parent < 0) {
        b.a = la * scaleX, b.b = lb * scaleX, b.c = lc * scaleY, b.d = ld * scaleY;
        b.worldX = b.x * scaleX + x;
        b.worldY = b.y * scaleY + y;
    } else {
        const Bone& p = bones[static_cast<size_t>(parent)];
        b.worldX = p.a * b.x + p.b * b.y + p.worldX;
        b.worldY = p.c * b.x + p.d * b.y + p.worldY;
        // A reflecting parent turns its children the other way; a
        // non-reflecting one (or none) the same way.
        ChildTransform(b, p, data_->bones[i].transform, la, lb, lc, ld);
    }
}

void Skeleton::UpdateWorldTransform()
{
    ikRotation_.assign(bones.size(), 0.0f);
    for (size_t i = 0; i < bones.size(); ++i) UpdateBone(i, bones[i].rotation);
    // Constraints in their order; each poses the bones below the ones it moved.
    for (const auto& [kind, i] : constraintOrder_) {
        switch (kind) {
        case ConstraintKind::Ik: ApplyIk(data_->ik[i], ik[i]); break;
        case ConstraintKind::Transform: ApplyTransform(data_->transforms[i], transforms[i]); break;
        case ConstraintKind::Path: ApplyPath(data_->paths[i], paths[i]); break;
        }
    }
}

void Skeleton::UpdateBelow(std::vector<uint8_t>& moved)
{
    std::vector<uint8_t> own = moved;
    for (size_t k = 0; k < bones.size(); ++k) {
        const int32_t parent = data_->bones[k].parent;
        if (own[k] || parent < 0 || !moved[static_cast<size_t>(parent)]) continue;
        moved[k] = 1;
        UpdateBone(k, bones[k].rotation + ikRotation_[k]);
    }
}

void Skeleton::UpdateDescendants(size_t i)
{
    std::vector<uint8_t> moved(bones.size(), 0);
    moved[i] = 1;
    for (size_t k = i + 1; k < bones.size(); ++k) {
        const int32_t parent = data_->bones[k].parent;
        if (parent >= 0 && moved[static_cast<size_t>(parent)]) {
            moved[k] = 1;
            UpdateBone(k, bones[k].rotation + ikRotation_[k]);
        }
    }
}

void Skeleton::TurnBone(size_t i, float worldDelta)
{
    const int32_t parent = data_->bones[i].parent;
    float det = scaleX * scaleY;
    if (parent >= 0) {
        const Bone& p = bones[static_cast<size_t>(parent)];
        det = p.a * p.d - p.b * p.c;
    }
    ikRotation_[i] += det < 0 ? -worldDelta : worldDelta;
    UpdateBone(i, bones[i].rotation + ikRotation_[i]);
    UpdateDescendants(i);
}

namespace {
float WorldAngle(float x, float y) { return std::atan2(y, x) / kDegRad; }
float Wrap180Deg(float a) { return a - 360.0f * std::floor(a / 360.0f + 0.5f); }
} // namespace

void Skeleton::ApplyIk(const IkConstraintData& c, const IkConstraint& live)
{
    const float mix = live.mix;
    if (mix == 0 || c.bones.empty()) return;
    const Bone& target = bones[static_cast<size_t>(c.target)];
    const float tx = target.worldX, ty = target.worldY;
    const size_t first = static_cast<size_t>(c.bones[0]);
    if (c.bones.size() == 1) {
        const Bone& b = bones[first];
        const float delta = Wrap180Deg(WorldAngle(tx - b.worldX, ty - b.worldY) - WorldAngle(b.a, b.c));
        TurnBone(first, delta * mix);
        return;
    }
    // Two bones: the triangle parent - child - target with sides l1 (parent
    // to child), l2 (the child's length) and d (parent to target).
    const size_t second = static_cast<size_t>(c.bones[1]);
    const Bone& p = bones[first];
    const Bone& ch = bones[second];
    const float l1 = std::hypot(ch.worldX - p.worldX, ch.worldY - p.worldY);
    const float l2 = data_->bones[second].length * std::hypot(ch.a, ch.c);
    float d = std::hypot(tx - p.worldX, ty - p.worldY);
    if (l1 > 0 && l2 > 0 && d > 0) {
        d = std::clamp(d, std::fabs(l1 - l2), l1 + l2);
        const float cosA = std::clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1.0f, 1.0f);
        // The bend side follows the skeleton's handedness.
        const float handed = (p.a * p.d - p.b * p.c) < 0 ? -1.0f : 1.0f;
        const float want = WorldAngle(tx - p.worldX, ty - p.worldY) +
                           static_cast<float>(live.bendDirection) * handed * std::acos(cosA) / kDegRad;
        const float have = WorldAngle(ch.worldX - p.worldX, ch.worldY - p.worldY);
        TurnBone(first, Wrap180Deg(want - have) * mix);
    }
    const Bone& moved = bones[second];
    const float delta = Wrap180Deg(WorldAngle(tx - moved.worldX, ty - moved.worldY) - WorldAngle(moved.a, moved.c));
    TurnBone(second, delta * mix);
}

void Skeleton::ApplyTransform(const TransformConstraintData& c, const TransformConstraint& live)
{
    const Bone& t = bones[static_cast<size_t>(c.target)];
    for (int32_t index : c.bones) {
        const size_t i = static_cast<size_t>(index);
        Bone& b = bones[i];
        if (live.rotateMix != 0) {
            const float r = Wrap180Deg(WorldAngle(t.a, t.c) - WorldAngle(b.a, b.c) + c.offsetRotation) *
                            live.rotateMix * kDegRad;
            const float cs = std::cos(r), sn = std::sin(r);
            const float a = b.a, bb = b.b, cc = b.c, d = b.d;
            b.a = cs * a - sn * cc, b.b = cs * bb - sn * d;
            b.c = sn * a + cs * cc, b.d = sn * bb + cs * d;
        }
        if (live.translateMixX != 0 || live.translateMixY != 0) {
            const float px = t.a * c.offsetX + t.b * c.offsetY + t.worldX;
            const float py = t.c * c.offsetX + t.d * c.offsetY + t.worldY;
            b.worldX += (px - b.worldX) * live.translateMixX;
            b.worldY += (py - b.worldY) * live.translateMixY;
        }
        if (live.scaleMixX != 0 || live.scaleMixY != 0) {
            const float sx = std::hypot(b.a, b.c), sy = std::hypot(b.b, b.d);
            if (sx > 0.00001f) {
                const float k = (sx + (std::hypot(t.a, t.c) - sx + c.offsetScaleX) * live.scaleMixX) / sx;
                b.a *= k, b.c *= k;
            }
            if (sy > 0.00001f) {
                const float k = (sy + (std::hypot(t.b, t.d) - sy + c.offsetScaleY) * live.scaleMixY) / sy;
                b.b *= k, b.d *= k;
            }
        }
        if (live.shearMix != 0) {
            // The angle between the y and x axes, moved towards the target's.
            const float by = WorldAngle(b.b, b.d), bx = WorldAngle(b.a, b.c);
            const float ty = WorldAngle(t.b, t.d), tx = WorldAngle(t.a, t.c);
            const float r = by + Wrap180Deg(ty - tx - (by - bx) + c.offsetShearY) * live.shearMix;
            const float len = std::hypot(b.b, b.d);
            b.b = std::cos(r * kDegRad) * len, b.d = std::sin(r * kDegRad) * len;
        }
        UpdateDescendants(i);
    }
}

namespace {

// One cubic piece of a path in world space: from (x0, y0) through the two
// handles to (x3, y3).
struct Cubic {
    float x0, y0, x1, y1, x2, y2, x3, y3;

    void At(float t, float* x, float* y) const
    {
        const float u = 1 - t, a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        *x = a * x0 + b * x1 + c * x2 + d * x3;
        *y = a * y0 + b * y1 + c * y2 + d * y3;
    }
    // Direction of travel at t in radians; a handle lying on its point
    // leaves no derivative at the end, so the chord stands in.
    float Angle(float t) const
    {
        const float u = 1 - t;
        const float dx = 3 * u * u * (x1 - x0) + 6 * u * t * (x2 - x1) + 3 * t * t * (x3 - x2);
        const float dy = 3 * u * u * (y1 - y0) + 6 * u * t * (y2 - y1) + 3 * t * t * (y3 - y2);
        if (dx * dx + dy * dy > 1e-12f) return std::atan2(dy, dx);
        return std::atan2(y3 - y0, x3 - x0);
    }
};

// Arc length along a piece is measured on this many chords; the parameter
// at a distance is interpolated between them.
constexpr int kPathChords = 32;

struct PathPoint {
    float x, y, angle;
};

} // namespace

void Skeleton::ApplyPath(const PathConstraintData& c, const PathConstraint& live)
{
    const Attachment* path = slots[static_cast<size_t>(c.target)].attachment;
    if (!path || path->kind != AttachmentKind::Path || c.bones.empty()) return;
    if (live.rotateMix == 0 && live.translateMixX == 0 && live.translateMixY == 0) return;
    std::vector<float> world(static_cast<size_t>(path->worldVerticesLength));
    VertexWorldVertices(*path, c.target, world.data());
    const size_t vertices = world.size() / 2, points = vertices / 3;
    const size_t pieceCount = path->closed ? points : (points > 0 ? points - 1 : 0);
    if (pieceCount == 0 || path->lengths.size() < pieceCount) return;
    std::vector<Cubic> pieces(pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) {
        const size_t v[4] = {3 * i + 1, 3 * i + 2, (3 * i + 3) % vertices, (3 * i + 4) % vertices};
        float* p = &pieces[i].x0;
        for (int k = 0; k < 4; ++k) p[2 * k] = world[2 * v[k]], p[2 * k + 1] = world[2 * v[k] + 1];
    }

    // Where each piece ends along the path: measured in world space for
    // constant speed, else the setup lengths, the parameter then running
    // evenly with the distance.
    std::vector<float> ends(pieceCount);
    std::vector<float> chords;  // constant speed: per piece the distance at each chord's end
    if (path->constantSpeed) {
        chords.resize(pieceCount * kPathChords);
        float total = 0;
        for (size_t i = 0; i < pieceCount; ++i) {
            float px = pieces[i].x0, py = pieces[i].y0;
            for (int k = 1; k <= kPathChords; ++k) {
                float x, y;
                pieces[i].At(static_cast<float>(k) / kPathChords, &x, &y);
                total += std::hypot(x - px, y - py);
                chords[i * kPathChords + static_cast<size_t>(k) - 1] = total;
                px = x, py = y;
            }
            ends[i] = total;
        }
    } else {
        for (size_t i = 0; i < pieceCount; ++i) ends[i] = std::max(path->lengths[i], i > 0 ? ends[i - 1] : 0.0f);
    }
    const float pathLength = ends.back();

    const size_t boneCount = c.bones.size();
    const bool tangents = c.rotateMode == RotateMode::Tangent;
    const size_t spaceCount = tangents ? boneCount : boneCount + 1;
    std::vector<float> spaces(spaceCount, 0.0f), lengths(boneCount, 0.0f);
    float spacingSum = 0;
    for (size_t i = 0; i < boneCount; ++i) {
        const Bone& b = bones[static_cast<size_t>(c.bones[i])];
        const float setup = data_->bones[static_cast<size_t>(c.bones[i])].length;
        const bool sized = setup >= 0.00001f;
        lengths[i] = sized ? setup * std::hypot(b.a, b.c) : 0;
        if (i + 1 >= spaceCount) continue;
        float& space = spaces[i + 1];
        switch (c.spacingMode) {
        case SpacingMode::Length: space = sized ? (setup + live.spacing) * lengths[i] / setup : live.spacing; break;
        case SpacingMode::Fixed: space = sized ? live.spacing * lengths[i] / setup : live.spacing; break;
        case SpacingMode::Percent: space = live.spacing * pathLength; break;
        case SpacingMode::Proportional: space = lengths[i], spacingSum += lengths[i]; break;
        }
    }
    if (c.spacingMode == SpacingMode::Proportional) {
        // The gaps share spacing x the path's length as their bones do.
        for (size_t i = 1; i < spaceCount; ++i) {
            spaces[i] = spacingSum > 0 ? spaces[i] / spacingSum * live.spacing * pathLength : 0;
        }
    }
    float position = live.position;
    if (c.positionMode == PositionMode::Percent) {
        position *= pathLength;
    } else if (path->constantSpeed && path->lengths[pieceCount - 1] > 0) {
        position *= pathLength / path->lengths[pieceCount - 1];  // fixed positions are in setup units
    }

    // The point and direction at each distance. Open paths go on straight
    // past their ends, along the end handle's line.
    std::vector<PathPoint> at(spaceCount);
    for (size_t i = 0; i < spaceCount; ++i) {
        position += spaces[i];
        float p = position;
        PathPoint& out = at[i];
        if (path->closed && pathLength > 0) {
            p = std::fmod(p, pathLength);
            if (p < 0) p += pathLength;
        } else if (!path->closed && (p < 0 || p > pathLength || !(pathLength > 0))) {
            const bool before = !(p > pathLength);
            const Cubic& piece = before ? pieces.front() : pieces.back();
            const float ax = before ? piece.x0 : piece.x2, ay = before ? piece.y0 : piece.y2;
            const float bx = before ? piece.x1 : piece.x3, by = before ? piece.y1 : piece.y3;
            const float d = before ? p : p - pathLength;
            out.angle = std::atan2(by - ay, bx - ax);
            const float ox = before ? ax : bx, oy = before ? ay : by;
            out.x = ox + d * std::cos(out.angle);
            out.y = oy + d * std::sin(out.angle);
            continue;
        }
        size_t k = 0;
        while (k + 1 < pieceCount && p > ends[k]) ++k;
        const float start = k > 0 ? ends[k - 1] : 0;
        float t;
        if (!path->constantSpeed) {
            t = ends[k] > start ? (p - start) / (ends[k] - start) : 0;
        } else {
            const float* chord = &chords[k * kPathChords];
            int j = 0;
            while (j + 1 < kPathChords && p > chord[j]) ++j;
            const float from = j > 0 ? chord[j - 1] : start;
            const float f = chord[j] > from ? (p - from) / (chord[j] - from) : 0;
            t = (static_cast<float>(j) + f) / kPathChords;
        }
        t = std::clamp(t, 0.0f, 1.0f);
        pieces[k].At(t, &out.x, &out.y);
        out.angle = pieces[k].Angle(t);
    }

    // The offset turns the other way on a reflected path; with none, a
    // chain's bones start at the tip of the one before.
    float offset = c.offsetRotation * kDegRad;
    bool tip = false;
    if (c.offsetRotation == 0) {
        tip = c.rotateMode == RotateMode::Chain;
    } else {
        const Bone& pb = bones[static_cast<size_t>(data_->slots[static_cast<size_t>(c.target)].bone)];
        if (pb.a * pb.d - pb.b * pb.c < 0) offset = -offset;
    }
    constexpr float kPi = 3.14159265358979323846f;
    float boneX = at[0].x, boneY = at[0].y;
    std::vector<uint8_t> moved(bones.size(), 0);
    for (size_t i = 0; i < boneCount; ++i) {
        const size_t index = static_cast<size_t>(c.bones[i]);
        Bone& b = bones[index];
        moved[index] = 1;
        b.worldX += (boneX - b.worldX) * live.translateMixX;
        b.worldY += (boneY - b.worldY) * live.translateMixY;
        const bool next = i + 1 < spaceCount;
        const float x = next ? at[i + 1].x : boneX, y = next ? at[i + 1].y : boneY;
        const float dx = x - boneX, dy = y - boneY;
        if (c.rotateMode == RotateMode::ChainScale && lengths[i] != 0) {
            const float s = (std::hypot(dx, dy) / lengths[i] - 1) * live.rotateMix + 1;
            b.a *= s, b.c *= s;
        }
        boneX = x, boneY = y;
        if (live.rotateMix == 0) continue;
        float r;
        if (tangents) r = at[i].angle;
        else if (spaces[i + 1] == 0) r = at[i + 1].angle;  // no gap to aim along
        else r = std::atan2(dy, dx);
        r -= std::atan2(b.c, b.a);
        if (tip) {
            const float cs = std::cos(r), sn = std::sin(r);
            const float length = data_->bones[index].length;
            boneX += (length * (cs * b.a - sn * b.c) - dx) * live.rotateMix;
            boneY += (length * (sn * b.a + cs * b.c) - dy) * live.rotateMix;
        } else {
            r += offset;
        }
        r -= 2 * kPi * std::floor(r / (2 * kPi) + 0.5f);
        r *= live.rotateMix;
        const float cs = std::cos(r), sn = std::sin(r);
        const float a = b.a, bb = b.b, cc = b.c, d = b.d;
        b.a = cs * a - sn * cc, b.b = cs * bb - sn * d;
        b.c = sn * a + cs * cc, b.d = sn * bb + cs * d;
    }
    UpdateBelow(moved);
}

// The world matrix of a child bone from its local one (la lb / lc ld) under
// its transform mode: normal bones take all of the parent's matrix; the
// others drop the parent's rotation, reflection or scale.
void Skeleton::ChildTransform(Bone& b, const Bone& p, TransformMode mode, float la, float lb, float lc,
                              float ld) const
{
    float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    switch (mode) {
    case TransformMode::Normal:
        b.a = pa * la + pb * lc, b.b = pa * lb + pb * ld;
        b.c = pc * la + pd * lc, b.d = pc * lb + pd * ld;
        return;
    case TransformMode::OnlyTranslation:
        b.a = la, b.b = lb, b.c = lc, b.d = ld;
        break;
    case TransformMode::NoRotationOrReflection: {
        // Keep the parent's scale (its determinant spread over both axes).
        float s = pa * pa + pc * pc;
        float parentRotation;
        if (s > 0.0001f) {
            s = std::fabs(pa * pd - pb * pc) / s;
            pb = pc * s;
            pd = pa * s;
            parentRotation = std::atan2(pc, pa) / kDegRad;
        } else {
            pa = pc = 0;
            parentRotation = 90 - std::atan2(pd, pb) / kDegRad;
        }
        const float rx = (b.rotation + b.shearX - parentRotation) * kDegRad;
        const float ry = (b.rotation + b.shearY - parentRotation + 90) * kDegRad;
        const float a = std::cos(rx) * b.scaleX, bb = std::cos(ry) * b.scaleY;
        const float c = std::sin(rx) * b.scaleX, d = std::sin(ry) * b.scaleY;
        b.a = pa * a - pb * c, b.b = pa * bb - pb * d;
        b.c = pc * a + pd * c, b.d = pc * bb + pd * d;
        break;
    }
    case TransformMode::NoScale:
    case TransformMode::NoScaleOrReflection: {
        // The parent's rotation applied to the bone's own, at unit scale.
        const float r = b.rotation * kDegRad, cs = std::cos(r), sn = std::sin(r);
        float za = (pa * cs + pb * sn) / (scaleX != 0 ? scaleX : 1);
        float zc = (pc * cs + pd * sn) / (scaleY != 0 ? scaleY : 1);
        float s = std::sqrt(za * za + zc * zc);
        if (s > 0.00001f) s = 1 / s;
        za *= s, zc *= s;
        s = std::sqrt(za * za + zc * zc);
        if (mode == TransformMode::NoScale && ((pa * pd - pb * pc < 0) != ((scaleX < 0) != (scaleY < 0)))) s = -s;
        const float rr = 3.14159265358979323846f / 2 + std::atan2(zc, za);
        const float zb = std::cos(rr) * s, zd = std::sin(rr) * s;
        const float sx = b.shearX * kDegRad, sy = (90 + b.shearY) * kDegRad;
        const float a = std::cos(sx) * b.scaleX, bb = std::cos(sy) * b.scaleY;
        const float c = std::sin(sx) * b.scaleX, d = std::sin(sy) * b.scaleY;
        b.a = za * a + zb * c, b.b = za * bb + zb * d;
        b.c = zc * a + zd * c, b.d = zc * bb + zd * d;
        break;
    }
    }
    // The skeleton's own scale still applies.
    b.a *= scaleX, b.b *= scaleX, b.c *= scaleY, b.d *= scaleY;
}

void Skeleton::RegionWorldVertices(const Attachment& att, int32_t slot, float* out) const
{
    const Bone& b = bones[static_cast<size_t>(data_->slots[static_cast<size_t>(slot)].bone)];
    for (int i = 0; i < 8; i += 2) {
        out[i] = att.offset[i] * b.a + att.offset[i + 1] * b.b + b.worldX;
        out[i + 1] = att.offset[i] * b.c + att.offset[i + 1] * b.d + b.worldY;
    }
}

void Skeleton::VertexWorldVertices(const Attachment& att, int32_t slot, float* out) const
{
    const Slot& s = slots[static_cast<size_t>(slot)];
    const bool deformed = !s.deform.empty() && s.attachment == &att;
    if (att.bones.empty()) {
        const Bone& b = bones[static_cast<size_t>(data_->slots[static_cast<size_t>(slot)].bone)];
        const size_t n = std::min(att.vertices.size(), static_cast<size_t>(att.worldVerticesLength));
        for (size_t i = 0; i + 1 < n; i += 2) {
            float vx = att.vertices[i], vy = att.vertices[i + 1];
            if (deformed && i + 1 < s.deform.size()) vx += s.deform[i], vy += s.deform[i + 1];
            out[i] = vx * b.a + vy * b.b + b.worldX;
            out[i + 1] = vx * b.c + vy * b.d + b.worldY;
        }
        return;
    }
    size_t v = 0, f = 0, w = 0;
    for (int32_t o = 0; o < att.worldVerticesLength; o += 2) {
        float wx = 0, wy = 0;
        const int32_t count = att.bones[v++];
        for (int32_t k = 0; k < count; ++k, f += 3, w += 2) {
            const Bone& b = bones[static_cast<size_t>(att.bones[v++])];
            float vx = att.vertices[f], vy = att.vertices[f + 1];
            if (deformed && w + 1 < s.deform.size()) vx += s.deform[w], vy += s.deform[w + 1];
            const float weight = att.vertices[f + 2];
            wx += (vx * b.a + vy * b.b + b.worldX) * weight;
            wy += (vx * b.c + vy * b.d + b.worldY) * weight;
        }
        out[o] = wx;
        out[o + 1] = wy;
    }
}

// ---- Timelines ----

namespace {

// Index of the last key at or before time; -1 before the first.
int32_t KeyAt(const std::vector<float>& times, float time)
{
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int32_t>(it - times.begin()) - 1;
}

} // namespace

namespace {

// The curve's parameter s where its x(s) is x, for x running from 0 to 1
// through the control x x1 and x2: both in [0, 1] make x(s) rise, so
// bisection finds it.
float SolveBezierX(float x1, float x2, float x)
{
    float lo = 0, hi = 1;
    for (int i = 0; i < 30; ++i) {
        const float mid = (lo + hi) / 2;
        const float u = 1 - mid;
        (3 * u * u * mid * x1 + 3 * u * mid * mid * x2 + mid * mid * mid < x ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

float CubicAt(float p0, float p1, float p2, float p3, float s)
{
    const float u = 1 - s;
    return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
}

} // namespace

float BezierEase(const float* c, float x)
{
    if (!(c[0] == c[0]) || x <= 0 || x >= 1) return x;
    return CubicAt(0, c[1], c[3], 1, SolveBezierX(c[0], c[2], x));
}

float BezierValue(float t0, float v0, const float* c, float t1, float v1, float time)
{
    const float span = t1 - t0;
    if (!(span > 0)) return v0;
    const float x = std::clamp((time - t0) / span, 0.0f, 1.0f);
    const float x1 = std::clamp((c[0] - t0) / span, 0.0f, 1.0f), x2 = std::clamp((c[2] - t0) / span, 0.0f, 1.0f);
    return CubicAt(v0, c[1], c[3], v1, SolveBezierX(x1, x2, x));
}

namespace {

// Value i of the keys k and k + 1 at time: on the key's curve for that
// value, else on the line between them.
float Between(const Timeline& t, size_t k, size_t i, size_t channels, float v0, float v1, float time)
{
    const float t0 = t.times[k], t1 = t.times[k + 1];
    const size_t at = (k * channels + i) * 4;
    if (at + 3 < t.curves.size() && !std::isnan(t.curves[at])) {
        return BezierValue(t0, v0, &t.curves[at], t1, v1, time);
    }
    return t1 > t0 ? v0 + (v1 - v0) * ((time - t0) / (t1 - t0)) : v0;
}

// Values of a key timeline at time, eased between keys.
bool Sample(const Timeline& t, float time, float* out)
{
    const int32_t k = KeyAt(t.times, time);
    if (k < 0) return false;
    const size_t s = static_cast<size_t>(t.stride), key = static_cast<size_t>(k);
    const float* v0 = &t.values[key * s];
    if (key + 1 >= t.times.size() || t.stepped[key]) {
        std::copy(v0, v0 + s, out);
        return true;
    }
    for (size_t i = 0; i < s; ++i) out[i] = Between(t, key, i, s, v0[i], v0[s + i], time);
    return true;
}

float Wrap180(float a) { return a - 360.0f * std::floor(a / 360.0f + 0.5f); }

void FireEvents(const Timeline& t, float last, float time, float duration, bool loop, std::vector<Event>* out)
{
    if (!out || t.events.empty()) return;
    auto range = [&](float from, float to) {
        for (const Event& e : t.events) {
            if (e.time > from && e.time <= to) out->push_back(e);
        }
    };
    if (!loop || duration <= 0) {
        range(last, time);
        return;
    }
    // Times are not wrapped: every loop passed fires its keys once.
    if (last < 0) {
        // The first application also fires keys at time 0.
        for (const Event& e : t.events) {
            if (e.time == 0 && time >= 0) out->push_back(e);
        }
        last = 0;
    }
    const float startLoop = std::floor(last / duration), endLoop = std::floor(time / duration);
    if (endLoop - startLoop > 4) {
        range(std::fmod(last, duration), duration);
        return;
    }
    for (float l = startLoop; l <= endLoop; ++l) {
        const float from = l == startLoop ? last - l * duration : -1;
        const float to = l == endLoop ? time - l * duration : duration;
        range(from, to);
    }
}

} // namespace

void ApplyAnimation(const Animation& anim, Skeleton& skeleton, float lastTime, float time, bool loop, float alpha,
                    std::vector<Event>* events)
{
    const float unwrapped = time;
    if (loop && anim.duration > 0) {
        time = std::fmod(time, anim.duration);
        if (time < 0) time += anim.duration;
    }
    const SkeletonData& data = skeleton.Data();
    float v[8];
    for (const Timeline& t : anim.timelines) {
        switch (t.kind) {
        case TimelineKind::Rotate:
            if (Sample(t, time, v)) {
                Bone& b = skeleton.bones[static_cast<size_t>(t.target)];
                const float target = data.bones[static_cast<size_t>(t.target)].rotation + v[0];
                b.rotation += Wrap180(target - b.rotation) * alpha;
            }
            break;
        case TimelineKind::Translate:
        case TimelineKind::Shear:
            if (Sample(t, time, v)) {
                Bone& b = skeleton.bones[static_cast<size_t>(t.target)];
                const BoneData& d = data.bones[static_cast<size_t>(t.target)];
                float& x = t.kind == TimelineKind::Translate ? b.x : b.shearX;
                float& y = t.kind == TimelineKind::Translate ? b.y : b.shearY;
                const float sx = t.kind == TimelineKind::Translate ? d.x : d.shearX;
                const float sy = t.kind == TimelineKind::Translate ? d.y : d.shearY;
                x += (sx + v[0] - x) * alpha;
                y += (sy + v[1] - y) * alpha;
            }
            break;
        case TimelineKind::Scale:
            if (Sample(t, time, v)) {
                Bone& b = skeleton.bones[static_cast<size_t>(t.target)];
                const BoneData& d = data.bones[static_cast<size_t>(t.target)];
                b.scaleX += (d.scaleX * v[0] - b.scaleX) * alpha;
                b.scaleY += (d.scaleY * v[1] - b.scaleY) * alpha;
            }
            break;
        case TimelineKind::Colour:
            if (Sample(t, time, v)) {
                Colour& c = skeleton.slots[static_cast<size_t>(t.target)].colour;
                c.r += (v[0] - c.r) * alpha, c.g += (v[1] - c.g) * alpha;
                c.b += (v[2] - c.b) * alpha, c.a += (v[3] - c.a) * alpha;
            }
            break;
        case TimelineKind::TwoColour:
            if (Sample(t, time, v)) {
                Slot& s = skeleton.slots[static_cast<size_t>(t.target)];
                Colour& c = s.colour;
                c.r += (v[0] - c.r) * alpha, c.g += (v[1] - c.g) * alpha;
                c.b += (v[2] - c.b) * alpha, c.a += (v[3] - c.a) * alpha;
                Colour& d = s.dark;
                d.r += (v[4] - d.r) * alpha, d.g += (v[5] - d.g) * alpha, d.b += (v[6] - d.b) * alpha;
            }
            break;
        case TimelineKind::Attachment: {
            const int32_t k = KeyAt(t.times, time);
            if (k >= 0 && alpha >= 0.5f) {
                const std::string& name = t.names[static_cast<size_t>(k)];
                skeleton.slots[static_cast<size_t>(t.target)].attachment =
                    name.empty() ? nullptr : skeleton.GetAttachment(t.target, name);
            }
            break;
        }
        case TimelineKind::Deform: {
            Slot& s = skeleton.slots[static_cast<size_t>(t.target)];
            if (s.attachment != t.deformAttachment.get()) break;
            const int32_t k = KeyAt(t.times, time);
            if (k < 0) break;
            const std::vector<float>& d0 = t.deforms[static_cast<size_t>(k)];
            const std::vector<float>* d1 =
                static_cast<size_t>(k) + 1 < t.deforms.size() ? &t.deforms[static_cast<size_t>(k) + 1] : nullptr;
            if (t.stepped[static_cast<size_t>(k)]) d1 = nullptr;
            const float p = d1 ? Between(t, static_cast<size_t>(k), 0, 1, 0, 1, time) : 0;
            if (s.deform.size() != d0.size()) s.deform.assign(d0.size(), 0.0f);
            for (size_t i = 0; i < d0.size(); ++i) {
                const float target = d1 ? d0[i] + ((*d1)[i] - d0[i]) * p : d0[i];
                s.deform[i] += (target - s.deform[i]) * alpha;
            }
            break;
        }
        case TimelineKind::DrawOrder: {
            const int32_t k = KeyAt(t.times, time);
            if (k < 0 || alpha < 0.5f) break;
            const std::vector<int32_t>& order = t.orders[static_cast<size_t>(k)];
            if (order.empty()) {
                for (size_t i = 0; i < skeleton.drawOrder.size(); ++i) skeleton.drawOrder[i] = static_cast<int32_t>(i);
            } else {
                skeleton.drawOrder = order;
            }
            break;
        }
        case TimelineKind::Event:
            FireEvents(t, lastTime, unwrapped, anim.duration, loop, events);
            break;
        case TimelineKind::IkMix:
            if (Sample(t, time, v)) {
                IkConstraint& c = skeleton.ik[static_cast<size_t>(t.target)];
                c.mix += (v[0] - c.mix) * alpha;
                // The bend flips like an attachment: with the stronger side.
                const size_t k = static_cast<size_t>(KeyAt(t.times, time));
                if (alpha >= 0.5f && k < t.bends.size()) c.bendDirection = t.bends[k];
            }
            break;
        case TimelineKind::TransformMix:
            if (Sample(t, time, v)) {
                TransformConstraint& c = skeleton.transforms[static_cast<size_t>(t.target)];
                float* mixes[6] = {&c.rotateMix, &c.translateMixX, &c.translateMixY, &c.scaleMixX, &c.scaleMixY,
                                   &c.shearMix};
                for (int i = 0; i < 6; ++i) *mixes[i] += (v[i] - *mixes[i]) * alpha;
            }
            break;
        case TimelineKind::PathPosition:
        case TimelineKind::PathSpacing:
            if (Sample(t, time, v)) {
                PathConstraint& c = skeleton.paths[static_cast<size_t>(t.target)];
                float& value = t.kind == TimelineKind::PathPosition ? c.position : c.spacing;
                value += (v[0] - value) * alpha;
            }
            break;
        case TimelineKind::PathMix:
            if (Sample(t, time, v)) {
                PathConstraint& c = skeleton.paths[static_cast<size_t>(t.target)];
                c.rotateMix += (v[0] - c.rotateMix) * alpha;
                c.translateMixX += (v[1] - c.translateMixX) * alpha;
                c.translateMixY += (v[2] - c.translateMixY) * alpha;
            }
            break;
        }
    }
}

// ---- Animation state ----

void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration)
{
    for (MixEntry& m : mixes) {
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    }
    mixes.push_back(MixEntry{from, to, duration});
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const
{
    for (const MixEntry& m : mixes) {
        if (m.from == from && m.to == to) return m.duration;
    }
    return defaultMix;
}

TrackEntry* AnimationState::Current(int32_t track) const
{
    if (track < 0 || track >= TrackCount()) return nullptr;
    return tracks_[static_cast<size_t>(track)].get();
}

TrackEntry* AnimationState::SetAnimation(int32_t track, const Animation* anim, bool loop)
{
    if (track < 0 || track > 1000 || !anim) return nullptr;
    if (track >= TrackCount()) tracks_.resize(static_cast<size_t>(track) + 1);
    auto entry = std::make_unique<TrackEntry>();
    entry->animation = anim;
    entry->loop = loop;
    std::unique_ptr<TrackEntry>& slot = tracks_[static_cast<size_t>(track)];
    if (slot && slot->animation) {
        entry->mixDuration = data_->GetMix(slot->animation, anim);
        if (entry->mixDuration > 0) {
            slot->next.reset();
            slot->mixingFrom.reset();  // one level of mixing is kept
            entry->mixingFrom = std::move(slot);
        }
    }
    slot = std::move(entry);
    return slot.get();
}

TrackEntry* AnimationState::AddAnimation(int32_t track, const Animation* anim, bool loop, float delay)
{
    TrackEntry* last = Current(track);
    if (!last) return SetAnimation(track, anim, loop);
    while (last->next) last = last->next.get();
    last->next = std::make_unique<TrackEntry>();
    last->next->animation = anim;
    last->next->loop = loop;
    last->next->delay = delay;
    return last->next.get();
}

void AnimationState::ClearTrack(int32_t track)
{
    if (track >= 0 && track < TrackCount()) tracks_[static_cast<size_t>(track)].reset();
}

void AnimationState::Update(float delta)
{
    for (std::unique_ptr<TrackEntry>& t : tracks_) {
        if (!t) continue;
        t->trackTime += delta;
        if (t->mixingFrom) {
            t->mixTime += delta;
            t->mixingFrom->trackTime += delta;
            if (t->mixTime >= t->mixDuration) t->mixingFrom.reset();
        }
        if (t->next && t->trackTime >= t->delay + (t->loop ? 0 : t->animation->duration)) {
            std::unique_ptr<TrackEntry> next = std::move(t->next);
            next->mixDuration = data_->GetMix(t->animation, next->animation);
            t->next.reset();
            if (next->mixDuration > 0) next->mixingFrom = std::move(t);
            t = std::move(next);
        }
    }
}

void AnimationState::Apply(Skeleton& skeleton, std::vector<std::pair<int32_t, Event>>* events)
{
    std::vector<Event> fired;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        TrackEntry* t = tracks_[i].get();
        if (!t || !t->animation) continue;
        float alpha = 1;
        if (t->mixingFrom && t->mixDuration > 0) {
            TrackEntry* f = t->mixingFrom.get();
            ApplyAnimation(*f->animation, skeleton, f->lastTime, f->trackTime, f->loop, 1, nullptr);
            f->lastTime = f->trackTime;
            alpha = std::min(1.0f, t->mixTime / t->mixDuration);
        }
        fired.clear();
        ApplyAnimation(*t->animation, skeleton, t->lastTime, t->trackTime, t->loop, alpha,
                       events ? &fired : nullptr);
        t->lastTime = t->trackTime;
        if (events) {
            for (Event& e : fired) events->emplace_back(static_cast<int32_t>(i), std::move(e));
        }
    }
}

// ---- Bounds ----

bool PolygonContains(const float* p, size_t count, float x, float y)
{
    bool inside = false;
    const size_t n = count / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
        if ((yi < y) != (yj < y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

std::vector<std::vector<float>> ConvexPieces(const float* p, size_t count)
{
    std::vector<std::vector<float>> pieces;
    const size_t n = count / 2;
    if (n < 3) return pieces;
    float area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) area += p[2 * j] * p[2 * i + 1] - p[2 * i] * p[2 * j + 1];
    const float sign = area >= 0 ? 1.0f : -1.0f;
    auto cross = [&](size_t a, size_t b, size_t c) {
        return sign * ((p[2 * b] - p[2 * a]) * (p[2 * c + 1] - p[2 * a + 1]) -
                       (p[2 * b + 1] - p[2 * a + 1]) * (p[2 * c] - p[2 * a]));
    };
    bool convex = true;
    for (size_t i = 0; i < n && convex; ++i) convex = cross(i, (i + 1) % n, (i + 2) % n) >= 0;
    // Ear clipping costs n^3 at worst: an outline far beyond any drawn clip
    // is taken as it is.
    constexpr size_t kMaxEarClipPoints = 256;
    if (convex || n > kMaxEarClipPoints) {
        pieces.emplace_back(p, p + 2 * n);
        return pieces;
    }
    std::vector<size_t> left(n);
    for (size_t i = 0; i < n; ++i) left[i] = i;
    // A point on the candidate's edge blocks it too: the ear would reach
    // past a reflex corner that touches its diagonal.
    auto inside = [&](size_t a, size_t b, size_t c, size_t q) {
        auto same = [&](size_t u) { return p[2 * u] == p[2 * q] && p[2 * u + 1] == p[2 * q + 1]; };
        if (same(a) || same(b) || same(c)) return false;
        return cross(a, b, q) >= 0 && cross(b, c, q) >= 0 && cross(c, a, q) >= 0;
    };
    while (left.size() > 3) {
        bool cut = false;
        for (size_t i = 0; i < left.size() && !cut; ++i) {
            const size_t a = left[(i + left.size() - 1) % left.size()], b = left[i], c = left[(i + 1) % left.size()];
            if (cross(a, b, c) <= 0) continue;
            bool empty = true;
            for (size_t q : left) {
                if (q != a && q != b && q != c && inside(a, b, c, q)) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            pieces.push_back({p[2 * a], p[2 * a + 1], p[2 * b], p[2 * b + 1], p[2 * c], p[2 * c + 1]});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
            cut = true;
        }
        // A self-crossing or degenerate outline has no ear left: drop a point
        // so that the loop always ends.
        if (!cut) left.erase(left.begin());
    }
    if (left.size() == 3 && cross(left[0], left[1], left[2]) > 0) {
        pieces.push_back({p[2 * left[0]], p[2 * left[0] + 1], p[2 * left[1]], p[2 * left[1] + 1], p[2 * left[2]],
                          p[2 * left[2] + 1]});
    }
    return pieces;
}

void Bounds::Update(const Skeleton& skeleton)
{
    polygons.clear();
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (size_t i = 0; i < skeleton.slots.size(); ++i) {
        const Attachment* a = skeleton.slots[i].attachment;
        if (!a || a->kind != AttachmentKind::BoundingBox) continue;
        Polygon p;
        p.name = a->name;
        p.points.resize(static_cast<size_t>(a->worldVerticesLength));
        skeleton.VertexWorldVertices(*a, static_cast<int32_t>(i), p.points.data());
        for (size_t k = 0; k + 1 < p.points.size(); k += 2) {
            minX = std::min(minX, p.points[k]), maxX = std::max(maxX, p.points[k]);
            minY = std::min(minY, p.points[k + 1]), maxY = std::max(maxY, p.points[k + 1]);
        }
        polygons.push_back(std::move(p));
    }
    if (minX > maxX) minX = minY = maxX = maxY = 0;
}

bool Bounds::ContainsPoint(float x, float y) const
{
    if (x < minX || x > maxX || y < minY || y > maxY) return false;
    for (const Polygon& p : polygons) {
        if (p.points.size() >= 6 && PolygonContains(p.points.data(), p.points.size(), x, y)) return true;
    }
    return false;
}

bool Bounds::IntersectsSegment(float x1, float y1, float x2, float y2) const
{
    auto cross = [](float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
        const float d = (bx - ax) * (dy - cy) - (by - ay) * (dx - cx);
        if (d == 0) return false;
        const float u = ((cx - ax) * (dy - cy) - (cy - ay) * (dx - cx)) / d;
        const float v = ((cx - ax) * (by - ay) - (cy - ay) * (bx - ax)) / d;
        return u >= 0 && u <= 1 && v >= 0 && v <= 1;
    };
    for (const Polygon& p : polygons) {
        const size_t n = p.points.size() / 2;
        if (n < 2) continue;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            if (cross(x1, y1, x2, y2, p.points[2 * j], p.points[2 * j + 1], p.points[2 * i], p.points[2 * i + 1])) {
                return true;
            }
        }
        if (n >= 3 && PolygonContains(p.points.data(), p.points.size(), x1, y1)) return true;
    }
    return false;
}

// ---- Runtimes ----

namespace {
class OwnSkeletonRuntime final : public SkeletonRuntime {
public:
    std::unique_ptr<Atlas> ReadAtlas(const char* text, size_t length, const std::string& directory,
                                     const PageHook& hook, std::string& error) override
    {
        auto atlas = std::make_unique<Atlas>();
        if (!skel::ReadAtlas(text, length, directory, hook, *atlas, error)) return nullptr;
        return atlas;
    }
    std::shared_ptr<SkeletonData> ReadSkeleton(const char* text, size_t length, const Atlas& atlas,
                                               std::string& error) override
    {
        return ReadSkeletonJson(text, length, atlas, error);
    }
};

class NullSkeletonRuntime final : public SkeletonRuntime {
public:
    std::unique_ptr<Atlas> ReadAtlas(const char*, size_t, const std::string&, const PageHook&,
                                     std::string& error) override
    {
        error = "no skeletal-animation runtime in this runner";
        return nullptr;
    }
    std::shared_ptr<SkeletonData> ReadSkeleton(const char*, size_t, const Atlas&, std::string& error) override
    {
        error = "no skeletal-animation runtime in this runner";
        return nullptr;
    }
};

SkeletonRuntime* g_runtime = nullptr;
} // namespace

SkeletonRuntime& OwnRuntime()
{
    static OwnSkeletonRuntime own;
    return own;
}

SkeletonRuntime& NullRuntime()
{
    static NullSkeletonRuntime none;
    return none;
}

SkeletonRuntime& Runtime() { return g_runtime ? *g_runtime : OwnRuntime(); }
void SetRuntime(SkeletonRuntime* runtime) { g_runtime = runtime; }

} // namespace skel
