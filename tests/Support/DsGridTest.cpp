// The grid class: sizing, clipping of regions and disks, cell operations,
// grid-to-grid regions within one grid, searches, sorting, shuffling and the
// text form with malformed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Support/Random.h"
#include "Support/Support_DsGrid.h"

namespace {

RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

// Owns a string value for the length of a test.
struct Text {
    RValue v;
    explicit Text(const char* t) { InitValueString(&v, t); }
    ~Text() { FreeValue(&v); }
    const RValue* operator&() const { return &v; }
};

// "n" for a number, "'s'" for a string, "u" for undefined, "?" otherwise.
std::string Show(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL: {
        char b[32];
        snprintf(b, sizeof b, "%g", v->val);
        return b;
    }
    case VALUE_STRING: return "'" + std::string(v->pRefString && v->pRefString->text ? v->pRefString->text : "") + "'";
    case VALUE_UNDEFINED: return "u";
    default: return "?";
    }
}

// Rows top to bottom, cells separated by blanks.
std::string Rows(const CDS_Grid& g)
{
    std::string out;
    if (g.CellCount() == 0) return out;
    for (int32_t y = 0; y < g.Height(); ++y) {
        if (y) out += " / ";
        for (int32_t x = 0; x < g.Width(); ++x) out += (x ? " " : "") + Show(g.Cell(x, y));
    }
    return out;
}

// A grid whose cell (x, y) holds the number 10 * y + x.
void Number(CDS_Grid& g)
{
    for (int32_t y = 0; y < g.Height(); ++y)
        for (int32_t x = 0; x < g.Width(); ++x) {
            RValue v = Real(10 * y + x);
            g.SetCell(x, y, &v);
        }
}

std::string TextOf(const RValue& v) { return v.pRefString && v.pRefString->text ? v.pRefString->text : ""; }

TEST(DsGrid, SizingAndResizeKeepTheOverlap)
{
    CDS_Grid g(3, 2);
    EXPECT_EQ(Rows(g), "0 0 0 / 0 0 0");
    Number(g);
    g.Resize(2, 4);
    EXPECT_EQ(Rows(g), "0 1 / 10 11 / 0 0 / 0 0");
    g.Resize(3, 1);
    EXPECT_EQ(Rows(g), "0 1 0");

    // Sizes below 1 keep their numbers but hold no cells.
    g.SetSize(-2, 5);
    EXPECT_EQ(g.Width(), -2);
    EXPECT_EQ(g.Height(), 5);
    EXPECT_EQ(g.CellCount(), 0);
    EXPECT_FALSE(g.Contains(0, 0));
    EXPECT_TRUE(g.Region(0, 0, 9, 9).Empty());
    g.Resize(2, 1);
    EXPECT_EQ(Rows(g), "0 0");

    // Storage the address space cannot hold is a failed allocation, not a
    // wrapped size: the grid ends up without cells.
    CDS_Grid huge(INT32_MAX, INT32_MAX);
    EXPECT_EQ(huge.CellCount(), 0);
    EXPECT_FALSE(huge.Contains(0, 0));
    // A resize that cannot have its storage keeps the grid as it was.
    g.Resize(INT32_MAX, INT32_MAX);
    EXPECT_EQ(Rows(g), "0 0");
}

// On a grid 5 wide and 3 high, corners at the last column and row and one
// past them give the same cells; whatever lies wholly outside none.
TEST(DsGrid, RegionsEndAtTheLastColumnAndRow)
{
    const RValue one = Real(1);
    CDS_Grid w(5, 3);
    const struct {
        int32_t x1, y1, x2, y2;
        GridRange want;  // x0, x1, y0, y1
    } regions[] = {
        {0, 0, 4, 2, {0, 4, 0, 2}},   {0, 0, 5, 3, {0, 4, 0, 2}},  {4, 2, -9, -9, {0, 4, 0, 2}},
        {-1, -1, 2, 1, {0, 2, 0, 1}}, {4, 0, 4, 0, {4, 4, 0, 0}},  {0, 2, 0, 2, {0, 0, 2, 2}},
        {1, 0, 3, 9, {1, 3, 0, 2}},   {0, 1, 9, 1, {0, 4, 1, 1}},
    };
    for (const auto& r : regions) {
        const GridRange got = w.Region(r.x1, r.y1, r.x2, r.y2);
        EXPECT_EQ((std::vector<int32_t>{got.x0, got.x1, got.y0, got.y1}),
                  (std::vector<int32_t>{r.want.x0, r.want.x1, r.want.y0, r.want.y1}))
            << r.x1 << "," << r.y1 << " " << r.x2 << "," << r.y2;
    }
    EXPECT_TRUE(w.Region(5, 0, 9, 2).Empty());
    EXPECT_TRUE(w.Region(0, 3, 4, 9).Empty());
    EXPECT_TRUE(w.Region(-5, 0, -1, 2).Empty());
    // Over the right edge of the middle row: only that row changes.
    w.RegionOp(GridOp::Set, 2, 1, 7, 1, &one);
    EXPECT_EQ(Rows(w), "0 0 0 0 0 / 0 0 1 1 1 / 0 0 0 0 0");
}

TEST(DsGrid, RegionsAndDisksAreClippedToTheGrid)
{
    CDS_Grid g(4, 4);
    const RValue one = Real(1);
    g.RegionOp(GridOp::Set, 5, 5, -3, 1, &one);
    EXPECT_EQ(Rows(g), "0 0 0 0 / 1 1 1 1 / 1 1 1 1 / 1 1 1 1");

    CDS_Grid d(5, 5);
    g.SetSize(5, 5);
    d.DiskOp(GridOp::Set, {2, 2, 1}, &one);
    EXPECT_EQ(Rows(d), "0 0 0 0 0 / 0 0 1 0 0 / 0 1 1 1 0 / 0 0 1 0 0 / 0 0 0 0 0");
    // Integer cell coordinates, no half-cell offset: r 1.5 takes the corners
    // at distance sqrt(2).
    d.SetSize(5, 5);
    d.DiskOp(GridOp::Set, {0, 0, 1.5}, &one);
    EXPECT_EQ(Rows(d), "1 1 0 0 0 / 1 1 0 0 0 / 0 0 0 0 0 / 0 0 0 0 0 / 0 0 0 0 0");

    // Extreme and non-finite disks stay inside the grid or touch nothing.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const GridDisk disk : {GridDisk{2, 2, 1e300}, GridDisk{-1e300, 2, 1}, GridDisk{nan, 0, 1}, GridDisk{0, 0, inf},
                                GridDisk{0, 0, nan}, GridDisk{1e10, 1e10, 1e10}}) {
        d.SetSize(5, 5);
        d.DiskOp(GridOp::Add, disk, &one);
    }
    EXPECT_TRUE(d.DiskBox({nan, 0, 1}).Empty());
    EXPECT_TRUE(d.DiskBox({-1e300, 2, 1}).Empty());
}

TEST(DsGrid, CellOperations)
{
    CDS_Grid g(1, 1);
    RValue* cell = g.Cell(0, 0);
    const Text a("a"), b("b"), x("x");
    const RValue two = Real(2), three = Real(3);

    g.SetCell(0, 0, &a);
    g.GridCellOp(GridOp::Add, cell, &b);
    EXPECT_EQ(Show(cell), "'ab'");
    g.GridCellOp(GridOp::Multiply, cell, &two);  // a string side: unchanged
    EXPECT_EQ(Show(cell), "'ab'");
    g.GridCellOp(GridOp::Add, cell, &two);  // one string side: the value replaces the cell
    EXPECT_EQ(Show(cell), "2");
    g.GridCellOp(GridOp::Add, cell, &three);
    EXPECT_EQ(Show(cell), "5");
    g.GridCellOp(GridOp::Multiply, cell, &three);
    EXPECT_EQ(Show(cell), "15");
    g.GridCellOp(GridOp::Add, cell, &x);
    EXPECT_EQ(Show(cell), "'x'");
    // A cell added to itself.
    g.GridCellOp(GridOp::Add, cell, cell);
    EXPECT_EQ(Show(cell), "'xx'");

    // Joined strings are cut to 1,023 bytes.
    const std::string long700(700, 'p');
    const Text p(long700.c_str());
    g.SetCell(0, 0, &p);
    g.GridCellOp(GridOp::Add, cell, &p);
    EXPECT_EQ(TextOf(*cell), std::string(1023, 'p'));
}

TEST(DsGrid, GridRegionWithinOneGridReadsBeforeItWrites)
{
    struct Case {
        const char* name;
        int32_t x1, y1, x2, y2, xpos, ypos;
        const char* rows;
    };
    const Case cases[] = {
        {"right and down", 0, 0, 1, 1, 1, 1, "0 1 2 / 10 0 1 / 20 10 11"},
        {"left and up", 1, 1, 2, 2, 0, 0, "11 12 2 / 21 22 12 / 20 21 22"},
        {"onto itself", 0, 0, 2, 2, 0, 0, "0 1 2 / 10 11 12 / 20 21 22"},
        // A negative position drops the source columns that would land left of 0.
        {"negative xpos", 0, 0, 2, 0, -1, 2, "0 1 2 / 10 11 12 / 1 2 22"},
        // Cut at the destination's edge.
        {"past the edge", 0, 0, 2, 2, 2, 2, "0 1 2 / 10 11 12 / 20 21 0"},
    };
    for (const Case& c : cases) {
        CDS_Grid g(3, 3);
        Number(g);
        g.GridRegionOp(GridOp::Set, g, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
        EXPECT_EQ(Rows(g), c.rows) << c.name;
    }

    CDS_Grid src(2, 1), dst(2, 2);
    Number(src);
    Number(dst);
    dst.GridRegionOp(GridOp::Add, src, 0, 0, 1, 0, 0, 1);
    EXPECT_EQ(Rows(dst), "0 1 / 10 12");
    // Extreme corners and positions clip instead of wrapping.
    dst.GridRegionOp(GridOp::Set, src, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN);
    dst.GridRegionOp(GridOp::Set, src, INT32_MAX, 0, INT32_MIN, 0, INT32_MIN, INT32_MAX);
    EXPECT_EQ(Rows(dst), "0 1 / 10 12");
}

TEST(DsGrid, SearchesScanColumnByColumn)
{
    CDS_Grid g(3, 2);
    const Text v("v");
    g.SetCell(2, 0, &v);
    g.SetCell(0, 1, &v);
    int32_t x = -1, y = -1;
    ASSERT_TRUE(g.Find(g.Region(0, 0, 2, 1), nullptr, &v, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 1);
    const GridDisk corner{2, 0, 0.5};
    ASSERT_TRUE(g.Find({}, &corner, &v, &x, &y));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 0);
    const Text absent("w");
    EXPECT_FALSE(g.Find(g.Region(0, 0, 2, 1), nullptr, &absent, &x, &y));

    // Ties keep the first cell; mixing strings and numbers is noted.
    CDS_Grid m(3, 1);
    const RValue one = Real(1), three = Real(3);
    m.SetCell(0, 0, &one);
    m.SetCell(1, 0, &three);
    m.SetCell(2, 0, &three);
    bool mixed = false;
    EXPECT_EQ(m.Extreme(m.Region(0, 0, 2, 0), nullptr, true, &mixed), m.Cell(1, 0));
    EXPECT_EQ(m.Extreme(m.Region(0, 0, 2, 0), nullptr, false, &mixed), m.Cell(0, 0));
    EXPECT_FALSE(mixed);
    const Text xs("x");
    m.SetCell(1, 0, &xs);
    m.Extreme(m.Region(0, 0, 2, 0), nullptr, true, &mixed);
    EXPECT_TRUE(mixed);
    EXPECT_EQ(m.Extreme(m.Region(5, 5, 6, 6), nullptr, true, &mixed), nullptr);
}

TEST(DsGrid, SortMovesWholeRowsAndShuffleKeepsTheCells)
{
    CDS_Grid g(2, 4);
    const double keys[] = {3, 1, 4, 2};
    for (int32_t y = 0; y < 4; ++y) {
        RValue k = Real(keys[y]), tag = Real(100 + y);
        g.SetCell(0, y, &k);
        g.SetCell(1, y, &tag);
    }
    g.Sort(0, true);
    EXPECT_EQ(Rows(g), "1 101 / 2 103 / 3 100 / 4 102");
    g.Sort(1, false);
    EXPECT_EQ(Rows(g), "2 103 / 4 102 / 1 101 / 3 100");
    g.Sort(2, true);  // no such column
    g.Sort(-1, true);
    EXPECT_EQ(Rows(g), "2 103 / 4 102 / 1 101 / 3 100");

    // Kinds that do not order consistently still sort within the grid.
    CDS_Grid mixed(1, 64);
    for (int32_t y = 0; y < 64; ++y) {
        if (y % 3 == 0) {
            Text t(y % 2 ? "zz" : "5");
            mixed.SetCell(0, y, &t);
        } else {
            RValue n = Real(y % 7);
            mixed.SetCell(0, y, &n);
        }
    }
    mixed.Sort(0, true);
    EXPECT_EQ(mixed.Height(), 64);

    SeedRandom(7);
    CDS_Grid s(4, 4);
    Number(s);
    const std::string before = Rows(s);
    s.Shuffle();
    EXPECT_NE(Rows(s), before);
    std::vector<double> seen;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) seen.push_back(s.Cell(x, y)->val);
    SeedRandom(0);  // the generator as the process starts it, for later tests
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<double>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}));
}

TEST(DsGrid, CopyTakesTheSourceAndCopyOntoItselfClears)
{
    CDS_Grid g(2, 1), other(5, 5);
    Number(g);
    const Text t("kept");
    g.SetCell(1, 0, &t);
    other.CopyFrom(g);
    EXPECT_EQ(Rows(other), "0 'kept'");
    // Strings are shared, not copied.
    EXPECT_EQ(other.Cell(1, 0)->pRefString, g.Cell(1, 0)->pRefString);
    // The destination is sized first, which releases every cell it has.
    const RValue six = Real(6);
    CDS_Grid cleared(2, 2);
    cleared.Clear(&six);
    cleared.CopyFrom(cleared);
    EXPECT_EQ(Rows(cleared), "0 0 / 0 0");
    other.CopyFrom(other);
    EXPECT_EQ(Rows(other), "0 0");
    EXPECT_EQ(Rows(g), "0 'kept'");
}

TEST(DsGrid, EveryRoadAnArrayTakesIntoAGridGivesItsProxy)
{
    RValue array;
    array.pArray = NewArray();
    array.pArray->Resize(1);
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    const RValue one = Real(1);

    CDS_Grid g(2, 1);
    g.SetCell(0, 0, &one);
    EXPECT_EQ(g.Proxy(), nullptr);
    g.SetCell(1, 0, &array);
    ASSERT_NE(g.Proxy(), nullptr);
    EXPECT_EQ(g.Proxy()->m_structure, &g);

    CDS_Grid copy(1, 1), region(1, 1), cleared(1, 1), added(1, 1), read(1, 1), resized(1, 1);
    copy.CopyFrom(g);
    region.GridRegionOp(GridOp::Set, g, 0, 0, 0, 0, 0, 0);  // a number, but the source has a proxy
    cleared.Clear(&array);
    RValue text;
    SetUndefined(&text);
    g.WriteText(&text);
    EXPECT_TRUE(read.ReadText(text.pRefString->text, false));
    FreeValue(&text);
    EXPECT_EQ(read.Cell(1, 0)->Kind(), VALUE_ARRAY);
    for (const CDS_Grid* grid : {&copy, &region, &cleared, &read}) EXPECT_NE(grid->Proxy(), nullptr);
    // A number plus an array is the conversion's error; the cell stays.
    EXPECT_THROW(added.GridCellOp(GridOp::Add, added.Cell(0, 0), &array), BRQVLException);
    EXPECT_EQ(Rows(added), "0");
    FreeValue(&array);
}

std::string TextForm(const CDS_Grid& g)
{
    RValue out;
    SetUndefined(&out);
    g.WriteText(&out);
    std::string s = TextOf(out);
    FreeValue(&out);
    return s;
}

TEST(DsGrid, TextFormRunsColumnByColumn)
{
    CDS_Grid g(2, 2);
    const RValue one = Real(1.5);
    const Text hi("hi");
    g.SetCell(0, 0, &one);
    g.SetCell(1, 0, &hi);
    // Tag 603, width 2, height 2, then (0,0) 1.5, (0,1) 0, (1,0) "hi", (1,1) 0.
    const std::string expected = "5B020000" "02000000" "02000000"
                                 "00000000" "000000000000F83F"
                                 "00000000" "0000000000000000"
                                 "01000000" "02000000" "6869"
                                 "00000000" "0000000000000000";
    EXPECT_EQ(TextForm(g), expected);

    CDS_Grid back(7, 7);
    EXPECT_TRUE(back.ReadText(expected.c_str(), false));
    EXPECT_EQ(Rows(back), "1.5 'hi' / 0 0");
    // Lower-case digits and the older tags read too.
    std::string older = expected;
    older.replace(0, 2, "59");  // tag 601
    for (char& c : older) c = static_cast<char>(tolower(c));
    CDS_Grid fromOlder(1, 1);
    EXPECT_TRUE(fromOlder.ReadText(older.c_str(), false));
    EXPECT_EQ(Rows(fromOlder), "1.5 'hi' / 0 0");

    // Legacy values: a kind word and a double, both dropped, then the text.
    CDS_Grid legacy(1, 1);
    EXPECT_TRUE(legacy.ReadText("5B020000" "01000000" "01000000" "00000000" "000000000000F03F" "03000000" "6F6C64", true));
    EXPECT_EQ(Rows(legacy), "'old'");

    EXPECT_EQ(TextForm(CDS_Grid(0, 3)), "5B020000" "00000000" "03000000");
}

TEST(DsGrid, ForeignOrMalformedTextsNeverReachPastTheData)
{
    CDS_Grid g(2, 1);
    Number(g);
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* rows;  // the grid afterwards
    };
    const Case cases[] = {
        {"another type's tag", "67000000" "00000000", true, "0 1"},
        {"no text", "", true, "0 1"},
        // Width x height values cannot fit in the text: refused before
        // anything is allocated, and the grid is left empty.
        {"huge size", "5B020000" "FFFFFF7F" "FFFFFF7F", false, ""},
        {"size beyond the values", "5B020000" "03000000" "01000000" "00000000", false, ""},
        // Sizes below 1 give a grid without cells.
        {"negative size", "5B020000" "FEFFFFFF" "05000000", true, ""},
        // A string longer than the text reads as the empty string.
        {"short string", "5B020000" "01000000" "01000000" "01000000" "FFFFFF00", true, "''"},
        // An array longer than the text stops the read.
        {"long array", "5B020000" "01000000" "01000000" "02000000" "FFFFFF7F", false, ""},
        // A pointer kind read from a text is not a pointer.
        {"pointer kind", "5B020000" "01000000" "01000000" "03000000" "EFBEADDEEFBEADDE", true, "?"},
    };
    for (const Case& c : cases) {
        CDS_Grid t(2, 1);
        Number(t);
        EXPECT_EQ(t.ReadText(c.text, false), c.ok) << c.name;
        EXPECT_EQ(Rows(t), c.rows) << c.name;
    }
}

} // namespace
