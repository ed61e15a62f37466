// Motion planning: the grid table and its breadth-first search, and the
// linear and potential-field planners over the free-place tests.
#include "Object/Object_MotionPlanning.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Error.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Motion.h"
#include "Path/Path_Main.h"
#include "Object/Object_Moves.h"
#include "Room/Room_Services.h"

// Finds routes for an instance, either over a table of cells or by trial steps through the room. A
// grid marks forbidden cells with -1; its search writes step counts into free cells, reads the
// route back from the goal and clears the counts again. The linear and potential planners move the
// instance itself, record each place in a path and put the instance back when done. The grids
// share one search queue, so one search must end before another begins.
PotentialSettings g_PotentialSettings;

namespace {
std::vector<CGrid*> s_grids;

// Past this many cells a grid is refused rather than allocated (64 MiB).
constexpr int64_t kMaxGridCells = int64_t{1} << 24;

// The search queue, shared by every grid: a ring of cell indices whose
// capacity doubles when an insertion would make the tail meet the head.
struct CellQueue {
    std::vector<int32_t> ring;
    size_t head = 0, tail = 0, count = 0;

    void Reset() { head = tail = count = 0; }
    void Push(int32_t cell)
    {
        if (ring.empty()) ring.resize(4096);
        // Grows while a slot is still free, so head and tail meet only in an empty ring. The size
        // starts at 4096 and doubles, staying the power of two that the wrapping masks need.
        if (count + 1 >= ring.size()) {
            std::vector<int32_t> bigger(ring.size() * 2);
            // Copies from the oldest entry on, so a ring that had wrapped lies straight from index
            // 0.
            for (size_t k = 0; k < count; ++k) bigger[k] = ring[(head + k) & (ring.size() - 1)];
            ring.swap(bigger);
            head = 0;
            tail = count;
        }
        ring[tail] = cell;
        tail = (tail + 1) & (ring.size() - 1);
        ++count;
    }
    // Does not check for an empty queue; the caller must look at count first.
    int32_t Pop()
    {
        const int32_t cell = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        return cell;
    }
};
CellQueue s_queue;

// Cell ranges of a rectangle: truncating division, then clamped to the grid.
struct CellRange {
    int64_t i0, i1, j0, j1;
    bool Empty() const { return i0 > i1 || j0 > j1; }
};

// With left 0, cell width 32 and 10 columns, x from 40 to 100 gives columns 1 to 3. A span of 400
// to 500 gives 12 to 9 after clamping, which Empty reports. The 64-bit values keep the subtraction
// from overflowing.
CellRange RangeOf(const CGrid& g, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    CellRange r{(std::min(x1, x2) - g.left) / g.cellWidth, (std::max(x1, x2) - g.left) / g.cellWidth,
                (std::min(y1, y2) - g.top) / g.cellHeight, (std::max(y1, y2) - g.top) / g.cellHeight};
    r.i0 = std::max<int64_t>(r.i0, 0);
    r.j0 = std::max<int64_t>(r.j0, 0);
    r.i1 = std::min<int64_t>(r.i1, g.columns - 1);
    r.j1 = std::min<int64_t>(r.j1, g.rows - 1);
    return r;
}

// Step counts are positive and forbidden cells are -1, so this readies the grid for the next
// search without losing its obstacles.
void ResetSearch(CGrid& g)
{
    for (int32_t& c : g.cells) {
        if (c > 0) c = 0;
    }
}

constexpr float kPlannerPi = 3.1415927f;
float PlannerRadians(float degrees) { return degrees * kPlannerPi / 180.0f; }

float DirectionTo(const CInstance* self, float px, float py)
{
    const float dx = px - self->i_x, dy = py - self->i_y;
    if (dx == 0) return dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
    const float a = std::atan2(dy, dx) * 180.0f / kPlannerPi;
    return a <= 0 ? -a : 360.0f - a;
}

float DistanceTo(const CInstance* self, float px, float py)
{
    const float dx = px - self->i_x, dy = py - self->i_y;
    return std::sqrt(dx * dx + dy * dy);
}

// checkAll matters only when the target is All; another target is tested by itself.
bool FreeAt(CInstance* self, int32_t target, bool checkAll, float x, float y)
{
    if (target != vm::ScopeNumber(vm::Scope::All)) return !MotionMeets(self, target, x, y);
    return MotionFree(self, x, y, checkAll);
}

float Normalised(float d)
{
    d = std::fmod(d, 360.0f);
    return d < 0 ? d + 360.0f : d;
}

bool TryDirection(CInstance* self, int32_t target, bool checkAll, float d, float stepSize)
{
    float diff = std::fabs(Normalised(d) - Normalised(self->i_direction));
    // Takes the shorter way round: between 350 and 10 the difference is 340, which becomes 20.
    if (diff > 180.0f) diff = 360.0f - diff;
    if (diff > g_PotentialSettings.maxRotation) return false;
    const float r = PlannerRadians(d), c = std::cos(r), s = std::sin(r);
    // A place further ahead is tested before the step itself, so the instance turns away before it
    // stands against an obstacle. With ahead 3 and a step of 4 it lies 12 pixels off. Nothing on
    // the instance changes unless both are free.
    const float reach = g_PotentialSettings.ahead * stepSize;
    if (!FreeAt(self, target, checkAll, self->i_x + reach * c, self->i_y - reach * s)) return false;
    const float x = self->i_x + stepSize * c, y = self->i_y - stepSize * s;
    if (!FreeAt(self, target, checkAll, x, y)) return false;
    self->SetDirection(d);
    self->SetPosition(x, y);
    return true;
}

// Where a planner started: put back whatever its trial steps changed.
class SavedPlace {
public:
    explicit SavedPlace(CInstance* self) : m_self(self), m_x(self->i_x), m_y(self->i_y), m_dir(self->i_direction) {}
    // Runs on success and failure alike. SetDirection also rebuilds the components from the speed,
    // which the trial steps leave alone.
    ~SavedPlace()
    {
        m_self->SetPosition(m_x, m_y);
        m_self->SetDirection(m_dir);
    }
    SavedPlace(const SavedPlace&) = delete;
    SavedPlace& operator=(const SavedPlace&) = delete;

private:
    CInstance* m_self;
    float m_x, m_y, m_dir;
};

// Must come before the first trial step, since it takes the instance's present place as the
// route's start.
void StartRoute(CPath* path, const CInstance* self)
{
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(self->i_x, self->i_y, 100);
}
} // namespace

// ---------------------------------------------------------------- grids

CGrid::CGrid(int32_t l, int32_t t, int32_t cols, int32_t rws, int32_t cw, int32_t ch)
    : left(l), top(t), cellWidth(cw), cellHeight(ch), columns(cols), rows(rws),
      cells(static_cast<size_t>(cols) * static_cast<size_t>(rws), 0)
{
}

CGrid::~CGrid() = default;

// Unlike ResetSearch, this also frees forbidden cells.
void CGrid::ClearAll() { std::fill(cells.begin(), cells.end(), 0); }

void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value)
{
    const CellRange r = RangeOf(*this, x1, y1, x2, y2);
    if (r.Empty()) return;
    for (int64_t i = r.i0; i <= r.i1; ++i)
        for (int64_t j = r.j0; j <= r.j1; ++j) Cell(static_cast<int32_t>(i), static_cast<int32_t>(j)) = value;
}

void CGrid::AddInstance(CInstance* inst, bool precise)
{
    inst->RefreshBoundingBox();
    const CellRange r = RangeOf(*this, inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]);
    if (r.Empty()) return;
    // With precise set, the bounding box only narrows down the cells, and those not yet forbidden
    // are tested one by one.
    bool testEach = precise;
    if (!precise) {
        // Only a rotated-rectangle sprite without a mask is tested cell by
        // cell; anything else forbids its whole box.
        const SpriteGeometry* g = SpriteExists(inst->i_spriteindex) ? CollisionSprite(inst) : nullptr;
        testEach = !SpriteExists(inst->i_maskindex) && g && g->rotatedRect;
    }
    for (int64_t i = r.i0; i <= r.i1; ++i) {
        for (int64_t j = r.j0; j <= r.j1; ++j) {
            int32_t& cell = Cell(static_cast<int32_t>(i), static_cast<int32_t>(j));
            if (!testEach) {
                cell = -1;
                continue;
            }
            if (cell == -1) continue;
            const float x1 = static_cast<float>(left + i * cellWidth), y1 = static_cast<float>(top + j * cellHeight);
            // Ends on the cell's own last pixel: the first cell of width 32 is tested as 0 to 31,
            // so an instance in the next cell does not forbid it.
            const float x2 = static_cast<float>(left + (i + 1) * cellWidth - 1);
            const float y2 = static_cast<float>(top + (j + 1) * cellHeight - 1);
            if (inst->CollisionRectangle(precise, x1, y1, x2, y2)) cell = -1;
        }
    }
}

// Spreads out from the start, giving each reached cell a count one above the cell it was reached
// from; a diagonal move counts the same as a straight one. When no route is found the path is left
// as it was.
bool CGrid::FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool allowDiagonal)
{
    if (!path) return false;
    s_queue.Reset();
    auto cellOf = [this](int32_t x, int32_t y, int32_t& i, int32_t& j) {
        const int64_t dx = int64_t{x} - left, dy = int64_t{y} - top;
        // Checked before dividing, because -5 / 32 truncates to 0 and would pass for the first
        // cell.
        if (dx < 0 || dy < 0 || dx >= int64_t{columns} * cellWidth || dy >= int64_t{rows} * cellHeight) return false;
        i = static_cast<int32_t>(dx / cellWidth);
        j = static_cast<int32_t>(dy / cellHeight);
        return Cell(i, j) != -1;
    };
    int32_t si, sj, gi, gj;
    if (!cellOf(xstart, ystart, si, sj) || !cellOf(xgoal, ygoal, gi, gj)) return false;

    // Counting starts at 1 because 0 means free and not yet reached.
    Cell(si, sj) = 1;
    s_queue.Push(si * rows + sj);
    bool found = false;
    auto freeAt = [this](int32_t i, int32_t j) { return Contains(i, j) && Cell(i, j) == 0; };
    while (s_queue.count > 0) {
        const int32_t index = s_queue.Pop();
        const int32_t i = index / rows, j = index % rows;
        const int32_t v = Cell(i, j);
        if (i == gi && j == gj) {
            found = true;
            break;
        }
        // The neighbours are all examined before one is marked. A diagonal needs both cells beside
        // it free, and marking those first would make them look taken and rule it out.
        const bool l = freeAt(i - 1, j), r = freeAt(i + 1, j), u = freeAt(i, j - 1), d = freeAt(i, j + 1);
        const bool ld = allowDiagonal && l && d && freeAt(i - 1, j + 1);
        const bool lu = allowDiagonal && l && u && freeAt(i - 1, j - 1);
        const bool rd = allowDiagonal && r && d && freeAt(i + 1, j + 1);
        const bool ru = allowDiagonal && r && u && freeAt(i + 1, j - 1);
        auto reach = [&](bool ok, int32_t ni, int32_t nj) {
            if (!ok) return;
            // Marked when queued rather than when taken out, so a cell enters the queue once.
            Cell(ni, nj) = v + 1;
            s_queue.Push(ni * rows + nj);
        };
        reach(l, i - 1, j);
        reach(r, i + 1, j);
        reach(u, i, j - 1);
        reach(d, i, j + 1);
        reach(ld, i - 1, j + 1);
        reach(lu, i - 1, j - 1);
        reach(rd, i + 1, j + 1);
        reach(ru, i + 1, j - 1);
    }
    if (!found) {
        ResetSearch(*this);
        return false;
    }

    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(static_cast<float>(xgoal), static_cast<float>(ygoal), 100);
    static constexpr int32_t kOrthogonal[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    static constexpr int32_t kDiagonal[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    int32_t i = gi, j = gj;
    while (i != si || j != sj) {
        // Follows falling counts: from a goal counted 4 the route passes 3 and 2 and ends at 1,
        // the start. Straight neighbours are tried before diagonal ones.
        const int32_t want = Cell(i, j) - 1;
        bool moved = false;
        for (const auto& step : kOrthogonal) {
            if (Contains(i + step[0], j + step[1]) && Cell(i + step[0], j + step[1]) == want) {
                i += step[0], j += step[1], moved = true;
                break;
            }
        }
        for (int k = 0; !moved && allowDiagonal && k < 4; ++k) {
            const auto& step = kDiagonal[k];
            if (Contains(i + step[0], j + step[1]) && Cell(i + step[0], j + step[1]) == want) {
                i += step[0], j += step[1], moved = true;
            }
        }
        // Every reached cell has a neighbour one step nearer the start.
        if (!moved) break;
        // The start cell's centre is left out, as the exact start point is added after the loop.
        if (i != si || j != sj) {
            path->AddPoint(static_cast<float>(left + i * cellWidth + cellWidth / 2),
                           static_cast<float>(top + j * cellHeight + cellHeight / 2), 100);
        }
    }
    path->AddPoint(static_cast<float>(xstart), static_cast<float>(ystart), 100);
    // The points were collected from the goal back, so they are turned round to run from the
    // start.
    path->Reverse();
    ResetSearch(*this);
    return true;
}

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight)
{
    // A size of at least 1 keeps RangeOf and FindPath from dividing by zero.
    if (cellWidth < 1 || cellHeight < 1) {
        RaiseError("mp_grid_create: the cell size must be at least 1 (got %d x %d)", cellWidth, cellHeight);
        return -1;
    }
    if (columns < 0 || rows < 0 || int64_t{columns} * rows > kMaxGridCells) {
        RaiseError("mp_grid_create: a grid of %d x %d cells cannot be made", columns, rows);
        return -1;
    }
    CGrid* grid = new CGrid(left, top, columns, rows, cellWidth, cellHeight);
    // Takes the first empty slot, so the id of a destroyed grid can later name a new one.
    for (size_t k = 0; k < s_grids.size(); ++k) {
        if (!s_grids[k]) {
            s_grids[k] = grid;
            return static_cast<int32_t>(k);
        }
    }
    s_grids.push_back(grid);
    return static_cast<int32_t>(s_grids.size()) - 1;
}

void MPGrid_Destroy(int32_t id)
{
    CGrid* g = MPGrid_Get(id);
    if (!g) return;
    delete g;
    // The slot stays in the table, as removing it would shift the ids of later grids.
    s_grids[static_cast<size_t>(id)] = nullptr;
}

CGrid* MPGrid_Get(int32_t id)
{
    return id >= 0 && static_cast<size_t>(id) < s_grids.size() ? s_grids[static_cast<size_t>(id)] : nullptr;
}

int32_t MPGrid_CountUsed()
{
    return static_cast<int32_t>(std::count_if(s_grids.begin(), s_grids.end(), [](CGrid* g) { return g != nullptr; }));
}

void MotionGrid_FreeAll()
{
    for (CGrid* g : s_grids) delete g;
    s_grids.clear();
    s_grids.shrink_to_fit();
}

// ---------------------------------------------------------------- planners

bool LinearStep(CInstance* self, int32_t target, bool checkAll, float xgoal, float ygoal, float stepSize)
{
    // A true result means the goal was no more than one step away, even if the place was blocked
    // and the instance stayed where it was.
    if (self->i_x == xgoal && self->i_y == ygoal) return true;
    const float dist = DistanceTo(self, xgoal, ygoal);
    float x = xgoal, y = ygoal;
    bool arrived = true;
    // From (0, 0) to (30, 40) with step 5 the distance is 50 and the place tried is (3, 4). A step
    // that reaches the goal uses the goal itself, so it does not overshoot.
    if (stepSize < dist) {
        x = self->i_x + stepSize * (xgoal - self->i_x) / dist;
        y = self->i_y + stepSize * (ygoal - self->i_y) / dist;
        arrived = false;
    }
    if (!FreeAt(self, target, checkAll, x, y)) return arrived;
    // Worked out before the move; afterwards the instance would already stand at (x, y) and the
    // direction would come out as 0.
    self->SetDirection(DirectionTo(self, x, y));
    self->SetPosition(x, y);
    return arrived;
}

bool PotentialStep(CInstance* self, int32_t target, bool checkAll, float xgoal, float ygoal, float stepSize)
{
    if (self->i_x == xgoal && self->i_y == ygoal) return true;
    if (DistanceTo(self, xgoal, ygoal) <= stepSize) {
        if (FreeAt(self, target, checkAll, xgoal, ygoal)) {
            self->SetDirection(DirectionTo(self, xgoal, ygoal));
            self->SetPosition(xgoal, ygoal);
        }
        return true;
    }
    const float d = DirectionTo(self, xgoal, ygoal);
    // Tries the direct heading first, then ones further off on both sides: with rotationStep 10
    // the order is d, d - 10, d + 10, d - 20. The loop counts on a positive rotationStep to end.
    for (float offset = 0; offset < 180.0f; offset += g_PotentialSettings.rotationStep) {
        if (TryDirection(self, target, checkAll, d - offset, stepSize)) return false;
        if (TryDirection(self, target, checkAll, d + offset, stepSize)) return false;
    }
    // No heading was both free and within the turn limit. Turning on the spot brings other
    // headings within that limit for the next call.
    if (g_PotentialSettings.onSpot) self->SetDirection(self->i_direction + g_PotentialSettings.maxRotation);
    return false;
}

bool LinearPath(CInstance* self, CPath* path, int32_t target, bool checkAll, float xgoal, float ygoal, float stepSize)
{
    if (!path || stepSize <= 0) return false;
    SavedPlace saved(self);
    StartRoute(path, self);
    for (;;) {
        const float x = self->i_x, y = self->i_y;
        if (LinearStep(self, target, checkAll, xgoal, ygoal, stepSize)) break;
        // An unchanged place means the line is blocked. The path then keeps the points recorded so
        // far.
        if (self->i_x == x && self->i_y == y) return false;
        path->AddPoint(self->i_x, self->i_y, 100);
    }
    path->AddPoint(xgoal, ygoal, 100);
    return true;
}

bool PotentialPath(CInstance* self, CPath* path, int32_t target, bool checkAll, float xgoal, float ygoal,
                   float stepSize, float factor)
{
    if (stepSize <= 0 || !path || factor < 1) return false;
    // The longest route accepted: for a goal 200 away and a factor of 4 the search gives up beyond
    // 800.
    const float limit = DistanceTo(self, xgoal, ygoal) * factor;
    SavedPlace saved(self);
    StartRoute(path, self);
    float previous = path->GetLength();
    int32_t stalled = 0;
    for (;;) {
        if (PotentialStep(self, target, checkAll, xgoal, ygoal, stepSize)) {
            path->AddPoint(xgoal, ygoal, 100);
            return true;
        }
        path->AddPoint(self->i_x, self->i_y, 100);
        const float length = path->GetLength();
        if (length > limit) return false;
        // A step that only turned adds the same point again and leaves the length unchanged.
        // Turning far enough may take several of these, so 100 in a row are allowed before giving
        // up.
        if (length == previous) {
            if (++stalled > 100) return false;
        } else {
            stalled = 0;
        }
        previous = length;
    }
}
