#include "support/PackageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <sstream>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/VM_Disasm.h"
#include "Run/Run_Package.h"
#include "Runner/Runner_Load.h"

void LineConsole::Output(const char* format, ...)
{
    // Text beyond 4095 characters is cut off. Only one trailing newline is removed, so a blank
    // line is kept as an empty entry.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string s(buffer);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
}

namespace pkgtest {
namespace {
std::vector<std::string> s_scriptNames;

// The chunk holds a count, then that many offsets of records whose first word is the offset of the
// name. A zero offset still adds an empty name, because the position in the list is the script's
// index.
bool ReadScripts(PackageView& view, uint32_t offset, uint32_t length)
{
    s_scriptNames.clear();
    const uint32_t n = view.U32(offset);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t record = view.U32(offset + 4 + 4 * i);
        const char* name = record ? view.Text(view.U32(record)) : nullptr;
        s_scriptNames.push_back(name ? name : "");
    }
    return true;
}

// Searches from the end, so of two scripts with the same name the later index wins; -1 means not
// found.
int32_t FindScript(const char* name)
{
    for (size_t i = s_scriptNames.size(); i-- > 0;) {
        if (s_scriptNames[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

void Nothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
} // namespace

void InstallTestRegistry()
{
    static bool done = false;
    if (done) return;
    done = true;
    RegisterBuiltin("show_debug_message", Nothing, 1);
    RegisterBuiltin("string", Nothing, 1);
    RegisterBuiltin("scr_shadowed", Nothing, 0);
    RegisterChunkReader("SCPT", ReadScripts);
    SetScriptLookup(FindScript);
}

bool RegisterTestBuiltins(std::initializer_list<BuiltinBinding> builtins)
{
    if (builtins.size() == 0 || FindBuiltinIndex(builtins.begin()->name) >= 0) return false;
    for (const BuiltinBinding& b : builtins) RegisterBuiltin(b.name, b.function, b.argc, b.fast);
    return true;
}

bool Load(const std::vector<uint8_t>& bytes, std::string* log)
{
    InstallTestRegistry();
    // Clears the names here as well as in ReadScripts, so a package whose SCPT chunk is never read
    // does not keep the previous one's scripts.
    s_scriptNames.clear();
    Runner_SetPackageImage(bytes.data(), bytes.size());
    testing::internal::CaptureStdout();
    bool ok = false;
    try {
        ok = Runner_LoadPackage();
    } catch (...) {
        // The capture has to end before the exception leaves, since googletest allows only one
        // stdout capture at a time and the next Load would start another.
        const std::string out = testing::internal::GetCapturedStdout();
        if (log) *log = out;
        throw;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return ok;
}

std::string StripColumns(const std::string& line)
{
    // "[addr] offset : " then a 25-character byte field.
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) return line;
    std::string rest = line.substr(colon + 3);
    rest = rest.size() > 25 ? rest.substr(25) : "";
    std::istringstream in(rest);
    std::string mnemonic;
    in >> mnemonic;
    std::string operand;
    std::getline(in, operand);
    // A mnemonic of 10 characters or more runs straight into its operand.
    const size_t glued = mnemonic.find_first_of("-0123456789\"$");
    if (glued != std::string::npos && glued > 0) {
        operand = mnemonic.substr(glued) + operand;
        mnemonic.resize(glued);
    }
    const size_t b = operand.find_first_not_of(' ');
    operand = b == std::string::npos ? "" : operand.substr(b);
    return operand.empty() ? mnemonic : mnemonic + " " + operand;
}

std::vector<std::string> Disassemble(uint32_t codeIndex)
{
    CCode unit(codeIndex, 0);
    LineConsole console;
    DumpCode(unit.name, unit.code, &console);
    std::vector<std::string> out;
    for (const std::string& l : console.lines) out.push_back(StripColumns(l));
    return out;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        const size_t b = l.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        lines.push_back(l.substr(b));
    }
    return lines;
}

uint32_t Get(const std::vector<uint8_t>& p, size_t at)
{
    // memcpy allows offsets that are not aligned to four bytes; at + 4 must lie within the image.
    uint32_t v;
    memcpy(&v, &p[at], 4);
    return v;
}

void Put(std::vector<uint8_t>& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }

size_t ChunkData(const std::vector<uint8_t>& p, const char* tag)
{
    // Chunks start after the 8-byte file header, and each step skips a tag, a length word and the
    // data.
    for (size_t at = 8; at + 8 <= p.size(); at += 8 + Get(p, at + 4)) {
        if (memcmp(&p[at], tag, 4) == 0) return at + 8;
    }
    ADD_FAILURE() << "no chunk " << tag;
    return 0;
}

void GrowLastChunk(std::vector<uint8_t>& p, uint32_t bytes)
{
    // Finds the chunk whose data reaches the end of the image, which requires intact lengths.
    // Growing a 100-byte image by 16 adds 16 to that chunk's length and sets the word at offset 4
    // to 108, the size without the header.
    size_t last = 8;
    while (last + 8 + Get(p, last + 4) < p.size()) last += 8 + Get(p, last + 4);
    Put(p, last + 4, Get(p, last + 4) + bytes);
    p.resize(p.size() + bytes);
    Put(p, 4, static_cast<uint32_t>(p.size() - 8));
}

} // namespace pkgtest
