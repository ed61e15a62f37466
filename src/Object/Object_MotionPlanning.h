// Motion planning: grids of free and forbidden cells searched breadth-first
// into paths, and the linear and potential-field planners that step an
// instance towards a goal or record its route into a path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CPath;

class CGrid {
public:
    CGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid();

    int32_t left, top, cellWidth, cellHeight, columns, rows;
    // Column-major: cell (i, j) at i * rows + j. 0 free, -1 forbidden; during
    // a search a reached cell holds its distance + 1.
    std::vector<int32_t> cells;

    bool Contains(int64_t i, int64_t j) const { return i >= 0 && i < columns && j >= 0 && j < rows; }
    int32_t& Cell(int32_t i, int32_t j) { return cells[static_cast<std::size_t>(i) * rows + j]; }
    void ClearAll();
    // Cells of a room rectangle (corners in either order) set to value.
    void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
    void AddInstance(CInstance* inst, bool precise);
    // The route from the start point through cell centres to the goal point.
    bool FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool allowDiagonal);
};

// The grid table: ids are slots; a new grid takes the first empty one.
// Returns -1 after raising an error for sizes that make no grid (a cell size
// below 1, a negative count, or more cells than can be held).
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
void MPGrid_Destroy(int32_t id);
// Null for an id outside the table or an empty slot.
CGrid* MPGrid_Get(int32_t id);

struct PotentialSettings {
    float maxRotation = 30, rotationStep = 10, ahead = 3;
    bool onSpot = true;
};
extern PotentialSettings g_PotentialSettings;

// target: an object or instance to keep clear of, or -3 for every instance
// (checkAll) or the solid ones.
bool LinearStep(CInstance* self, int32_t target, bool checkAll, float xgoal, float ygoal, float stepSize);
bool PotentialStep(CInstance* self, int32_t target, bool checkAll, float xgoal, float ygoal, float stepSize);
bool LinearPath(CInstance* self, CPath* path, int32_t target, bool checkAll, float xgoal, float ygoal, float stepSize);
bool PotentialPath(CInstance* self, CPath* path, int32_t target, bool checkAll, float xgoal, float ygoal,
                   float stepSize, float factor);
