// Helpers for tests that load toolkit-made packages in process: loading an
// image through both passes, a console that keeps the lines it is given,
// disassembly of a loaded code unit reduced to "mnemonic operand" lines, and
// the registration of a test's own built-ins.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Platform/Console.h"

class LineConsole : public tagIConsole {
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    std::vector<std::string> lines;
};

namespace pkgtest {

// Built-ins and the script lookup the package tests link against (once).
void InstallTestRegistry();
// Registers a test's own built-ins once per test program: fixtures set up
// before every test, and each registration takes a new slot. The registry
// itself says whether they are in (the first name is found), so a test that
// empties it gets them again. True when they were registered now, for the
// registrations that go with them.
bool RegisterTestBuiltins(std::initializer_list<BuiltinBinding> builtins);
// Loads bytes as the package (header pre-pass, then the full pass). Returns
// false when either pass fails; log holds what the passes printed.
bool Load(const std::vector<uint8_t>& bytes, std::string* log = nullptr);
// Disassembly of code index i, each line "mnemonic[.suffixes] operand".
std::vector<std::string> Disassemble(uint32_t codeIndex);
// The mnemonic and operand columns of one disassembler line.
std::string StripColumns(const std::string& line);
std::vector<std::string> SplitLines(const std::string& text);

// Little-endian words of a package image, for tests that damage one.
uint32_t Get(const std::vector<uint8_t>& p, size_t at);
void Put(std::vector<uint8_t>& p, size_t at, uint32_t v);
// Offset of the data of chunk tag; fails the test and gives 0 when missing.
size_t ChunkData(const std::vector<uint8_t>& p, const char* tag);
// Adds bytes (zeros) to the end of the last chunk, lengths kept consistent.
void GrowLastChunk(std::vector<uint8_t>& p, uint32_t bytes);

} // namespace pkgtest
