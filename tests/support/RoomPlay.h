// Plays one room of a toolkit-built game on the real runner and hands back
// what it printed: the room holds one instance of an object whose events run
// code units already added to the builder, and the window is closed once the
// game prints a given line. For games that need the real executable: pixels
// read back, the window built-ins, work that ends in asynchronous events.
#pragma once
#include <string>
#include <vector>

#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace runtest {

struct RoomEvent {
    EventType type;
    int subtype;
    std::string code;  // the name of a code unit of the builder
};

struct RoomPlay {
    std::vector<RoomEvent> events;
    std::string object = "obj_play";
    toolkit::PackageBuilder::RoomDef room;  // named "rm" unless named here
    std::string until = "finished";         // the window is closed once this appears; empty: the game ends itself
    int timeoutMs = 20000;                  // guards against a hang only
};

// Adds the object and the room to b and plays the game (PlayDrawingGame).
RunResult PlayRoom(const Install& install, toolkit::PackageBuilder& b, const RoomPlay& play);

// Builds b into install and plays it "-headless" with Mesa's software
// renderer until until appears (empty: until the game ends). A package that
// does not build fails the test and is not played.
RunResult PlayDrawingGame(const Install& install, toolkit::PackageBuilder& b, const std::string& until,
                          int timeoutMs = 20000);

} // namespace runtest
