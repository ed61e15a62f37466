// Calls of native functions bound in the external-function table: script
// values in, the native result out, and 0 for a call that cannot be made.
#include "Code/Code_External.h"

#include <ffi.h>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Support/Linux/NativeLibrary.h"

namespace {
// Calls native functions through libffi: a handle picks the record, the record gives the argument
// and result types, and the native result comes back as a script value. DLL_Call sorts the script
// arguments into parallel arrays of doubles and texts and passes them to one of the two
// ExternalCall functions, which look the record up again and share Invoke. While the installed
// query answers true, those two return at once and leave result as it was.
bool (*s_callsOff)() = nullptr;

bool CallsOff() { return s_callsOff && s_callsOff(); }

ExternalFunction* Record(int32_t handle)
{
    if (handle < 0 || handle >= g_ExternalFunctions.count) return nullptr;
    return g_ExternalFunctions.records[handle];
}

// Calls the record's function with n arguments, argument i a text when
// textArgs says so, else a double; the result as the record declares it.
void Invoke(ExternalFunction* r, int32_t n, const bool* textArgs, const double* reals, const char* const* texts,
            RValue* result)
{
    ffi_type* types[kExternalMaxArguments];
    void* values[kExternalMaxArguments];
    double realCopies[kExternalMaxArguments];
    const char* textCopies[kExternalMaxArguments];
    for (int32_t i = 0; i < n; ++i) {
        if (textArgs[i]) {
            textCopies[i] = texts[i];
            types[i] = &ffi_type_pointer;
            // libffi takes the address of each argument, so this points to the slot that holds the
            // text pointer, not to the text itself. The slots must live until ffi_call returns,
            // and n must not exceed kExternalMaxArguments.
            values[i] = &textCopies[i];
        } else {
            realCopies[i] = reals[i];
            types[i] = &ffi_type_double;
            values[i] = &realCopies[i];
        }
    }
    const bool textResult = r->resultType == 1;
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(n), textResult ? &ffi_type_pointer : &ffi_type_double,
                     types) != FFI_OK) {
        // result is left as it was, so the 0 set by DLL_Call stands.
        return;
    }
    if (textResult) {
        // The library keeps its text: the value holds a copy.
        ffi_arg returned = 0;
        ffi_call(&cif, FFI_FN(r->function), &returned, values);
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(returned));
        InitValueString(result, text ? text : "");
    } else {
        double returned = 0.0;
        ffi_call(&cif, FFI_FN(r->function), &returned, values);
        SetReal(result, returned);
    }
}
} // namespace

void SetExternalCallsOffQuery(bool (*query)()) { s_callsOff = query; }

void ExternalCallMixed(int32_t handle, const double* reals, const char* const* texts, RValue* result)
{
    if (CallsOff()) return;
    ExternalFunction* r = Record(handle);
    // The limit of 4 matches DLL_Call, which sends fewer than five arguments here.
    if (!r || !r->function || r->argumentCount > 4) return;
    bool textArgs[kExternalMaxArguments] = {};
    for (int32_t i = 0; i < r->argumentCount; ++i) textArgs[i] = r->argumentTypes[i] == 1;
    Invoke(r, r->argumentCount, textArgs, reals, texts, result);
}

void ExternalCallReals(int32_t handle, const double* reals, RValue* result)
{
    if (CallsOff()) return;
    ExternalFunction* r = Record(handle);
    if (!r || !r->function || r->argumentCount > kExternalMaxArguments) return;
    // With all flags false Invoke never reads texts, so null can be passed for it.
    const bool textArgs[kExternalMaxArguments] = {};
    Invoke(r, r->argumentCount, textArgs, reals, nullptr, result);
}

void DLL_Call(int32_t handle, int32_t argc, RValue* args, RValue* result)
{
    // Set first, so that each early return below, and a call refused further down, answers 0.
    SetReal(result, 0.0);
    ExternalFunction* r = Record(handle);
    if (!r || argc != r->argumentCount || !r->libraryHandle) return;
    double reals[kExternalMaxArguments] = {};
    const char* texts[kExternalMaxArguments] = {};
    for (int32_t i = 0; i < argc && i < kExternalMaxArguments; ++i) {
        RValue* a = &args[i];
        switch (a->Kind()) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
            reals[i] = BRGetReal(args, argc, i);
            break;
        case VALUE_PTR:
            // Text pointers are borrowed, not copied, so args must stay alive until the call is
            // over. A kind without a case leaves 0 and null in its slots.
            texts[i] = static_cast<const char*>(a->ptr);
            break;
        case VALUE_STRING:
            texts[i] = a->pRefString ? a->pRefString->text : nullptr;
            break;
        default:
            break;
        }
    }
    // Both call families behave alike.
    if (argc < 5) {
        ExternalCallMixed(handle, reals, texts, result);
    } else {
        ExternalCallReals(handle, reals, result);
    }
}

void ExternalUnloadAll()
{
    for (int32_t i = 0; i < g_ExternalFunctions.count; ++i) {
        ExternalFunction* r = g_ExternalFunctions.records[i];
        // Frees by path once for each bound record, so three records of one library make three
        // calls.
        if (r && r->libraryHandle) ExtensionFree(r->libraryPath);
    }
}
