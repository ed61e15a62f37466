// Test toolkit: writes game packages from a short description. Code units are
// assembled from byte-code text in the form the disassembler prints (labels
// for branches, names for variables and functions); variable and function
// references are written as the link chains the package loader walks.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"

namespace toolkit {

struct SequenceDef;  // toolkit/SequenceWriter.h

struct Header {
    std::string tag = "GEN8";
    uint8_t debugByte = 0;
    uint8_t bytecodeVersion = 17;
    std::string fileName = "game";
    std::string configName;  // empty: offset 0 ("Default")
    std::string projectName = "Game";
    std::string displayName;  // empty: offset 0
    uint32_t instanceIdCounter = 100000;
    uint32_t tileIdCounter = 10000000;
    uint32_t gameId = 1;
    uint32_t majorVersion = 2;
    uint32_t windowWidth = 640;
    uint32_t windowHeight = 480;
    uint32_t infoFlags = 0;
    uint32_t steamAppId = 0;
    uint32_t debugPort = 6502;
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f;
};

// A code unit as assembled (exposed for tests of the assembler itself).
struct VarRef {
    uint32_t offset;   // of the instruction within the unit
    std::string name;
    int32_t scope;     // VARI scope of the entry
    bool builtin;      // a built-in reference (slot -6)
    uint32_t bits;     // reference kind bits 27-31
};
struct FuncRef {
    uint32_t offset;   // of the instruction within the unit
    std::string name;
};
struct AssembledCode {
    std::vector<uint8_t> bytes;
    std::vector<VarRef> vars;
    std::vector<FuncRef> funcs;
    std::vector<std::string> localNames;  // names used with the local scope, in order
};

class PackageBuilder {
public:
    Header header;
    // New-format CODE chunks: the byte code before the entries (as compilers
    // write it) instead of after them.
    bool codeBeforeEntries = false;

    // Adds a code unit assembled from text; returns its code index. Errors in
    // the text are reported by Build (and error()), naming lines from
    // firstLine on.
    int AddCode(const std::string& name, const std::string& text, int locals = 0, int args = 0, int firstLine = 1);
    // A script named name whose body is the code unit codeName.
    int AddScript(const std::string& name, const std::string& codeName);
    void AddGlobalInit(const std::string& codeName);
    void AddGameEnd(const std::string& codeName);
    // Names whose references are built-in references (VARI slot -6).
    void DeclareBuiltin(const std::string& name);
    // An object definition; returns its index. parent -1: none.
    struct ObjectDef {
        std::string name;
        int parent = -1;
        int depth = 0;
        bool visible = true;
        bool solid = false;
        bool persistent = false;
        int sprite = -1;
        int mask = -1;
        // The physics settings of the record (version 6 and later); shape 0
        // circle, 1 box, 2 custom; points in pixels.
        bool physics = false, sensor = false, awake = true, kinematic = false;
        int shape = 1, group = 0;
        float density = 0.5f, restitution = 0.1f, linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
        std::vector<std::pair<float, float>> points;
    };
    int AddObject(const ObjectDef& def);
    int AddObject(const std::string& name, int parent = -1);
    // An event of an object whose action runs the code unit codeName.
    void AddEvent(int object, EventType type, int subtype, const std::string& codeName);
    // A timeline: moments as written (the runner expects ascending steps),
    // each running the code unit codeName (empty: a moment without an
    // action). Returns its index.
    struct Moment {
        int step;
        std::string code;
    };
    int AddTimeline(const std::string& name, const std::vector<Moment>& moments);
    // A path record (PATH): kind 0 straight, 1 smooth; kind and precision
    // are written as given. Returns the path index; an empty slot with
    // AddEmptyPathSlot.
    struct PathDef {
        std::string name;
        int32_t kind = 0;
        bool closed = true;
        int32_t precision = 4;
        struct Point {
            float x = 0, y = 0, speed = 100;
        };
        std::vector<Point> points;
    };
    int AddPath(const PathDef& def);
    void AddEmptyPathSlot();
    // The PATH chunk's data as placed at package offset at; texts are left
    // to the caller as (position in the data, string index) pairs.
    std::vector<uint8_t> PathChunk(size_t at, std::vector<std::pair<size_t, int32_t>>& texts);
    // A room; the room order is every room in index order unless the header
    // names one. creationCode may be empty.
    struct RoomBackgroundDef {
        bool visible = true, foreground = false;
        int index = -1, x = 0, y = 0;
        bool tileH = true, tileV = true;
        int hspeed = 0, vspeed = 0;
        bool stretch = false;
    };
    struct RoomViewDef {
        bool visible = true;
        int x = 0, y = 0, width = 640, height = 480;
        int portX = 0, portY = 0, portWidth = 640, portHeight = 480;
        int hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
    };
    struct RoomTileDef {
        int x = 0, y = 0, background = -1, left = 0, top = 0, width = 16, height = 16, depth = 0, id = 0;
        float xscale = 1, yscale = 1;
        uint32_t colour = 0xFFFFFFFFu;
    };
    // flags below 0x20000 write the 22-word record; from 0x20000 on the
    // layer list word follows (layerRecords, each written as given), from
    // 0x30000 on the sequence list word as well.
    struct RoomDef {
        RoomDef(std::string name_ = "", std::string creationCode_ = "", bool persistent_ = false, int width_ = 640,
                int height_ = 480, int speed_ = 30)
            : name(std::move(name_)), creationCode(std::move(creationCode_)), persistent(persistent_), width(width_),
              height(height_), speed(speed_)
        {
        }
        std::string name;
        std::string creationCode;
        bool persistent = false;
        int width = 640;
        int height = 480;
        int speed = 30;
        std::string caption;
        int colour = 0xC0C0C0;
        bool showColour = true;
        int32_t flags = 0;
        std::vector<RoomBackgroundDef> backgrounds;
        std::vector<RoomViewDef> views;
        std::vector<RoomTileDef> tiles;
        std::vector<std::vector<uint8_t>> layerRecords;
        std::vector<int32_t> sequences;
        bool physics = false;
        float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    };
    int AddRoom(const RoomDef& def);
    // An instance placed in a room; id 0: the next id after the header's counter.
    int AddRoomInstance(int room, int object, int x, int y, const std::string& creationCode = "",
                        const std::string& preCreateCode = "", int id = 0);
    // The header's instance counter as a compiler writes it: the highest id
    // that a room instance holds, so ids made at run time follow them.
    uint32_t LastInstanceId() const;
    int ObjectIndex(const std::string& name) const;
    int RoomIndex(const std::string& name) const;

    // Texture chunks, written before the raw chunks in the order EMBI, TPAG,
    // TGIN, TXTR (entries and groups precede the pages they name).
    // A texture page (TXTR) from an image blob; returns its page number.
    int AddTexture(const std::vector<uint8_t>& blob, uint32_t flags = 0, uint32_t scale = 0);
    // A texture-page entry (TPAG); returns its entry number. page: the TXTR
    // page number as the package holds it (any value, for broken packages).
    struct TexturePageDef {
        int16_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
        int16_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
        int16_t untrimmedWidth = 0, untrimmedHeight = 0;
        int16_t page = 0;
    };
    int AddTexturePage(const TexturePageDef& def);
    // A texture group (TGIN); lists of TXTR page numbers and asset indices.
    struct TextureGroupDef {
        std::string name;
        std::vector<int32_t> textures, sprites, skeletons, fonts, tilesets;
    };
    void AddTextureGroup(const TextureGroupDef& def);
    // A named image (EMBI) showing a texture-page entry (-1: none).
    void AddEmbeddedImage(const std::string& name, int entry);
    uint32_t textureGroupVersion = 1;
    uint32_t embeddedImageVersion = 1;

    // A sprite record (SPRT), written after TPAG. frames name texture-page
    // entries (-1: a null entry). masks hold one byte per pixel (non-zero:
    // solid), width x height each, and are written packed one bit a pixel.
    // extended writes word 14 as -1 with the kind and, for new-format
    // packages (header major version above 1), recordVersion and playback;
    // an older package's extended bitmap record has no frames to give.
    struct SpriteDef {
        std::string name;
        int32_t width = 1, height = 1;
        int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
        bool transparent = true, smooth = false, preload = true;
        int32_t bboxMode = 0, collisionKind = 0;
        int32_t xOrigin = 0, yOrigin = 0;
        std::vector<int> frames;
        std::vector<std::vector<uint8_t>> masks;
        bool extended = false;
        int32_t kind = 0;
        uint32_t recordVersion = 1;
        float playbackSpeed = 30.0f;
        int32_t playbackSpeedType = 0;
        std::vector<uint32_t> kindWords;  // the data of a kind other than bitmap, as given
        // A vector record (kind 1) when vectorData is not empty: the record's
        // format word, for 8 or more the frames as its entry list, then the
        // data (VectorDataWords).
        uint32_t vectorRecordVersion = 8;
        std::vector<uint32_t> vectorData;
        // The sprite's own sequence (toolkit/SequenceWriter.h), written after
        // the kind's data; only an extended record of version 2 or more in a
        // new-format package has its word. Null: none.
        std::shared_ptr<const SequenceDef> sequence;
    };
    // Returns the sprite index; an empty slot with AddEmptySpriteSlot.
    int AddSprite(const SpriteDef& def);
    void AddEmptySpriteSlot();

    // A background record (BGND), written after SPRT. entry names a texture-
    // page entry (-1: none). tileVersion 2 or more writes the tile-set words
    // and the tile table (tileCount x framesPerTile cells, as given) after the
    // version word; the version word itself only in new-format packages.
    struct BackgroundDef {
        std::string name;
        bool transparent = false, smooth = false, preload = false;
        int entry = -1;
        uint32_t tileVersion = 0;
        int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, tileColumns = 0;
        int32_t framesPerTile = 0, tileCount = 0;
        int64_t frameTime = 0;
        std::vector<uint32_t> tileTable;
    };
    // Returns the background index; an empty slot with AddEmptyBackgroundSlot.
    int AddBackground(const BackgroundDef& def);
    void AddEmptyBackgroundSlot();
    // A font record (FONT), written after TPAG. glyphs are written in the
    // order given (the runner expects them ascending by character); size is
    // written as an integer, or for byte-code versions above 16 a fractional
    // size as the float with its sign bit set. page: a texture-page entry, -1
    // for none.
    struct GlyphDef {
        uint16_t character = 0;
        int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
        std::vector<std::pair<int16_t, int16_t>> kerning;
    };
    struct FontDef {
        std::string name, faceName;
        float size = 12.0f;
        bool bold = false, italic = false;
        uint32_t first = 32, charset = 0, antiAlias = 0;  // antiAlias: the level plus one, 0 for none
        uint32_t last = 127;
        int page = -1;
        float xScale = 1.0f, yScale = 1.0f;
        int32_t ascenderOffset = 0;
        std::vector<GlyphDef> glyphs;
    };
    // Returns the font index; an empty slot with AddEmptyFontSlot.
    int AddFont(const FontDef& def);
    void AddEmptyFontSlot();

    // A shader record (SHDR): its texts and attribute names are written
    // inside the chunk. Empty texts are written as absent (offset 0).
    // extensionVersion above 0 sets bit 31 of the type and writes the
    // extension block with the blobs (up to four with their sizes; version
    // 2 also writes blobs 5 and 6 when given).
    struct ShaderDef {
        std::string name;
        uint32_t type = 2;
        std::string esVertex, esFragment, vertex, fragment;
        std::vector<std::string> attributes;
        uint32_t extensionVersion = 0;
        std::vector<std::vector<uint8_t>> blobs;
    };
    // Returns the shader index; an empty slot (offset 0) with AddEmptyShaderSlot.
    int AddShader(const ShaderDef& def);
    void AddEmptyShaderSlot();

    // A sound asset (SOND). kind: below 100 streamed when above 0; 100
    // streamed, 101 plain WAV, 102 compressed Ogg, 103 Ogg decoded at load.
    // entry: the sound's index in its group's embedded-audio list.
    struct SoundDef {
        std::string name, fileName;
        uint32_t kind = 101;
        float volume = 1.0f;
        int32_t group = 0;
        int32_t entry = 0;
    };
    int AddSound(const SoundDef& def);
    void AddEmptySoundSlot();
    // An entry of the package's embedded-audio list (AUDO): a WAV or Ogg image.
    int AddAudio(const std::vector<uint8_t>& image);
    // An audio group (AGRP); the first one added is the default group 0.
    int AddAudioGroup(const std::string& name);

    // A chunk written as given after the toolkit's own chunks.
    void AddRawChunk(const std::string& tag, const std::vector<uint8_t>& data);
    // Index of text in the string table (added when new).
    int32_t String(const std::string& text);

    // A chunk whose words may hold offsets inside its body or name texts,
    // written before the room chunk with those words made package
    // offsets. The body's length is a multiple of 4, and it starts at a
    // package offset that is one too, so alignment inside it holds.
    struct RelocatableChunk {
        std::string tag;
        std::vector<uint8_t> bytes;
        std::vector<size_t> offsetWords;  // each holds an offset from the body's start
        std::vector<std::pair<size_t, std::string>> textWords;
    };
    void AddRelocatableChunk(RelocatableChunk chunk);

    // The package; empty with error() set when a code unit does not assemble.
    std::vector<uint8_t> Build();
    const std::string& error() const { return m_error; }
    bool WriteFile(const std::string& path);

private:
    struct Code {
        std::string name;
        std::string text;
        int locals;
        int args;
        int firstLine;
    };
    struct Script {
        std::string name;
        std::string code;
    };
    int CodeIndex(const std::string& name) const;
    int CodeIndexOrNone(const std::string& name);

    struct Event {
        EventType type;
        int subtype;
        std::string code;
    };
    struct Instance {
        int object, x, y, id;
        std::string creation, preCreate;
    };
    struct Timeline {
        std::string name;
        std::vector<Moment> moments;
    };
    std::vector<Timeline> m_timelines;
    std::vector<std::optional<PathDef>> m_paths;
    std::vector<ObjectDef> m_objects;
    std::vector<std::vector<Event>> m_events;
    std::vector<RoomDef> m_rooms;
    std::vector<std::vector<Instance>> m_roomInstances;
    int m_nextInstanceId = 0;

    std::vector<Code> m_codes;
    std::vector<Script> m_scripts;
    std::vector<std::string> m_globalInit;
    std::vector<std::string> m_gameEnd;
    std::vector<std::string> m_builtins;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_rawChunks;
    std::vector<RelocatableChunk> m_relocatableChunks;
    struct Texture {
        std::vector<uint8_t> blob;
        uint32_t flags, scale;
    };
    std::vector<Texture> m_textures;
    std::vector<TexturePageDef> m_texturePages;
    std::vector<std::optional<SpriteDef>> m_sprites;
    std::vector<std::optional<BackgroundDef>> m_backgrounds;
    std::vector<std::optional<FontDef>> m_fonts;
    std::vector<std::optional<ShaderDef>> m_shaders;
    std::vector<std::optional<SoundDef>> m_sounds;
    std::vector<std::vector<uint8_t>> m_audio;
    std::vector<std::string> m_audioGroups;
    std::vector<TextureGroupDef> m_textureGroups;
    std::vector<std::pair<std::string, int>> m_embeddedImages;
    std::vector<std::string> m_strings;
    std::map<std::string, int32_t> m_stringIndex;
    std::string m_error;
};

// Assembles one code unit. strings interns texts of ".s" operands; false with
// a message naming the line (the first is firstLine) when the text is wrong.
// oldFormat writes the opcode numbering of byte code of version 14 and below.
bool Assemble(const std::string& text, bool oldFormat, PackageBuilder& strings, AssembledCode& out, std::string& error,
              int firstLine = 1);

// A PNG file of width x height RGBA pixels (rows top first), written with
// zlib: for texture pages and image files in tests.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);

// The data of a "SHDR" chunk whose data starts at package offset dataStart.
std::vector<uint8_t> EncodeShaderChunk(const std::vector<std::optional<PackageBuilder::ShaderDef>>& shaders,
                                       uint32_t dataStart);

// Builds a package from a description text (see tools/README.md).
// The sound chunks, each with its texts and data inside it; dataStart is
// the package offset of the chunk's first data byte.
std::vector<uint8_t> EncodeSoundChunk(const std::vector<std::optional<PackageBuilder::SoundDef>>& sounds,
                                      uint32_t dataStart);
std::vector<uint8_t> EncodeAudioGroupChunk(const std::vector<std::string>& groups, uint32_t dataStart);
std::vector<uint8_t> EncodeAudioChunk(const std::vector<std::vector<uint8_t>>& entries, uint32_t dataStart);
// An audio group's file ("audiogroup%d.dat"): a header and its AUDO chunk,
// offsets counted from the start of the file.
std::vector<uint8_t> EncodeAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries);
// A PCM WAV image of 16-bit samples (interleaved when stereo).
std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int32_t channels, int32_t rate);
// An Ogg Vorbis image (libvorbisenc, variable bit rate at quality -0.1..1) of
// frames frames of channels channels at rate Hz; sample(frame, channel) is in
// -1..1.
std::vector<uint8_t> EncodeOgg(int32_t channels, int32_t rate, int32_t frames,
                               const std::function<float(int32_t, int32_t)>& sample, float quality = 0.5f);

bool BuildFromDescription(const std::string& text, std::vector<uint8_t>& package, std::string& error);

} // namespace toolkit
