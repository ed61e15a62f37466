// Puts the in-process game runtime back to a clean start for unit tests that
// load a package and run events without the runner process.
#pragma once

namespace runtest {

// Room services and the interpreter installed, built-in variables registered
// afresh, error flags and the room request cleared.
void ResetGameRuntime();

} // namespace runtest
