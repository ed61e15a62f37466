// Fixture of the script-object-mode tests: the value-layer fixture with the
// property hooks installed, and makers of values that release themselves.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Code/Code_Conversion.h"
#include "Code/ValueLayerFixture.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Property.h"

namespace jstest {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// A value that releases what it holds.
struct Val {
    RValue v;
    Val() { SetUndefined(&v); }
    Val(const RValue& r) : v(r) {}
    Val(const Val&) = delete;
    Val& operator=(const Val&) = delete;
    ~Val() { FreeValue(&v); }
    RValue* operator&() { return &v; }
    const RValue* operator->() const { return &v; }
};

inline RValue Num(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}
inline RValue S(const char* text) { return valuetest::Str(text); }
inline RValue B(bool b)
{
    RValue v;
    SetBool(&v, b);
    return v;
}
inline RValue Null()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_NULL;
    return v;
}
inline RValue U() { return valuetest::Undef(); }
inline RValue I32(int32_t i) { return valuetest::Int32(i); }
inline RValue I64(int64_t i)
{
    RValue v;
    v.v64 = i;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return v;
}

// Same double, NaN equal to NaN and the sign of zero significant.
inline ::testing::AssertionResult SameNumber(double expected, double actual)
{
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    if (expected == actual && std::signbit(expected) == std::signbit(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

class JSTest : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        JS_InstallPropertyHooks();
    }
};

} // namespace jstest
