// The script grid: storage and sizing, the cell store and cell operations,
// clipped rectangle and disk scans, grid-to-grid regions, sorting, shuffling
// and the text form.
#include "Support/Support_DsGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "IO/CStream.h"
#include "Support/Random.h"

namespace {

constexpr int32_t kGridTextTag = 603;
constexpr int32_t kGridTextBase = 600;
// Add joins two strings into at most this many bytes.
constexpr int32_t kJoinedTextMax = 1023;

void MarkGridValues(void* structure)
{
    const CDS_Grid* grid = static_cast<const CDS_Grid*>(structure);
    const int64_t n = grid->CellCount();
    if (n <= 0) return;
    const RValue* cells = grid->Cell(0, 0);
    for (int64_t i = 0; i < n; ++i) MarkValue(&cells[i]);
}

// The collector reaches a grid's values through its proxy.
void RegisterGridWithCollector()
{
    static const bool registered = (DsRegisterMarkValues(DsType::Grid, MarkGridValues), true);
    (void)registered;
}

// Cell storage of n cells, all the number 0 (an all-zero RValue). A request
// too large for the address space goes to the memory manager's failure report
// like any other failed allocation.
RValue* AllocCells(int64_t n)
{
    const uint64_t limit = UINT64_MAX / sizeof(RValue);
    const uint64_t bytes = static_cast<uint64_t>(n) > limit ? UINT64_MAX : static_cast<uint64_t>(n) * sizeof(RValue);
    return static_cast<RValue*>(BR_ALLOC(bytes));
}

bool IsString(const RValue* v) { return v->Kind() == VALUE_STRING; }

const char* TextOf(const RValue* v)
{
    return v->pRefString && v->pRefString->text ? v->pRefString->text : "";
}

} // namespace

CDS_Grid::CDS_Grid(int32_t width, int32_t height)
{
    RegisterGridWithCollector();
    SetSize(width, height);
}

CDS_Grid::~CDS_Grid()
{
    ReleaseCells();
    DsDetachProxy(&m_proxy);
}

void CDS_Grid::ReleaseCells()
{
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) FreeValue(&m_cells[i]);
    BR_FREE(m_cells);
    m_cells = nullptr;
}

void CDS_Grid::SetSize(int32_t width, int32_t height)
{
    ReleaseCells();
    // A failed allocation (reported, or raised as a script error) leaves a
    // grid without cells.
    m_width = m_height = 0;
    if (width >= 1 && height >= 1) {
        m_cells = AllocCells(int64_t{width} * height);
        if (!m_cells) return;
    }
    m_width = width;
    m_height = height;
}

void CDS_Grid::Resize(int32_t width, int32_t height)
{
    // The new storage first: when it cannot be had, the grid stays as it was.
    RValue* cells = nullptr;
    if (width >= 1 && height >= 1) {
        cells = AllocCells(int64_t{width} * height);
        if (!cells) return;
    }
    // Kept cells move unchanged; the grid already holds their proxy.
    for (int32_t y = 0; m_cells && y < m_height; ++y) {
        for (int32_t x = 0; x < m_width; ++x) {
            RValue* cell = Cell(x, y);
            if (cells && x < width && y < height)
                cells[x + int64_t{y} * width] = *cell;
            else
                FreeValue(cell);
        }
    }
    BR_FREE(m_cells);
    m_cells = cells;
    m_width = width;
    m_height = height;
}

void CDS_Grid::CopyFrom(const CDS_Grid& source)
{
    // The destination is sized (every cell released to 0) before the cells
    // are copied, so a grid copied onto itself ends all zeros.
    if (&source == this) {
        SetSize(m_width, m_height);
        return;
    }
    SetSize(source.m_width, source.m_height);
    DsAttachProxyLike(&m_proxy, DsType::Grid, this, source.m_proxy);
    DsStoreScope scope(m_proxy);
    const int64_t n = std::min(CellCount(), source.CellCount());
    for (int64_t i = 0; i < n; ++i) AssignValue(&m_cells[i], &source.m_cells[i]);
}

void CDS_Grid::Clear(const RValue* value)
{
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) DsStoreValue(&m_proxy, DsType::Grid, this, &m_cells[i], value);
}

void CDS_Grid::SetCell(int32_t x, int32_t y, const RValue* value)
{
    DsStoreValue(&m_proxy, DsType::Grid, this, Cell(x, y), value);
}

void CDS_Grid::GridCellOp(GridOp op, RValue* cell, const RValue* value)
{
    switch (op) {
    case GridOp::Set: DsStoreValue(&m_proxy, DsType::Grid, this, cell, value); return;
    case GridOp::Add:
        if (IsString(cell) && IsString(value)) {
            const char* a = TextOf(cell);
            const char* b = TextOf(value);
            const size_t la = std::min(strlen(a), size_t{kJoinedTextMax});
            const size_t lb = std::min(strlen(b), size_t{kJoinedTextMax} - la);
            char joined[kJoinedTextMax + 1];
            memcpy(joined, a, la);
            memcpy(joined + la, b, lb);
            joined[la + lb] = '\0';
            // The new text is made before the cell lets go of its own.
            RValue result;
            InitValueString(&result, joined);
            FreeValue(cell);
            *cell = result;
            return;
        }
        if (IsString(cell) || IsString(value) || cell->Kind() == VALUE_OBJECT || value->Kind() == VALUE_OBJECT) {
            DsStoreValue(&m_proxy, DsType::Grid, this, cell, value);
            return;
        }
        {
            const double sum = ValueToReal(cell) + ValueToReal(value);
            FreeValue(cell);
            SetReal(cell, sum);
        }
        return;
    case GridOp::Multiply:
        if (IsString(cell) || IsString(value)) return;
        {
            const double product = ValueToReal(cell) * ValueToReal(value);
            FreeValue(cell);
            SetReal(cell, product);
        }
        return;
    }
}

GridRange CDS_Grid::Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    if (!m_cells) return {};
    GridRange r;
    r.x0 = std::max(std::min(x1, x2), 0);
    r.x1 = std::min(std::max(x1, x2), m_width - 1);
    r.y0 = std::max(std::min(y1, y2), 0);
    r.y1 = std::min(std::max(y1, y2), m_height - 1);
    return r;
}

GridRange CDS_Grid::DiskBox(const GridDisk& disk) const
{
    if (!m_cells) return {};
    // In doubles, so that huge or non-finite centres and radii clip to the
    // grid (or to nothing: every comparison with NaN fails).
    const double x0 = std::max(std::floor(disk.xm - disk.r), 0.0);
    const double x1 = std::min(std::ceil(disk.xm + disk.r), m_width - 1.0);
    const double y0 = std::max(std::floor(disk.ym - disk.r), 0.0);
    const double y1 = std::min(std::ceil(disk.ym + disk.r), m_height - 1.0);
    if (!(x0 <= x1) || !(y0 <= y1)) return {};
    return {static_cast<int32_t>(x0), static_cast<int32_t>(x1), static_cast<int32_t>(y0), static_cast<int32_t>(y1)};
}

void CDS_Grid::RegionOp(GridOp op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value)
{
    const GridRange range = Region(x1, y1, x2, y2);
    for (int32_t x = range.x0; x <= range.x1; ++x)
        for (int32_t y = range.y0; y <= range.y1; ++y) GridCellOp(op, Cell(x, y), value);
}

void CDS_Grid::DiskOp(GridOp op, const GridDisk& disk, const RValue* value)
{
    const GridRange box = DiskBox(disk);
    for (int32_t x = box.x0; x <= box.x1; ++x)
        for (int32_t y = box.y0; y <= box.y1; ++y)
            if (disk.Contains(x, y)) GridCellOp(op, Cell(x, y), value);
}

void CDS_Grid::GridRegionOp(GridOp op, const CDS_Grid& source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t xpos, int32_t ypos)
{
    if (!source.m_cells || !m_cells) return;
    // 64-bit: positions and corners come from scripts and may be extreme.
    int64_t sx0 = std::max<int64_t>(std::min(x1, x2), 0);
    int64_t sx1 = std::min<int64_t>(std::max(x1, x2), source.m_width - 1);
    int64_t sy0 = std::max<int64_t>(std::min(y1, y2), 0);
    int64_t sy1 = std::min<int64_t>(std::max(y1, y2), source.m_height - 1);
    int64_t dx = xpos, dy = ypos;
    if (dx < 0) {
        sx0 -= dx;
        dx = 0;
    }
    if (dy < 0) {
        sy0 -= dy;
        dy = 0;
    }
    sx1 = std::min(sx1, m_width - 1 - dx + sx0);
    sy1 = std::min(sy1, m_height - 1 - dy + sy0);
    if (sx0 > sx1 || sy0 > sy1) return;

    DsAttachProxyLike(&m_proxy, DsType::Grid, this, source.m_proxy);
    // Walking away from the destination reads every source cell of a shared
    // grid before it is overwritten.
    const bool xDown = dx > sx0, yDown = dy > sy0;
    for (int64_t i = 0; i <= sx1 - sx0; ++i) {
        const int64_t sx = xDown ? sx1 - i : sx0 + i;
        const int64_t tx = sx + dx - sx0;
        for (int64_t j = 0; j <= sy1 - sy0; ++j) {
            const int64_t sy = yDown ? sy1 - j : sy0 + j;
            const int64_t ty = sy + dy - sy0;
            if (!source.Contains(sx, sy) || !Contains(tx, ty)) continue;
            GridCellOp(op, Cell(static_cast<int32_t>(tx), static_cast<int32_t>(ty)),
                   source.Cell(static_cast<int32_t>(sx), static_cast<int32_t>(sy)));
        }
    }
}

const RValue* CDS_Grid::Extreme(const GridRange& range, const GridDisk* disk, bool max, bool* mixed) const
{
    const RValue* best = nullptr;
    const double epsilon = DsPrecision();
    auto visit = [&](int32_t, int32_t, const RValue* cell) {
        if (!best) {
            best = cell;
            return;
        }
        if (IsString(best) != IsString(cell)) *mixed = true;
        const int32_t c = CompareValues(best, cell, epsilon);
        if (max ? c < 0 : c > 0) best = cell;
    };
    if (disk)
        ForDisk(*disk, visit);
    else
        ForRegion(range, visit);
    return best;
}

bool CDS_Grid::Find(const GridRange& range, const GridDisk* disk, const RValue* value, int32_t* x, int32_t* y) const
{
    const double epsilon = DsPrecision();
    bool found = false;
    auto visit = [&](int32_t cx, int32_t cy, const RValue* cell) {
        if (found || CompareValues(cell, value, epsilon) != 0) return;
        found = true;
        *x = cx;
        *y = cy;
    };
    if (disk)
        ForDisk(*disk, visit);
    else
        ForRegion(range, visit);
    return found;
}

void CDS_Grid::Shuffle()
{
    if (!m_cells) return;
    const int64_t draws = 8 * CellCount();
    for (int64_t i = 0; i < draws; ++i) {
        const int32_t x1 = static_cast<int32_t>(RandomInt(m_width));
        const int32_t x2 = static_cast<int32_t>(RandomInt(m_width));
        const int32_t y1 = static_cast<int32_t>(RandomInt(m_height));
        const int32_t y2 = static_cast<int32_t>(RandomInt(m_height));
        if (x1 == x2 && y1 == y2) continue;
        std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}

void CDS_Grid::Sort(int32_t column, bool ascending)
{
    if (!m_cells || column < 0 || column >= m_width) return;
    const double epsilon = DsPrecision();
    const int32_t sign = ascending ? 1 : -1;
    // A merge sort of row numbers: mixed kinds do not order consistently, and
    // this stays within its arrays whatever the comparison says.
    std::vector<int32_t> rows(static_cast<size_t>(m_height)), scratch(rows.size());
    for (int32_t i = 0; i < m_height; ++i) rows[i] = i;
    for (size_t width = 1; width < rows.size(); width *= 2) {
        for (size_t lo = 0; lo < rows.size(); lo += 2 * width) {
            const size_t mid = std::min(lo + width, rows.size()), hi = std::min(lo + 2 * width, rows.size());
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                const int32_t c = CompareValues(Cell(column, rows[a]), Cell(column, rows[b]), epsilon) * sign;
                scratch[out++] = c > 0 ? rows[b++] : rows[a++];
            }
            while (a < mid) scratch[out++] = rows[a++];
            while (b < hi) scratch[out++] = rows[b++];
        }
        rows.swap(scratch);
    }
    // Whole rows move; the cells themselves are unchanged.
    RValue* sorted = AllocCells(CellCount());
    if (!sorted) return;
    for (int32_t y = 0; y < m_height; ++y)
        memcpy(&sorted[int64_t{y} * m_width], &m_cells[int64_t{rows[y]} * m_width], sizeof(RValue) * m_width);
    BR_FREE(m_cells);
    m_cells = sorted;
}

void CDS_Grid::WriteText(RValue* result) const
{
    CStream stream;
    DsBeginText(&stream, kGridTextTag);
    stream.WriteInteger(m_width);
    stream.WriteInteger(m_height);
    if (m_cells)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y) WriteValue(&stream, Cell(x, y));
    DsFinishText(&stream, result);
}

bool CDS_Grid::ReadText(const char* text, bool legacy)
{
    CStream stream;
    const int32_t layout = DsOpenText(&stream, text, kGridTextBase, legacy);
    if (layout < 0) return true;
    const int32_t width = stream.ReadInteger();
    const int32_t height = stream.ReadInteger();
    // Every value takes at least four bytes: a size the text cannot fill is
    // refused before anything is allocated. A malformed text leaves the grid
    // empty, as it does the other structures.
    const int64_t cells = width >= 1 && height >= 1 ? int64_t{width} * height : 0;
    if (!DsCountFits(&stream, cells)) {
        SetSize(0, 0);
        return false;
    }
    SetSize(width, height);
    if (!m_cells) return cells == 0;
    RValue value;
    SetUndefined(&value);
    for (int32_t x = 0; x < m_width; ++x) {
        for (int32_t y = 0; y < m_height; ++y) {
            if (!ReadValue(&value, &stream, static_cast<DsLayout>(layout))) {
                SetSize(0, 0);
                return false;
            }
            SetCell(x, y, &value);
        }
    }
    FreeAndUndefine(&value);
    return true;
}

int32_t CreateDsGrid(int32_t width, int32_t height) { return g_DsGridPool.Create(width, height); }

void DestroyDsGrid(int32_t handle) { g_DsGridPool.Destroy(handle); }

namespace {
bool s_gridChecks = true;
} // namespace

void DsGrid_SetChecks(bool on) { s_gridChecks = on; }
bool GridChecksOn() { return s_gridChecks; }
