// Error objects of script-object mode, thrown as the script exception.
#include "Javascript/JS_Exception.h"

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"

namespace {

[[noreturn]] void ThrowError(const char* className, const char* message)
{
    RValue err;
    InitValueStruct(&err);
    err.pObj->m_className = className;
    SetScriptPropertyHooks(err.pObj);
    err.pObj->AddString("name", className, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    err.pObj->AddString("message", message, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    BRQVLException e(err);
    snprintf(e.message, sizeof e.message, "%s: %s", className, message);
    throw e;
}

} // namespace

void JS_ThrowTypeError(const char* message) { ThrowError("TypeError", message); }
void JS_ThrowReferenceError(const char* message) { ThrowError("ReferenceError", message); }
void JS_ThrowRangeError(const char* message) { ThrowError("RangeError", message); }
void JS_ThrowSyntaxError(const char* message) { ThrowError("SyntaxError", message); }

void JS_ThrowValue(const RValue* value)
{
    RValue copy;
    copy.kind = value->kind;
    copy.flags = value->flags;
    copy.v64 = value->v64;
    CopyValue(&copy, value);
    throw BRQVLException(copy);
}
