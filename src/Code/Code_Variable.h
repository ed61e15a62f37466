// Variable names and ids: every variable a script names is addressed by a
// 32-bit VariableId. Built-in variables sit below 100000; instance, global,
// struct, static and local variables share the slot numbering 100000 + slot.
#pragma once
#include <cstddef>
#include <cstdint>

class PackageView;

constexpr int32_t kVariableSlotBase = 100000;
// Every built-in reference the runner does not know (1000000 + slot -6).
constexpr int32_t kUnknownBuiltinVariableId = 999994;
// The local "arguments" of script-object mode: slot 10000000.
constexpr int32_t kArgumentsSlot = 10000000;

// Called by the variable chunk reader: fresh name tables for a package.
void InitVariableNameTables(int32_t globalCount, int32_t instanceCount);
// The global count of the package's variable chunk.
int32_t Variable_GlobalCount();
// One VARI entry of new-format byte code: the id the code is linked with.
int32_t RegisterVariableName(const char* name, int32_t scope, int32_t slot);
// One VARI entry of byte code of version 14 and below.
int32_t FindOrAddVariable(const char* name);
// The id under which a member name is stored; registers unknown names.
int32_t FindOrAddVariableSlot(const char* name);
// VariableNameMap lookup only; -1 when unknown.
int32_t LookupVariableSlot(const char* name);
// LookupVariableSlot of count zero-terminated names of the given lengths at
// once (a large object's member names), into ids. The look-ups run ahead of
// each other, so that a map that has left the cache costs one wait, not one
// for each name. Unknown names get -1: registering them is the caller's, in
// its own order, since that order gives them their ids. Returns how many
// are unknown.
// With hashes, each name's HashOf is left there too.
size_t LookupVariableSlots(const char* const* names, const uint32_t* lengths, size_t count, int32_t* ids,
                           int32_t* hashes = nullptr);
// Whether the slot made after the one of id previous is that of the length
// bytes of name, which the map gives (then in id): a large object read again
// names its members in the order their slots were made, and the slots' names
// lie in that order, where the map's entries lie anywhere. False also when
// that is not known for sure: the caller looks the name up.
bool VariableSlotFollows(int32_t previous, const char* name, size_t length, int32_t* id);
// FindOrAddVariableSlot, in order, of each name whose id is below 0 (as
// LookupVariableSlots leaves them), the others kept, for names that are all
// different, with the hashes LookupVariableSlots left: new names take their
// ids in the order of the batch; none is hashed or looked for again.
void AddDistinctVariableSlots(const char* const* names, const uint32_t* lengths, size_t count, int32_t* ids,
                              const int32_t* hashes);
// Moves on whenever a name is added or the names are rebuilt, so an id (or
// an absence) looked up under one value still holds while it stays.
uint32_t VariableNamesGeneration();
int32_t FindVariableSlot(const void* object, const char* name);
// The debugger's linking of code it compiled; kinds 0, 1, 2 and 4.
int32_t FindVariableIdByScope(const char* name, int32_t kind);
// Whether a script is running now; installed by the interpreter.
void SetScriptRunningQuery(bool (*query)());
// Variable slots that may have a name (ids kVariableSlotBase up to this many).
int32_t VariableSlot_Count();
// Name of an id for messages ("<unknown variable>" when it has none).
const char* VariableName(int32_t id);
// The local-name rows that follow the function records of a new-format FUNC
// chunk, from offset up to end (package offsets).
void ReadCodeLocalNames(const PackageView& view, uint64_t offset, uint64_t end);
int32_t CodeLocalNames_Count();
// Code-unit name, local count and local names of row i (null when out of range).
const char* CodeLocalNames_Row(int32_t row, int32_t* localCount, char*** names);
void CodeVariable_Free();
// Process exit: releases the storage of the growable name arrays.
void CodeVariable_ReleaseArrays();
