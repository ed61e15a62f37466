// Loading extension libraries from the bundle area through the name patterns,
// with a small library built alongside the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Platform/MemoryManager.h"
#include "Support/Linux/NativeLibrary.h"
#include "support/ScratchArea.h"
#include "support/BuildPaths.h"

namespace {

// Defines functions from a small test library and inspects the records this leaves in the global
// function table. Each test runs in its own scratch directory, with the working directory, home
// and project name pointed there, and starts and ends with an empty table. The tests cover how a
// library name becomes a path, which signatures are refused, how a record is reused, and when the
// callback services are handed over. Functions are called through the raw pointers in the records,
// so the casts must match the library's real signatures.
void ClearTable()
{
    ExternalFunctionTable& t = g_ExternalFunctions;
    for (int32_t i = 0; i < t.count; ++i) {
        // Freeing a path clears the handle in each record that shares it, so later records of the
        // same library are skipped. This pass must finish before the next one releases the path
        // strings and records it relies on.
        if (t.records[i]->libraryHandle) ExtensionFree(t.records[i]->libraryPath);
    }
    for (int32_t i = 0; i < t.count; ++i) {
        // The strings belong to the MemoryManager while the record itself comes from new, so each
        // needs its matching release.
        MemoryManager::Free(t.records[i]->libraryPath);
        MemoryManager::Free(t.records[i]->functionName);
        delete t.records[i];
    }
    t.count = 0;
}

// Gives each test an assets directory as bundle area and a separate home below the same scratch
// directory, so that a library can be placed in one and not in the other.
class NativeLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home").c_str());
        Run_SetProjectName("NativeGame");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
        ClearTable();
    }
    void TearDown() override
    {
        ClearTable();
        // The services can point at locals of a test, and an ASSERT may leave that test before it
        // resets them itself.
        SetExtensionCallbackServices(nullptr);
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
    }
    // Places a copy of the test library at a path below the scratch directory.
    void Install(const std::string& relative) const
    {
        const std::filesystem::path target = m_scratch.At(relative);
        std::filesystem::create_directories(target.parent_path());
        // Without an overwrite option copy_file throws when the target exists, so a path can be
        // installed once per test.
        std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, target);
    }
    // Declares call type 1, two numeric arguments and a numeric result. Returns the index of the
    // record, or -1 when the definition is refused.
    static int32_t DefineReal2(const char* library, const char* function)
    {
        const int32_t types[2] = {0, 0};
        return ExtensionDefine(library, function, 1, 2, types, 0);
    }

    // Declared first and therefore destroyed last, after both guards that refer to paths inside
    // it.
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

using AddFn = double (*)(double, double);

TEST_F(NativeLibrary, NamePatternsAreTriedInOrder)
{
    const char* patterns[] = {"%s.so",       "lib%s.so",          "%s_linux.so",           "lib%s_linux.so",
                              "%s_arm.so",   "lib%s_arm.so",      "lib%s_linux_arm.so",    "%s_armeabi-v7a.so",
                              "lib%s_armeabi-v7a.so", "lib%s_linux_armeabi-v7a.so"};
    for (const char* pattern : patterns) {
        char file[128];
        snprintf(file, sizeof file, pattern, "mylib");
        // A fresh directory per round holds a single file, so a successful load can come from this
        // pattern alone.
        ScratchDir game;
        CwdGuard cwd(game.Path());
        std::filesystem::create_directories(game.At("assets"));
        std::filesystem::copy_file(RUNNER_TEST_NATIVE_LIB, game.At(std::string("assets/") + file));

        LogCapture log;
        // The mixed case is deliberate: the name is lowered and tried as assets/mylib.dll first,
        // then its extension is cut and the stem mylib goes into the patterns.
        const int32_t index = DefineReal2("MyLib.DLL", "testext_add");
        ASSERT_GE(index, 0) << file;
        const ExternalFunction* r = g_ExternalFunctions.records[index];
        EXPECT_EQ(std::string(r->libraryPath), std::string("assets/") + file);
        EXPECT_EQ(reinterpret_cast<AddFn>(r->function)(2, 3.5), 5.5);
        // Every earlier pattern was tried and logged, no later one.
        const std::string text = log.Text();
        EXPECT_NE(text.find("error trying to load assets/mylib.dll - "), std::string::npos);
        bool before = true;
        for (const char* other : patterns) {
            // Comparing pointers is enough, since both loops walk the same array. From the match
            // onwards the expectation flips to not logged.
            if (other == pattern) {
                before = false;
                continue;
            }
            char name[128];
            snprintf(name, sizeof name, other, "mylib");
            const std::string line = std::string("error trying to load assets/") + name + " - ";
            EXPECT_EQ(text.find(line) != std::string::npos, before) << file << " / " << name;
        }
        // Unloads the library and drops its record, so the next round has to search the disk again
        // instead of reusing this one.
        ClearTable();
    }
}

TEST_F(NativeLibrary, OneLoadPerLibraryAndRedefinitionReplacesTheSignature)
{
    Install("assets/libtools.so");
    const int32_t add = DefineReal2("libtools.so", "testext_add");
    const int32_t name = ExtensionDefine("libtools.so", "testext_name", 0, 0, nullptr, 1);
    ASSERT_EQ(add, 0);
    ASSERT_EQ(name, 1);
    const ExternalFunction* a = g_ExternalFunctions.records[add];
    const ExternalFunction* n = g_ExternalFunctions.records[name];
    EXPECT_EQ(a->libraryHandle, n->libraryHandle);
    EXPECT_EQ(n->resultType, 1);

    const int32_t types[5] = {0, 0, 0, 0, 0};
    // The same library and function name find the existing record. It is changed in place, so the
    // index stays 0, the count stays 2 and the pointer a shows the new signature.
    EXPECT_EQ(ExtensionDefine("libtools.so", "testext_add", 2, 5, types, 0), add);
    EXPECT_EQ(g_ExternalFunctions.count, 2);
    EXPECT_EQ(a->callType, 2);
    EXPECT_EQ(a->argumentCount, 5);
}

TEST_F(NativeLibrary, OnlyTheBundleAreaIsSearched)
{
    // A copy in the writable save area is never loaded.
    Install("home/.config/NativeGame/libsaved.so");
    // Proves the file is visible in the save area, so the refusal below is due to where it lies
    // and not to a missing copy.
    ASSERT_TRUE(SaveFileExists("libsaved.so"));
    LogCapture log;
    EXPECT_EQ(DefineReal2("libsaved.so", "testext_add"), -1);
    // Nor anything the system search path or an absolute path would reach.
    EXPECT_EQ(ExtensionDefine("libc.so.6", "puts", 0, 1, nullptr, 0), -1);
    EXPECT_EQ(DefineReal2("libc.so", "abs"), -1);
    EXPECT_EQ(DefineReal2(RUNNER_TEST_NATIVE_LIB, "testext_add"), -1);
    EXPECT_EQ(DefineReal2("../escape.so", "testext_add"), -1);
    EXPECT_EQ(g_ExternalFunctions.count, 0);
    // The logged path shows that the bare name was looked up below assets.
    EXPECT_NE(log.Text().find("error trying to load assets/libsaved.so - "), std::string::npos);
}

TEST_F(NativeLibrary, RefusedSignaturesAndSymbols)
{
    Install("assets/libtools.so");
    // Type 0 is a number and 1 a string. The counts 17 and -1 are refused even though the types
    // are plain numbers.
    int32_t types[17] = {};
    EXPECT_EQ(ExtensionDefine("libtools.so", "testext_add", 1, 17, types, 0), -1);
    EXPECT_EQ(ExtensionDefine("libtools.so", "testext_add", 1, -1, types, 0), -1);
    // One string among five arguments is enough for a refusal; with four arguments below, a string
    // is accepted.
    types[4] = 1;
    EXPECT_EQ(ExtensionDefine("libtools.so", "testext_add", 1, 5, types, 0), -1);
    types[4] = 0;
    types[2] = 1;
    EXPECT_EQ(ExtensionDefine("libtools.so", "testext_add", 1, 4, types, 0), 0) << "strings are fine up to 4";
    EXPECT_EQ(ExtensionDefine("libtools.so", "no_such_symbol", 1, 0, nullptr, 0), -1);
    EXPECT_EQ(ExtensionDefine("notthere", "testext_add", 1, 0, nullptr, 0), -1) << "no extension to cut";
    // The one accepted definition has a record; the refused ones, including the missing symbol,
    // leave nothing behind.
    EXPECT_EQ(g_ExternalFunctions.count, 1);
}

using ServiceFn = void* (*)(int);
using CountFn = int (*)();

TEST_F(NativeLibrary, RegisterCallbacksReceivesTheFourServices)
{
    Install("assets/libtools.so");
    int a, b, c, d;
    const ExtensionCallbackServices services{&a, &b, &c, &d};
    SetExtensionCallbackServices(&services);
    // A null type list is accepted with zero arguments, as for testext_registrations below, but
    // not once an argument is declared.
    ASSERT_EQ(ExtensionDefine("libtools.so", "testext_service", 0, 1, nullptr, 0), -1) << "null types for one argument";
    const int32_t types[1] = {0};
    const int32_t service = ExtensionDefine("libtools.so", "testext_service", 0, 1, types, 0);
    const int32_t count = ExtensionDefine("libtools.so", "testext_registrations", 0, 0, nullptr, 0);
    ASSERT_GE(service, 0);
    ASSERT_GE(count, 0);
    auto registrations = reinterpret_cast<CountFn>(g_ExternalFunctions.records[count]->function);
    EXPECT_EQ(registrations(), 0);

    EXPECT_EQ(ExtensionDefine("libtools.so", "RegisterCallbacks", 0, 4, nullptr, 0), -1);
    const int32_t four[4] = {1, 1, 1, 1};
    // Defining this name makes the call by itself, passing the four service pointers, which is why
    // the counter rises without the test calling the function.
    ASSERT_GE(ExtensionDefine("libtools.so", "RegisterCallbacks", 0, 4, four, 0), 0);
    EXPECT_EQ(registrations(), 1);
    auto get = reinterpret_cast<ServiceFn>(g_ExternalFunctions.records[service]->function);
    // The numbers follow the order of the fields in the services structure, so swapping two
    // arguments of the call would show here.
    EXPECT_EQ(get(0), &a);
    EXPECT_EQ(get(1), &b);
    EXPECT_EQ(get(2), &c);
    EXPECT_EQ(get(3), &d);

    SetExtensionCallbackServices(nullptr);
    // The definition still succeeds without services, but the automatic call is left out and the
    // counter stays at 1.
    ASSERT_GE(ExtensionDefine("libtools.so", "RegisterCallbacks", 0, 4, four, 0), 0);
    EXPECT_EQ(registrations(), 1) << "no services, no call";
}

TEST_F(NativeLibrary, FreeClearsEveryHandleAndDefiningBindsAgain)
{
    Install("assets/libtools.so");
    const int32_t add = DefineReal2("libtools.so", "testext_add");
    const int32_t name = ExtensionDefine("libtools.so", "testext_name", 0, 0, nullptr, 1);
    // Takes the resolved path as stored in the records, not the bare name given to the definition.
    // One call clears the handles of both functions.
    ExtensionFree("assets/libtools.so");
    EXPECT_EQ(g_ExternalFunctions.records[add]->libraryHandle, nullptr);
    EXPECT_EQ(g_ExternalFunctions.records[name]->libraryHandle, nullptr);

    // The record outlives the unload, so defining again returns the same index with a new handle
    // and function pointer. A pointer fetched before the free must not be called, as its library
    // may be gone.
    EXPECT_EQ(DefineReal2("libtools.so", "testext_add"), add);
    const ExternalFunction* r = g_ExternalFunctions.records[add];
    ASSERT_NE(r->libraryHandle, nullptr);
    EXPECT_EQ(reinterpret_cast<AddFn>(r->function)(1, 1), 2);
}

} // namespace
