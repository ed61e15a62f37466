// The package description text read by the command-line tool:
//   header version=17 project=Demo width=640 height=480 flags=0 speed=60 rooms=0,1
//   builtin x y
//   code NAME [locals=N] [args=N]
//     ...byte-code lines...
//   end
//   script NAME CODE
//   globalinit CODE
//   gameend CODE
//   sprite NAME WIDTH HEIGHT [precise=0|1]   (one frame, every mask pixel set)
//   object NAME [parent=NAME] [depth=N] [visible=0|1] [solid=0|1] [persistent=0|1] [sprite=NAME]
//   event OBJECT TYPE SUBTYPE CODE
//   room NAME [creation=CODE] [persistent=0|1] [width=N] [height=N] [speed=N]
//   instance ROOM OBJECT X Y [creation=CODE] [precreate=CODE] [id=N]
//   chunk TAG HEXBYTES
//   path NAME [kind=0|1] [closed=0|1] [precision=N] X,Y,SPEED...
#include <charconv>
#include <system_error>
#include <map>
#include <sstream>

#include "toolkit/PackageBuilder.h"

namespace toolkit {
namespace {

// Turns a line-based text description into a finished package. BuildFromDescription reads the text
// once from top to bottom, lets the first word of each line choose a branch, and feeds the checked
// fields to one PackageBuilder, whose Build then yields the bytes. The helpers above it convert
// whole words to numbers and fill in header and path fields. Sprites, objects and rooms are looked
// up by name as their line is read, so they must be declared above the lines that use them. The
// first bad line ends the run with an error that names it.
bool ToUnsigned(const std::string& s, uint32_t& v)
{
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Succeeds only when the whole string is a number: "1.5" passes, while "1.5x", "+1" and the empty
// string fail. The value may already be written when the end check fails, as with "1.5x", so
// callers must not use it after a false result.
bool ToFloat(const std::string& s, float& v)
{
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Stores one key=value pair and returns false for an unknown key or an unusable value, which the
// caller reports as a bad header field. The returns use the comma operator: the assignment runs
// first, then true is the result, so a stored 0 still counts as success.
bool SetHeaderField(Header& h, const std::string& key, const std::string& value)
{
    uint32_t n = 0;
    // Parsed before the key is known, but the outcome matters only after the text keys have been
    // handled. That lets project=123 stay plain text, while width=abc is refused further down.
    const bool number = ToUnsigned(value, n);
    if (key == "tag") {
        h.tag = value;
        return value.size() == 4;
    }
    if (key == "project") return h.projectName = value, true;
    if (key == "name") return h.fileName = value, true;
    if (key == "config") return h.configName = value, true;
    if (key == "display") return h.displayName = value, true;
    if (key == "speed") return ToFloat(value, h.gameSpeed);
    // Room numbers are appended in the order given, so rooms=0,1 pushes 0 and then 1, and a second
    // rooms field adds to the list instead of replacing it. An empty piece, as in 0,,1, fails the
    // conversion.
    if (key == "rooms") {
        std::istringstream in(value);
        std::string r;
        while (std::getline(in, r, ',')) {
            if (!ToUnsigned(r, n)) return false;
            h.roomOrder.push_back(n);
        }
        return true;
    }
    // The keys below all need a whole unsigned number, so this one test covers them.
    if (!number) return false;
    // The range test runs before the narrowing cast: 256 would otherwise become 0 in a uint8_t.
    // The trailing true keeps a version of 0 from reading as failure.
    if (key == "version") return n <= 255 && (h.bytecodeVersion = static_cast<uint8_t>(n), true);
    if (key == "debug") return n <= 255 && (h.debugByte = static_cast<uint8_t>(n), true);
    if (key == "id") return h.gameId = n, true;
    if (key == "major") return h.majorVersion = n, true;
    if (key == "width") return h.windowWidth = n, true;
    if (key == "height") return h.windowHeight = n, true;
    if (key == "flags") return h.infoFlags = n, true;
    if (key == "port") return h.debugPort = n, true;
    if (key == "steam") return h.steamAppId = n, true;
    if (key == "instances") return h.instanceIdCounter = n, true;
    if (key == "tiles") return h.tileIdCounter = n, true;
    return false;
}

// "path NAME [kind=0|1] [closed=0|1] [precision=N] X,Y,SPEED...".
bool ReadPath(std::istringstream& words, PackageBuilder& b, std::string& why)
{
    // Collected locally and handed to the builder only once the whole line has parsed, so a bad
    // field adds no path.
    PackageBuilder::PathDef def;
    if (!(words >> def.name)) return why = "path needs a name", false;
    std::string field;
    while (words >> field) {
        uint32_t n = 0;
        // An equals sign marks an option and any other word is taken as a point, so the two kinds
        // may be mixed; points keep their written order.
        const size_t eq = field.find('=');
        if (eq != std::string::npos) {
            const std::string key = field.substr(0, eq);
            if (!ToUnsigned(field.substr(eq + 1), n) || (key != "kind" && key != "closed" && key != "precision")) {
                return why = "bad path field " + field, false;
            }
            if (key == "kind") def.kind = static_cast<int32_t>(n);
            if (key == "closed") def.closed = n != 0;
            if (key == "precision") def.precision = static_cast<int32_t>(n);
            continue;
        }
        PackageBuilder::PathDef::Point p;
        // A missing first comma also makes c2 npos, so the single test on c2 covers both commas.
        // For 10,20,100 the commas are at 2 and 5, giving x 10, y 20 and speed 100. A fourth
        // number would leave "3,4" style text in the speed part, which ToFloat refuses.
        const size_t c1 = field.find(','), c2 = c1 == std::string::npos ? c1 : field.find(',', c1 + 1);
        if (c2 == std::string::npos || !ToFloat(field.substr(0, c1), p.x) ||
            !ToFloat(field.substr(c1 + 1, c2 - c1 - 1), p.y) || !ToFloat(field.substr(c2 + 1), p.speed)) {
            return why = "bad path point " + field, false;
        }
        def.points.push_back(p);
    }
    b.AddPath(def);
    return true;
}

} // namespace

// Returns true with the bytes in package, or false with a message in error. A bad line returns
// before package is assigned, so the caller's old contents stay as they were; a failed Build
// leaves it empty.
bool BuildFromDescription(const std::string& text, std::vector<uint8_t>& package, std::string& error)
{
    PackageBuilder b;
    // Maps a sprite name to the index AddSprite returned, for use by later sprite= fields. If a
    // name is repeated, objects declared afterwards get the newer sprite.
    std::map<std::string, int> sprites;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Captures by reference, so it reports the value number has at the moment of the call. It
    // returns false so that a branch can report and leave in one statement.
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string keyword;
        // Skips blank lines and lines whose first word begins with #. A # further along a line is
        // not a comment and is read as part of a field.
        if (!(words >> keyword) || keyword[0] == '#') continue;
        if (keyword == "header") {
            std::string field;
            // Fields are split at white space, so a value cannot contain a space: project=My Demo
            // leaves Demo as a field without an equals sign, which is an error. Only the first
            // equals sign splits, so a value may contain more of them.
            while (words >> field) {
                const size_t eq = field.find('=');
                if (eq == std::string::npos || !SetHeaderField(b.header, field.substr(0, eq), field.substr(eq + 1))) {
                    return fail("bad header field " + field);
                }
            }
        } else if (keyword == "builtin") {
            std::string name;
            while (words >> name) b.DeclareBuiltin(name);
        } else if (keyword == "code") {
            std::string name;
            if (!(words >> name)) return fail("code without a name");
            uint32_t locals = 0;
            uint32_t args = 0;
            std::string field;
            while (words >> field) {
                // rfind with position 0 tests for a prefix, and 7 is the length of "locals=". A
                // prefix with a bad number does not continue, so it ends at the error below.
                if (field.rfind("locals=", 0) == 0 && ToUnsigned(field.substr(7), locals)) continue;
                if (field.rfind("args=", 0) == 0 && ToUnsigned(field.substr(5), args)) continue;
                return fail("bad code field " + field);
            }
            // Kept because number moves on while the body is read. With the code line at 10, the
            // body starts at 11, which is the first + 1 passed to AddCode.
            const int first = number;
            std::string body;
            bool ended = false;
            // Reads from the same stream as the outer loop, which therefore resumes after the end
            // line. number must be advanced here too, or later errors would name the wrong line.
            while (std::getline(in, line)) {
                ++number;
                std::istringstream check(line);
                std::string word;
                // Only the first word is compared, so no body line may start with the word end.
                // Blank and # lines are kept in the body, which keeps its line count in step with
                // the text.
                if ((check >> word) && word == "end") {
                    ended = true;
                    break;
                }
                body += line + "\n";
            }
            if (!ended) {
                // Reading has reached the end of the text by now; going back to the opening line
                // makes the message point at the unit that was left open.
                number = first;
                return fail("code " + name + " has no end line");
            }
            // Assembly errors name lines of the file.
            b.AddCode(name, body, static_cast<int>(locals), static_cast<int>(args), first + 1);
        } else if (keyword == "script") {
            std::string name;
            std::string code;
            if (!(words >> name >> code)) return fail("script needs a name and a code unit");
            b.AddScript(name, code);
        } else if (keyword == "globalinit" || keyword == "gameend") {
            std::string code;
            if (!(words >> code)) return fail(keyword + " needs a code unit");
            if (keyword == "globalinit") {
                b.AddGlobalInit(code);
            } else {
                b.AddGameEnd(code);
            }
        } else if (keyword == "path") {
            std::string why;
            if (!ReadPath(words, b, why)) return fail(why);
        } else if (keyword == "sprite") {
            PackageBuilder::SpriteDef def;
            // The limit of 4096 keeps both sizes within the int16_t casts below and the mask at no
            // more than 16,777,216 bytes.
            if (!(words >> def.name >> def.width >> def.height) || def.width < 1 || def.height < 1 ||
                def.width > 4096 || def.height > 4096) {
                return fail("sprite needs a name, a width and a height (1 to 4096)");
            }
            std::string field;
            while (words >> field) {
                if (field == "precise=0" || field == "precise=1") {
                    def.collisionKind = field == "precise=1" ? 1 : 0;
                    continue;
                }
                return fail("bad sprite field " + field);
            }
            PackageBuilder::TexturePageDef page;
            page.sourceWidth = static_cast<int16_t>(def.width);
            page.sourceHeight = static_cast<int16_t>(def.height);
            // The page has to be added first, because the sprite's single frame refers to it by
            // the index AddTexturePage returns.
            def.frames = {b.AddTexturePage(page)};
            // The box edges are the last pixel column and row, so a 16 by 8 sprite gets 15 and 7.
            def.bboxRight = def.width - 1;
            def.bboxBottom = def.height - 1;
            // One mask for the one frame, with a byte per pixel set to 1; a 16 by 8 sprite has 128
            // bytes.
            def.masks = {std::vector<uint8_t>(static_cast<size_t>(def.width) * static_cast<size_t>(def.height), 1)};
            sprites[def.name] = b.AddSprite(def);
        } else if (keyword == "object") {
            PackageBuilder::ObjectDef def;
            if (!(words >> def.name)) return fail("object needs a name");
            std::string field;
            while (words >> field) {
                const size_t eq = field.find('=');
                const std::string key = eq == std::string::npos ? field : field.substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
                int32_t n = 0;
                // Parsed as signed so that depth=-5 works, which ToUnsigned would refuse. The
                // empty test is needed because from_chars on an empty range stops at its end,
                // which would look like a full match.
                const bool number = !value.empty() && std::from_chars(value.data(), value.data() + value.size(), n).ptr ==
                                                          value.data() + value.size();
                if (key == "parent") {
                    def.parent = b.ObjectIndex(value);
                    if (def.parent < 0) return fail("unknown parent object " + value);
                } else if (key == "depth" && number) {
                    def.depth = n;
                } else if ((key == "visible" || key == "solid" || key == "persistent") && number) {
                    (key == "visible" ? def.visible : key == "solid" ? def.solid : def.persistent) = n != 0;
                } else if (key == "sprite" && sprites.count(value)) {
                    // The count test in the condition sends an unknown name to the bad field error
                    // and keeps this lookup from inserting an empty entry.
                    def.sprite = sprites[value];
                } else if (key == "physics" && number) {
                    // physics=<shape>: physics on with that shape kind.
                    def.physics = true;
                    def.shape = n;
                } else if (key == "density" || key == "point") {
                    // density=<float>; point=<x>,<y> (pixels), repeated.
                    float a = 0, c = 0;
                    // For point=8,16 the text before the comma gives a = 8 and the text after it
                    // gives c = 16. A point without a comma is an error, while density needs only
                    // the first number.
                    const size_t comma = value.find(',');
                    const bool ok = std::from_chars(value.data(), value.data() + (comma == std::string::npos ? value.size() : comma), a).ec == std::errc() &&
                                    (key == "density" || (comma != std::string::npos &&
                                                          std::from_chars(value.data() + comma + 1, value.data() + value.size(), c).ec == std::errc()));
                    if (!ok) return fail("bad object field " + field);
                    if (key == "density") def.density = a; else def.points.emplace_back(a, c);
                } else {
                    return fail("bad object field " + field);
                }
            }
            b.AddObject(def);
        } else if (keyword == "event") {
            std::string object;
            int32_t type = 0;
            int32_t subtype = 0;
            std::string code;
            if (!(words >> object >> type >> subtype >> code)) return fail("event needs an object, a type, a subtype and a code unit");
            const int index = b.ObjectIndex(object);
            if (index < 0) return fail("unknown object " + object);
            b.AddEvent(index, static_cast<EventType>(type), subtype, code);
        } else if (keyword == "timeline") {
            std::string name;
            if (!(words >> name)) return fail("timeline needs a name");
            std::vector<PackageBuilder::Moment> moments;
            std::string field;
            // Each word is STEP:CODE, split at the first colon, so 30:intro gives step 30 and code
            // unit intro. Moments are passed on in the order written.
            while (words >> field) {
                const size_t colon = field.find(':');
                int32_t step = 0;
                if (colon == std::string::npos ||
                    std::from_chars(field.data(), field.data() + colon, step).ptr != field.data() + colon) {
                    return fail("bad timeline moment " + field);
                }
                moments.push_back({step, field.substr(colon + 1)});
            }
            b.AddTimeline(name, moments);
        } else if (keyword == "room") {
            PackageBuilder::RoomDef def;
            if (!(words >> def.name)) return fail("room needs a name");
            std::string field;
            while (words >> field) {
                const size_t eq = field.find('=');
                const std::string key = eq == std::string::npos ? field : field.substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
                uint32_t n = 0;
                if (key == "creation") {
                    def.creationCode = value;
                } else if (key == "persistent" && ToUnsigned(value, n)) {
                    def.persistent = n != 0;
                } else if ((key == "width" || key == "height" || key == "speed") && ToUnsigned(value, n)) {
                    (key == "width" ? def.width : key == "height" ? def.height : def.speed) = static_cast<int>(n);
                } else if (key == "physics" && ToUnsigned(value, n)) {
                    // A world of gravity (0, 10) at 0.1 metres a pixel.
                    def.physics = n != 0;
                } else {
                    return fail("bad room field " + field);
                }
            }
            b.AddRoom(def);
        } else if (keyword == "instance") {
            std::string room;
            std::string object;
            int32_t x = 0;
            int32_t y = 0;
            if (!(words >> room >> object >> x >> y)) return fail("instance needs a room, an object, x and y");
            const int r = b.RoomIndex(room);
            const int o = b.ObjectIndex(object);
            if (r < 0) return fail("unknown room " + room);
            if (o < 0) return fail("unknown object " + object);
            std::string creation;
            std::string preCreate;
            uint32_t id = 0;
            std::string field;
            // The id is stored by ToUnsigned inside the condition, so that branch has an empty
            // body. Without an id field, 0 is passed to the builder.
            while (words >> field) {
                const size_t eq = field.find('=');
                const std::string key = eq == std::string::npos ? field : field.substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
                if (key == "creation") {
                    creation = value;
                } else if (key == "precreate") {
                    preCreate = value;
                } else if (key == "id" && ToUnsigned(value, id)) {
                } else {
                    return fail("bad instance field " + field);
                }
            }
            b.AddRoomInstance(r, o, x, y, creation, preCreate, static_cast<int>(id));
        } else if (keyword == "chunk") {
            std::string tag;
            std::string hex;
            if (!(words >> tag) || tag.size() != 4) return fail("chunk needs a four-letter tag");
            // The data word may be absent; hex then stays empty and the chunk is added with no
            // bytes.
            words >> hex;
            if (hex.size() % 2) return fail("chunk data needs an even number of hex digits");
            std::vector<uint8_t> data;
            for (size_t i = 0; i < hex.size(); i += 2) {
                uint32_t byte;
                auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
                // The pointer test catches a pair such as 1g, where from_chars succeeds after one
                // digit. Two hex digits give at most 255, so the cast below loses nothing: 0aff
                // becomes 10 and 255.
                if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return fail("bad hex digits in chunk data");
                data.push_back(static_cast<uint8_t>(byte));
            }
            b.AddRawChunk(tag, data);
        } else {
            return fail("unknown keyword " + keyword);
        }
    }
    package = b.Build();
    // An empty result is how Build signals failure. Its message is passed on as it is, without the
    // line prefix that fail adds, since no single input line is being read any more.
    if (package.empty()) {
        error = b.error();
        return false;
    }
    return true;
}

} // namespace toolkit
