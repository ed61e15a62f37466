// External calls against the test library: every mixed real/text signature of
// up to four arguments, five to sixteen reals, argument kinds, text results,
// calls that must not reach the library, and "-ext".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_External.h"
#include "Code/Code_Value.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "Support/Linux/NativeLibrary.h"
#include "support/ScratchArea.h"
#include "support/BuildPaths.h"

namespace {

constexpr const char* kLibrary = "testext.so";

// Puts a copy of the test library under a scratch "assets/" directory and binds the functions that
// report what the library saw. The tests bind further functions through Define, call them through
// DLL_Call, and then ask the library itself about the arguments it received.
class ExternalCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home").c_str());
        Run_SetProjectName("ExternalGame");
        Run_SetWorkingDirectory("assets/");
        // The reset follows the changes to the directory, HOME and project, so the file areas are
        // worked out from these settings and not from an earlier test's.
        FileAreas_ResetForTests();
        const std::filesystem::path target = m_scratch.At(std::string("assets/") + kLibrary);
        // copy_file does not create missing directories and would throw without this step.
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, target);
        m_reset = Define("testext_reset", {}, 0);
        m_count = Define("testext_count", {}, 0);
        m_calls = Define("testext_calls", {}, 0);
        ASSERT_GE(m_reset, 0);
        ASSERT_GE(m_calls, 0);
        Call(m_reset, {});
    }
    void TearDown() override
    {
        SetExternalCallsOffQuery(nullptr);
        ExternalUnloadAll();
        ExternalFunctionTable& t = g_ExternalFunctions;
        // Each record owns its two strings, which come from MemoryManager, while the record itself
        // comes from new. Resetting the count afterwards keeps the next test from reaching freed
        // records.
        for (int32_t i = 0; i < t.count; ++i) {
            MemoryManager::Free(t.records[i]->libraryPath);
            MemoryManager::Free(t.records[i]->functionName);
            delete t.records[i];
        }
        t.count = 0;
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
    }

    // Returns the handle to call, or -1 when the signature is refused. In types and resultType, 0
    // stands for a real and 1 for a text.
    static int32_t Define(const char* function, const std::vector<int32_t>& types, int32_t resultType)
    {
        return ExtensionDefine(kLibrary, function, 1, static_cast<int32_t>(types.size()), types.data(), resultType);
    }
    // Calls and returns the result; the arguments are released.
    static RValue Call(int32_t handle, std::vector<RValue> args)
    {
        RValue result;
        // The result starts undefined, so a test that reads 0.0 knows that DLL_Call wrote it, even
        // for a call that was turned away.
        SetUndefined(&result);
        DLL_Call(handle, static_cast<int32_t>(args.size()), args.data(), &result);
        for (RValue& a : args) FreeAndUndefine(&a);
        return result;
    }
    static RValue Real(double d)
    {
        RValue v;
        SetReal(&v, d);
        return v;
    }
    static RValue Text(const char* t)
    {
        RValue v;
        InitValueString(&v, t);
        return v;
    }
    static double AsReal(RValue v)
    {
        EXPECT_EQ(v.Kind(), static_cast<uint32_t>(VALUE_REAL));
        return v.val;
    }
    // Consumes the value: its text is copied out and then released, so the caller may not use its
    // own copy of the RValue again.
    static std::string AsText(RValue v)
    {
        EXPECT_EQ(v.Kind(), static_cast<uint32_t>(VALUE_STRING));
        std::string s = v.Kind() == VALUE_STRING && v.pRefString && v.pRefString->text ? v.pRefString->text : "<none>";
        FreeAndUndefine(&v);
        return s;
    }
    // What the library saw as argument i.
    double SeenReal(int32_t i)
    {
        // Asking is itself a library call, yet the tests ask for several arguments in a row, so
        // these query functions must leave the recorded arguments alone.
        const int32_t h = Define("testext_real", {0}, 0);
        return AsReal(Call(h, {Real(i)}));
    }
    // The text pointer the library kept, read back through a text-result function.
    std::string SeenText(int32_t i)
    {
        const int32_t h = Define("testext_text", {0}, 1);
        return AsText(Call(h, {Real(i)}));
    }
    // The library's own call counter. An unchanged value proves that a call was stopped before it
    // got there.
    int Calls() { return static_cast<int>(AsReal(Call(m_calls, {}))); }

    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
    int32_t m_reset = -1, m_count = -1, m_calls = -1;
};

TEST_F(ExternalCall, EveryMixedSignature)
{
    int signatures = 0;
    for (int32_t n = 0; n <= 4; ++n) {
        // Bit i of the mask makes argument i a text. With n = 2, mask = 1 and a real result, the
        // digits are 1 for argument 1, 2 for argument 0 and 1 for the result, so the function is
        // sig_121.
        for (int32_t mask = 0; mask < (1 << n); ++mask) {
            for (int32_t resultType = 0; resultType <= 1; ++resultType) {
                // The name's digits: argument 3 .. argument 0, then the result (1 real, 2 text).
                std::string code;
                for (int32_t i = n - 1; i >= 0; --i) code += ((mask >> i) & 1) ? '2' : '1';
                code += resultType ? '2' : '1';
                SCOPED_TRACE("sig_" + code);
                std::vector<int32_t> types;
                std::vector<RValue> args;
                std::string argText[4];
                for (int32_t i = 0; i < n; ++i) {
                    const bool text = (mask >> i) & 1;
                    types.push_back(text ? 1 : 0);
                    // Each argument gets its own value, so swapped arguments are noticed; the
                    // quarter added to the reals also exposes a cut to an integer.
                    argText[i] = "s" + std::to_string(i);
                    args.push_back(text ? Text(argText[i].c_str()) : Real(i + 0.25));
                }
                const int32_t h = Define(("sig_" + code).c_str(), types, resultType);
                ASSERT_GE(h, 0);
                Call(m_reset, {});
                RValue result;
                SetUndefined(&result);
                // Called directly instead of through Call, which would release the arguments. The
                // library keeps the text pointers, and SeenText reads them below, so the texts
                // must live until those checks are done.
                DLL_Call(h, n, args.data(), &result);
                if (resultType) {
                    // Each function returns the digits of its own name, which shows that the right
                    // one was entered.
                    EXPECT_EQ(AsText(result), code);
                } else {
                    EXPECT_EQ(AsReal(result), std::stod(code));
                }
                EXPECT_EQ(AsReal(Call(m_count, {})), n);
                for (int32_t i = 0; i < n; ++i) {
                    if ((mask >> i) & 1) {
                        EXPECT_EQ(SeenText(i), argText[i]) << i;
                    } else {
                        EXPECT_EQ(SeenReal(i), i + 0.25) << i;
                    }
                }
                for (RValue& a : args) FreeAndUndefine(&a);
                ++signatures;
            }
        }
    }
    // Two result types times 1 + 2 + 4 + 8 + 16 argument masks.
    EXPECT_EQ(signatures, 62);
}

TEST_F(ExternalCall, FiveToSixteenReals)
{
    for (int32_t n = 5; n <= 16; ++n) {
        SCOPED_TRACE(n);
        const std::vector<int32_t> types(n, 0);
        const int32_t h = Define(("reals_" + std::to_string(n)).c_str(), types, 0);
        ASSERT_GE(h, 0);
        std::vector<RValue> args;
        for (int32_t i = 0; i < n; ++i) args.push_back(Real(100 + i * 1.5));
        // Call releases only its own copy of the vector, and reals own nothing, so args can be
        // used again.
        EXPECT_EQ(AsReal(Call(h, args)), n);
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(SeenReal(i), 100 + i * 1.5) << i;
        const int32_t t = Define(("reals_text_" + std::to_string(n)).c_str(), types, 1);
        args.assign(n, Real(0));
        EXPECT_EQ(AsText(Call(t, args)), "text");
    }
    // Five arguments with a text among them are refused at binding.
    EXPECT_EQ(Define("reals_5", {0, 0, 1, 0, 0}, 0), -1);
    EXPECT_EQ(Define("reals_16", std::vector<int32_t>(17, 0), 0), -1);
}

TEST_F(ExternalCall, ArgumentKindsAndTextResults)
{
    const int32_t h = Define("sig_1111", {0, 0, 0}, 0);  // three reals
    RValue b;
    b.val = 1.0;
    b.flags = 0;
    b.kind = VALUE_BOOL;
    RValue big;
    // 2^53 + 1 has no exact double. The conversion rounds it to 2^53, and the check allows for
    // that by casting the same way.
    big.v64 = (int64_t{1} << 53) + 1;
    big.flags = 0;
    big.kind = VALUE_INT64;
    RValue undef;
    SetUndefined(&undef);
    Call(h, {b, big, undef});
    EXPECT_EQ(SeenReal(0), 1.0);
    EXPECT_EQ(SeenReal(1), static_cast<double>((int64_t{1} << 53) + 1));
    EXPECT_EQ(SeenReal(2), 0.0);

    // A text where a real is declared arrives as 0.0; a real where a text is
    // declared as no pointer.
    const int32_t mixed = Define("sig_211", {0, 1}, 0);
    Call(mixed, {Text("x"), Real(3)});
    EXPECT_EQ(SeenReal(0), 0.0);
    // The missing pointer comes back through a text result, and a null text result reads as the
    // empty string.
    EXPECT_EQ(SeenText(1), "");

    // No text gives the empty string; a returned text is copied.
    const int32_t none = Define("testext_null_text", {0}, 1);
    EXPECT_EQ(AsText(Call(none, {Real(0)})), "");
    RValue kept = Call(Define("sig_2", {}, 1), {});
    EXPECT_EQ(AsText(Call(Define("sig_22", {1}, 1), {Text("y")})), "22");
    EXPECT_EQ(AsText(kept), "2");
}

TEST_F(ExternalCall, CallsThatDoNotReachTheLibrary)
{
    const int calls = Calls();
    // Handles below and above the table give 0.0 instead of an error, as does a wrong argument
    // count.
    EXPECT_EQ(AsReal(Call(-1, {})), 0.0);
    EXPECT_EQ(AsReal(Call(9999, {})), 0.0);
    const int32_t three = Define("sig_1111", {0, 0, 0}, 0);
    EXPECT_EQ(AsReal(Call(three, {Real(1), Real(2)})), 0.0);
    EXPECT_EQ(Calls(), calls);

    SetExternalCallsOffQuery([] { return true; });
    EXPECT_EQ(AsReal(Call(three, {Real(1), Real(2), Real(3)})), 0.0);
    // With external calls off, even a function declared to return text gives the real 0.0.
    EXPECT_EQ(AsReal(Call(Define("sig_2", {}, 1), {})), 0.0);
    EXPECT_EQ(AsReal(Call(Define("reals_5", std::vector<int32_t>(5, 0), 0), std::vector<RValue>(5, Real(1)))), 0.0);
    SetExternalCallsOffQuery(nullptr);
    EXPECT_EQ(Calls(), calls);
    // The handle bound earlier still works once the query is removed, so switching calls off does
    // not unbind anything.
    EXPECT_EQ(AsReal(Call(three, {Real(1), Real(2), Real(3)})), 1111.0);

    // A library released since binding is not entered.
    ExtensionFree(g_ExternalFunctions.records[three]->libraryPath);
    // The record and its handle still exist, but the call must notice that the library is gone.
    EXPECT_EQ(AsReal(Call(three, {Real(1), Real(2), Real(3)})), 0.0);
}

} // namespace
