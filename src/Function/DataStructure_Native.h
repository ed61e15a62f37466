// The native side of maps, lists and queues: what producers of asynchronous
// event data and native extensions use to build structures without the
// interpreter, and the destruction of every structure at shutdown.
// Map operations take the "DsMutex" and may run on any thread; list and queue
// operations take no lock and run on one thread at a time.
#pragma once
#include <cstdint>

struct RValue;

// count triples (const char* key, double real, const char* text or null): the
// value is the text when given, else the real; a repeated key keeps its first
// value. Returns the new map's handle.
int32_t CreateDsMap(int32_t count, ...);
int32_t DsMapCreate();
void DsMapClear(int32_t map);
void DsMapDestroy(int32_t map);
void DsMapAddInt(int32_t map, const char* key, int32_t value);  // stored as a real
void DsMapAddDouble(int32_t map, const char* key, double value);
void DsMapAddInt64(int32_t map, const char* key, int64_t value);
void DsMapAddString(int32_t map, const char* key, const char* value);
void DsMapAddPointer(int32_t map, const char* key, void* value);
// The map owns the list from here on.
void DsMapAddList(int32_t map, const char* key, int32_t list);
void DsMapAddValue(int32_t map, const char* key, const RValue* value);
bool DsMapAddKeyValue(int32_t map, const RValue* key, const RValue* value);
// The "Direct" forms skip the built-in: an invalid handle is reported on the
// log and adds nothing.
bool DsMapAddRealDirect(int32_t map, const char* key, double value);
bool DsMapAddInt64Direct(int32_t map, const char* key, int64_t value);
bool DsMapAddValueDirect(int32_t map, const char* key, const RValue* value);
bool DsMapAddStringDirect(int32_t map, const char* key, const char* value);
bool DsMapAddRealKeyDirect(int32_t map, double key, double value);
bool DsMapAddRealKeyStringDirect(int32_t map, const char* value, double key);
// 0 when the key is null or the handle names no map; else 1 (added or not).
int32_t DsMapAddRealIfExists(int32_t map, const char* key, double value);
int32_t DsMapAddStringIfExists(int32_t map, const char* key, const char* value);
void LockDsMutex();
void UnlockDsMutex();

// DsListCreate, DsListClear and DsListDestroy are the list's own
// (Support/Support_DsList.h).
void DsListAddInt(int32_t list, int32_t value);  // stored as a real
void DsListAddInt64(int32_t list, int64_t value);
void DsListAddDouble(int32_t list, double value);
void DsListAddString(int32_t list, const char* value);
// The list owns the map from here on.
void DsListAddMap(int32_t list, int32_t map);
// Null when the element is not a string.
const char* DsListGetString(int32_t list, int32_t position);
double DsListGetReal(int32_t list, int32_t position);
int32_t DsListSize(int32_t list);

int32_t DsQueueCreate();
// count pairs (double, const char* or null): the text when given, else the real.
void DsQueueEnqueueRealsOrStrings(int32_t queue, int32_t count, ...);
// count pairs (double, void* or null): a pointer value when given, else the real.
void DsQueueEnqueueRealsOrPointers(int32_t queue, int32_t count, ...);
void DsQueueDequeue(int32_t queue, RValue* out);
int32_t DsQueueSize(int32_t queue);
void DsQueueClear(int32_t queue);

// Shutdown: every structure of every pool, and "async_load" back to -1.
void DestroyAllDataStructures();

// Gives native extensions their four callbacks.
void DataStructures_InstallServices();
