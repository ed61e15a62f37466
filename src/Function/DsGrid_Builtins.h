// Bodies of the ds_grid built-ins; the data-structure group's table registers
// them. ds_grid_set and ds_grid_get have a checked and an unchecked binding.
#pragma once
#include <cstdint>

// Declares the ds_grid built-ins, which share one signature so that a table can hold them as one
// function pointer type. In their bodies argument 0 is the handle of the grid to work on, except
// in create, which takes a width and a height and returns the new handle. The writers come as
// cell, region, disk and grid-to-grid forms of set, add and multiply, and the readers as region
// and disk forms. Apart from SelectGridAccessors, the functions differ only by name, so the
// compiler does not notice a wrong pairing in the table.
class BRObjectBase;
struct RValue;

void F_DsGridCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Argument 0 is the destination and argument 1 the source, the same order the grid-region forms
// use.
void F_DsGridCopy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridResize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Pre returns the value just stored and Post the one it replaced, so both give a result where the
// plain set gives none.
void F_DsGridSetPre(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridSetPost(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridMultiply(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridSetRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridAddRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridMultiplyRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Disk forms take three reals for the shape and then the value, so the value is argument 4, one
// place earlier than in the region forms.
void F_DsGridSetDisk(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridAddDisk(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridMultiplyDisk(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The grid-region forms take two handles and then six whole numbers, eight arguments in all.
void F_DsGridSetGridRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridAddGridRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridMultiplyGridRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The region sum converts every cell to a number, while the disk sum and both means count number
// cells only.
void F_DsGridGetSum(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetMax(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetMin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetMean(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetDiskSum(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetDiskMax(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetDiskMin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridGetDiskMean(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The value searches run one shared body: Exists answers 1 or 0, X and Y the position found.
void F_DsGridValueExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridValueX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridValueY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridValueDiskExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridValueDiskX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridValueDiskY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridShuffle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridWrite(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes the text as argument 1 and an optional number as argument 2 that selects the legacy form
// when above 0.
void F_DsGridRead(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsGridSort(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Binds ds_grid_set and ds_grid_get to their bounds-checked bodies (true) or
// to the unchecked ones (false), and with the same switch turns the mixed-kind
// warnings of the minimum and maximum built-ins on or off. Whoever owns the
// run-time checks switch calls it whenever the switch changes.
void SelectGridAccessors(bool checked);
