// Bodies of the ds_grid built-ins; the data-structure group's table registers
// them. ds_grid_set and ds_grid_get have a checked and an unchecked binding.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

#define DS_GRID_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
DS_GRID_BUILTIN(F_DsGridCreate);
DS_GRID_BUILTIN(F_DsGridDestroy);
DS_GRID_BUILTIN(F_DsGridCopy);
DS_GRID_BUILTIN(F_DsGridResize);
DS_GRID_BUILTIN(F_DsGridWidth);
DS_GRID_BUILTIN(F_DsGridHeight);
DS_GRID_BUILTIN(F_DsGridClear);
DS_GRID_BUILTIN(F_DsGridSet);
DS_GRID_BUILTIN(F_DsGridSetPre);
DS_GRID_BUILTIN(F_DsGridSetPost);
DS_GRID_BUILTIN(F_DsGridAdd);
DS_GRID_BUILTIN(F_DsGridMultiply);
DS_GRID_BUILTIN(F_DsGridSetRegion);
DS_GRID_BUILTIN(F_DsGridAddRegion);
DS_GRID_BUILTIN(F_DsGridMultiplyRegion);
DS_GRID_BUILTIN(F_DsGridSetDisk);
DS_GRID_BUILTIN(F_DsGridAddDisk);
DS_GRID_BUILTIN(F_DsGridMultiplyDisk);
DS_GRID_BUILTIN(F_DsGridSetGridRegion);
DS_GRID_BUILTIN(F_DsGridAddGridRegion);
DS_GRID_BUILTIN(F_DsGridMultiplyGridRegion);
DS_GRID_BUILTIN(F_DsGridGet);
DS_GRID_BUILTIN(F_DsGridGetSum);
DS_GRID_BUILTIN(F_DsGridGetMax);
DS_GRID_BUILTIN(F_DsGridGetMin);
DS_GRID_BUILTIN(F_DsGridGetMean);
DS_GRID_BUILTIN(F_DsGridGetDiskSum);
DS_GRID_BUILTIN(F_DsGridGetDiskMax);
DS_GRID_BUILTIN(F_DsGridGetDiskMin);
DS_GRID_BUILTIN(F_DsGridGetDiskMean);
DS_GRID_BUILTIN(F_DsGridValueExists);
DS_GRID_BUILTIN(F_DsGridValueX);
DS_GRID_BUILTIN(F_DsGridValueY);
DS_GRID_BUILTIN(F_DsGridValueDiskExists);
DS_GRID_BUILTIN(F_DsGridValueDiskX);
DS_GRID_BUILTIN(F_DsGridValueDiskY);
DS_GRID_BUILTIN(F_DsGridShuffle);
DS_GRID_BUILTIN(F_DsGridWrite);
DS_GRID_BUILTIN(F_DsGridRead);
DS_GRID_BUILTIN(F_DsGridSort);
#undef DS_GRID_BUILTIN

// Binds ds_grid_set and ds_grid_get to their bounds-checked bodies (true) or
// to the unchecked ones (false), and with the same switch turns the mixed-kind
// warnings of the minimum and maximum built-ins on or off. Whoever owns the
// run-time checks switch calls it whenever the switch changes.
void SelectGridAccessors(bool checked);
bool GridChecksOn();
