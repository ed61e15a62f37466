// What the object-library fuzz targets share: a started game in
// script-object mode (so the library is built), calls of its members by path
// with every script error and throw caught, and the collector run between
// inputs.
#pragma once
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "FuzzSupport.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "toolkit/PackageBuilder.h"

namespace fuzz {

inline void StartScriptObjectGame()
{
    InstallRunner();
    atexit([] { EndPass(); });
    toolkit::PackageBuilder b;
    b.header.infoFlags = 1u << 15;
    b.AddCode("init", "exit.i\n", 4);
    b.AddGlobalInit("init");
    if (!StartPass(b.Build()) || !JS_LibraryBuilt()) abort();
}

// The function at a dotted path from the global object, or null.
inline BRObjectBase* LibraryFunction(const std::string& path)
{
    RValue v = JS_ObjectValue(g_GlobalObject);
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        if (v.Kind() != VALUE_OBJECT || !v.pObj) return nullptr;
        RValue next;
        GetPropertyByName(v.pObj, &next, path.substr(start, dot == std::string::npos ? dot : dot - start).c_str());
        v = next;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return JS_IsFunctionObject(&v) ? v.pObj : nullptr;
}

// Calls the member on self with args (released afterwards); the result is
// the caller's, undefined when the call threw.
inline RValue CallMember(const std::string& path, BRObjectBase* self, std::vector<RValue> args)
{
    RValue r;
    SetUndefined(&r);
    BRObjectBase* f = LibraryFunction(path);
    if (!f) abort();
    try {
        CallScriptFunction(self ? self : g_GlobalObject, self ? self : g_GlobalObject, &r, f, int32_t(args.size()),
                           args.data());
    } catch (const BRQVLException&) {
        FreeAndUndefine(&r);
    } catch (const ProcessEnd&) {
        FreeAndUndefine(&r);
    }
    JS_ClearPendingException();
    g_ErrorFlag = false;
    for (RValue& a : args) FreeValue(&a);
    return r;
}

inline RValue Text(const std::string& s)
{
    RValue v;
    v.pRefString = RefString::Create(s.data(), int32_t(s.size()));
    v.flags = 0;
    v.kind = VALUE_STRING;
    return v;
}

} // namespace fuzz
