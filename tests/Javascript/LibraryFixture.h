// Fixture of the object-library tests: the script-object interpreter fixture
// with the library built, and calls of its members by path
// ("Array.prototype.join") on a this value and arguments.
#pragma once
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "JSFixture.h"
#include "JSVMFixture.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Table.h"
#include "Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "toolkit/PackageBuilder.h"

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

    // Byte code that calls the function at path the way compiled code does,
    // on the unit's argument 0 as this and its arguments 1 to argc: the
    // function's member read off this (push.v -9.<name>, then callv), or,
    // when this does not reach that function, path.call(this, ...). Without
    // a this, the path's owner is the receiver (Object.keys(o)) and a global
    // function is called without one (parseInt(s)).
    static std::string CallCode(const std::string& path, const RValue& thisValue, size_t argc)
    {
        std::vector<std::string> names;
        for (size_t start = 0;;) {
            const size_t dot = path.find('.', start);
            names.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        auto id = [](const std::string& name) { return std::to_string(FindOrAddVariableSlot(name.c_str())); };
        const int32_t argument0 = BuiltinVariable_Find("argument0");
        auto argument = [&](size_t k) { return "push.v arg.#" + std::to_string(argument0 + int32_t(k)) + "\n"; };
        // The path read through members of the global object: Array, .prototype, .join.
        auto read = [&](size_t count) {
            std::string code = "call.i " + std::to_string(FindBuiltinIndex("@@Global@@")) + " 0\npush.v stacktop.#" +
                               id(names[0]) + "\n";
            for (size_t i = 1; i < count; ++i) code += "push.v stacktop.#" + id(names[i]) + "\n";
            return code;
        };
        auto method = [&](const std::string& name, size_t n) {
            return "dup.v 0\npush.v stacktop.#" + id(name) + "\ncall.v " + std::to_string(n) + "\n";
        };
        std::string code;
        for (size_t k = argc; k >= 1; --k) code += argument(k);
        if (thisValue.Kind() == VALUE_UNDEFINED) {
            if (names.size() == 1) return code + "push.i.e -1\nconv.i.v\n" + read(1) + "call.v " + std::to_string(argc) + "\n";
            return code + read(names.size() - 1) + method(names.back(), argc);
        }
        code += argument(0);
        if (Reaches(thisValue, names.back(), path)) return code + method(names.back(), argc);
        return code + read(names.size()) + method("call", argc + 1);
    }

    // Whether reading name off the value finds the function at path.
    static bool Reaches(const RValue& value, const std::string& name, const std::string& path)
    {
        RValue object;
        SetUndefined(&object);
        if (value.Kind() == VALUE_OBJECT) {
            object = value;
        } else if (F_JS_ToObject(&object, &value) != JS_OK || object.Kind() != VALUE_OBJECT) {
            return false;
        }
        if (!object.pObj) return false;
        RValue found;
        GetPropertyByName(object.pObj, &found, name.c_str());
        const RValue f = At(path);
        return found.Kind() == VALUE_OBJECT && f.Kind() == VALUE_OBJECT && found.pObj == f.pObj;
    }

    // Runs byte code that leaves a value as a unit of its own on the
    // arguments (released after), and returns the value. A throw is caught
    // inside the unit and thrown again once it has returned, as a throw no
    // script catches leaves: the run ends as compiled code's would.
    RValue RunCode(const std::string& valueCode, std::vector<RValue>& args)
    {
        auto builtin = [](const char* name) { return std::to_string(FindBuiltinIndex(name)); };
        const std::string thrown = "#" + std::to_string(FindOrAddVariableSlot("[[thrown by the call]]"));
        const std::string text = "push.i.e -1\nconv.i.v\npush.i.e catch\nconv.i.v\ncall.i " + builtin("@@try_hook@@") +
                                 " 2\npopz.v\n" + valueCode + "call.i " + builtin("@@try_unhook@@") +
                                 " 0\npopz.v\nret.v\ncatch:\ncall.i " + builtin("@@try_unhook@@") + " 0\npopz.v\ncall.i " +
                                 builtin("@@finish_catch@@") + " 0\npopz.v\npop.v.v self." + thrown +
                                 "\npush.i.e 0\nconv.i.v\nret.v\n";
        toolkit::PackageBuilder strings;
        toolkit::AssembledCode assembled;
        std::string error;
        EXPECT_TRUE(toolkit::Assemble(text, false, strings, assembled, error)) << error << "\n" << text;
        struct Release {
            std::vector<RValue>& a;
            ~Release()
            {
                for (RValue& v : a) FreeValue(&v);
            }
        } release{args};
        RValue r;
        SetUndefined(&r);
        if (!error.empty()) return r;
        auto unit = std::make_unique<CCode>(0x7FFFFFFFu, 0);
        delete unit->code;
        unit->code = new VMBuffer();
        unit->code->bytes = static_cast<uint8_t*>(BR_ALLOC(assembled.bytes.size()));
        memcpy(unit->code->bytes, assembled.bytes.data(), assembled.bytes.size());
        unit->code->size = int32_t(assembled.bytes.size());
        unit->name = "call";
        unit->source = unit->errorSource = "";
        VMExec(unit.get(), self, self, &r, nullptr, int32_t(args.size()), args.empty() ? nullptr : args.data(), nullptr);
        if (RValue* cell = self->FindVarById(FindOrAddVariableSlot("[[thrown by the call]]"));
            cell && cell->Kind() != VALUE_UNSET) {
            RValue taken = *cell;
            SetUnset(cell);
            FreeValue(&r);
            JS_ThrowTaken(&taken);
        }
        if (r.Kind() == VALUE_OBJECT && r.pObj) PushGCRoot(r.pObj);
        return r;
    }

    // Calls the function at path with this and args as compiled code does
    // (CallCode); this and the arguments are released.
    RValue Call(const std::string& path, const RValue& thisValue, std::vector<RValue> args = {})
    {
        RValue f = At(path);
        EXPECT_TRUE(JS_IsFunctionObject(&f)) << path;
        if (!JS_IsFunctionObject(&f)) {
            if (thisValue.Kind() == VALUE_STRING) FreeValue(const_cast<RValue*>(&thisValue));
            for (RValue& v : args) FreeValue(&v);
            return U();
        }
        const std::string code = CallCode(path, thisValue, args.size());
        args.insert(args.begin(), thisValue);
        // Objects the arguments hold stay alive with them; a string this is the call's own.
        if (thisValue.Kind() != VALUE_STRING) CopyValue(&args[0], &thisValue);
        return RunCode(code, args);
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
