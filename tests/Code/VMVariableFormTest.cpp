// The generic push and pop of a variable named in the word (local, global,
// self, other, the argument scope; whole or an element) and comparisons of
// reals with the branch after them run through handlers chosen when the code
// is decoded, and loops of them run fused, tested at the top or at the bottom. Each program must give what the plain handlers give
// (the debug loop runs those): the same result, reference counts and error.
// Expected texts are prefixes: how many references a string has left depends
// on the scope that still holds it.
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"
#include "Code/Variable_Target.h"
#include "Room/Room_Variables.h"
#include "VMFixture.h"
#include "support/LeakCheck.h"

extern bool g_VMDebuggerAttached;

using vmtest::VMTest;

namespace {
// An instance as the interpreter sees one: the object base, and its own
// member cells where instances keep them.
class FakeInstance : public BRObjectBase {
public:
    FakeInstance() : BRObjectBase(0, VALUE_UNSET) { m_objectKind = OBJECT_KIND_INSTANCE; }

private:
    [[maybe_unused]] char m_gap[kInstanceMemberCellsOffset - sizeof(BRObjectBase)] = {};

public:
    InstanceMemberCells cells = {{kNoMemberId, kNoMemberId}, {}, {kNoMemberId, kNoMemberId, kNoMemberId, kNoMemberId}, {}};
};

BRObjectBase* NewInstance() { return new FakeInstance; }


using runtest::IgnoredByLeakCheck;

class VariableForms : public VMTest {
protected:
    // A fresh global object and self for each run. self is an instance: those
    // answer from their id table, which the handlers read.
    void Fresh()
    {
        global = MakeGlobal();
        self = NewInstance();
        instances.push_back(self);
    }

    // Instances belong to no collector generation: they are freed here.
    void TearDown() override
    {
        for (BRObjectBase* o : instances) {
            FreeObject(o, false);
            o->DeleteSelf();
        }
        instances.clear();
        VMTest::TearDown();
    }

    std::vector<BRObjectBase*> instances;

    // The result of main as text (kind, value, reference count) or its error.
    std::string Outcome(bool plain, const std::vector<double>& numbers, const char* text)
    {
        g_VMDebuggerAttached = plain;
        struct Reset {
            ~Reset() { g_VMDebuggerAttached = false; }
        } reset;
        std::vector<RValue> args;
        for (double d : numbers) {
            RValue v;
            SetReal(&v, d);
            args.push_back(v);
        }
        if (text) {
            RValue s;
            // A run that ends in an error does not release its arguments yet;
            // the leak checker is told to pass over this one text.
            s.pRefString = IgnoredByLeakCheck([&] { return RefString::Create(text); });
            s.flags = 0;
            s.kind = VALUE_STRING;
            args.push_back(s);
        }
        return RunOutcome("main", args);
    }

    // Runs text both ways; the outcomes must agree (and match want when given).
    void Same(const char* name, const std::string& text, const std::vector<double>& numbers = {},
              const char* string = nullptr, const char* want = nullptr)
    {
        SCOPED_TRACE(name);
        One(text, 4, int(numbers.size()) + (string ? 1 : 0));
        Fresh();
        const std::string fast = Outcome(false, numbers, string);
        One(text, 4, int(numbers.size()) + (string ? 1 : 0));
        Fresh();
        const std::string plain = Outcome(true, numbers, string);
        EXPECT_EQ(fast, plain) << text;
        if (want) {
            EXPECT_EQ(fast.substr(0, strlen(want)), want) << text;
        }
    }
};

// x = 1.5, s = "ab", a = [10, 20, "t"] in the scope named by SCOPE.
std::string Fill(const std::string& scope)
{
    return "push.d 1.5\nconv.d.v\npop.v.v " + scope + ".$x$\n" +
           "push.s \"ab\"\nconv.s.v\npop.v.v " + scope + ".$s$\n" +
           "push.i 10\nconv.i.v\npush.i 0\npop.v.v " + scope + ".$a$ array\n" +
           "push.i 20\nconv.i.v\npush.i 1\npop.v.v " + scope + ".$a$ array\n" +
           "push.s \"t\"\nconv.s.v\npush.i 2\npop.v.v " + scope + ".$a$ array\n";
}

TEST_F(VariableForms, ReadsAndStoresGiveThePlainResultsAndErrors)
{
    for (const std::string scope : {"local", "global", "self", "other"}) {
        SCOPED_TRACE(scope);
        const std::string fill = Fill(scope);
        const auto at = [&](const char* rest) {
            std::string t = rest;
            for (size_t p; (p = t.find("S.")) != std::string::npos;) t.replace(p, 1, scope);
            return fill + t;
        };
        Same("a number", at("push.v S.$x$\npush.v S.$x$\nadd.v.v\nret.v\n"), {}, nullptr, "real 3.000000");
        Same("a string gains a reference", at("push.v S.$s$\npush.v S.$s$\npop.v.v S.$y$\nret.v\n"), {}, nullptr,
             "string ab");
        Same("a whole array", at("push.v S.$a$\nret.v\n"), {}, nullptr, "array of 3");
        Same("a variable never set", at("push.v S.$never$\nret.v\n"));
        Same("elements", at("push.i 1\npush.v S.$a$ array\npush.i 0\npush.v S.$a$ array\nsub.v.v\nret.v\n"), {},
             nullptr, "real 10.000000");
        Same("a string element", at("push.i 2\npush.v S.$a$ array\nret.v\n"), {}, nullptr, "string t");
        Same("an element past the end", at("push.i 3\npush.v S.$a$ array\nret.v\n"));
        Same("a negative index", at("push.i -1\npush.v S.$a$ array\nret.v\n"));
        Same("indexing a number", at("push.i 0\npush.v S.$x$ array\nret.v\n"));
        Same("a string over a number",
             at("push.s \"q\"\nconv.s.v\npop.v.v S.$x$\npush.v S.$x$\nret.v\n"), {}, nullptr, "string q");
        Same("a number over a string", at("push.i 4\nconv.i.v\npop.v.v S.$s$\npush.v S.$s$\nret.v\n"), {}, nullptr,
             "real 4.000000");
        Same("an element store in range and one past the end",
             at("push.i 7\nconv.i.v\npush.i 1\npop.v.v S.$a$ array\npush.i 8\nconv.i.v\npush.i 3\n"
                "pop.v.v S.$a$ array\npush.i 1\npush.v S.$a$ array\npush.i 3\npush.v S.$a$ array\nadd.v.v\nret.v\n"),
             {}, nullptr, "real 15.000000");
        Same("a number over a string element",
             at("push.i 7\nconv.i.v\npush.i 2\npop.v.v S.$a$ array\npush.i 2\npush.v S.$a$ array\nret.v\n"), {},
             nullptr, "real 7.000000");
        Same("a store at a negative index", at("push.i 7\nconv.i.v\npush.i -2\npop.v.v S.$a$ array\nret.v\n"));
        // a[i] = i for i = 3..99, each one past the end: the block grows under
        // the stores several times. Then a store two past the end.
        Same("appends that outgrow the block",
             at("push.i 3\nconv.i.v\npop.v.v S.$n$\ntop:\npush.v S.$n$\npush.v S.$n$\nconv.v.i\npop.v.v S.$a$ array\n"
                "push.v S.$n$\npush.i 1\nadd.i.v\npop.v.v S.$n$\npush.v S.$n$\npush.i 100\nset.i.v lt\nbt top\n"
                "push.i 5\nconv.i.v\npush.i 101\npop.v.v S.$a$ array\npush.i 99\npush.v S.$a$ array\n"
                "push.i 100\npush.v S.$a$ array\nadd.v.v\npush.i 101\npush.v S.$a$ array\nadd.v.v\nret.v\n"),
             {}, nullptr, "real 104.000000");
    }
}

TEST_F(VariableForms, UpdatesOfMembersGiveThePlainResultsAndErrors)
{
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } rows[] = {
        {"a constant added", "push.v S.$x$\npush.i 1\nadd.i.v\npop.v.v S.$x$\npush.v S.$x$\nret.v\n", "real 2.500000"},
        {"constants of the other forms taken and added",
         "push.v S.$x$\npush.i 100000\nsub.i.v\npop.v.v S.$x$\npush.v S.$x$\npush.d 0.25\nadd.d.v\npop.v.v S.$x$\n"
         "push.v S.$x$\nret.v\n",
         "real -99998.250000"},
        {"a constant added to a string", "push.v S.$s$\npush.i 1\nadd.i.v\npop.v.v S.$s$\npush.v S.$s$\nret.v\n",
         "error "},
        {"a constant added to one member, stored into another",
         "push.v S.$x$\npush.i 1\nsub.i.v\npop.v.v S.$y$\npush.v S.$x$\npush.v S.$y$\nadd.v.v\nret.v\n", "real 2.000000"},
        {"two members multiplied",
         "push.v S.$x$\npush.v S.$x$\nmul.v.v\npop.v.v S.$y$\npush.v S.$y$\nret.v\n", "real 2.250000"},
        {"two stack values", "push.v S.$x$\npush.i 2\nconv.i.v\nsub.v.v\npop.v.v S.$x$\npush.v S.$x$\nret.v\n",
         "real -0.500000"},
        {"a number over a string", "push.v S.$x$\npush.i 1\nadd.i.v\npop.v.v S.$s$\npush.v S.$s$\nret.v\n",
         "real 2.500000"},
        {"a string operand", "push.v S.$s$\npush.i 1\nadd.i.v\npop.v.v S.$x$\npush.v S.$x$\nret.v\n", "error "},
        {"an operand never set", "push.v S.$never$\npush.i 1\nadd.i.v\npop.v.v S.$x$\npush.v S.$x$\nret.v\n",
         "error "},
    };
    for (const std::string scope : {"self", "other"}) {
        SCOPED_TRACE(scope);
        for (const auto& r : rows) {
            std::string t = r.text;
            for (size_t p; (p = t.find("S.")) != std::string::npos;) t.replace(p, 1, scope);
            Same(r.name, Fill(scope) + t, {}, nullptr, r.want);
        }
    }
}

TEST_F(VariableForms, DroppedValuesReleaseWhatTheyHold)
{
    const std::string fill = Fill("local");
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } rows[] = {
        {"a real", "push.d 1.5\nconv.d.v\npopz.v\npush.v local.$x$\nret.v\n", "real 1.500000"},
        {"an int64 and a bool", "push.l 5\nconv.l.v\npopz.v\npush.b true\nconv.b.v\npopz.v\npush.v local.$x$\nret.v\n",
         "real 1.500000"},
        {"a string", "push.v local.$s$\npopz.v\npush.v local.$s$\nret.v\n", "string ab"},
        {"a new string", "push.s \"q\"\nconv.s.v\npopz.v\npush.v local.$s$\nret.v\n", "string ab"},
        {"an array", "push.v local.$a$\npopz.v\npush.v local.$a$\nret.v\n", "array of 3"},
    };
    for (const auto& r : rows) Same(r.name, fill + r.text, {}, nullptr, r.want);
}

// Instances named by a number in the word: object 3 and instance id 100003
// name self; object 4 names A and B (A first), instance id 100007 only B.
class InstanceNumbers : public VariableForms {
protected:
    static inline BRObjectBase* s_self = nullptr;
    static inline BRObjectBase* s_a = nullptr;
    static inline BRObjectBase* s_b = nullptr;

    static BRObjectBase* Find(int32_t target, BRObjectBase*, BRObjectBase*)
    {
        switch (target) {
        case 3:
        case 100003: return s_self;
        case 4: return s_a;
        case 100007: return s_b;
        default: return nullptr;
        }
    }
    static bool Visit(int32_t target, TargetWrite write, void* context)
    {
        if (target == 4) {
            write(s_a, context);
            return write(s_b, context);
        }
        BRObjectBase* o = Find(target, nullptr, nullptr);
        if (!o) RaiseError("Unable to find any instance for object index '%d'", target);
        return write(o, context);
    }

    // Object 4 names two instances: its stores always take the visit.
    static BRObjectBase* Sole(int32_t target) { return target == 4 ? nullptr : Find(target, nullptr, nullptr); }

    void SetUp() override
    {
        VariableForms::SetUp();
        g_VMHooks.findInstance = Find;
        g_VariableTargetVisitor = Visit;
        g_VariableSoleTarget = Sole;
    }
    void TearDown() override
    {
        g_VMHooks.findInstance = VMHooks{}.findInstance;
        g_VariableTargetVisitor = nullptr;
        g_VariableSoleTarget = nullptr;
        VariableForms::TearDown();
    }

    // self as the base fixture makes it, with A and B beside it.
    void Fresh()
    {
        VariableForms::Fresh();
        s_self = self;
        s_a = NewInstance();
        s_b = NewInstance();
        instances.push_back(s_a);
        instances.push_back(s_b);
    }

    void Same(const char* name, const std::string& text, const char* want = nullptr)
    {
        SCOPED_TRACE(name);
        std::string outcomes[2];
        for (int plain = 0; plain < 2; ++plain) {
            One(text, 4, 0);
            Fresh();
            outcomes[plain] = Outcome(plain == 1, {}, nullptr);
        }
        EXPECT_EQ(outcomes[0], outcomes[1]) << text;
        if (want) {
            EXPECT_EQ(outcomes[0].substr(0, strlen(want)), want) << text;
        }
    }
};

// Each line that names S. names instance N instead, as an instance id ("base") when asked.
std::string Named(const std::string& text, const char* number, bool base)
{
    std::string out, line;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        line = text.substr(at, end - at);
        if (size_t p = line.find("S."); p != std::string::npos) {
            line.replace(p, 1, number);
            if (base) line += " base";
        }
        out += line + "\n";
    }
    return out;
}

TEST_F(InstanceNumbers, ReadsAndStoresGiveThePlainResultsAndErrors)
{
    const std::string fill = Fill("S");
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } rows[] = {
        {"a number", "push.v S.$x$\npush.v S.$x$\nadd.v.v\nret.v\n", "real 3.000000"},
        {"a string gains a reference", "push.v S.$s$\npush.v S.$s$\npop.v.v S.$y$\nret.v\n", "string ab"},
        {"a whole array", "push.v S.$a$\nret.v\n", "array of 3"},
        {"a variable never set", "push.v S.$never$\nret.v\n", "error "},
        {"elements", "push.i 1\npush.v S.$a$ array\npush.i 0\npush.v S.$a$ array\nsub.v.v\nret.v\n",
         "real 10.000000"},
        {"an element past the end", "push.i 3\npush.v S.$a$ array\nret.v\n", "error "},
        {"a string over a number", "push.s \"q\"\nconv.s.v\npop.v.v S.$x$\npush.v S.$x$\nret.v\n", "string q"},
        {"a number over a string", "push.i 4\nconv.i.v\npop.v.v S.$s$\npush.v S.$s$\nret.v\n", "real 4.000000"},
        {"a number over a number, read through self",
         "push.i 4\nconv.i.v\npop.v.v S.$x$\npush.v self.$x$\nret.v\n", "real 4.000000"},
        {"an element store in range and one past the end",
         "push.i 7\nconv.i.v\npush.i 1\npop.v.v S.$a$ array\npush.i 8\nconv.i.v\npush.i 3\n"
         "pop.v.v S.$a$ array\npush.i 1\npush.v S.$a$ array\npush.i 3\npush.v S.$a$ array\nadd.v.v\nret.v\n",
         "real 15.000000"},
        {"a store at a negative index", "push.i 7\nconv.i.v\npush.i -2\npop.v.v S.$a$ array\nret.v\n", "error "},
    };
    for (const auto& [number, base] : {std::pair{"3", false}, std::pair{"3", true}}) {
        SCOPED_TRACE(base ? "instance id" : "object index");
        for (const auto& r : rows) Same(r.name, Named(fill + r.text, number, base), r.want);
    }
    // The stores reach self: read back through the self scope.
    Same("stores land in self", Named(fill, "3", true) + "push.v self.$x$\nret.v\n", "real 1.500000");
}

TEST_F(InstanceNumbers, StoresReachEveryInstanceTheNumberNames)
{
    // Object 4 names A and B: a store reaches both, a read takes A.
    Same("a number into both", "push.i 6\nconv.i.v\npop.v.v 4.$x$\npush.v 7.$x$ base\npush.v 4.$x$\nadd.v.v\nret.v\n",
         "real 12.000000");
    Same("a number over a number in both",
         "push.i 6\nconv.i.v\npop.v.v 4.$x$\npush.i 2\nconv.i.v\npop.v.v 4.$x$\npush.v 7.$x$ base\nret.v\n",
         "real 2.000000");
    Same("elements of both",
         "push.i 1\nconv.i.v\npush.i 0\npop.v.v 4.$a$ array\npush.i 5\nconv.i.v\npush.i 0\npop.v.v 4.$a$ array\n"
         "push.i 0\npush.v 7.$a$ base array\nret.v\n",
         "real 5.000000");
    Same("a string into both", "push.s \"w\"\nconv.s.v\npop.v.v 4.$x$\npush.v 7.$x$ base\nret.v\n", "string w");
    // Numbers that name no instance: the read and the store report it.
    Same("a read of nothing", "push.v 9.$x$\nret.v\n", "error ");
    Same("a store into nothing", "push.i 1\nconv.i.v\npop.v.v 9.$x$ base\npush.i 0\nconv.i.v\nret.v\n", "error ");
}

TEST_F(VariableForms, ArgumentsReadStraightFromTheArgumentArea)
{
    const struct {
        const char* name;
        const char* text;
        const char* want;  // null: the plain outcome alone decides
    } rows[] = {
        {"argument0 and argument1", "push.v arg.$argument0$\npush.v arg.$argument1$\nadd.v.v\nret.v\n",
         "real 5.500000"},
        {"a string argument", "push.v arg.$argument2$\nret.v\n", "string z"},
        {"an argument past the count", "push.v arg.$argument5$\nret.v\n", nullptr},
        {"argument[i]", "push.i 1\npush.v arg.$argument$ array\nret.v\n", "real 4.000000"},
        {"argument[i] past the count", "push.i 3\npush.v arg.$argument$ array\nret.v\n", nullptr},
        {"argument[-1]", "push.i -1\npush.v arg.$argument$ array\nret.v\n", nullptr},
    };
    for (const auto& r : rows) Same(r.name, r.text, {1.5, 4}, "z", r.want);
}

// s = 0; i = 0; while (i < LIMIT) { s += i; i += 1 } in the generic forms,
// tested at the top; SCOPE holds s.
std::string TopLoop(const std::string& scope, const std::string& limit)
{
    return "push.i 0\nconv.i.v\npop.v.v " + scope + ".$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\n"
           "top:\npush.v local.$i$\npush.i " + limit + "\nset.i.v lt\nbf out\n"
           "push.v " + scope + ".$s$\npush.v local.$i$\nadd.v.v\npop.v.v " + scope + ".$s$\n"
           "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\n"
           "out:\npush.v " + scope + ".$s$\nret.v\n";
}

TEST_F(VariableForms, LoopsTestedAtTheTopRunFusedWithThePlainResults)
{
    Same("a local sum", TopLoop("local", "1000"), {}, nullptr, "real 499500.000000");
    Same("a global sum", TopLoop("global", "1000"), {}, nullptr, "real 499500.000000");
    Same("a sum in self", TopLoop("self", "1000"), {}, nullptr, "real 499500.000000");
    Same("a sum in other", TopLoop("other", "1000"), {}, nullptr, "real 499500.000000");
    Same("a loop that never runs", TopLoop("local", "0"), {}, nullptr, "real 0.000000");
    // s starts as an int64: every update leaves the fused loop for the plain one.
    std::string t = TopLoop("local", "100");
    t.replace(t.find("push.i 0\nconv.i.v"), 17, "push.l 5\nconv.l.v");
    Same("an int64 sum", t, {}, nullptr, "real 4955.000000");
    // s turns into a string half way: the plain add reports it.
    t = TopLoop("local", "100");
    t.replace(t.find("b top"), 5, "push.v local.$i$\npush.i 50\nset.i.v eq\nbf top\npush.s \"x\"\nconv.s.v\n"
                                  "pop.v.v local.$s$\nb top");
    Same("a sum that becomes a string", t);
    // The counter is never set: the plain read reports it at the top.
    t = TopLoop("local", "10");
    t.replace(t.find("pop.v.v local.$i$\ntop"), 17, "popz.v");
    Same("an unset counter", t);
    // A loop over arguments: the test reads argument1, the body argument0.
    Same("argument bounds",
         "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.v arg.$argument1$\nset.v.v lt\nbf out\n"
         "push.v local.$i$\npush.v arg.$argument0$\nadd.v.v\npop.v.v local.$i$\nb top\nout:\npush.v local.$i$\nret.v\n",
         {2, 9}, nullptr, "real 10.000000");
}

TEST_F(VariableForms, ArrayLoopsInTheGenericFormsRunFused)
{
    // a[i] = i for i < 100, then the sum, both loops tested at the top.
    const std::string fill =
        "push.i 0\nconv.i.v\npop.v.v local.$i$\nfill:\npush.v local.$i$\npush.i LIMIT\nset.i.v lt\nbf filled\n"
        "push.v local.$i$\npush.v local.$i$\nconv.v.i\npop.v.v local.$a$ array\n"
        "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb fill\nfilled:\n"
        "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\n"
        "sum:\npush.v local.$i$\npush.i READ\nset.i.v lt\nbf out\n"
        "push.v local.$s$\npush.v local.$i$\nconv.v.i\npush.v local.$a$ array\nadd.v.v\npop.v.v local.$s$\n"
        "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb sum\nout:\npush.v local.$s$\nret.v\n";
    const auto with = [&](const char* limit, const char* read) {
        std::string t = fill;
        t.replace(t.find("LIMIT"), 5, limit);
        t.replace(t.find("READ"), 4, read);
        return t;
    };
    Same("fill and sum", with("100", "100"), {}, nullptr, "real 4950.000000");
    Same("a read past the end", with("100", "101"));
}

TEST_F(InstanceNumbers, LoopsOverNamedInstancesRunFusedWithThePlainResults)
{
    Same("an object index", TopLoop("3", "1000"), "real 499500.000000");
    Same("an instance id", Named(TopLoop("S", "1000"), "3", true), "real 499500.000000");
    // Object 4 names A and B: reads take A, every store reaches both, so B
    // holds the whole sum as well.
    std::string t = TopLoop("4", "100");
    t.replace(t.rfind("push.v 4.$s$"), 12, "push.v 7.$s$ base");
    Same("an object of two instances", t, "real 4950.000000");
}

// The runner's own global built-ins, whose getters argument0.. and argument[i]
// are what the direct reads of the argument area must agree with.
class RunnerArguments : public VariableForms {
protected:
    void SetUp() override
    {
        VariableForms::SetUp();
        BuiltinVariable_Free();
        SetBuiltinVariableLists(nullptr, RegisterGlobalBuiltinVariables);
        Variable_BuiltIn_Init();
    }
    void TearDown() override
    {
        SetBuiltinVariableLists(nullptr, nullptr);
        VariableForms::TearDown();
    }
};

TEST_F(RunnerArguments, BuiltinArgumentReadsGiveTheGettersResults)
{
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } rows[] = {
        {"argument0 and argument1", "push.v builtin.$argument0$\npush.v builtin.$argument1$\nadd.v.v\nret.v\n",
         "real 5.500000"},
        {"argument0 alone", "push.v builtin.$argument0$\nret.v\n", "real 1.500000"},
        {"argument1 alone", "push.v builtin.$argument1$\nret.v\n", "real 4.000000"},
        {"a string argument", "push.v builtin.$argument2$\nret.v\n", "string z"},
        {"an argument past the count", "push.v builtin.$argument5$\nret.v\n", nullptr},
        {"argument[i]", "push.i 1\npush.v builtin.$argument$ array\nret.v\n", "real 4.000000"},
        {"argument[i] past the count", "push.i 3\npush.v builtin.$argument$ array\nret.v\n", nullptr},
        {"argument[i] past 15", "push.i 20\npush.v builtin.$argument$ array\nret.v\n", nullptr},
        {"an element of argument0", "push.i 0\npush.v builtin.$argument0$ array\nret.v\n", nullptr},
        {"a fused loop bounded by argument1",
         "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.v builtin.$argument1$\nset.v.v lt\n"
         "bf out\npush.v local.$i$\npush.v builtin.$argument0$\nadd.v.v\npop.v.v local.$i$\nb top\n"
         "out:\npush.v local.$i$\nret.v\n",
         "real 4.500000"},
    };
    for (const auto& r : rows) Same(r.name, r.text, {1.5, 4}, "z", r.want);
}

TEST_F(VariableForms, ComparisonsGiveThePlainAnswersAndBranches)
{
    // Left operands as values; right ones as an int, a double or a value.
    const char* lefts[] = {"push.d 1.5\nconv.d.v\n", "push.d 2.000001\nconv.d.v\n", "push.l 2\nconv.l.v\n",
                           "push.s \"2\"\nconv.s.v\n"};
    const struct {
        const char* push;
        const char* type;
    } rights[] = {{"push.i 2\n", "i"}, {"push.d 2\n", "d"}, {"push.i 2\nconv.i.v\n", "v"}};
    const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    const char* tails[] = {
        "conv.b.v\nret.v\n",
        "bt yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v\n",
        "bf no\npush.i 1\nconv.i.v\nret.v\nno:\npush.i 0\nconv.i.v\nret.v\n",
    };
    for (const char* left : lefts)
        for (const auto& right : rights)
            for (const char* kind : kinds)
                for (const char* tail : tails) {
                    const std::string text =
                        std::string(left) + right.push + "set." + right.type + ".v " + kind + "\n" + tail;
                    Same(kind, text);
                }
    // 2 < 2.000001 is false within the comparison epsilon, and 1.5 < 2 true.
    Same("epsilon", std::string(lefts[0]) + "push.i 2\nset.i.v lt\n" + tails[2], {}, nullptr, "real 1.000000");
    Same("epsilon", std::string(lefts[1]) + "push.i 2\nset.i.v gt\n" + tails[1], {}, nullptr, "real 0.000000");
}

} // namespace
