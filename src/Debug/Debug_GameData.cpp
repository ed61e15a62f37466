// The game-data and side-file replies. Code places are those of the
// breakpoint table (unit and offset), never heap addresses.
#include "Debug/Debug_GameData.h"

#include <cstring>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Breakpoints.h"
#include "Debug/Debug_NetworkInterface.h"
#include "Platform/Console.h"
#include "Runner/Runner_Load.h"

namespace {

constexpr uint32_t kProtocolVersion = 14;
constexpr uint32_t kLinuxOs = 6;
constexpr uint32_t Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Every code unit of the package by its code index, whether or not a unit
// object was made for it yet (scripts are made after the debugger attaches).
int32_t WriteCodeList(DebugWriter& out)
{
    const size_t at = out.Pos();
    out.U32(0);
    int32_t n = 0;
    const PackageView& v = g_Package.view;
    for (uint32_t i = 0; g_Package.hasCode && i < g_Package.codeCount; ++i) {
        const uint32_t entry = Package_CodeEntry(i);
        if (entry == 0 || !v.Contains(entry, 4)) continue;
        uint32_t nameOffset;
        memcpy(&nameOffset, v.Data() + entry, 4);
        const char* name = nullptr;
        size_t length = 0;
        if (nameOffset && v.Contains(nameOffset, 1)) {
            name = reinterpret_cast<const char*>(v.Data() + nameOffset);
            // The name must end inside the package.
            const uint64_t room = v.Size() - nameOffset;
            length = strnlen(name, size_t(room));
            if (length == room) name = nullptr;
        }
        out.U32(i);
        if (name) out.String(name, length);
        else out.String(nullptr);
        ++n;
    }
    out.Patch32(at, uint32_t(n));
    return n;
}

void WriteNames(DebugWriter& out)
{
    out.U32(uint32_t(g_BuiltinFunctionCount));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) out.String(g_BuiltinFunctions[i].name);
    // Variable names are not listed: the debugger shows ids.
    out.U32(0);
    // Package strings: none listed.
    out.U32(0);
}

} // namespace

void Debug_SendGameData(std::vector<uint8_t>* reply)
{
    DebugWriter out;
    out.U32(kDebugMagic);
    out.U32(0);
    out.U32(kDbgGameData);
    out.U32(Tag("VER_"));
    out.U32(kProtocolVersion);
    out.U32(kLinuxOs);
    out.U32(Tag("CODE"));
    const int32_t units = WriteCodeList(out);
    g_LogConsole.Output("%d code buffers added (%d)\n", units, int(out.Pos()));
    out.U32(Tag("OBJ_"));
    out.U32(0);
    out.U32(Tag("SCRT"));
    out.U32(0);
    out.U32(Tag("FUNC"));
    WriteNames(out);
    out.U32(Tag("CCOD"));
    out.U32(0);
    out.U32(Tag("TMLN"));
    out.U32(0);
    out.Patch32(4, uint32_t(out.Pos()));
    *reply = std::move(out.bytes);
}

void Debug_SendBRDebug(std::vector<uint8_t>* reply)
{
    DebugWriter out;
    out.U32(kDebugMagic);
    out.U32(0);
    uint64_t size = 0;
    const uint8_t* image = DebugSide_Image(&size);
    if (image && size > 0) out.Raw(image, size_t(size));
    else out.U32(0);
    out.Patch32(4, uint32_t(out.Pos()));
    g_LogConsole.Output("Debug_SendBRDebug: packet size %d\n", int(out.Pos()));
    *reply = std::move(out.bytes);
}
