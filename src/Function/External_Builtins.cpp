// Bindings of the native-function built-ins and the debug overlay switch.
#include "Function/External_Builtins.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_External.h"
#include "Code/Code_Value.h"
#include "Run/Run_DebugOverlay.h"
#include "Support/Linux/NativeLibrary.h"

// external_define(library, name, call_type, result_type, count, t1 .. tN):
// the id of the bound native function; its checks raise before anything loads.
void F_ExternalDefine(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set before any check, so each early return below leaves -1 as the answer.
    SetReal(&result, -1.0);
    // The five fixed arguments must be present before they are read; only then can count tell how
    // many types follow.
    if (argc < 5) {
        RaiseError("Wrong number of arguments to external_define()");
        return;
    }
    const char* library = BRGetString(args, argc, 0);
    const char* name = BRGetString(args, argc, 1);
    const int32_t callType = BRGetInt32(args, argc, 2);
    const int32_t resultType = BRGetInt32(args, argc, 3);
    const int32_t count = BRGetInt32(args, argc, 4);
    // The sum is made in 64 bits because a count near the int32_t limit would overflow with 5
    // added. With argc 7, only count 2 passes. As argc is at least 5 here, a negative count is
    // refused too.
    if (int64_t(argc) != int64_t(count) + 5) {
        RaiseError("Wrong number of arguments to external_define()");
        return;
    }
    // Must come before the loop, which writes kinds[i] for every i below count, and kinds has just
    // kExternalMaxArguments elements.
    if (count > kExternalMaxArguments) {
        RaiseError("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t kinds[kExternalMaxArguments] = {};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = BRGetInt32(args, argc, 5 + i);
        // From five arguments on, the only type accepted is 0, so all kinds stay 0. With four or
        // fewer, types 0, 1, 2 become kinds 0, 1, 0.
        if (count >= 5 && type != 0) {
            RaiseError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        kinds[i] = type == 1 ? 1 : 0;
    }
    const int32_t id = ExtensionDefine(library, name, callType, count, kinds, resultType == 1 ? 1 : 0);
    if (id == -1) {
        RaiseError("Error defining an external function.");
        return;
    }
    SetReal(&result, id);
}

// external_call(id, a1 .. aN). Native functions take at most 16 arguments:
// further ones are not passed, and a call with too many matches no binding.
void F_ExternalCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t id = BRGetInt32(args, argc, 0);
    // Covers the -1 that a failed external_define leaves: the script gets -1 back and no native
    // call is made.
    if (id < 0) {
        SetReal(&result, -1.0);
        return;
    }
    RValue block[kExternalMaxArguments + 1];
    // Slots beyond the arguments given are handed on as zero bytes, not as leftovers from the
    // stack.
    memset(static_cast<void*>(block), 0, sizeof block);
    // The id is not counted, so argc 3 gives 2. The cap is one above the limit on purpose: argc 20
    // gives 17, which still tells DLL_Call that there were too many, while the loop below fills
    // only 16 slots.
    const int32_t count = std::min(argc - 1, kExternalMaxArguments + 1);
    for (int32_t i = 0; i < count && i < kExternalMaxArguments; ++i) block[i] = args[1 + i];
    RValue returned;
    // This 0 is the answer if the call stores nothing in returned.
    SetReal(&returned, 0.0);
    DLL_Call(id, count, block, &returned);
    // The old content of result is released only after the call has finished. Then returned is
    // handed over to result, so returned must not be freed as well.
    FreeValue(&result);
    result = returned;
}

// Takes a name, not an id from external_define, and leaves result as the caller set it.
void F_ExternalFree(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ExtensionFreeByName(BRGetString(args, argc, 0));
}

void F_ShowDebugOverlay(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Only the kDebugOverlayShow bit is set or cleared; the other flags in the shared word keep
    // their state.
    if (BRGetBool(args, argc, 0))
        g_DebugOverlayFlags |= kDebugOverlayShow;
    else
        g_DebugOverlayFlags &= ~kDebugOverlayShow;
}
