// Writes the demo game that the runner plays by default: a player walked
// with the arrow keys through two rooms of coins and patrolling enemies,
// with a score line drawn in the package's own pixel font. Every picture is
// drawn here in code, so the package needs nothing but this file to build.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/PackageBuilder.h"

namespace {

using toolkit::PackageBuilder;

// The window, both rooms, the walking limits and the enemies' turning points are worked out from
// this size, but the instance positions in Rooms() are plain numbers and have to be moved by hand
// if it changes.
constexpr int kRoomWidth = 640, kRoomHeight = 480;
constexpr int kPlayerSize = 32, kCoinSize = 16, kEnemySize = 32, kTileSize = 32;
constexpr int kHudHeight = 28;
constexpr int kWalkSpeed = 4;
constexpr int kCoinValue = 10;
constexpr int kStartLives = 3;

// Virtual key codes of the keyboard events.
constexpr int kKeyEscape = 27, kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

// Carries no alpha: Image::Put makes what it paints fully opaque, so a pixel is either untouched
// and clear or solid.
struct Rgb {
    uint8_t r, g, b;
};

// An RGBA picture, rows top first; transparent until painted.
struct Image {
    int width, height;
    std::vector<uint8_t> rgba;
    // Widened to size_t before the first multiplication, so the byte count is not computed in int.
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    void Put(int x, int y, Rgb c)
    {
        // Points outside the picture are dropped, so shapes may hang over an edge. BrickTile
        // relies on this for its half bricks.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
    void Fill(int x0, int y0, int w, int h, Rgb c)
    {
        // The far edges are exclusive, and a width or height of zero or less paints nothing.
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) Put(x, y, c);
    }
    // A filled ellipse centred in the box (x0, y0, w, h).
    void Ellipse(int x0, int y0, int w, int h, Rgb c)
    {
        // The half-pixel offset below tests pixel centres, which keeps the shape symmetric: for w
        // = 4 the four columns give dx = -0.75, -0.25, 0.25 and 0.75. With w or h at zero the
        // loops do not run, so there is no division by zero.
        const double rx = w / 2.0, ry = h / 2.0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
                if (dx * dx + dy * dy <= 1.0) Put(x0 + x, y0 + y, c);
            }
        }
    }
    // Frames side by side in one strip.
    void Blit(const Image& from, int x0)
    {
        for (int y = 0; y < from.height; ++y)
            for (int x = 0; x < from.width; ++x) {
                const uint8_t* p = &from.rgba[(static_cast<size_t>(y) * from.width + x) * 4];
                // Clear source pixels are skipped and leave what the strip already holds.
                if (p[3]) Put(x0 + x, y, {p[0], p[1], p[2]});
            }
    }
};

// The player's body colour; the end-to-end test finds the player by it.
constexpr Rgb kPlayerBlue{0x30, 0x70, 0xFF};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF}, kBlack{0x10, 0x10, 0x18};

// The step is 0 or 1 and changes the boots alone; body and eyes stay still.
Image PlayerFrame(int step)
{
    Image im(kPlayerSize, kPlayerSize);
    // Two overlapping boxes, 20 x 20 and 24 x 16, make a body whose corners are cut by 2 pixels.
    // It ends at row 23, so the boots start at row 24.
    im.Fill(6, 4, 20, 20, kPlayerBlue);
    im.Fill(4, 6, 24, 16, kPlayerBlue);
    im.Fill(10, 9, 4, 5, kWhite);
    im.Fill(18, 9, 4, 5, kWhite);
    im.Fill(12, 11, 2, 3, kBlack);
    im.Fill(20, 11, 2, 3, kBlack);
    // Feet swap places between the two frames: a walk cycle.
    const Rgb boots{0x20, 0x30, 0x80};
    // In step 0 the left boot is 8 high and reaches row 31 while the right one, 6 high, stops at
    // row 29; step 1 turns this round and sets the feet 2 pixels further apart on each side.
    im.Fill(step ? 6 : 8, 24, 7, step ? 6 : 8, boots);
    im.Fill(step ? 19 : 17, 24, 7, step ? 8 : 6, boots);
    return im;
}

Image CoinFrame(int step)
{
    // A turning coin: the face narrows and widens again.
    static const int widths[] = {14, 10, 4, 10};
    // The step indexes the table unchecked and must be 0 to 3. The width of 10 appears twice so
    // that the loop passes through it both when closing and when opening.
    const int w = widths[step];
    Image im(kCoinSize, kCoinSize);
    im.Ellipse((kCoinSize - w) / 2, 1, w, 14, {0xC8, 0x8A, 0x10});
    // The face is inset 2 pixels on each side of the rim. At width 4 nothing of it would remain,
    // so the edge-on frame is all rim.
    if (w > 4) im.Ellipse((kCoinSize - w) / 2 + 2, 3, w - 4, 10, {0xFF, 0xD7, 0x30});
    im.Fill(kCoinSize / 2 - 1, 4, 1, 4, kWhite);
    return im;
}

// Each spike is a stack of five rows, 5 pixels wide at y = 6 and narrowing to 1 at y = 2; k / 2
// moves the narrower rows right to keep them roughly centred.
Image EnemyFrame(int step)
{
    Image im(kEnemySize, kEnemySize);
    const Rgb red{0xD8, 0x20, 0x30};
    im.Ellipse(2, 6, 28, 24, red);
    // Spikes along the top, shifted by a pixel between frames.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 5; ++k) im.Fill(4 + i * 7 + step + k / 2, 6 - k, 5 - k, 1, red);
    im.Fill(9, 13, 5, 5, kWhite);
    im.Fill(18, 13, 5, 5, kWhite);
    // Eyes are 5 wide and pupils 3, so the pupils sit at the right side of the eyes in step 0 and
    // at the left side in step 1.
    im.Fill(step ? 9 : 11, 15, 3, 3, kBlack);
    im.Fill(step ? 18 : 20, 15, 3, 3, kBlack);
    im.Fill(11, 23, 10, 2, kBlack);
    return im;
}

Image GrassTile()
{
    Image im(kTileSize, kTileSize);
    im.Fill(0, 0, kTileSize, kTileSize, {0x3A, 0x9A, 0x3C});
    // Lightening two opposite quarters gives a 16-pixel checkerboard that carries on unbroken when
    // the tile repeats.
    im.Fill(0, 0, kTileSize / 2, kTileSize / 2, {0x44, 0xA8, 0x46});
    im.Fill(kTileSize / 2, kTileSize / 2, kTileSize / 2, kTileSize / 2, {0x44, 0xA8, 0x46});
    // A small flower on one quarter.
    im.Fill(22, 6, 3, 3, {0xFF, 0xF0, 0x60});
    // Four single petals, one pixel out from each side of the 3 x 3 centre at (22, 6).
    im.Put(23, 5, kWhite), im.Put(23, 9, kWhite), im.Put(21, 7, kWhite), im.Put(25, 7, kWhite);
    return im;
}

Image BrickTile()
{
    Image im(kTileSize, kTileSize);
    const Rgb mortar{0x30, 0x2C, 0x38}, brick{0x6A, 0x5E, 0x78}, light{0x7C, 0x70, 0x8A};
    im.Fill(0, 0, kTileSize, kTileSize, mortar);
    for (int row = 0; row < 4; ++row) {
        // Bricks repeat every 16 pixels, so odd rows move by half a brick.
        const int shift = row % 2 ? 8 : 0;
        // Starting at -1 supplies the left half brick of the shifted rows: at x = -8 the brick
        // covers -7 to 6 and is clipped to 0 to 6, while the last one at x = 24 shows 25 to 31.
        // Together they make one 14-pixel brick across the seam of repeated tiles.
        for (int col = -1; col < 2; ++col) {
            const int x = col * 16 + shift;
            // A 14 x 6 brick in a 16 x 8 cell leaves a pixel of mortar on each side. The light top
            // row goes on afterwards, as it overwrites part of the brick.
            im.Fill(x + 1, row * 8 + 1, 14, 6, brick);
            im.Fill(x + 1, row * 8 + 1, 14, 1, light);
        }
    }
    return im;
}

// A 5 x 7 pixel font drawn at twice its size; only the characters the game
// writes.
struct GlyphArt {
    char c;
    // Seven rows of five characters each, '#' for a lit pixel. Font() reads all five without
    // checking the length.
    const char* rows[7];
};
// Kept in ascending character order, because Font() takes the font's range from the first and last
// entries. A new on-screen text may need more letters here.
const GlyphArt kGlyphs[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
};
constexpr int kGlyphScale = 2, kGlyphWidth = 5 * kGlyphScale, kGlyphHeight = 7 * kGlyphScale;
// One font pixel of space between letters: 10 + 2 = 12.
constexpr int kGlyphAdvance = kGlyphWidth + kGlyphScale;

// ---- byte code ----------------------------------------------------------

std::string Value(long long n) { return "push.l " + std::to_string(n) + "\nconv.l.v\n"; }
// The text goes between the quotes as it is, so it must not contain a quotation mark itself.
std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    std::string code;
    // Arguments are given in reading order but pushed last to first, which leaves the first one on
    // top of the stack for the call. Call("f", {a, b}) emits b, a, then "call.i f 2".
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
// For calls made as statements: the result is popped, or it would stay on the stack. Where the
// result is wanted, as in the If conditions, Call is used alone.
std::string Do(const std::string& call) { return call + "popz.v\n"; }
// var += n (n may be negative).
std::string Add(const std::string& var, long long n)
{
    // With n = -4 this loads the variable, adds -4 and stores the sum back; a negative n needs no
    // separate subtraction.
    return "push.v " + var + "\n" + Value(n) + "add.v.v\npop.v.v " + var + "\n";
}
// The value is code, not a number: it has to leave exactly one variable-typed value on the stack
// for the pop.
std::string Assign(const std::string& var, const std::string& value) { return value + "pop.v.v " + var + "\n"; }
// Runs body when the value that the code value pushes compares with n as op says.
int g_label = 0;
std::string If(const std::string& value, const std::string& op, long long n, const std::string& body)
{
    // The counter keeps labels distinct across all the code. When Ifs are nested the inner one is
    // built first, as an argument, so it takes the lower number.
    const std::string skip = "skip" + std::to_string(++g_label);
    // The body must leave the stack as it found it, since the branch may jump over it and both
    // paths meet at the label.
    return value + Value(n) + "set.v.v " + op + "\nbf " + skip + "\n" + body + skip + ":\n";
}

// Score and lives are globals rather than instance variables, so they carry over from one room to
// the next.
const std::string kX = "self.$x$", kY = "self.$y$", kScore = "global.$score$", kLives = "global.$lives$";

// Gathers the package in stages. The builder hands out an index for each thing added, and the
// fields keep these for later stages: Objects() needs the sprites and font from Art(), and Rooms()
// needs the objects and backgrounds. A stage run too early would write -1 in their place.
struct Demo {
    PackageBuilder b;
    int player = -1, coin = -1, enemy = -1, hud = -1;
    int sprPlayer = -1, sprCoin = -1, sprEnemy = -1, bgGrass = -1, bgBricks = -1, font = -1;

    int Page(const Image& im)
    {
        return b.AddTexture(toolkit::EncodePng(im.width, im.height, im.rgba));
    }
    int Entry(int page, int x, int y, int w, int h)
    {
        PackageBuilder::TexturePageDef e;
        // Positions and sizes are stored in 16 bits, so a sheet must stay below 32768 pixels a
        // side. The widest here, the font sheet, is 28 * 12 + 2 = 338.
        e.sourceX = static_cast<int16_t>(x), e.sourceY = static_cast<int16_t>(y);
        // Source, target and untrimmed sizes agree because nothing is cropped or scaled.
        e.sourceWidth = e.targetWidth = e.untrimmedWidth = static_cast<int16_t>(w);
        e.sourceHeight = e.targetHeight = e.untrimmedHeight = static_cast<int16_t>(h);
        e.page = static_cast<int16_t>(page);
        return b.AddTexturePage(e);
    }
    // An animated sprite from frames of one size, laid out in one strip; its
    // collision box is its whole rectangle.
    int Sprite(const std::string& name, const std::vector<Image>& frames)
    {
        // The first frame sets the size for all, so the list must not be empty. A wider frame
        // would paint into its neighbour's cell, and a taller one would be cut off.
        const int w = frames[0].width, h = frames[0].height;
        Image strip(w * static_cast<int>(frames.size()), h);
        for (size_t i = 0; i < frames.size(); ++i) strip.Blit(frames[i], static_cast<int>(i) * w);
        const int page = Page(strip);
        PackageBuilder::SpriteDef s;
        s.name = name;
        s.width = w, s.height = h;
        // The box's edges are inclusive: a 32-pixel frame ends at 31.
        s.bboxRight = w - 1, s.bboxBottom = h - 1;
        s.collisionKind = 1;  // the bounding rectangle
        for (size_t i = 0; i < frames.size(); ++i) {
            s.frames.push_back(Entry(page, static_cast<int>(i) * w, 0, w, h));
            // One byte per pixel, all set, for each frame; the clear corners of a coin therefore
            // count as part of it.
            s.masks.emplace_back(static_cast<size_t>(w) * h, 1);
        }
        return b.AddSprite(s);
    }
    int Background(const std::string& name, const Image& im)
    {
        PackageBuilder::BackgroundDef bg;
        bg.name = name;
        bg.entry = Entry(Page(im), 0, 0, im.width, im.height);
        return b.AddBackground(bg);
    }
    int Font()
    {
        const int count = static_cast<int>(std::size(kGlyphs));
        // A clear pixel around every glyph: cells are drawn with a border.
        Image sheet(count * kGlyphAdvance + 2, kGlyphHeight + 2);
        PackageBuilder::FontDef f;
        f.name = "fnt_hud";
        f.faceName = "Pixel";
        f.size = kGlyphHeight;
        f.first = static_cast<uint32_t>(kGlyphs[0].c);
        f.last = static_cast<uint32_t>(kGlyphs[count - 1].c);
        for (int i = 0; i < count; ++i) {
            // Cells start one pixel in and 12 apart: glyph 0 at x = 1, glyph 2 at x = 25.
            const int x0 = 1 + i * kGlyphAdvance, y0 = 1;
            // Each '#' becomes a 2 x 2 block; row 6, column 4 fills the last corner of the 10 x 14
            // cell.
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 5; ++x)
                    if (kGlyphs[i].rows[y][x] == '#')
                        sheet.Fill(x0 + x * kGlyphScale, y0 + y * kGlyphScale, kGlyphScale, kGlyphScale, kWhite);
            PackageBuilder::GlyphDef g;
            g.character = static_cast<uint16_t>(kGlyphs[i].c);
            g.x = static_cast<int16_t>(x0), g.y = static_cast<int16_t>(y0);
            g.w = kGlyphWidth, g.h = kGlyphHeight;
            g.shift = kGlyphAdvance;
            f.glyphs.push_back(g);
        }
        f.page = Entry(Page(sheet), 0, 0, sheet.width, sheet.height);
        return b.AddFont(f);
    }

    void Event(int object, EventType type, int subtype, const std::string& name, const std::string& code)
    {
        // The event finds its code by name, so each call needs a name of its own.
        b.AddCode(name, code);
        b.AddEvent(object, type, subtype, name);
    }

    void Art()
    {
        sprPlayer = Sprite("spr_player", {PlayerFrame(0), PlayerFrame(1)});
        sprCoin = Sprite("spr_coin", {CoinFrame(0), CoinFrame(1), CoinFrame(2), CoinFrame(3)});
        sprEnemy = Sprite("spr_enemy", {EnemyFrame(0), EnemyFrame(1)});
        bgGrass = Background("bg_grass", GrassTile());
        bgBricks = Background("bg_bricks", BrickTile());
        font = Font();
    }

    void Objects()
    {
        for (const char* v : {"x", "y", "xstart", "ystart", "hspeed", "image_speed", "room"}) b.DeclareBuiltin(v);
        // One definition is reused for all four objects, so a field set for one carries over to
        // the next unless it is assigned again.
        PackageBuilder::ObjectDef d;
        d.name = "obj_player", d.sprite = sprPlayer, d.depth = 0;
        player = b.AddObject(d);
        d.name = "obj_coin", d.sprite = sprCoin, d.depth = 10;
        coin = b.AddObject(d);
        d.name = "obj_enemy", d.sprite = sprEnemy, d.depth = 5;
        enemy = b.AddObject(d);
        // The score bar has no picture of its own and draws itself in its Draw event. The lowest
        // depth puts it in front of the others.
        d.name = "obj_hud", d.sprite = -1, d.depth = -100;
        // All objects exist before the first event is added, because collision events take the
        // other object's index as their subtype.
        hud = b.AddObject(d);

        // Value() writes whole numbers only, so fractions are pushed here as doubles.
        Event(player, EventType::Create, 0, "player_create", Assign("self.$image_speed$", "push.d 0.2\nconv.d.v\n"));
        // Held arrow keys walk the player, kept inside the room below the score bar.
        auto step = [](const std::string& var, int delta, int low, int high) {
            // Moves first and then clamps, so a step that overshoots lands on the limit: from x =
            // 2, walking left gives -2, which is set to 0.
            std::string code = Add(var, delta);
            code += If("push.v " + var + "\n", "lt", low, Assign(var, Value(low)));
            code += If("push.v " + var + "\n", "gt", high, Assign(var, Value(high)));
            return code;
        };
        // The furthest position at which the whole player still fits: 608 across and 448 down.
        const int right = kRoomWidth - kPlayerSize, bottom = kRoomHeight - kPlayerSize;
        Event(player, EventType::Keyboard, kKeyLeft, "player_left", step(kX, -kWalkSpeed, 0, right));
        Event(player, EventType::Keyboard, kKeyRight, "player_right", step(kX, kWalkSpeed, 0, right));
        Event(player, EventType::Keyboard, kKeyUp, "player_up", step(kY, -kWalkSpeed, kHudHeight, bottom));
        Event(player, EventType::Keyboard, kKeyDown, "player_down", step(kY, kWalkSpeed, kHudHeight, bottom));
        Event(player, EventType::KeyPressed, kKeyEscape, "player_quit", Do(Call("game_end", {})));
        // An enemy costs a life and sends the player back to the start; with
        // no lives left the game starts over.
        Event(player, EventType::Collision, enemy, "player_hit",
              Add(kLives, -1) + Assign(kX, "push.v self.$xstart$\n") + Assign(kY, "push.v self.$ystart$\n") +
                  If("push.v " + kLives + "\n", "le", 0,
                     Assign(kScore, Value(0)) + Assign(kLives, Value(kStartLives)) +
                         Do(Call("room_goto", {Value(0)}))));

        Event(coin, EventType::Create, 0, "coin_create", Assign("self.$image_speed$", "push.d 0.25\nconv.d.v\n"));
        // This event belongs to the coin, so instance_destroy without arguments removes the coin
        // and not the player.
        Event(coin, EventType::Collision, player, "coin_taken",
              Add(kScore, kCoinValue) + Do(Call("instance_destroy", {})));

        // Enemies patrol left and right between the room's edges.
        Event(enemy, EventType::Create, 0, "enemy_create",
              Assign("self.$image_speed$", "push.d 0.1\nconv.d.v\n") + Assign("builtin.$hspeed$", Value(2)));
        // The speed is set outright rather than negated, so an enemy still past the limit a step
        // later keeps heading back instead of flipping again. The right limit is 640 - 32 - 32 =
        // 576.
        Event(enemy, EventType::Step, 0, "enemy_step",
              If("push.v " + kX + "\n", "lt", 32, Assign("builtin.$hspeed$", Value(2))) +
                  If("push.v " + kX + "\n", "gt", kRoomWidth - 32 - kEnemySize,
                     Assign("builtin.$hspeed$", Value(-2))));

        // The score bar; once a room's coins are all taken, on to the next
        // room, and in the last one the game is won.
        Event(hud, EventType::Step, 0, "hud_step",
              If(Call("instance_number", {Value(coin)}), "eq", 0,
                 If("push.v builtin.$room$\n", "eq", 0, Do(Call("room_goto_next", {})))));
        // Drawing runs in order, so the bar comes before the text on it. Colours hold blue in the
        // high byte: 0x302018 is red 0x18, green 0x20, blue 0x30.
        std::string draw = Do(Call("draw_set_colour", {Value(0x302018)}));
        // The bar ends at row 27, just above the player's upper limit of 28.
        draw += Do(Call("draw_rectangle", {Value(0), Value(0), Value(kRoomWidth), Value(kHudHeight - 1), Value(0)}));
        draw += Do(Call("draw_set_colour", {Value(0xFFFFFF)}));
        draw += Do(Call("draw_set_font", {Value(font)}));
        // Builds one string on the stack, joining each piece as it is pushed; numbers go through
        // string first, since add.v.v would otherwise mix text and number. Rooms count from 0,
        // hence the 1 added: a new game shows "SCORE 0   LIVES 3   ROOM 1".
        const std::string line = Text("SCORE ") + "push.v " + kScore + "\ncall.i string 1\nadd.v.v\n" +
                                 Text("   LIVES ") + "add.v.v\npush.v " + kLives + "\ncall.i string 1\nadd.v.v\n" +
                                 Text("   ROOM ") + "add.v.v\npush.v builtin.$room$\n" + Value(1) +
                                 "add.v.v\ncall.i string 1\nadd.v.v\n";
        // Letters 14 high at y = 7 leave 7 pixels above and below in the 28-pixel bar.
        draw += Do(Call("draw_text", {Value(8), Value(7), line}));
        // Shown in room 1 alone; in room 0 an empty coin count makes hud_step change rooms
        // instead.
        draw += If(Call("instance_number", {Value(coin)}), "eq", 0,
                   If("push.v builtin.$room$\n", "eq", 1,
                      Do(Call("draw_text", {Value(280), Value(230), Text("YOU WIN!")}))));
        Event(hud, EventType::Draw, 0, "hud_draw", draw);
    }

    void Rooms()
    {
        auto room = [&](const std::string& name, int background) {
            PackageBuilder::RoomDef def{name, "", false, kRoomWidth, kRoomHeight, 60};
            def.caption = "Demo";
            PackageBuilder::RoomBackgroundDef bg;
            bg.index = background;
            def.backgrounds = {bg};
            return b.AddRoom(def);
        };
        // The meadow must be added first: the event code knows the rooms by number, 0 for this one
        // and 1 for the cave.
        const int meadow = room("rm_meadow", bgGrass);
        b.AddRoomInstance(meadow, hud, 0, 0);
        // Centred across the room: (640 - 32) / 2 = 304.
        b.AddRoomInstance(meadow, player, 304, 400);
        // The first coin lies straight ahead of the player.
        b.AddRoomInstance(meadow, coin, 312, 320);
        // Six coins from x = 80 to 560, alternating between y = 120 and y = 240, with the enemy's
        // lane between the two heights.
        for (int i = 0; i < 6; ++i) b.AddRoomInstance(meadow, coin, 80 + i * 96, 120 + (i % 2) * 120);
        b.AddRoomInstance(meadow, enemy, 100, 176);

        const int cave = room("rm_cave", bgBricks);
        b.AddRoomInstance(cave, hud, 0, 0);
        b.AddRoomInstance(cave, player, 40, 420);
        // Each row starts 24 further right and 110 lower, so the last coin is at (552, 300).
        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < 4; ++i) b.AddRoomInstance(cave, coin, 120 + i * 128 + row * 24, 80 + row * 110);
        b.AddRoomInstance(cave, enemy, 60, 140);
        b.AddRoomInstance(cave, enemy, 400, 250);
        // The lowest patrol covers rows 360 to 391, clear of the player's start at y = 420. A
        // player sent back there is not hit again at once.
        b.AddRoomInstance(cave, enemy, 200, 360);
    }

    void Globals()
    {
        // Runs as global init code, giving score and lives their values before hud_draw reads
        // them. A lost game goes back to room 0 without this code, so player_hit sets both again
        // itself.
        b.AddCode("demo_init", Assign(kScore, Value(0)) + Assign(kLives, Value(kStartLives)) + "exit.i\n");
        b.AddGlobalInit("demo_init");
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 stands for wrong usage and 1 for a package that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    Demo demo;
    PackageBuilder& b = demo.b;
    // Rooms with background slots: the older room record.
    b.header.majorVersion = 1;
    b.header.projectName = "Demo";
    b.header.displayName = "Demo";
    b.header.windowWidth = kRoomWidth;
    b.header.windowHeight = kRoomHeight;
    b.header.gameSpeed = 60;
    // The order matters, as each of the first three stages fills in indices that the next one
    // uses.
    demo.Art();
    demo.Objects();
    demo.Rooms();
    demo.Globals();
    if (!b.WriteFile(argv[1])) {
        // The builder's message may be empty after a failed write, so a general text takes its
        // place.
        std::fprintf(stderr, "%s: %s\n", argv[1], b.error().empty() ? "cannot write" : b.error().c_str());
        return 1;
    }
    return 0;
}
