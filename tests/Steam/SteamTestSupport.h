// The fixture of the storefront tests: a game loaded in process whose one
// instance records every storefront event (subtype 69) it receives, a save
// and a bundle area under a scratch folder, a folder taken as the
// executable's, and, when asked, the stand-in library placed beside it with
// its control functions at hand.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Code/Code_Value.h"
#include "support/ScratchArea.h"

namespace steamtest {

// One delivered event map: key → value text (reals as %.17g, 64-bit
// integers as "i64:n", strings as they are).
using EventMap = std::map<std::string, std::string>;

// A map's value texts for the keys the tests read; absent keys are left out.
EventMap ReadMap(int32_t map);

class SteamFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Places the library (the whole stand-in unless another path is given)
    // beside the executable and opens its controls.
    void WithFake(const char* library = nullptr);
    // Runs the layer's start-up for a package with this application id.
    void Start(int32_t appId = 480);
    // One step of game logic: the pump, then the asynchronous pass.
    void Step();
    bool Command(const std::string& line);
    std::string Journal() const;

    // Calls a registered built-in by name; the arguments are released.
    RValue Call(const char* name, std::initializer_list<RValue> args);
    double Number(const char* name, std::initializer_list<RValue> args);
    std::string Text(const char* name, std::initializer_list<RValue> args);

    std::vector<EventMap>& Events();
    std::string ExeDir() const { return m_scratch.At("bin"); }
    std::string SavePrefix() const;

    ScratchDir m_scratch;
    LogCapture* m_log = nullptr;

private:
    void* m_control = nullptr;
    void (*m_reset)() = nullptr;
    bool (*m_command)(const char*) = nullptr;
    const char* (*m_journal)() = nullptr;
    std::vector<uint8_t> m_package;
    CwdGuard* m_cwd = nullptr;
    EnvGuard* m_home = nullptr;
};

} // namespace steamtest
