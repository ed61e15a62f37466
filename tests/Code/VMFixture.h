// Fixture of the interpreter tests: assembles a package with the toolkit,
// loads it, makes code units for its code entries and a script table for its
// scripts, and runs units through VMExec on a fresh collector.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "ValueLayerFixture.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace vmtest {

// A script "down" of one argument: down(n) = down(n - 1) + 1, down(0) = 0;
// a negative n never ends.
inline const char* const kDown = R"(
    push.v arg.$argument0$
    push.i 0
    set.i.v eq
    bf deeper
    push.i 0
    conv.i.v
    ret.v
deeper:
    push.v arg.$argument0$
    push.i 1
    sub.i.v
    call.i down 1
    push.i 1
    add.i.v
    ret.v
)";

// The scripts of the loaded package: script index i runs units[scriptCode[i]].
struct Scripts {
    static inline std::vector<CCode*> codes;
    static inline std::vector<std::string> names;
    static int32_t Find(const char* name)
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return int32_t(i);
        return -1;
    }
    static CScript* Data(int32_t i)
    {
        return i >= 0 && size_t(i) < codes.size() ? reinterpret_cast<CScript*>(codes[size_t(i)]) : nullptr;
    }
    static CCode* Code(CScript* s) { return reinterpret_cast<CCode*>(s); }
    static const char* Name(CScript* s) { return reinterpret_cast<CCode*>(s)->name; }
    static bool Exists(int32_t i) { return i >= 0 && size_t(i) < codes.size(); }
};

class VMTest : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        VM_Init();
        g_VMMaxLocals = 0;
        g_ErrorsSuppressed = false;
        g_ErrorFlag = false;
        g_VMScriptHooks = VMScriptHooks{Scripts::Data, Scripts::Code, Scripts::Name, Scripts::Exists};
        VM_ScriptTableChanged();
        // The argument built-ins scripts read through the argument scope.
        BuiltinVariable_Free();
        Variable_BuiltIn_Init();
        BuiltinVariable_StartGlobals();
        BuiltinVariable_Add("argument_count", nullptr, nullptr);
        BuiltinVariable_Add("argument", nullptr, nullptr);
        for (int i = 0; i < 16; ++i) BuiltinVariable_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        global = MakeGlobal();
        self = valuetest::NewStruct();
        PushGCRoot(nullptr);
    }

    void TearDown() override
    {
        units.clear();
        Scripts::codes.clear();
        g_VMScriptHooks = VMScriptHooks{};
        VM_ScriptTableChanged();
        self = nullptr;
        BuiltinVariable_Free();
        ValueLayerTest::TearDown();
    }

    static void Declare(toolkit::PackageBuilder& b)
    {
        for (int i = 0; i < 16; ++i) b.DeclareBuiltin("argument" + std::to_string(i));
        b.DeclareBuiltin("argument");
    }

    // Loads the package; scripts are (name, code unit) pairs, index in order.
    void Load(toolkit::PackageBuilder& b, const std::vector<std::pair<std::string, std::string>>& scripts = {})
    {
        Scripts::names.clear();
        for (const auto& [name, code] : scripts) {
            b.AddScript(name, code);
            Scripts::names.push_back(name);
        }
        // Units over the previous image go before that image does.
        units.clear();
        Scripts::codes.clear();
        std::vector<uint8_t> bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        std::string log;
        pkgtest::InstallTestRegistry();
        SetScriptLookup(Scripts::Find);
        ASSERT_TRUE(pkgtest::Load(bytes, &log)) << log;
        units.clear();
        Scripts::codes.clear();
        for (uint32_t i = 0; i < 64; ++i) {
            auto u = std::make_unique<CCode>(i, 0);
            if (!u->code) break;
            units.push_back(std::move(u));
        }
        for (const auto& script : scripts) Scripts::codes.push_back(Unit(script.second));
        VM_ScriptTableChanged();
        // The package's locals: enough fixed slots for every unit.
        for (auto& u : units) g_VMMaxLocals = std::max(g_VMMaxLocals, u->localsCount);
    }

    CCode* Unit(const std::string& name)
    {
        for (auto& u : units)
            if (u->name && name == u->name) return u.get();
        ADD_FAILURE() << "no code unit " << name;
        return nullptr;
    }

    // Runs a unit; the result is returned, errors come back as exceptions.
    RValue Run(const std::string& name, std::vector<RValue> args = {})
    {
        RValue result;
        SetUndefined(&result);
        // Tests may point a script at another unit between runs.
        VM_ScriptTableChanged();
        // The arguments are lent: released here however the run ends.
        struct Lent {
            std::vector<RValue>& args;
            ~Lent()
            {
                for (RValue& a : args) FreeValue(&a);
            }
        } lent{args};
        VMExec(Unit(name), self, self, &result, nullptr, int32_t(args.size()), args.empty() ? nullptr : args.data(),
               nullptr);
        return result;
    }

    // What a run comes to, as text: its result's kind and value, or its error.
    std::string RunOutcome(const std::string& name, std::vector<RValue> args = {})
    {
        std::string out;
        try {
            RValue r = Run(name, std::move(args));
            switch (r.Kind()) {
            case VALUE_REAL: out = "real " + std::to_string(r.val); break;
            case VALUE_INT64: out = "int64 " + std::to_string(r.v64); break;
            case VALUE_STRING:
                out = std::string("string ") + r.pRefString->text + " refs " + std::to_string(r.pRefString->refCount);
                break;
            case VALUE_ARRAY: out = "array of " + std::to_string(r.pArray->m_length); break;
            case VALUE_UNDEFINED: out = "undefined"; break;
            default: out = "kind " + std::to_string(r.Kind()); break;
            }
            FreeValue(&r);
        } catch (const BRQVLException& e) {
            out = std::string("error ") + e.message;
        }
        return out;
    }

    // The message of the error a run raises ("" when it raises none).
    std::string RunError(const std::string& name)
    {
        try {
            RValue r = Run(name);
            FreeValue(&r);
        } catch (const BRQVLException& e) {
            return e.message;
        }
        return "";
    }

    // One unit holding text, loaded on its own.
    void One(const std::string& text, int locals = 4, int args = 0)
    {
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("main", text, locals, args);
        Load(b);
    }

    BRObjectBase* global = nullptr;
    BRObjectBase* self = nullptr;
    std::vector<std::unique_ptr<CCode>> units;
};

// Assembler text of a loop on local i: label, the body, i += 1, and back to
// label while i compares true with the bound. limit pushes the bound
// ("push.i 100", "push.d 5"); compare is the comparison ("set.i.v lt").
inline std::string CountedLoop(const std::string& label, const std::string& body, const std::string& limit,
                               const std::string& compare)
{
    return label + ":\n" + body + "push.l.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.l.v local.$i$\n" +
           limit + "\n" + compare + "\nbt " + label + "\n";
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline double Num(const RValue& v)
{
    EXPECT_EQ(v.Kind(), VALUE_REAL);
    return v.val;
}

} // namespace vmtest
