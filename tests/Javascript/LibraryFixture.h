// Fixture of the object-library tests: the script-object interpreter fixture
// with the library built, and calls of its members by path
// ("Array.prototype.join") on a this value and arguments.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "JSFixture.h"
#include "JSVMFixture.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"

namespace jstest {

class JSLibraryTest : public JSVMTest {
protected:
    void SetUp() override
    {
        JSVMTest::SetUp();
        JS_Init();
    }

    // The member at a dotted path from the global object (unset when absent).
    static RValue At(const std::string& path)
    {
        RValue v = valuetest::Obj(g_GlobalObject);
        size_t start = 0;
        while (start <= path.size()) {
            const size_t dot = path.find('.', start);
            const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (v.Kind() != VALUE_OBJECT || !v.pObj) {
                SetUnset(&v);
                return v;
            }
            RValue next;
            GetPropertyByName(v.pObj, &next, name.c_str());
            v = next;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return v;
    }

    // A rooted Array object of the values (a literal).
    RValue Array(std::initializer_list<RValue> values)
    {
        std::vector<RValue> v(values);
        RValue a;
        SetUndefined(&a);
        JSArray_NewFromLiteral(a, nullptr, nullptr, int32_t(v.size()), v.data());
        for (RValue& e : v) FreeValue(&e);
        PushGCRoot(a.pObj);
        return a;
    }

    // Calls the function at path with this (converted to an object) and args;
    // a string this and the arguments are released.
    RValue Call(const std::string& path, const RValue& thisValue, std::vector<RValue> args = {})
    {
        struct ReleaseThis {
            RValue v;
            ~ReleaseThis()
            {
                if (v.Kind() == VALUE_STRING) FreeValue(&v);
            }
        } releaseThis{thisValue};
        RValue f = At(path);
        EXPECT_TRUE(JS_IsFunctionObject(&f)) << path;
        if (!JS_IsFunctionObject(&f)) return U();
        RValue thisObject;
        SetUndefined(&thisObject);
        BRObjectBase* self = g_GlobalObject;
        if (thisValue.Kind() == VALUE_OBJECT) {
            self = thisValue.pObj;
        } else if (thisValue.Kind() != VALUE_UNDEFINED && F_JS_ToObject(&thisObject, &thisValue) == JS_OK) {
            self = thisObject.pObj;
            PushGCRoot(self);
        }
        struct Release {
            std::vector<RValue>& a;
            ~Release()
            {
                for (RValue& v : a) FreeValue(&v);
            }
        } release{args};
        RValue r;
        SetUndefined(&r);
        CallScriptFunction(self, self, &r, f.pObj, int32_t(args.size()), args.empty() ? nullptr : args.data());
        if (r.Kind() == VALUE_OBJECT && r.pObj) PushGCRoot(r.pObj);
        return r;
    }

    // The result's text (JS_ToString), or "<throws>".
    static std::string Show(const RValue& v)
    {
        if (v.Kind() == VALUE_UNSET) return "<unset>";
        std::string t;
        try {
            if (JS_TextOf(&v, &t) != JS_OK) return "<no text>";
        } catch (const BRQVLException&) {
            JS_ClearPendingException();
            return "<throws>";
        }
        return t;
    }

    // What the call throws: "Kind: message", or "" when it returns.
    template <class F>
    std::string Thrown(F f)
    {
        // A throw no script catches is then reported without ending the call
        // chain as a plain error, and leaves with the thrown value.
        struct Suppress {
            bool saved = g_ErrorsSuppressed;
            Suppress() { g_ErrorsSuppressed = true; }
            ~Suppress()
            {
                g_ErrorsSuppressed = saved;
                g_ErrorFlag = false;
            }
        } suppress;
        try {
            f();
        } catch (const BRQVLException& e) {
            std::string out;
            // Outside a running script the throw is reported and carries its value.
            const RValue* v = JS_ExceptionPending() ? JS_PendingValue() : &e.value;
            if (v->Kind() == VALUE_OBJECT) {
                if (v->pObj) {
                    RValue n, m;
                    GetPropertyByName(v->pObj, &n, "name");
                    GetPropertyByName(v->pObj, &m, "message");
                    out = Text(n) + ": " + Text(m);
                } else {
                    out = Show(*v);
                }
            } else {
                out = std::string("error: ") + e.message;
            }
            JS_ClearPendingException();
            return out;
        }
        return "";
    }

    // Call's result as text.
    std::string CallText(const std::string& path, const RValue& thisValue, std::vector<RValue> args = {})
    {
        std::string out;
        const std::string thrown = Thrown([&] {
            RValue r = Call(path, thisValue, std::move(args));
            out = Show(r);
            FreeValue(&r);
        });
        return thrown.empty() ? out : "throws " + thrown;
    }
};

} // namespace jstest
