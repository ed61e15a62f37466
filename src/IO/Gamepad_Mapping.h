// Controller mappings: one-line mapping strings (GUID, name, then
// element:value fields and a platform field) that bind a device's raw
// buttons, axes and hats to the standard pad layout, the database they are
// kept in, and the lookup by device GUID.
#pragma once
#include <cstdint>
#include <string>

enum MappingElement : int32_t {
    kMapA, kMapB, kMapX, kMapY, kMapLeftShoulder, kMapRightShoulder, kMapLeftTrigger, kMapRightTrigger,
    kMapGuide, kMapStart, kMapLeftStick, kMapRightStick, kMapDpUp, kMapDpDown, kMapDpLeft, kMapDpRight,
    kMapLeftX, kMapLeftY, kMapRightX, kMapRightY, kMapBack,
    kMapElementCount
};

enum MappingKind : int32_t { kBindNone = 0, kBindAxis = 1, kBindButton = 2, kBindHat = 3 };

struct MappingBinding {
    int32_t kind = kBindNone;
    int32_t index = -1;    // raw axis, button or hat number
    int32_t hatMask = -1;
    int32_t flags = 0;     // 1 '+', 2 '-', 4 axis followed by '~'; kept, not used
};

struct ControllerMapping {
    ControllerMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = 6;
    int32_t fromDatabase = 0;  // 1: shared entry of the database, never freed by a pad
    MappingBinding bindings[kMapElementCount];
};

// Null when the text has fewer than two commas; the caller owns the record.
ControllerMapping* ParseMappingLine(const char* text);
// Every written string ends with ",".
std::string MappingToString(const ControllerMapping& mapping);
// Adds every line of the text to the database (newest first); the count added.
int32_t AddMappingsFromText(const char* text, int64_t length);
// Pushes a parsed record at the front of the database as a shared entry.
void AddMappingEntry(ControllerMapping* mapping);
// The first entry for this platform whose GUID matches; null when none.
ControllerMapping* FindMappingByGuid(const uint8_t guid[16]);
// The database, newest first, each entry written back and followed by "\n".
std::string MappingDatabaseText();
// The element's name in a mapping string ("a", "leftshoulder", ...).
const char* MappingElementName(MappingElement element);
// The mapping text compiled into the program: two comment lines, then one
// line per known pad (Linux/Gamepad_KnownPads.cpp).
const char* BuiltinMappingText();
