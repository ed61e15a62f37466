// Bodies of the secure map built-ins: maps saved to the save area or into a
// buffer so that they load back only on this device.
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Function/DsMap_Builtins.h"
#include "Function/DsMap_Secure.h"
#include "IO/Linux/DeviceId.h"
#include "IO/Linux/FileAreas.h"

void F_DsMapSecureSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    const int32_t map = BRGetInt32(args, 0);
    const char* name = BRGetString(args, 1);
    const std::string text = SecureTextOfMap(map);
    // A failed write is not the game's concern here: the result is 0 always.
    (void)WriteSaveFile(name, text.data(), static_cast<int64_t>(text.size()));
    SetReal(&result, 0.0);
}

void F_DsMapSecureLoad(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, LoadSecureMapFile(BRGetString(args, 0)));
}

void F_DsMapSecureLoadBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, -1.0);
    Buffers::IBuffer* b = GetBuffer(BRGetInt32(args, 0));
    if (!b) return;
    char header[kSecureHeaderLength + 1] = {};
    if (b->ReadBytes(header, 1, kSecureHeaderLength) != kSecureHeaderLength || !CheckSecureHeader(GetDeviceId(), header))
        return;
    // The body is read from where the header ended; the read clips at the end.
    const int32_t request = b->m_Size - kSecureHeaderLength + 1;
    if (request <= 0) return;
    std::vector<char> body(static_cast<size_t>(request) + 1, '\0');
    const int32_t n = b->ReadBytes(body.data(), 1, request);
    SetReal(&result, MapFromSecureBody(body.data(), n));
}

void F_DsMapSecureSaveBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    const int32_t map = BRGetInt32(args, 0);
    const int32_t buffer = BRGetInt32(args, 1);
    // A bad buffer handle raises from inside the write: the text is released
    // on that way out too.
    struct Text {
        RValue value;
        ~Text() { FreeValue(&value); }
    } text;
    SetValueString(&text.value, SecureTextOfMap(map).c_str());
    SetReal(&result, BufferWriteByIndex(buffer, Buffers::kText, &text.value));
}
