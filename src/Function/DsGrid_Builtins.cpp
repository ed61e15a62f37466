// Bindings of the ds_grid built-ins: each reads its arguments, looks the grid
// up by handle and calls CDS_Grid. Also the switch between the checked and
// the unchecked cell accessors.
#include "Function/DsGrid_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"
#include "Support/Support_DsGrid.h"

namespace {

// The grid named by argument 0, or null after the handle error.
CDS_Grid* GridArg(RValue* args, int32_t argc, int32_t i = 0) { return g_DsGridPool.Get(BRGetInt32(args, argc, i)); }

// The value argument; refused like any missing argument when not passed.
const RValue* ValueArg(RValue* args, int32_t argc, int32_t i)
{
    // With argc 3 and i 3 the value is missing. BRGetReal is called only for its missing-argument
    // report, and its number is dropped.
    if (i >= argc) {
        BRGetReal(args, argc, i);
        return nullptr;
    }
    // The pointer goes into the caller's args, so it is good only for the duration of the call.
    return &args[i];
}

// The three shape arguments of the disk forms, read as reals where the region forms read int32
// corners.
GridDisk DiskArgs(RValue* args, int32_t argc)
{
    // A braced list is evaluated left to right, so arguments 1, 2 and 3 are read in that order.
    return {BRGetReal(args, argc, 1), BRGetReal(args, argc, 2), BRGetReal(args, argc, 3)};
}

// Needs a live grid, because the message prints its size; the handle is passed along since the
// text names it.
void WritingOutOfBounds(int32_t handle, const CDS_Grid* g, int32_t x, int32_t y)
{
    g_LogConsole.Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", handle, x, y, g->Width(),
                        g->Height());
}

// The checked single-cell write: the cell, or null after the writing line.
RValue* CellToWrite(RValue* args, int32_t argc, CDS_Grid** grid)
{
    // The handle is kept in a local because the out-of-bounds line prints it.
    const int32_t handle = BRGetInt32(args, argc, 0);
    CDS_Grid* g = g_DsGridPool.Get(handle);
    if (!g) return nullptr;
    const int32_t x = BRGetInt32(args, argc, 1);
    const int32_t y = BRGetInt32(args, argc, 2);
    // The value is checked before the bounds, so a call without one reports that first. It also
    // means a caller that gets a cell back may use args[3] without another test.
    if (!ValueArg(args, argc, 3)) return nullptr;
    if (!g->Contains(x, y)) {
        WritingOutOfBounds(handle, g, x, y);
        return nullptr;
    }
    *grid = g;
    // The grid pointer is filled in only on this path, so callers test the returned cell and not
    // the grid.
    return g->Cell(x, y);
}

// Shared body of the single-cell set, add and multiply: CellToWrite does the reading and
// reporting, and the operation runs only when it returned a cell.
void CellOpBuiltin(GridOp op, RValue* args, int32_t argc)
{
    CDS_Grid* g = nullptr;
    if (RValue* cell = CellToWrite(args, argc, &g)) g->GridCellOp(op, cell, &args[3]);
}

// Shared body of the region writes. The corners go to RegionOp as read, while the region readers
// first turn them into a GridRange through RegionArgs.
void RegionOpBuiltin(GridOp op, RValue* args, int32_t argc)
{
    CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    const int32_t x1 = BRGetInt32(args, argc, 1), y1 = BRGetInt32(args, argc, 2);
    const int32_t x2 = BRGetInt32(args, argc, 3), y2 = BRGetInt32(args, argc, 4);
    if (const RValue* value = ValueArg(args, argc, 5)) g->RegionOp(op, x1, y1, x2, y2, value);
}

// Shared body of the disk writes. The shape takes arguments 1 to 3, so the value is argument 4
// here and 5 in the region form.
void DiskOpBuiltin(GridOp op, RValue* args, int32_t argc)
{
    CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    const GridDisk disk = DiskArgs(args, argc);
    if (const RValue* value = ValueArg(args, argc, 4)) g->DiskOp(op, disk, value);
}

// Applies an operation to the destination grid (argument 0) with cells of the source grid
// (argument 1). Both handles must be live, or nothing is written.
void GridRegionBuiltin(GridOp op, RValue* args, int32_t argc)
{
    CDS_Grid* destination = GridArg(args, argc, 0);
    if (!destination) return;
    CDS_Grid* source = GridArg(args, argc, 1);
    if (!source) return;
    int32_t n[6];
    // Reads arguments 2 to 7. The loop fixes their order, which C++ would leave open if the six
    // reads stood directly in the call below.
    for (int32_t i = 0; i < 6; ++i) n[i] = BRGetInt32(args, argc, 2 + i);
    destination->GridRegionOp(op, *source, n[0], n[1], n[2], n[3], n[4], n[5]);
}

// Reads the corners from arguments 1 to 4 and lets the grid turn them into the range its scans
// take. The grid must not be null.
void RegionArgs(RValue* args, int32_t argc, const CDS_Grid* g, GridRange* range)
{
    const int32_t x1 = BRGetInt32(args, argc, 1), y1 = BRGetInt32(args, argc, 2);
    const int32_t x2 = BRGetInt32(args, argc, 3), y2 = BRGetInt32(args, argc, 4);
    *range = g->Region(x1, y1, x2, y2);
}

// Shared body of the four minimum and maximum built-ins. The warning name is passed in because it
// is the built-in name printed in the log line.
void ExtremeBuiltin(RValue& result, RValue* args, int32_t argc, bool disk, bool max, const char* warningName)
{
    const CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    GridRange range;
    GridDisk circle{};
    if (disk)
        circle = DiskArgs(args, argc);
    else
        RegionArgs(args, argc, g, &range);
    bool mixed = false;
    // In the disk form the range stays as constructed and the pointer carries the shape; in the
    // region form the pointer is null.
    const RValue* best = g->Extreme(range, disk ? &circle : nullptr, max, &mixed);
    // The mixed-kind warning depends on the switch that SelectGridAccessors sets. It is only a log
    // line, and the value found is still returned.
    if (mixed && GridChecksOn())
        g_LogConsole.Output("Warning:: %s called on grid with mix of strings and numerical values\n", warningName);
    // Without a best cell the result stays as the caller left it.
    if (best) DsCopyOut(&result, best);
}

// Sum and count of the number cells (kind number) of a scan.
template <class Scan>
void NumberCells(Scan&& scan, double* sum, int32_t* count)
{
    *sum = 0;
    *count = 0;
    // The scan is a callable that takes this visitor, so one body serves both ForRegion and
    // ForDisk.
    scan([&](int32_t, int32_t, const RValue* cell) {
        // Other kinds add to neither sum nor count. Cells 4, "a" and 8 give sum 12 and count 2,
        // hence a mean of 6 and not 4.
        if (cell->Kind() != VALUE_REAL) return;
        *sum += cell->val;
        ++*count;
    });
}

// Finds the value in a region (disk false) or disk; what says which result:
// 0 exists, 1 x, 2 y.
void FindBuiltin(RValue& result, RValue* args, int32_t argc, bool disk, int what)
{
    const CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    GridRange range;
    GridDisk circle{};
    if (disk)
        circle = DiskArgs(args, argc);
    else
        RegionArgs(args, argc, g, &range);
    // A disk uses three shape arguments and a region four, which moves the value from index 4 to
    // 5.
    const RValue* value = ValueArg(args, argc, disk ? 4 : 5);
    if (!value) return;
    // Both start at -1, so that is the x or y answer of a search that leaves them alone.
    int32_t x = -1, y = -1;
    const bool found = g->Find(range, disk ? &circle : nullptr, value, &x, &y);
    SetReal(&result, what == 0 ? (found ? 1 : 0) : (what == 1 ? x : y));
}

// The unchecked accessors skip the reports, not the checks: a bad handle or
// cell is ignored rather than reached. Both branches are predictable for a
// script that passes good arguments.
void GridSetUnchecked(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The BRGetInt32 form used here is not given argc, so the count must be tested before any
    // argument is read. A short call does nothing and logs nothing.
    if (argc < 4) return;
    CDS_Grid* g = g_DsGridPool.Find(BRGetInt32(args, 0));
    if (!g) return;
    const int32_t x = BRGetInt32(args, 1), y = BRGetInt32(args, 2);
    if (g->Contains(x, y)) g->SetCell(x, y, &args[3]);
}

// Counterpart of F_DsGridGet without its log line: on too few arguments, an unknown handle or a
// cell outside the grid, the result is left untouched.
void GridGetUnchecked(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 3) return;
    const CDS_Grid* g = g_DsGridPool.Find(BRGetInt32(args, 0));
    if (!g) return;
    const int32_t x = BRGetInt32(args, 1), y = BRGetInt32(args, 2);
    if (g->Contains(x, y)) DsCopyOut(&result, g->Cell(x, y));
}

} // namespace

// Rebinds the two accessors by name and sets the flag behind the mixed-kind warnings. Only
// ds_grid_set and ds_grid_get change; the pre and post forms, add and multiply keep their bounds
// report in either mode.
void SelectGridAccessors(bool checked)
{
    DsGrid_SetChecks(checked);
    ReplaceBuiltin("ds_grid_set", checked ? F_DsGridSet : GridSetUnchecked);
    ReplaceBuiltin("ds_grid_get", checked ? F_DsGridGet : GridGetUnchecked);
}

void F_DsGridCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Named locals make width the first argument read, and so the first one reported if both are
    // missing.
    const int32_t width = BRGetInt32(args, argc, 0);
    const int32_t height = BRGetInt32(args, argc, 1);
    SetReal(&result, CreateDsGrid(width, height));
}

void F_DsGridDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    // Get serves as the check that reports a bad handle, so DestroyDsGrid is called only for a
    // handle that names a grid.
    if (g_DsGridPool.Get(handle)) DestroyDsGrid(handle);
}

// The destination handle is looked up first, so when both are bad only the destination's error
// comes from here. The contents flow from argument 1 into argument 0.
void F_DsGridCopy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* destination = GridArg(args, argc, 0);
    if (!destination) return;
    const CDS_Grid* source = GridArg(args, argc, 1);
    if (source) destination->CopyFrom(*source);
}

void F_DsGridResize(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    // Both sizes are read before Resize is called, so the grid is not altered between the two
    // reads.
    const int32_t width = BRGetInt32(args, argc, 1);
    const int32_t height = BRGetInt32(args, argc, 2);
    g->Resize(width, height);
}

void F_DsGridWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The result is set to 0 first, so a bad handle answers 0. Most other readers here leave the
    // result alone in that case.
    SetReal(&result, 0);
    if (const CDS_Grid* g = GridArg(args, argc)) SetReal(&result, g->Width());
}

void F_DsGridHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (const CDS_Grid* g = GridArg(args, argc)) SetReal(&result, g->Height());
}

void F_DsGridClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    if (const RValue* value = ValueArg(args, argc, 1)) g->Clear(value);
}

void F_DsGridSet(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CellOpBuiltin(GridOp::Set, args, argc);
}

// Stores the value and returns the new one: a cell holding 3 that is set to 7 gives 7. A refused
// write leaves the result untouched.
void F_DsGridSetPre(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* g = nullptr;
    RValue* cell = CellToWrite(args, argc, &g);
    if (!cell) return;
    g->GridCellOp(GridOp::Set, cell, &args[3]);
    // The answer is copied from the argument and not read back from the cell.
    DsCopyOut(&result, &args[3]);
}

void F_DsGridSetPost(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* g = nullptr;
    RValue* cell = CellToWrite(args, argc, &g);
    if (!cell) return;
    // The old value must be copied out before the write below replaces it: a cell holding 3 that
    // is set to 7 gives 3.
    DsCopyOut(&result, cell);
    g->GridCellOp(GridOp::Set, cell, &args[3]);
}

void F_DsGridAdd(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CellOpBuiltin(GridOp::Add, args, argc);
}

void F_DsGridMultiply(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CellOpBuiltin(GridOp::Multiply, args, argc);
}

void F_DsGridSetRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RegionOpBuiltin(GridOp::Set, args, argc);
}

void F_DsGridAddRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RegionOpBuiltin(GridOp::Add, args, argc);
}

void F_DsGridMultiplyRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RegionOpBuiltin(GridOp::Multiply, args, argc);
}

void F_DsGridSetDisk(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DiskOpBuiltin(GridOp::Set, args, argc);
}

void F_DsGridAddDisk(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DiskOpBuiltin(GridOp::Add, args, argc);
}

void F_DsGridMultiplyDisk(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DiskOpBuiltin(GridOp::Multiply, args, argc);
}

void F_DsGridSetGridRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GridRegionBuiltin(GridOp::Set, args, argc);
}

void F_DsGridAddGridRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GridRegionBuiltin(GridOp::Add, args, argc);
}

void F_DsGridMultiplyGridRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GridRegionBuiltin(GridOp::Multiply, args, argc);
}

// The checked reader. It returns the cell through DsCopyOut, and an out-of-range index logs a line
// and leaves the result untouched.
void F_DsGridGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    const CDS_Grid* g = g_DsGridPool.Get(handle);
    if (!g) return;
    const int32_t x = BRGetInt32(args, argc, 1);
    const int32_t y = BRGetInt32(args, argc, 2);
    if (!g->Contains(x, y)) {
        g_LogConsole.Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", handle, x, y, g->Width(),
                            g->Height());
        return;
    }
    DsCopyOut(&result, g->Cell(x, y));
}

void F_DsGridGetSum(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    GridRange range;
    RegionArgs(args, argc, g, &range);
    double sum = 0;
    // Each cell is passed to BRGetReal as if it were a one-entry argument list, and the const_cast
    // is there for that reader's parameter type. Every cell of the region is converted, whereas
    // the disk sum adds number cells only.
    g->ForRegion(range, [&](int32_t, int32_t, const RValue* cell) { sum += BRGetReal(const_cast<RValue*>(cell), 0); });
    SetReal(&result, sum);
}

void F_DsGridGetMax(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ExtremeBuiltin(result, args, argc, false, true, "ds_grid_get_max");
}

void F_DsGridGetMin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ExtremeBuiltin(result, args, argc, false, false, "ds_grid_get_min");
}

void F_DsGridGetMean(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    GridRange range;
    RegionArgs(args, argc, g, &range);
    double sum;
    int32_t count;
    NumberCells([&](auto&& fn) { g->ForRegion(range, fn); }, &sum, &count);
    // The count is 0 when the region has no number cells; testing it avoids 0/0 and answers 0.
    SetReal(&result, count ? sum / count : 0);
}

void F_DsGridGetDiskSum(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    const GridDisk disk = DiskArgs(args, argc);
    double sum;
    int32_t count;
    // Only the sum is used here; the count is filled because NumberCells serves the means as well.
    NumberCells([&](auto&& fn) { g->ForDisk(disk, fn); }, &sum, &count);
    SetReal(&result, sum);
}

// The disk maximum shares the region maximum's warning text.
void F_DsGridGetDiskMax(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ExtremeBuiltin(result, args, argc, true, true, "ds_grid_get_max");
}

void F_DsGridGetDiskMin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ExtremeBuiltin(result, args, argc, true, false, "ds_grid_get_disk_min");
}

void F_DsGridGetDiskMean(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    const GridDisk disk = DiskArgs(args, argc);
    double sum;
    int32_t count;
    NumberCells([&](auto&& fn) { g->ForDisk(disk, fn); }, &sum, &count);
    // The same guard as in the region mean: a disk without number cells answers 0.
    SetReal(&result, count ? sum / count : 0);
}

void F_DsGridValueExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The last two arguments of FindBuiltin pick the shape and the answer, so the six value
    // built-ins run the same search and differ only in what they return.
    FindBuiltin(result, args, argc, false, 0);
}

void F_DsGridValueX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FindBuiltin(result, args, argc, false, 1);
}

void F_DsGridValueY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FindBuiltin(result, args, argc, false, 2);
}

void F_DsGridValueDiskExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FindBuiltin(result, args, argc, true, 0);
}

void F_DsGridValueDiskX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FindBuiltin(result, args, argc, true, 1);
}

void F_DsGridValueDiskY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FindBuiltin(result, args, argc, true, 2);
}

void F_DsGridShuffle(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CDS_Grid* g = GridArg(args, argc)) g->Shuffle();
}

void F_DsGridWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A bad handle leaves the result as it was, not an empty string.
    if (const CDS_Grid* g = GridArg(args, argc)) g->WriteText(&result);
}

void F_DsGridRead(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    const char* text = BRGetString(args, argc, 1);
    // The third argument is optional, so argc is tested before it is read. Only a number above 0
    // selects the legacy form; 0, a negative number or no argument gives false.
    const bool legacy = argc > 2 && BRGetInt32(args, argc, 2) > 0;
    g->ReadText(text, legacy);
}

void F_DsGridSort(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CDS_Grid* g = GridArg(args, argc);
    if (!g) return;
    const int32_t column = BRGetInt32(args, argc, 1);
    const bool ascending = BRGetBool(args, argc, 2);
    g->Sort(column, ascending);
}
