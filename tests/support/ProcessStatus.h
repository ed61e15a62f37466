// Figures of this process from /proc/self/status, for tests that bound the
// memory a call may take (run them in a child, whose peak starts at its size).
#pragma once
#include <cstdint>
#include <fstream>
#include <string>

namespace runtest {

// The value of a line such as "VmPeak:", in kB; 0 when it is missing.
inline uint64_t StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            uint64_t kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

} // namespace runtest
