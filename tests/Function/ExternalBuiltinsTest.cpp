// The native-function built-ins' argument checks, called in-process: each
// refused definition raises its own text before any library is looked for,
// and a call by a negative id enters nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/ValueLayerFixture.h"
#include "Function/External_Builtins.h"
#include "Run/Run_DebugOverlay.h"

using namespace valuetest;

namespace {

class ExternalBuiltins : public ValueLayerTest {};

// external_define("none.so", "f", 0, 0, count, types...) with the given
// count and types; extra reals are appended when given.
std::string DefineError(int count, const std::vector<double>& types)
{
    // The count is passed separately from the types, so a case can make the two disagree.
    std::vector<RValue> args = {Str("none.so"), Str("f"), Real(0), Real(0), Real(count)};
    for (double t : types) args.push_back(Real(t));
    std::string error;
    // The error is caught here so that the argument values are freed below in either case. If
    // nothing is raised the text stays empty, and the caller's search for a message fails.
    try {
        RValue r = Undef();
        F_ExternalDefine(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    for (RValue& a : args) FreeValue(&a);
    return error;
}

TEST_F(ExternalBuiltins, DefinitionsAreCheckedBeforeAnythingLoads)
{
    // The parentheses make five zeros, all reals; the braces list the types one by one, with a
    // text as the third.
    const std::vector<double> fiveReals(5, 0), fiveWithText = {0, 0, 1, 0, 0};
    // The order of the checks shows in the cases: 17 matches its 17 types and so gets as far as
    // the limit of 16. The last two pass every argument check and fail only because none.so is not
    // there.
    struct Case {
        const char* what;
        int count;
        std::vector<double> types;
        const char* error;
    } cases[] = {
        {"count 1 with no type", 1, {}, "Wrong number of arguments to external_define()"},
        {"count 0 with a type", 0, {0}, "Wrong number of arguments to external_define()"},
        {"a negative count", -5, {}, "Wrong number of arguments to external_define()"},
        {"17 arguments", 17, std::vector<double>(17, 0), "DLL functions can have at most 16 arguments"},
        {"a text among five", 5, fiveWithText, "DLL functions with more than 4 arguments cannot have string arguments"},
        {"a library not in the bundle", 5, fiveReals, "Error defining an external function."},
        {"texts among four are fine", 4, {1, 1, 0, 1}, "Error defining an external function."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = DefineError(c.count, c.types);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Two values are fewer than the five fixed arguments, so the built-in must refuse by the
    // number passed before it reads a count that lies beyond this array.
    RValue few[2] = {Str("a.so"), Str("f")};
    std::string error;
    try {
        RValue r = Undef();
        F_ExternalDefine(r, nullptr, nullptr, 2, few);
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    EXPECT_NE(error.find("Wrong number of arguments to external_define()"), std::string::npos) << error;
    for (RValue& a : few) FreeValue(&a);
}

TEST_F(ExternalBuiltins, CallsByNegativeOrUnknownIdsEnterNothing)
{
    RValue r = CallBuiltin(F_ExternalCall, {Real(-1), Real(2)});
    EXPECT_EQ(r.val, -1.0);
    // Twenty arguments: more than any native function takes, and more than
    // the call block holds.
    std::vector<RValue> many(21, Real(1));
    // The first value is the id, which leaves twenty arguments. No function was defined under
    // 12345, and the result for that is 0, not the -1 of a negative id.
    many[0] = Real(12345);
    // Starts as undefined, so the check of the kind proves that the call wrote a real.
    RValue big = Undef();
    F_ExternalCall(big, nullptr, nullptr, 21, many.data());
    EXPECT_EQ(big.Kind(), uint32_t(VALUE_REAL));
    EXPECT_EQ(big.val, 0.0);
}

TEST_F(ExternalBuiltins, OverlaySwitchKeepsTheOtherBits)
{
    // The audio bit is set beforehand to show that switching the overlay on and off changes the
    // show bit alone.
    g_DebugOverlayFlags = kDebugOverlayAudio;
    RValue r = CallBuiltin(F_ShowDebugOverlay, {Real(1)});
    EXPECT_EQ(g_DebugOverlayFlags, kDebugOverlayAudio | kDebugOverlayShow);
    r = CallBuiltin(F_ShowDebugOverlay, {Real(0)});
    EXPECT_EQ(g_DebugOverlayFlags, kDebugOverlayAudio);
    // The flags are global to the process, so they are cleared for the tests that run afterwards.
    g_DebugOverlayFlags = 0;
}

} // namespace
