// Built-ins with a number kernel, called from byte code: every shape the
// decoder gives a direct handler (plain call, fused argument pushes and
// result pop, loops with a call step) must give the full call's results,
// errors and argument order, and leave to the full call whatever the kernel
// does not cover.
#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_NumberKernel.h"
#include "VMFixture.h"

using vmtest::Num;
using vmtest::VMTest;

namespace {

int s_bodyCalls = 0;

// halve(x) = x / 2, refused for a negative x; diff(a, b) = a - b.
bool HalveKernel(const double* a, double* r)
{
    if (a[0] < 0) return false;
    *r = a[0] / 2;
    return true;
}
void Halve(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ++s_bodyCalls;
    SetReal(&result, 0.0);
    const double x = BRGetReal(args, argc, 0);
    double r;
    if (!HalveKernel(&x, &r)) {
        RaiseErrorText("vm_halve of a negative number");
        return;
    }
    SetReal(&result, r);
}
bool DiffKernel(const double* a, double* r)
{
    *r = a[0] - a[1];
    return true;
}
void Diff(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ++s_bodyCalls;
    SetReal(&result, BRGetReal(args, argc, 0) - BRGetReal(args, argc, 1));
}
// mix(a, b, c, d) = a - 2b + 4c - 8d: each argument's place shows.
bool MixKernel(const double* a, double* r)
{
    *r = a[0] - 2 * a[1] + 4 * a[2] - 8 * a[3];
    return true;
}
void Mix(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ++s_bodyCalls;
    const double x[4] = {BRGetReal(args, argc, 0), BRGetReal(args, argc, 1), BRGetReal(args, argc, 2),
                         BRGetReal(args, argc, 3)};
    double r;
    MixKernel(x, &r);
    SetReal(&result, r);
}
// minus(a, b) = a - b with a plain function beside its kernel; each counts its calls.
int s_kernelCalls = 0;
int s_functionCalls = 0;
bool MinusKernel(const double* a, double* r)
{
    ++s_kernelCalls;
    *r = a[0] - a[1];
    return true;
}
double MinusFunction(double a, double b)
{
    ++s_functionCalls;
    return a - b;
}
void Minus(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ++s_bodyCalls;
    SetReal(&result, BRGetReal(args, argc, 0) - BRGetReal(args, argc, 1));
}
void Tripled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ++s_bodyCalls;
    SetReal(&result, BRGetReal(args, argc, 0) * 3);
}

class VMNumberKernel : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        pkgtest::InstallTestRegistry();
        if (pkgtest::RegisterTestBuiltins(
                {{"vm_halve", Halve, 1}, {"vm_diff", Diff, 2}, {"vm_mix", Mix, 4}, {"vm_minus", Minus, 2}})) {
            RegisterNumberKernel(Minus, 2, MinusKernel);
            RegisterNumberFunction(Minus, MinusFunction);
        }
        RegisterNumberKernel(Mix, 4, MixKernel);
        RegisterNumberKernel(Halve, 1, HalveKernel);
        RegisterNumberKernel(Diff, 2, DiffKernel);
        ReplaceBuiltin("vm_halve", Halve);
        s_bodyCalls = 0;
    }
};

// Sets local a = 10, local b = 4, global g = 6, then the shape's code, whose
// value is returned.
std::string WithInputs(const std::string& code)
{
    return R"(
        push.i 10
        conv.i.v
        pop.v.v local.$a$
        push.i 4
        conv.i.v
        pop.v.v local.$b$
        push.i 6
        conv.i.v
        pop.v.v global.$g$
)" + code;
}

TEST_F(VMNumberKernel, EveryShapeGivesTheBodysResultWithoutCallingIt)
{
    struct Case {
        const char* what;
        const char* code;
        double expected;
    };
    const Case cases[] = {
        {"local, pushed", "push.l.v local.$a$\ncall.i vm_halve 1\nret.v\n", 5},
        {"generic local into a local", "push.v local.$a$\ncall.i vm_halve 1\npop.v.v local.$r$\npush.l.v local.$r$\nret.v\n", 5},
        {"global into a global", "push.v global.$g$\ncall.i vm_halve 1\npop.v.v global.$h$\npush.v global.$h$\nret.v\n", 3},
        {"16-bit constant", "push.i.e 9\nconv.i.v\ncall.i vm_halve 1\nret.v\n", 4.5},
        {"int constant", "push.i 100000\nconv.i.v\ncall.i vm_halve 1\nret.v\n", 50000},
        {"double constant", "push.d 0.5\nconv.d.v\ncall.i vm_halve 1\nret.v\n", 0.25},
        {"two locals: first argument pushed last", "push.l.v local.$b$\npush.l.v local.$a$\ncall.i vm_diff 2\nret.v\n", 6},
        {"constant and local", "push.l.v local.$b$\npush.d 1.5\nconv.d.v\ncall.i vm_diff 2\nret.v\n", -2.5},
        {"local and global into a local",
         "push.v global.$g$\npush.l.v local.$a$\ncall.i vm_diff 2\npop.v.v local.$r$\npush.l.v local.$r$\nret.v\n", 4},
        {"result used by the next operation", "push.l.v local.$a$\npush.l.v local.$b$\ncall.i vm_halve 1\nadd.v.v\nret.v\n", 12},
        {"four arguments, the first pushed last",
         "push.v global.$g$\npush.l.v local.$b$\npush.d 0.5\nconv.d.v\npush.l.v local.$a$\ncall.i vm_mix 4\nret.v\n",
         10 - 1 + 16 - 48},
        {"value already on the stack",
         "push.l.v local.$a$\npush.i 1\nconv.i.v\nadd.v.v\ncall.i vm_halve 1\nret.v\n", 5.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One(WithInputs(c.code), 4);
        s_bodyCalls = 0;
        EXPECT_EQ(Num(Run("main")), c.expected);
        EXPECT_EQ(s_bodyCalls, 0);
    }
}

TEST_F(VMNumberKernel, WhatTheKernelDoesNotCoverTakesTheFullCall)
{
    struct Case {
        const char* what;
        const char* code;
        double expected;  // NaN: the run raises the body's error
        int bodyCalls;
    };
    const double error = std::nan("");
    const Case cases[] = {
        {"a text converts", "push.s \"8\"\nconv.s.v\ncall.i vm_halve 1\nret.v\n", 4, 1},
        {"an int64 converts", "push.l 12\nconv.l.v\ncall.i vm_halve 1\nret.v\n", 6, 1},
        {"outside the domain (plain call)", "push.l.v local.$a$\npush.l 1\nconv.l.v\nsub.v.v\npush.i -3\nconv.i.v\nmul.v.v\ncall.i vm_halve 1\nret.v\n", error, 1},
        {"outside the domain (fused)", "push.i.e -2\nconv.i.v\ncall.i vm_halve 1\npop.v.v local.$r$\npush.l.v local.$r$\nret.v\n", error, 1},
        {"a missing argument", "call.i vm_halve 0\nret.v\n", error, 1},
        {"more arguments than the kernel takes", "push.i.e 3\nconv.i.v\npush.i.e 8\nconv.i.v\ncall.i vm_halve 2\nret.v\n", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One(WithInputs(c.code), 4);
        s_bodyCalls = 0;
        if (std::isnan(c.expected)) {
            const std::string message = RunError("main");
            EXPECT_TRUE(vmtest::Contains(message, "vm_halve")) << message;
        } else {
            EXPECT_EQ(Num(Run("main")), c.expected);
        }
        EXPECT_EQ(s_bodyCalls, c.bodyCalls);
    }
}

TEST_F(VMNumberKernel, AResultStoredOverATextReleasesIt)
{
    One(R"(
        push.s "a text held by the local"
        conv.s.v
        pop.v.v local.$r$
        push.i.e 7
        conv.i.v
        call.i vm_halve 1
        pop.v.v local.$r$
        push.l.v local.$r$
        ret.v
    )");
    EXPECT_EQ(Num(Run("main")), 3.5);
}

TEST_F(VMNumberKernel, ABodyReplacedAfterDecodingIsCalled)
{
    One("push.i.e 4\nconv.i.v\ncall.i vm_halve 1\npush.i.e 4\nconv.i.v\ncall.i vm_halve 1\npop.v.v local.$r$\n"
        "push.l.v local.$r$\nadd.v.v\nret.v\n");
    EXPECT_EQ(Num(Run("main")), 4.0);
    ReplaceBuiltin("vm_halve", Tripled);
    EXPECT_EQ(Num(Run("main")), 24.0);
    EXPECT_EQ(s_bodyCalls, 2);
}

// for (i = 0; i < 5; i++) s = diff(s, i); then y = halve(y) with y counting
// down by 3 from 7 until halve refuses it: x keeps the last result.
TEST_F(VMNumberKernel, LoopsWithCallsRunTheKernelsAndStopAtTheFirstRefusal)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("sum", R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.$s$
        push.i.e 0
        conv.i.v
        pop.v.v local.$i$
    )" + vmtest::CountedLoop("top", "push.l.v local.$i$\npush.l.v local.$s$\ncall.i vm_diff 2\npop.v.v local.$s$\n",
                             "push.d 5", "set.d.v lt") +
                  "push.l.v local.$s$\nret.v\n",
              4);
    b.AddCode("countdown", R"(
        push.i.e 7
        conv.i.v
        pop.v.v global.$y$
        push.i.e 0
        conv.i.v
        pop.v.v global.$x$
    top:
        push.v global.$y$
        push.d 100
        set.d.v lt
        bf out
        push.v global.$y$
        call.i vm_halve 1
        pop.v.v global.$x$
        push.v global.$y$
        push.i 3
        sub.i.v
        pop.v.v global.$y$
        b top
    out:
        push.v global.$x$
        ret.v
    )");
    b.AddCode("read", "push.v global.$x$\npush.v global.$y$\ncall.i vm_diff 2\nret.v\n");
    Load(b);
    // Twice: the first run makes the locals, the second enters the loop with them.
    EXPECT_EQ(Num(Run("sum")), -10.0);
    EXPECT_EQ(Num(Run("sum")), -10.0);
    EXPECT_EQ(s_bodyCalls, 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        s_bodyCalls = 0;
        const std::string message = RunError("countdown");
        EXPECT_TRUE(vmtest::Contains(message, "vm_halve of a negative number")) << message;
        EXPECT_EQ(s_bodyCalls, 1);
        // x = halve(1) = 0.5 and y = -2 when halve refused: diff(y, x).
        EXPECT_EQ(Num(Run("read")), -2.5);
    }
}

// A loop's call of a kernel that has a plain function runs the function, with
// the arguments in order; a single call runs the kernel. A text taken on the
// way goes to the full call, and the loop goes on with the function.
TEST_F(VMNumberKernel, LoopsCallAKernelsPlainFunctionInItsPlace)
{
    const std::string start = R"(
        push.i.e 0
        conv.i.v
        pop.v.v local.$s$
        push.i.e 0
        conv.i.v
        pop.v.v local.$i$
    )";
    const std::string minus = "push.l.v local.$i$\npush.l.v local.$s$\ncall.i vm_minus 2\npop.v.v local.$s$\n";
    const std::string loop = start + vmtest::CountedLoop("top", minus, "push.d 5", "set.d.v lt");
    const struct {
        const char* what;
        std::string code;
        double expected;
        int functionCalls, kernelCalls, bodyCalls;
    } cases[] = {
        {"a loop", loop + "push.l.v local.$s$\nret.v\n", -10, 5, 0, 0},
        {"a text on the way", loop + R"(
            push.s "4"
            conv.s.v
            pop.v.v local.$s$
            push.i.e 0
            conv.i.v
            pop.v.v local.$i$
        )" + vmtest::CountedLoop("top2", minus, "push.d 3", "set.d.v lt") + "push.l.v local.$s$\nret.v\n",
         4 - 0 - 1 - 2, 7, 0, 1},
        {"a single call", "push.d 2.5\nconv.d.v\npush.d 10\nconv.d.v\ncall.i vm_minus 2\nret.v\n", 7.5, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        One(c.code, 4);
        // Twice: the first run makes the locals, the second enters the loop with them.
        for (int run = 0; run < 2; ++run) {
            s_bodyCalls = s_kernelCalls = s_functionCalls = 0;
            EXPECT_EQ(Num(Run("main")), c.expected);
            if (run == 0) continue;
            EXPECT_EQ(s_functionCalls, c.functionCalls);
            EXPECT_EQ(s_kernelCalls, c.kernelCalls);
            EXPECT_EQ(s_bodyCalls, c.bodyCalls);
        }
    }
}

} // namespace
