// The built-in groups in the order that fixes every function id, in one list.
#pragma once
#include <span>

struct BuiltinGroup {
    const char* announce;          // the loader console's line, e.g. "Game..", or null for none
    void (*prepare)();             // work the group does besides registering, or null
    void (*registers[4])();        // the group's registration functions, in order
};

std::span<const BuiltinGroup> BuiltinGroups();

// Registers every group in order. With announce, each group's line goes to the
// loader console and its prepare step runs, as at start-up; tests of the
// registry leave both out.
void RegisterBuiltinGroups(bool announce = true);
