/*
 * Collects the definitions of a game package and serialises them into one chunked FORM image. The
 * Add methods fill lists; Build assembles the code texts, then writes chunk after chunk through a
 * Writer, and WriteFile stores the result. Offsets not yet known are written as 0 and patched
 * later, so chunk order matters: TPAG comes before the sprites, backgrounds and fonts that point
 * at its entries, CODE before the link chains of VARI and FUNC, and STRG last. String interns
 * texts, whose positions wait as fixups for STRG. When Build returns an empty vector, m_error
 * holds the reason.
 */
#include "toolkit/PackageBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "Code/VM_Format.h"
#include "toolkit/SequenceWriter.h"

namespace toolkit {
namespace {

// Variable table scopes (the interpreter's scope numbers).
constexpr int32_t kGlobalScope = vm::ScopeNumber(vm::Scope::Global);
constexpr int32_t kLocalScope = vm::ScopeNumber(vm::Scope::Local);
constexpr int32_t kBuiltinScope = vm::ScopeNumber(vm::Scope::Builtin);

// The image being written, with texts patched in once STRG is placed.
class Writer {
public:
    std::vector<uint8_t> bytes;
    // (position, string index): the position receives the text's offset.
    std::vector<std::pair<size_t, int32_t>> textFixups;

    size_t Pos() const { return bytes.size(); }
    void U32(uint32_t v)
    {
        // Shifting out the low byte first makes the image little-endian whatever the host's byte
        // order: 0x1234 becomes 34 12 00 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U16(uint16_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void F32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(v);
    }
    // Interns the text and leaves a 0 word in its place. Build replaces that word with the offset
    // of the characters after STRG is laid out, so the word must not be reused for anything else.
    void Text(PackageBuilder& b, const std::string& text)
    {
        textFixups.push_back({Pos(), b.String(text)});
        U32(0);
    }
    // Here an empty text becomes a plain 0 offset and is not interned, while Text would give it a
    // STRG record of its own.
    void TextOrNone(PackageBuilder& b, const std::string& text)
    {
        if (text.empty()) {
            U32(0);
        } else {
            Text(b, text);
        }
    }
    // Overwrites a word that has already been written. It does not grow the image, so a
    // placeholder must exist at that position first.
    void Put(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t Get(size_t at) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[at + i]) << (8 * i);
        return v;
    }
    // Writes the tag and a size word of 0, and returns the position where the body starts. Exactly
    // four characters are read from tag, so it must hold at least that many. The returned value
    // has to go to EndChunk, and it also serves as the base for offsets inside the body.
    size_t BeginChunk(const char* tag)
    {
        bytes.insert(bytes.end(), tag, tag + 4);
        U32(0);
        return Pos();
    }
    // The size word sits just before the body and counts neither the tag nor itself. A body from
    // 108 to 148 puts 40 at position 104.
    void EndChunk(size_t dataStart) { Put(dataStart - 4, static_cast<uint32_t>(Pos() - dataStart)); }
};

// Gives the index of the header word that holds the room order count. The header grew with the
// bytecode version, so this number also decides how many of the words before it are written:
// version 10 has words 0 to 25 and then the count, version 16 has words 0 to 31.
uint32_t RoomOrderWord(int version)
{
    if (version < 8) return 11;
    if (version < 10) return 25;
    if (version == 10) return 26;
    if (version == 11) return 28;
    if (version == 12) return 30;
    if (version == 13) return 31;
    return 32;
}

// Writes the header chunk. It needs the builder as well as the header, because texts are interned
// there and the last instance id depends on the instances added to the rooms.
void WriteHeader(Writer& w, PackageBuilder& b, const Header& h)
{
    const size_t start = w.BeginChunk(h.tag.c_str());
    const int v = h.bytecodeVersion;
    const uint32_t countWord = RoomOrderWord(v);
    // Words up to the room order count, then the room order, then the tail.
    w.U32(0);  // placeholder for bytes 0-3, patched below
    // The index i is the word's position in the chunk body, so a field whose number is not below
    // countWord drops out of older versions by itself. With version 12 the count is word 30, and
    // steamAppId and debugPort are left out.
    for (uint32_t i = 1; i < countWord; ++i) {
        switch (i) {
        case 1: w.TextOrNone(b, h.fileName); break;
        case 2: w.TextOrNone(b, h.configName); break;
        // This is the highest id in use and not just the configured counter, so ids taken by room
        // instances are covered.
        case 3: w.U32(b.LastInstanceId()); break;
        case 4: w.U32(h.tileIdCounter); break;
        case 5: w.U32(h.gameId); break;
        case 10: w.TextOrNone(b, h.projectName); break;
        case 11: w.U32(v < 8 ? 0 : h.majorVersion); break;
        case 15: w.U32(h.windowWidth); break;
        case 16: w.U32(h.windowHeight); break;
        case 17: w.U32(h.infoFlags); break;
        case 25: w.TextOrNone(b, h.displayName); break;
        case 30: w.U32(h.steamAppId); break;
        case 31: w.U32(h.debugPort); break;
        default: w.U32(0); break;
        }
    }
    // The low byte is the debug flag and the bytecode version starts at the second byte: debug
    // byte 1 with version 16 gives 0x1001.
    w.Put(start, uint32_t(h.debugByte) | (uint32_t(h.bytecodeVersion) << 8));
    w.U32(static_cast<uint32_t>(h.roomOrder.size()));
    for (uint32_t r : h.roomOrder) w.U32(r);
    // From version 14 on, ten zero words and the game speed follow the room order. Their position
    // therefore depends on the number of rooms listed.
    if (v >= 14) {
        for (int i = 0; i < 10; ++i) w.U32(0);
        w.F32(h.gameSpeed);
    }
    w.EndChunk(start);
}

// Identifies one VARI entry. The same name used in two scopes makes two keys and so two entries.
// The ordering compares all three fields, because a map treats keys that compare equal as one
// variable.
struct VarKey {
    std::string name;
    int32_t scope;
    bool builtin;
    bool operator<(const VarKey& o) const
    {
        if (name != o.name) return name < o.name;
        if (scope != o.scope) return scope < o.scope;
        return builtin < o.builtin;
    }
};

} // namespace

// Stores the unit without assembling it, so errors in the text show up in Build. The returned
// index is the unit's position in the CODE chunk.
int PackageBuilder::AddCode(const std::string& name, const std::string& text, int locals, int args, int firstLine)
{
    m_codes.push_back({name, text, locals, args, firstLine});
    return static_cast<int>(m_codes.size()) - 1;
}

// The code unit is given by name and looked up in Build, so it may be added after the script.
int PackageBuilder::AddScript(const std::string& name, const std::string& codeName)
{
    m_scripts.push_back({name, codeName});
    return static_cast<int>(m_scripts.size()) - 1;
}

// m_events gains a list for each object, so one index serves both vectors. Adding to m_objects
// elsewhere without doing the same would break AddEvent and the OBJT writer.
int PackageBuilder::AddObject(const ObjectDef& def)
{
    m_objects.push_back(def);
    m_events.emplace_back();
    return static_cast<int>(m_objects.size()) - 1;
}

int PackageBuilder::AddObject(const std::string& name, int parent)
{
    ObjectDef def;
    def.name = name;
    def.parent = parent;
    return AddObject(def);
}

// Events may be added in any order; Build sorts them into lists by type and keeps the order of
// adding within a type. An object index out of range sets m_error and adds nothing.
void PackageBuilder::AddEvent(int object, EventType type, int subtype, const std::string& codeName)
{
    if (object < 0 || static_cast<size_t>(object) >= m_objects.size()) {
        m_error = "event for object " + std::to_string(object) + ", which does not exist";
        return;
    }
    m_events[static_cast<size_t>(object)].push_back({type, subtype, codeName});
}

int PackageBuilder::AddTimeline(const std::string& name, const std::vector<Moment>& moments)
{
    m_timelines.push_back({name, moments});
    return static_cast<int>(m_timelines.size()) - 1;
}

// As with objects and events, m_roomInstances grows in step with m_rooms and shares its indexes.
int PackageBuilder::AddRoom(const RoomDef& def)
{
    m_rooms.push_back(def);
    m_roomInstances.emplace_back();
    return static_cast<int>(m_rooms.size()) - 1;
}

// Starts from the header's counter and raises it to the largest positive id found in a room. With
// a counter of 100000 and an instance of id 100007 the result is 100007; ids of 0 or below are
// ignored.
uint32_t PackageBuilder::LastInstanceId() const
{
    uint32_t last = header.instanceIdCounter;
    for (const auto& room : m_roomInstances)
        for (const Instance& i : room)
            if (i.id > 0 && static_cast<uint32_t>(i.id) > last) last = static_cast<uint32_t>(i.id);
    return last;
}

int PackageBuilder::AddRoomInstance(int room, int object, int x, int y, const std::string& creationCode,
                                    const std::string& preCreateCode, int id)
{
    if (room < 0 || static_cast<size_t>(room) >= m_rooms.size()) {
        m_error = "instance for room " + std::to_string(room) + ", which does not exist";
        return 0;
    }
    // An id of 0 asks for the next free running number above the counter: with a counter of 100000
    // the first such instance gets 100001. The header's counter must be set before instances are
    // added, because the id is fixed here and not in Build.
    if (id == 0) id = static_cast<int>(header.instanceIdCounter) + ++m_nextInstanceId;
    m_roomInstances[static_cast<size_t>(room)].push_back({object, x, y, id, creationCode, preCreateCode});
    return id;
}

// Searches in order of adding, so the first of several objects with the same name wins. An unknown
// name gives -1.
int PackageBuilder::ObjectIndex(const std::string& name) const
{
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (m_objects[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

int PackageBuilder::RoomIndex(const std::string& name) const
{
    for (size_t i = 0; i < m_rooms.size(); ++i) {
        if (m_rooms[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Serves references that may be left out: an empty name gives -1, written to the image as
// 0xFFFFFFFF, without an error. An unknown name also gives -1 but sets m_error, unless an earlier
// error is already there. Build checks for this after the ROOM chunk.
int PackageBuilder::CodeIndexOrNone(const std::string& name)
{
    if (name.empty()) return -1;
    const int index = CodeIndex(name);
    if (index < 0 && m_error.empty()) m_error = "no code unit " + name;
    return index;
}

void PackageBuilder::AddGlobalInit(const std::string& codeName) { m_globalInit.push_back(codeName); }
void PackageBuilder::AddGameEnd(const std::string& codeName) { m_gameEnd.push_back(codeName); }
// A name declared here is written with the builtin scope in VARI, whatever scope the code used for
// it.
void PackageBuilder::DeclareBuiltin(const std::string& name) { m_builtins.push_back(name); }

// The bytes go into the image unchanged, so offsets inside them have to be right for their final
// place already. Use AddRelocatableChunk when they depend on where the chunk lands.
void PackageBuilder::AddRawChunk(const std::string& tag, const std::vector<uint8_t>& data)
{
    m_rawChunks.push_back({tag, data});
}

void PackageBuilder::AddRelocatableChunk(RelocatableChunk chunk) { m_relocatableChunks.push_back(std::move(chunk)); }

int PackageBuilder::AddTexture(const std::vector<uint8_t>& blob, uint32_t flags, uint32_t scale)
{
    m_textures.push_back({blob, flags, scale});
    return static_cast<int>(m_textures.size() - 1);
}

int PackageBuilder::AddTexturePage(const TexturePageDef& def)
{
    m_texturePages.push_back(def);
    return static_cast<int>(m_texturePages.size() - 1);
}

// Sprites are held as optional slots. The returned index counts empty slots too, so it matches the
// position in the SPRT table.
int PackageBuilder::AddSprite(const SpriteDef& def)
{
    m_sprites.emplace_back(def);
    return static_cast<int>(m_sprites.size() - 1);
}

// The slot takes up an index but gets no record: Build leaves its table offset at 0. Sprites added
// afterwards keep their numbers.
void PackageBuilder::AddEmptySpriteSlot() { m_sprites.emplace_back(); }

int PackageBuilder::AddBackground(const BackgroundDef& def)
{
    m_backgrounds.emplace_back(def);
    return static_cast<int>(m_backgrounds.size() - 1);
}

void PackageBuilder::AddEmptyBackgroundSlot() { m_backgrounds.emplace_back(); }
int PackageBuilder::AddFont(const FontDef& def)
{
    m_fonts.push_back(def);
    return static_cast<int>(m_fonts.size() - 1);
}

void PackageBuilder::AddEmptyFontSlot() { m_fonts.emplace_back(); }

void PackageBuilder::AddTextureGroup(const TextureGroupDef& def) { m_textureGroups.push_back(def); }

void PackageBuilder::AddEmbeddedImage(const std::string& name, int entry) { m_embeddedImages.push_back({name, entry}); }

// Encodes 8-bit RGBA pixels as a PNG image in memory, with a single IDAT chunk. The rgba vector
// must hold at least width * height * 4 bytes, since the rows are copied from it without a length
// check.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A PNG chunk is its data length, tag, data and checksum, with numbers in big-endian order,
    // unlike the package's own words.
    auto chunk = [&](const char* tag, const std::vector<uint8_t>& data) {
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(n >> s));
        // The checksum covers the tag and the data but not the length, so its start is noted after
        // the length is written.
        const size_t from = png.size();
        png.insert(png.end(), tag, tag + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from)));
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    chunk("IHDR", ihdr);
    // Filter 0 (none) before each row.
    std::vector<uint8_t> raw;
    // A 2 by 2 image has a stride of 8, so with its filter bytes the raw data is 2 * 9 = 18 bytes.
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + static_cast<long>(stride * y), rgba.begin() + static_cast<long>(stride * (y + 1)));
    }
    // compressBound gives the largest size the result can need. compress then stores the real size
    // in the same variable, and the buffer is cut down to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> idat(size);
    compress(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    idat.resize(size);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

// Interns a text: equal texts share one index, which is also the position of their record in STRG.
// The map and the vector must be changed together. Both outlive a Build, so the indexes stay the
// same when it is run again.
int32_t PackageBuilder::String(const std::string& text)
{
    auto it = m_stringIndex.find(text);
    if (it != m_stringIndex.end()) return it->second;
    const int32_t index = static_cast<int32_t>(m_strings.size());
    m_strings.push_back(text);
    m_stringIndex[text] = index;
    return index;
}

// Finds the first unit with this name, or gives -1. It records no error, so callers that need the
// unit must check the result themselves.
int PackageBuilder::CodeIndex(const std::string& name) const
{
    for (size_t i = 0; i < m_codes.size(); ++i) {
        if (m_codes[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Produces the whole image, or an empty vector with m_error set. Code is assembled and the names
// in the script, global init and game end lists are checked before writing starts; code names in
// timelines, objects and rooms are checked as their chunks are written.
std::vector<uint8_t> PackageBuilder::Build()
{
    m_error.clear();
    // Bytecode versions above 14 use the newer layout of the CODE, VARI and FUNC chunks, and the
    // assembler is told which one applies.
    const bool newFormat = header.bytecodeVersion > 14;
    std::vector<AssembledCode> units(m_codes.size());
    // Large generated packages repeat one text many times; assembling it again
    // would only intern the same strings again.
    std::map<std::string, size_t> assembled;
    for (size_t i = 0; i < m_codes.size(); ++i) {
        // The map remembers the first unit with a given text. Later units with the same text copy
        // its bytes and references, but still get their own CODE entry and their own place for the
        // bytes.
        const auto [first, isNew] = assembled.emplace(m_codes[i].text, i);
        if (!isNew) {
            units[i] = units[first->second];
            continue;
        }
        std::string error;
        // The builder is passed in so that the assembler can intern the strings the code uses.
        // firstLine lets error messages count lines from where the text began.
        if (!Assemble(m_codes[i].text, !newFormat, *this, units[i], error, m_codes[i].firstLine)) {
            m_error = "code " + m_codes[i].name + ": " + error;
            return {};
        }
    }
    for (const std::string& c : m_globalInit) {
        if (CodeIndex(c) < 0) m_error = "global init: no code unit " + c;
    }
    for (const std::string& c : m_gameEnd) {
        if (CodeIndex(c) < 0) m_error = "game end: no code unit " + c;
    }
    for (const Script& s : m_scripts) {
        if (CodeIndex(s.code) < 0) m_error = "script " + s.name + ": no code unit " + s.code;
    }
    // The lookups in SCPT, GLOB and QVEN use CodeIndex without checking it again, so unknown names
    // have to stop the build here.
    if (!m_error.empty()) return {};

    Writer w;
    // The four zero bytes are the size of the whole image, which the last step of Build fills in.
    w.bytes.insert(w.bytes.end(), {'F', 'O', 'R', 'M', 0, 0, 0, 0});
    Header h = header;
    // Without an explicit order the rooms run in the order they were added. The change is made on
    // a copy, so the builder's header stays empty and a later Build picks up rooms added since.
    if (h.roomOrder.empty()) {
        for (size_t i = 0; i < m_rooms.size(); ++i) h.roomOrder.push_back(static_cast<uint32_t>(i));
    }
    WriteHeader(w, *this, h);

    // An event record: its subtype, one action whose word 8 names the code.
    auto eventRecord = [&](int subtype, const std::string& code) {
        w.U32(static_cast<uint32_t>(subtype));
        w.U32(1);
        // The action follows directly after this word. In a record at 200 the subtype is at 200,
        // the action count at 204 and this word at 208, so it holds 212.
        w.U32(static_cast<uint32_t>(w.Pos() + 4));
        for (int a = 0; a < 16; ++a) w.U32(a == 8 ? static_cast<uint32_t>(CodeIndexOrNone(code)) : 0);
    };
    // TMLN: count, record offsets; a record is its name, the moment count and
    // (step, event record offset) pairs; the event records follow.
    if (!m_timelines.empty()) {
        const size_t start = w.BeginChunk("TMLN");
        w.U32(static_cast<uint32_t>(m_timelines.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_timelines.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_timelines.size(); ++i) {
            const Timeline& t = m_timelines[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.Text(*this, t.name);
            w.U32(static_cast<uint32_t>(t.moments.size()));
            // The pairs are reserved as a block, because the event records they point to come
            // after the last pair.
            const size_t pairs = w.Pos();
            for (const Moment& m : t.moments) {
                w.U32(static_cast<uint32_t>(m.step));
                w.U32(0);
            }
            for (size_t k = 0; k < t.moments.size(); ++k) {
                // A moment without code keeps its step, and its event offset stays 0.
                if (t.moments[k].code.empty()) continue;
                // A pair is 8 bytes and its offset is the second word: for moment 2 that is pairs
                // + 20.
                w.Put(pairs + 8 * k + 4, static_cast<uint32_t>(w.Pos()));
                eventRecord(t.moments[k].step, t.moments[k].code);
            }
        }
        w.EndChunk(start);
    }
    // OBJT: count, record offsets; a record, its physics block, then one
    // event list per event type, each event with one action naming its code.
    if (!m_objects.empty()) {
        const size_t start = w.BeginChunk("OBJT");
        w.U32(static_cast<uint32_t>(m_objects.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_objects.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_objects.size(); ++i) {
            // m_objects and m_events are read with the same index i, which is also the object's
            // number in events and room instances.
            const ObjectDef& o = m_objects[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.Text(*this, o.name);
            w.U32(static_cast<uint32_t>(o.sprite));
            w.U32(o.visible ? 1 : 0);
            w.U32(o.solid ? 1 : 0);
            w.U32(static_cast<uint32_t>(o.depth));
            w.U32(o.persistent ? 1 : 0);
            w.U32(static_cast<uint32_t>(o.parent));
            w.U32(static_cast<uint32_t>(o.mask));
            // The physics block exists from version 6 on, and three more words join it from
            // version 9. The point count comes before those three words, while the points
            // themselves come after them.
            if (header.bytecodeVersion >= 6) {
                auto f32 = [](float f) {
                    uint32_t u;
                    memcpy(&u, &f, 4);
                    return u;
                };
                w.U32(o.physics ? 1 : 0);
                w.U32(o.sensor ? 1 : 0);
                w.U32(static_cast<uint32_t>(o.shape));
                w.U32(f32(o.density));
                w.U32(f32(o.restitution));
                w.U32(static_cast<uint32_t>(o.group));
                w.U32(f32(o.linearDamping));
                w.U32(f32(o.angularDamping));
                w.U32(static_cast<uint32_t>(o.points.size()));
                if (header.bytecodeVersion >= 9) {
                    w.U32(f32(o.friction));
                    w.U32(o.awake ? 1 : 0);
                    w.U32(o.kinematic ? 1 : 0);
                }
                for (const auto& [x, y] : o.points) {
                    w.U32(f32(x));
                    w.U32(f32(y));
                }
            }
            // A list is written for each event type, even when it is empty, because a list's place
            // in this table is what tells the type.
            w.U32(kEventTypeCount);
            const size_t lists = w.Pos();
            for (int t = 0; t < kEventTypeCount; ++t) w.U32(0);
            for (int t = 0; t < kEventTypeCount; ++t) {
                // Collecting the events of one type first gives the count, which has to be written
                // before the offsets. The pointers refer into m_events, which must not change
                // while they are in use.
                std::vector<const Event*> of;
                for (const Event& e : m_events[i]) {
                    if (EventTypeNumber(e.type) == t) of.push_back(&e);
                }
                w.Put(lists + 4 * static_cast<size_t>(t), static_cast<uint32_t>(w.Pos()));
                w.U32(static_cast<uint32_t>(of.size()));
                const size_t events = w.Pos();
                for (size_t k = 0; k < of.size(); ++k) w.U32(0);
                for (size_t k = 0; k < of.size(); ++k) {
                    w.Put(events + 4 * k, static_cast<uint32_t>(w.Pos()));
                    eventRecord(of[k]->subtype, of[k]->code);
                }
            }
        }
        w.EndChunk(start);
    }
    // Relocatable chunks (the sequences and curves) stand before ROOM, as in
    // a compiler's packages: a room's sequence list names sequences read
    // before it.
    for (const RelocatableChunk& c : m_relocatableChunks) {
        const size_t start = w.BeginChunk(c.tag.c_str());
        // Offsets and texts in such a chunk are patched as whole words, so both the start and the
        // length must be multiples of 4. Otherwise the build stops.
        if (start % 4 != 0 || c.bytes.size() % 4 != 0) {
            m_error = "chunk " + c.tag + ": the body is not aligned to 4";
            return {};
        }
        w.bytes.insert(w.bytes.end(), c.bytes.begin(), c.bytes.end());
        // The listed words hold offsets from the start of the body and become offsets in the
        // image: with the body at 1000, a word of 24 turns into 1024.
        for (size_t at : c.offsetWords) w.Put(start + at, static_cast<uint32_t>(start + w.Get(start + at)));
        // Text positions are also relative to the body. The text is interned here, but its word is
        // filled in with the other fixups after STRG.
        for (const auto& [at, text] : c.textWords) w.textFixups.push_back({start + at, String(text)});
        w.EndChunk(start);
    }
    // ROOM: count, record offsets; records of 22 to 24 words whose lists
    // hold 10-word backgrounds, 14-word views, 12-word instances and tiles.
    if (!m_rooms.empty()) {
        const size_t start = w.BeginChunk("ROOM");
        w.U32(static_cast<uint32_t>(m_rooms.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_rooms.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_rooms.size(); ++i) {
            const RoomDef& r = m_rooms[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            // The record's start is kept so that later words can be patched by number: word n is
            // at rec + 4 * n.
            const size_t rec = w.Pos();
            w.Text(*this, r.name);
            if (r.caption.empty()) w.U32(0); else w.Text(*this, r.caption);
            w.U32(static_cast<uint32_t>(r.width));
            w.U32(static_cast<uint32_t>(r.height));
            w.U32(static_cast<uint32_t>(r.speed));
            w.U32(r.persistent ? 1 : 0);
            w.U32(static_cast<uint32_t>(r.colour));
            w.U32(r.showColour ? 1 : 0);
            w.U32(static_cast<uint32_t>(CodeIndexOrNone(r.creationCode)));
            w.U32(static_cast<uint32_t>(r.flags));
            // The flags value decides the record's length: from 0x20000 on there is a word for the
            // layers, from 0x30000 on also one for the sequences. The offsets of the lists written
            // below go into these reserved words.
            const int words = r.flags >= 0x30000 ? 24 : r.flags >= 0x20000 ? 23 : 22;
            for (int k = 10; k < words; ++k) w.U32(0);
            // Byte 56 is word 14. The two gravity values and the scale below are words 19 to 21,
            // and words 15 to 18 stay 0.
            w.Put(rec + 56, r.physics ? 1u : 0u);
            auto f32 = [](float f) {
                uint32_t u;
                memcpy(&u, &f, 4);
                return u;
            };
            w.Put(rec + 76, f32(r.gravityX));
            w.Put(rec + 80, f32(r.gravityY));
            w.Put(rec + 84, f32(r.pixelsToMetres));
            // A list: count, then one offset per entry, then the entries.
            auto list = [&](size_t word, size_t count, const auto& entry) {
                w.Put(rec + 4 * word, static_cast<uint32_t>(w.Pos()));
                w.U32(static_cast<uint32_t>(count));
                const size_t table = w.Pos();
                for (size_t k = 0; k < count; ++k) w.U32(0);
                for (size_t k = 0; k < count; ++k) {
                    w.Put(table + 4 * k, static_cast<uint32_t>(w.Pos()));
                    entry(k);
                }
            };
            list(10, r.backgrounds.size(), [&](size_t k) {
                const RoomBackgroundDef& d = r.backgrounds[k];
                for (int v : {int(d.visible), int(d.foreground), d.index, d.x, d.y, int(d.tileH), int(d.tileV), d.hspeed,
                              d.vspeed, int(d.stretch)}) {
                    w.U32(static_cast<uint32_t>(v));
                }
            });
            // The order of the values here is the layout of the view in the image, so a new field
            // cannot simply be put in between.
            list(11, r.views.size(), [&](size_t k) {
                const RoomViewDef& d = r.views[k];
                for (int v : {int(d.visible), d.x, d.y, d.width, d.height, d.portX, d.portY, d.portWidth, d.portHeight,
                              d.hborder, d.vborder, d.hspeed, d.vspeed, d.object}) {
                    w.U32(static_cast<uint32_t>(v));
                }
            });
            list(13, r.tiles.size(), [&](size_t k) {
                const RoomTileDef& d = r.tiles[k];
                for (int v : {d.x, d.y, d.background, d.left, d.top, d.width, d.height, d.depth, d.id}) {
                    w.U32(static_cast<uint32_t>(v));
                }
                w.F32(d.xscale);
                w.F32(d.yscale);
                w.U32(d.colour);
            });
            if (words >= 23) {
                // A layer record is copied as given. Offsets inside it are not adjusted to where
                // it lands.
                list(22, r.layerRecords.size(), [&](size_t k) {
                    w.bytes.insert(w.bytes.end(), r.layerRecords[k].begin(), r.layerRecords[k].end());
                });
            }
            if (words >= 24) {
                // Sequences are plain numbers after a count, without an offset table, so the list
                // helper does not fit. Byte 92 is word 23.
                w.Put(rec + 92, static_cast<uint32_t>(w.Pos()));
                w.U32(static_cast<uint32_t>(r.sequences.size()));
                for (int32_t q : r.sequences) w.U32(static_cast<uint32_t>(q));
            }
            const std::vector<Instance>& inst = m_roomInstances[i];
            // The instance list goes into word 12 although it is written after the other lists.
            // Its place in the image is free, because the room record points to it.
            w.Put(rec + 48, static_cast<uint32_t>(w.Pos()));
            w.U32(static_cast<uint32_t>(inst.size()));
            const size_t entries = w.Pos();
            for (size_t k = 0; k < inst.size(); ++k) w.U32(0);
            for (size_t k = 0; k < inst.size(); ++k) {
                w.Put(entries + 4 * k, static_cast<uint32_t>(w.Pos()));
                w.U32(static_cast<uint32_t>(inst[k].x));
                w.U32(static_cast<uint32_t>(inst[k].y));
                w.U32(static_cast<uint32_t>(inst[k].object));
                w.U32(static_cast<uint32_t>(inst[k].id));
                // An instance without creation code stores -1. The six words that follow it are
                // the same for every instance.
                w.U32(static_cast<uint32_t>(CodeIndexOrNone(inst[k].creation)));
                w.F32(1.0f);
                w.F32(1.0f);
                w.F32(1.0f);
                w.U32(0);
                w.U32(0xFFFFFFFFu);
                w.F32(0.0f);
                w.U32(static_cast<uint32_t>(CodeIndexOrNone(inst[k].preCreate)));
            }
        }
        w.EndChunk(start);
    }
    // Unknown code names in the timelines, objects and rooms were noted by CodeIndexOrNone, which
    // lets the writing go on. The build ends here before more is written.
    if (!m_error.empty()) return {};

    // Pairs of a word's position and a texture page entry. They are resolved after the TPAG chunk
    // and those that use its entries.
    std::vector<std::pair<size_t, int>> entryFixups;
    if (!m_embeddedImages.empty()) {
        const size_t start = w.BeginChunk("EMBI");
        w.U32(embeddedImageVersion);
        w.U32(static_cast<uint32_t>(m_embeddedImages.size()));
        for (const auto& [name, entry] : m_embeddedImages) {
            w.Text(*this, name);
            // The entry's offset is known once TPAG is written.
            entryFixups.push_back({w.Pos(), entry});
            w.U32(0);
        }
        w.EndChunk(start);
    }
    // Offsets of the texture page entries in the image, by entry index. TPAG fills this list, so
    // SPRT, BGND and FONT have to be written after it; with an empty list their references become
    // 0.
    std::vector<size_t> entryOffsets;
    if (!m_texturePages.empty()) {
        const size_t start = w.BeginChunk("TPAG");
        w.U32(static_cast<uint32_t>(m_texturePages.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_texturePages.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_texturePages.size(); ++i) {
            const TexturePageDef& e = m_texturePages[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            entryOffsets.push_back(w.Pos());
            // An entry is eleven 16-bit values, 22 bytes in all. Negative values keep their two's
            // complement form.
            for (int16_t v : {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY, e.targetWidth,
                              e.targetHeight, e.untrimmedWidth, e.untrimmedHeight, e.page}) {
                w.U16(static_cast<uint16_t>(v));
            }
        }
        w.EndChunk(start);
    }
    if (!m_sprites.empty()) {
        const size_t start = w.BeginChunk("SPRT");
        w.U32(static_cast<uint32_t>(m_sprites.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_sprites.size(); ++i) w.U32(0);
        // This variable hides the outer one and asks something else: the sprite layout follows the
        // major version, while code follows the bytecode version.
        const bool newFormat = header.majorVersion > 1;
        for (size_t i = 0; i < m_sprites.size(); ++i) {
            // An empty slot leaves its table word at 0 and writes no record.
            if (!m_sprites[i]) continue;
            const SpriteDef& d = *m_sprites[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.Text(*this, d.name);
            for (int32_t v : {d.width, d.height, d.bboxLeft, d.bboxRight, d.bboxBottom, d.bboxTop,
                              int32_t(d.transparent), int32_t(d.smooth), int32_t(d.preload), d.bboxMode, d.collisionKind,
                              d.xOrigin, d.yOrigin}) {
                w.U32(static_cast<uint32_t>(v));
            }
            const uint32_t count = static_cast<uint32_t>(d.frames.size());
            // Position of the word that will point to the sequence. A 0 means the record has no
            // such word, which cannot be mistaken for a real position because the image begins
            // with FORM.
            size_t sequenceWord = 0;
            // The sequence record follows the kind's data, after a word the
            // reader passes over.
            auto writeSequence = [&] {
                if (!d.sequence) return true;
                if (sequenceWord == 0 || w.Pos() % 4 != 0) {
                    m_error = "sprite " + d.name + ": a sequence needs an extended record of version 2 or more";
                    return false;
                }
                w.Put(sequenceWord, static_cast<uint32_t>(w.Pos()));
                w.U32(1);
                const RelocatableChunk record = SequenceRecord(*d.sequence);
                const size_t base = w.Pos();
                w.bytes.insert(w.bytes.end(), record.bytes.begin(), record.bytes.end());
                // Text positions count from the record's first byte, which comes after the version
                // word, so base is taken after that word is written.
                for (const auto& [at, text] : record.textWords) w.textFixups.push_back({base + at, String(text)});
                return true;
            };
            if (!d.extended) {
                w.U32(count);
                if (newFormat && count == 0) w.U32(0);  // a count of 0 is followed by the real count
            } else {
                // A count of -1 marks the extended record. A version, a kind and data that depends
                // on the kind follow it.
                w.U32(0xFFFFFFFFu);
                w.U32(newFormat ? d.recordVersion : 0);
                w.U32(static_cast<uint32_t>(d.kind));
                if (newFormat) {
                    w.F32(d.playbackSpeed);
                    w.U32(static_cast<uint32_t>(d.playbackSpeedType));
                    if (d.recordVersion >= 2) {
                        // The sequence's place is known only after the frames and masks, so a 0 is
                        // written and its position kept for writeSequence.
                        sequenceWord = w.Pos();
                        w.U32(0);  // the sequence, placed once written
                    }
                    if (d.recordVersion >= 3) w.U32(0);  // no nine-slice
                }
                if (d.kind == 1 && !d.vectorData.empty()) {
                    w.U32(d.vectorRecordVersion);
                    // From vector record version 8 on, the texture page entries of the frames come
                    // before the vector data.
                    if (d.vectorRecordVersion >= 8) {
                        w.U32(count);
                        for (int f : d.frames) {
                            // A frame is an index into the texture pages. One that is out of
                            // range, such as -1, becomes the offset 0.
                            w.U32(f >= 0 && static_cast<size_t>(f) < entryOffsets.size()
                                      ? static_cast<uint32_t>(entryOffsets[static_cast<size_t>(f)])
                                      : 0);
                        }
                    }
                    for (uint32_t v : d.vectorData) w.U32(v);
                    if (!writeSequence()) return {};
                    // The vector and other special kinds end here, so the frame offsets and
                    // collision masks below are not written for them.
                    continue;
                }
                if (d.kind != 0) {
                    for (uint32_t v : d.kindWords) w.U32(v);
                    if (!writeSequence()) return {};
                    continue;
                }
                if (newFormat) w.U32(count);
            }
            // An extended record in the old format has no frame count, so its frame offsets are
            // left out as well.
            for (int f : d.extended && !newFormat ? std::vector<int>() : d.frames) {
                w.U32(f >= 0 && static_cast<size_t>(f) < entryOffsets.size()
                          ? static_cast<uint32_t>(entryOffsets[static_cast<size_t>(f)])
                          : 0);
            }
            w.U32(static_cast<uint32_t>(d.masks.size()));
            // Mask rows are packed to whole bytes: a width of 10 takes 2 bytes per row. A negative
            // width counts as 0.
            const size_t rowBytes = (static_cast<size_t>(std::max(d.width, 0)) + 7) / 8;
            // Counts the bytes of all masks so that they can be padded to a multiple of 4
            // together. Two masks of 3 bytes make 6, and the loop after them adds 2.
            size_t written = 0;
            for (const std::vector<uint8_t>& m : d.masks) {
                for (int32_t y = 0; y < d.height; ++y) {
                    for (size_t b = 0; b < rowBytes; ++b) {
                        uint8_t byte = 0;
                        for (int bit = 0; bit < 8; ++bit) {
                            const size_t x = b * 8 + static_cast<size_t>(bit);
                            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(d.width) + x;
                            // The leftmost pixel is the highest bit: x = 9 is in byte 1 as 0x40.
                            // The first test skips the unused bits at the end of a row, and the
                            // second leaves pixels clear when the mask vector is too short.
                            if (x < static_cast<size_t>(d.width) && at < m.size() && m[at]) byte |= 0x80 >> bit;
                        }
                        w.bytes.push_back(byte);
                        ++written;
                    }
                }
            }
            while (written++ % 4) w.bytes.push_back(0);
            if (!writeSequence()) return {};
        }
        w.EndChunk(start);
    }
    if (!m_backgrounds.empty()) {
        const size_t start = w.BeginChunk("BGND");
        w.U32(static_cast<uint32_t>(m_backgrounds.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_backgrounds.size(); ++i) w.U32(0);
        const bool newFormat = header.majorVersion > 1;
        for (size_t i = 0; i < m_backgrounds.size(); ++i) {
            if (!m_backgrounds[i]) continue;
            const BackgroundDef& d = *m_backgrounds[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.Text(*this, d.name);
            w.U32(d.transparent);
            w.U32(d.smooth);
            w.U32(d.preload);
            // The entry is checked in the same way as a sprite's frames, so a background without a
            // texture page gets 0.
            w.U32(d.entry >= 0 && static_cast<size_t>(d.entry) < entryOffsets.size()
                      ? static_cast<uint32_t>(entryOffsets[static_cast<size_t>(d.entry)])
                      : 0);
            // In the old format the record is complete here; the tile data below belongs to the
            // newer one, and then from tile version 2 on.
            if (!newFormat) continue;
            w.U32(d.tileVersion);
            if (d.tileVersion < 2) continue;
            for (int32_t v : {d.tileWidth, d.tileHeight, d.borderX, d.borderY, d.tileColumns, d.framesPerTile,
                              d.tileCount, 0}) {
                w.U32(static_cast<uint32_t>(v));
            }
            // The frame time has 64 bits and is written as two words, the low half first.
            w.U32(static_cast<uint32_t>(static_cast<uint64_t>(d.frameTime)));
            w.U32(static_cast<uint32_t>(static_cast<uint64_t>(d.frameTime) >> 32));
            // The table is written without a length of its own. Its size should agree with the
            // tile columns, count and frames given above.
            for (uint32_t cell : d.tileTable) w.U32(cell);
        }
        w.EndChunk(start);
    }
    if (!m_paths.empty()) {
        const size_t start = w.BeginChunk("PATH");
        std::vector<std::pair<size_t, int32_t>> texts;
        // PathChunk gets the position of the body in the image and returns the finished bytes. Its
        // text positions count from the body's start, so start is added when they join the fixups.
        const std::vector<uint8_t> data = PathChunk(start, texts);
        w.bytes.insert(w.bytes.end(), data.begin(), data.end());
        for (const auto& [at, index] : texts) w.textFixups.push_back({start + at, index});
        w.EndChunk(start);
    }
    if (!m_fonts.empty()) {
        const size_t start = w.BeginChunk("FONT");
        w.U32(static_cast<uint32_t>(m_fonts.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_fonts.size(); ++i) w.U32(0);
        const bool extended = header.bytecodeVersion > 16;
        for (size_t i = 0; i < m_fonts.size(); ++i) {
            if (!m_fonts[i]) continue;
            const FontDef& d = *m_fonts[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.Text(*this, d.name);
            w.Text(*this, d.faceName);
            // A size with a fraction is stored as a negative float and a whole size as an integer.
            // Thus 12.5 becomes the float -12.5, whose top bit is set, while 12 becomes the plain
            // word 12.
            if (extended && d.size != static_cast<float>(static_cast<int32_t>(d.size))) {
                w.F32(-d.size);
            } else {
                w.U32(static_cast<uint32_t>(static_cast<int32_t>(d.size)));
            }
            w.U32(d.bold ? 1 : 0);
            w.U32(d.italic ? 1 : 0);
            // Three values share this word: the first character in the low 16 bits, then the
            // charset and the antialiasing setting in one byte each. First 32 with charset 1 and
            // setting 1 gives 0x01010020. Larger values are cut off by the masks.
            w.U32((d.first & 0xFFFF) | (d.charset & 0xFF) << 16 | (d.antiAlias & 0xFF) << 24);
            w.U32(d.last);
            w.U32(d.page >= 0 && static_cast<size_t>(d.page) < entryOffsets.size()
                      ? static_cast<uint32_t>(entryOffsets[static_cast<size_t>(d.page)])
                      : 0);
            w.F32(d.xScale);
            w.F32(d.yScale);
            // This word exists above bytecode version 16 and shifts what follows, so the test must
            // match the one for the size.
            if (extended) w.U32(static_cast<uint32_t>(d.ascenderOffset));
            w.U32(static_cast<uint32_t>(d.glyphs.size()));
            const size_t glyphTable = w.Pos();
            for (size_t g = 0; g < d.glyphs.size(); ++g) w.U32(0);
            for (size_t g = 0; g < d.glyphs.size(); ++g) {
                const GlyphDef& gd = d.glyphs[g];
                w.Put(glyphTable + 4 * g, static_cast<uint32_t>(w.Pos()));
                w.U16(gd.character);
                // The last of these values is the number of kerning pairs, which follow directly.
                // A glyph takes 16 bytes plus 4 for each pair.
                for (int16_t v : {gd.x, gd.y, gd.w, gd.h, gd.shift, gd.offset, static_cast<int16_t>(gd.kerning.size())}) {
                    w.U16(static_cast<uint16_t>(v));
                }
                for (const auto& [code, amount] : gd.kerning) {
                    w.U16(static_cast<uint16_t>(code));
                    w.U16(static_cast<uint16_t>(amount));
                }
            }
        }
        w.EndChunk(start);
    }
    // By now the page entries have their offsets. A reference out of range keeps the 0 written in
    // EMBI.
    for (const auto& [at, entry] : entryFixups) {
        if (entry >= 0 && static_cast<size_t>(entry) < entryOffsets.size()) {
            w.Put(at, static_cast<uint32_t>(entryOffsets[static_cast<size_t>(entry)]));
        }
    }
    if (!m_textureGroups.empty()) {
        const size_t start = w.BeginChunk("TGIN");
        w.U32(textureGroupVersion);
        w.U32(static_cast<uint32_t>(m_textureGroups.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_textureGroups.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_textureGroups.size(); ++i) {
            const TextureGroupDef& g = m_textureGroups[i];
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            const size_t record = w.Pos();
            w.Text(*this, g.name);
            // Five words for the list offsets, right after the name.
            for (int k = 0; k < 5; ++k) w.U32(0);
            // The order of these pointers fixes which offset word belongs to which list, so it is
            // part of the format.
            const std::vector<int32_t>* lists[5] = {&g.textures, &g.sprites, &g.skeletons, &g.fonts, &g.tilesets};
            for (int k = 0; k < 5; ++k) {
                // Word 0 of the record is the name, so list k has its offset at record + 4 + 4 *
                // k. An empty list still gets an offset and a count of 0.
                w.Put(record + 4 + 4 * static_cast<size_t>(k), static_cast<uint32_t>(w.Pos()));
                w.U32(static_cast<uint32_t>(lists[k]->size()));
                for (int32_t id : *lists[k]) w.U32(static_cast<uint32_t>(id));
            }
        }
        w.EndChunk(start);
    }
    if (!m_textures.empty()) {
        const bool newer = header.majorVersion > 1;
        const size_t start = w.BeginChunk("TXTR");
        w.U32(static_cast<uint32_t>(m_textures.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_textures.size(); ++i) w.U32(0);
        // Positions of the data offset words. They are remembered because a record is 8 or 12
        // bytes long, depending on the major version.
        std::vector<size_t> dataWords;
        for (size_t i = 0; i < m_textures.size(); ++i) {
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.U32(m_textures[i].flags);
            if (newer) w.U32(m_textures[i].scale);
            dataWords.push_back(w.Pos());
            w.U32(0);
        }
        // The image data comes after the last record. The blobs are stored back to back without
        // padding between them.
        for (size_t i = 0; i < m_textures.size(); ++i) {
            w.Put(dataWords[i], static_cast<uint32_t>(w.Pos()));
            w.bytes.insert(w.bytes.end(), m_textures[i].blob.begin(), m_textures[i].blob.end());
        }
        w.EndChunk(start);
    }

    if (!m_shaders.empty()) {
        const size_t start = w.BeginChunk("SHDR");
        // The encoder is given the body's position so that it can write offsets that hold for the
        // whole image.
        const std::vector<uint8_t> data = EncodeShaderChunk(m_shaders, static_cast<uint32_t>(start));
        w.bytes.insert(w.bytes.end(), data.begin(), data.end());
        w.EndChunk(start);
    }
    for (const auto& [tag, data] : m_rawChunks) {
        // Tags are filled up with spaces or cut to four characters, so a tag of "AB" is written as
        // "AB" and two spaces. The data gets no padding.
        char t[4] = {' ', ' ', ' ', ' '};
        memcpy(t, tag.data(), std::min<size_t>(4, tag.size()));
        w.bytes.insert(w.bytes.end(), t, t + 4);
        w.U32(static_cast<uint32_t>(data.size()));
        w.bytes.insert(w.bytes.end(), data.begin(), data.end());
    }
    // After the raw chunks, so that options given raw come first as they do in games.
    auto soundChunk = [&](const char* tag, auto encode) {
        const size_t start = w.BeginChunk(tag);
        const std::vector<uint8_t> data = encode(static_cast<uint32_t>(start));
        w.bytes.insert(w.bytes.end(), data.begin(), data.end());
        w.EndChunk(start);
    };
    if (!m_sounds.empty()) soundChunk("SOND", [&](uint32_t at) { return EncodeSoundChunk(m_sounds, at); });
    if (!m_audioGroups.empty()) soundChunk("AGRP", [&](uint32_t at) { return EncodeAudioGroupChunk(m_audioGroups, at); });
    if (!m_audio.empty()) soundChunk("AUDO", [&](uint32_t at) { return EncodeAudioChunk(m_audio, at); });
    if (!m_scripts.empty()) {
        const size_t start = w.BeginChunk("SCPT");
        w.U32(static_cast<uint32_t>(m_scripts.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_scripts.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_scripts.size(); ++i) {
            w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
            w.Text(*this, m_scripts[i].name);
            w.U32(static_cast<uint32_t>(CodeIndex(m_scripts[i].code)));
        }
        w.EndChunk(start);
    }
    // Writes a chunk that is a count followed by code indexes. An empty list gives no chunk at
    // all.
    auto codeList = [&](const char* tag, const std::vector<std::string>& names) {
        if (names.empty()) return;
        const size_t start = w.BeginChunk(tag);
        w.U32(static_cast<uint32_t>(names.size()));
        for (const std::string& n : names) w.U32(static_cast<uint32_t>(CodeIndex(n)));
        w.EndChunk(start);
    };
    codeList("GLOB", m_globalInit);
    codeList("QVEN", m_gameEnd);

    // CODE: count, entry offsets, entries, then the byte code of every unit
    // (or the byte code first).
    std::vector<size_t> unitStart(units.size());
    {
        const size_t start = w.BeginChunk("CODE");
        w.U32(static_cast<uint32_t>(units.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < units.size(); ++i) w.U32(0);
        if (newFormat) {
            // Positions of the words that say where a unit's code is. They are patched after both
            // the entries and the code are written, which makes either order possible.
            std::vector<size_t> relField(units.size());
            auto putCode = [&] {
                for (size_t i = 0; i < units.size(); ++i) {
                    unitStart[i] = w.Pos();
                    w.bytes.insert(w.bytes.end(), units[i].bytes.begin(), units[i].bytes.end());
                }
            };
            if (codeBeforeEntries) putCode();
            for (size_t i = 0; i < units.size(); ++i) {
                w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
                w.Text(*this, m_codes[i].name);
                w.U32(static_cast<uint32_t>(units[i].bytes.size()));
                w.U16(static_cast<uint16_t>(m_codes[i].locals));
                w.U16(static_cast<uint16_t>(m_codes[i].args));
                relField[i] = w.Pos();
                w.U32(0);
                w.U32(0);  // offset in the shared block: every unit is its own body
            }
            if (!codeBeforeEntries) putCode();
            for (size_t i = 0; i < units.size(); ++i) {
                // The offset is counted from this word itself and is signed. With the word at
                // 1000, code at 1400 gives 400, and code at 600, as when the code stands before
                // the entries, gives -400.
                w.Put(relField[i], static_cast<uint32_t>(static_cast<int32_t>(unitStart[i] - relField[i])));
            }
        } else {
            for (size_t i = 0; i < units.size(); ++i) {
                w.Put(table + 4 * i, static_cast<uint32_t>(w.Pos()));
                w.Text(*this, m_codes[i].name);
                // The old layout has no offset field: the code follows its length directly.
                w.U32(static_cast<uint32_t>(units[i].bytes.size()));
                unitStart[i] = w.Pos();
                w.bytes.insert(w.bytes.end(), units[i].bytes.begin(), units[i].bytes.end());
            }
        }
        w.EndChunk(start);
    }

    // Link chains: every place's operand holds the distance to the next one.
    auto chain = [&](const std::vector<size_t>& places, uint32_t operandDelta, uint32_t keepMask, uint32_t distMask) {
        for (size_t i = 0; i < places.size(); ++i) {
            const size_t at = places[i] + operandDelta;
            const uint32_t distance = i + 1 < places.size() ? static_cast<uint32_t>(places[i + 1] - places[i]) : 0;
            w.Put(at, (w.Get(at) & keepMask) | (distance & distMask));
        }
    };

    // VARI: one entry per (name, scope); user slots shared by self, global and static.
    std::map<VarKey, std::vector<size_t>> varPlaces;
    // The map sorts its keys, so this list keeps the order of first use, which decides the order
    // of the entries and of the slots.
    std::vector<VarKey> varOrder;
    std::set<std::string> builtins(m_builtins.begin(), m_builtins.end());
    for (size_t u = 0; u < units.size(); ++u) {
        for (const VarRef& r : units[u].vars) {
            const bool builtin = builtins.count(r.name) != 0;
            // A builtin is one variable whatever scope the code named, so its uses are gathered
            // under a single key.
            VarKey key{r.name, builtin ? kBuiltinScope : r.scope, builtin};
            if (!varPlaces.count(key)) varOrder.push_back(key);
            // Units are visited in the order their code was written, so places from a later unit
            // come after those from an earlier one.
            varPlaces[key].push_back(unitStart[u] + r.offset);
        }
    }
    {
        const size_t start = w.BeginChunk("VARI");
        std::map<std::string, int32_t> sharedSlots;
        std::map<std::string, int32_t> localSlots;
        int32_t globals = 0;
        int32_t maxLocals = 0;
        // The header must announce enough room for the largest local count that a unit declares,
        // and below also for the local names found.
        for (const Code& c : m_codes) maxLocals = std::max(maxLocals, c.locals);
        // Globals take the first shared slots: saved games store slots 0 to
        // the global count as the game's globals.
        for (const VarKey& k : varOrder) {
            // emplace succeeds only for a name not seen yet, and the slot is the number of names
            // before it. If the code uses self.hp and then global.score, score gets slot 0 and hp
            // slot 1, with one global counted.
            if (!k.builtin && k.scope == kGlobalScope && sharedSlots.emplace(k.name, static_cast<int32_t>(sharedSlots.size())).second)
                ++globals;
        }
        for (const VarKey& k : varOrder) {
            if (k.builtin) continue;
            if (k.scope == kLocalScope) {
                // Local slots are numbered by name over the whole package, so a name used in two
                // units has the same slot in both.
                localSlots.emplace(k.name, static_cast<int32_t>(localSlots.size()));
            } else {
                // A self variable with the name of a global finds the name already there and keeps
                // the global's slot.
                sharedSlots.emplace(k.name, static_cast<int32_t>(sharedSlots.size()));
            }
        }
        maxLocals = std::max(maxLocals, static_cast<int32_t>(localSlots.size()));
        if (newFormat) {
            w.U32(static_cast<uint32_t>(globals));
            w.U32(static_cast<uint32_t>(sharedSlots.size()));
            w.U32(static_cast<uint32_t>(maxLocals));
        }
        for (const VarKey& k : varOrder) {
            const std::vector<size_t>& places = varPlaces[k];
            w.Text(*this, k.name);
            if (newFormat) {
                const int32_t slot = k.builtin                ? kBuiltinScope
                                     : k.scope == kLocalScope ? localSlots[k.name]
                                                              : sharedSlots[k.name];
                w.U32(static_cast<uint32_t>(k.builtin ? kBuiltinScope : k.scope));
                w.U32(static_cast<uint32_t>(slot));
                chain(places, 4, 0xF8000000u, 0x0FFFFFFFu);
            } else {
                // The old format keeps the top three bits of the operand and uses the other 29 for
                // the distance.
                chain(places, 4, 0xE0000000u, 0x1FFFFFFFu);
            }
            w.U32(static_cast<uint32_t>(places.size()));
            // A key is made together with its first place, so the list has at least one element
            // and front is valid.
            w.U32(static_cast<uint32_t>(places.front()));
        }
        w.EndChunk(start);
    }

    // FUNC: one entry per name; the new format's places are the operand words.
    {
        std::map<std::string, std::vector<size_t>> funcPlaces;
        std::vector<std::string> funcOrder;
        for (size_t u = 0; u < units.size(); ++u) {
            for (const FuncRef& r : units[u].funcs) {
                if (!funcPlaces.count(r.name)) funcOrder.push_back(r.name);
                funcPlaces[r.name].push_back(unitStart[u] + r.offset);
            }
        }
        const size_t start = w.BeginChunk("FUNC");
        if (newFormat) w.U32(static_cast<uint32_t>(funcOrder.size()));
        for (const std::string& name : funcOrder) {
            const std::vector<size_t>& places = funcPlaces[name];
            // Nothing of the old operand is kept: the word becomes the distance alone.
            chain(places, 4, 0, 0xFFFFFFFFu);
            w.Text(*this, name);
            w.U32(static_cast<uint32_t>(places.size()));
            // In the new format the entry points at the operand word, 4 bytes past the
            // instruction: a first use at 100 is stored as 104. The distances are the same in both
            // formats.
            w.U32(static_cast<uint32_t>(places.front() + (newFormat ? 4 : 0)));
        }
        if (newFormat) {
            // Local names of every unit that has any.
            uint32_t rows = 0;
            for (const AssembledCode& u : units) rows += u.localNames.empty() ? 0 : 1;
            w.U32(rows);
            for (size_t u = 0; u < units.size(); ++u) {
                if (units[u].localNames.empty()) continue;
                w.U32(static_cast<uint32_t>(units[u].localNames.size()));
                w.Text(*this, m_codes[u].name);
                for (size_t i = 0; i < units[u].localNames.size(); ++i) {
                    w.U32(static_cast<uint32_t>(i));
                    w.Text(*this, units[u].localNames[i]);
                }
            }
        }
        w.EndChunk(start);
    }

    // STRG last: every text of the package is one of its records.
    std::vector<uint32_t> recordOffset(m_strings.size());
    {
        const size_t start = w.BeginChunk("STRG");
        w.U32(static_cast<uint32_t>(m_strings.size()));
        const size_t table = w.Pos();
        for (size_t i = 0; i < m_strings.size(); ++i) w.U32(0);
        for (size_t i = 0; i < m_strings.size(); ++i) {
            recordOffset[i] = static_cast<uint32_t>(w.Pos());
            w.Put(table + 4 * i, recordOffset[i]);
            // The length leaves out the zero byte that ends the record.
            w.U32(static_cast<uint32_t>(m_strings[i].size()));
            w.bytes.insert(w.bytes.end(), m_strings[i].begin(), m_strings[i].end());
            w.bytes.push_back(0);
        }
        while (w.Pos() % 4) w.bytes.push_back(0);
        w.EndChunk(start);
    }
    // References point at the characters, not at the length before them: a record at 5000 is
    // referred to as 5004.
    for (const auto& [at, index] : w.textFixups) w.Put(at, recordOffset[static_cast<size_t>(index)] + 4);

    // The size of the FORM chunk leaves out its own tag and size word, which are the first 8
    // bytes.
    w.Put(4, static_cast<uint32_t>(w.Pos() - 8));
    // A member of a local variable is not moved on return by itself, so without std::move the
    // whole image would be copied.
    return std::move(w.bytes);
}

bool PackageBuilder::WriteFile(const std::string& path)
{
    const std::vector<uint8_t> bytes = Build();
    // An empty image means that Build failed and has set m_error. No file is opened then, so an
    // existing one at this path is left as it was.
    if (bytes.empty()) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        m_error = "cannot write " + path;
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may reach the disk only when the file is closed, so a failure of fclose counts
    // as a failed write. It stands first in the condition so that the file is closed even after a
    // short write.
    if (fclose(f) != 0 || !ok) {
        m_error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace toolkit
