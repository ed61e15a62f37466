// libFuzzer target: any bytes as a text file of the save area, opened with
// file_text_open_read (or, for some inputs, file_text_open_from_string) and
// read through the file_text built-ins in an order the input's last byte
// picks, until the end of the file. A crash, a hang, a leak or a read past
// the file is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Function/File_Text_Builtins.h"
#include "IO/Linux/FileAreas.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

RValue Call(Builtin f, RValue* args, int32_t argc)
{
    RValue result;
    SetReal(&result, 0);
    try {
        f(result, nullptr, nullptr, argc, args);
    } catch (const BRQVLException&) {
    }
    return result;
}

double Real(const RValue& v) { return v.Kind() == VALUE_REAL ? v.val : 0; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    const char* seeds[] = {
        "12 -3.5e2 0x10\r\nname with spaces\r\n\r\n+7.25\n\xef\xbb\xbf last line without end\x01",
        "1\n2\n3\n\n\n-\n.5\n1e\n1e999\n\xff\xff\n",
        "\xef\xbb\xbf\"quoted\",1,2\r\n\t   \t 42abc\r",
        "3",
    };
    int n = 0;
    for (const char* s : seeds) fuzz::WriteSeed("text-" + std::to_string(n++), std::vector<uint8_t>(s, s + strlen(s)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The last byte picks the order of reads, the rest is the file.
    const uint8_t order = size ? data[size - 1] : 0;
    const std::string text(reinterpret_cast<const char*>(data), size ? size - 1 : 0);
    const bool fromString = (order & 0x80) != 0;
    RValue name;
    if (fromString) {
        // A script's string ends at its first zero.
        InitValueString(&name, text.c_str());
    } else {
        if (!WriteSaveFile("fuzz.txt", text.data(), static_cast<int64_t>(text.size()))) abort();
        InitValueString(&name, "fuzz.txt");
    }
    RValue handle = Call(fromString ? F_FileTextOpenFromString : F_FileTextOpenRead, &name, 1);
    FreeValue(&name);
    if (Real(handle) < 1) abort();
    // Each step moves on or stops at the end: at most one read per byte, and a few more.
    static const Builtin kReads[] = {F_FileTextReadString, F_FileTextReadReal, F_FileTextReadln,
                                     F_FileTextReadReal,   F_FileTextEoln,     F_FileTextReadString};
    uint32_t pick = order;
    for (size_t step = 0; step < 2 * text.size() + 8; ++step) {
        RValue at = Call(F_FileTextEof, &handle, 1);
        if (Real(at) != 0) break;
        pick = pick * 1103515245u + 12345u;
        RValue read = Call(kReads[(pick >> 16) % 6], &handle, 1);
        FreeValue(&read);
    }
    RValue closed = Call(F_FileTextClose, &handle, 1);
    FreeValue(&closed);
    return 0;
}
