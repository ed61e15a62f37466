// libFuzzer target: a valid package built by the toolkit, its byte code
// changed by the input (instruction words, type nibbles, immediates and
// branch offsets, operands), then loaded and run headless for a few frames.
// A load error or a run-time error report of the game is a normal outcome; a
// sanitizer report, a crash, a trap or a hang is a finding.
//
// Input: byte 0 picks the package (low 7 bits) and, with bit 7, the
// interpreter's fast loop when the changed code cannot loop (else the checked
// loop with an instruction budget); then records of 8 bytes, u32 place and
// u32 value. The place's top 3 bits say what is done to
// the code word at place modulo the number of words of byte code:
// 0 replace, 1 xor, 2 add to the low 16 bits, 3 set the type byte,
// 4 set the opcode byte, 5 add, 6 set the low 16 bits, 7 replace the next word.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Code_GCThread.h"
#include "Code/Code_Load.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/VM_Format.h"
#include "fuzz/FuzzSupport.h"
#include "Runner/Runner_Load.h"

namespace {

constexpr int kFrames = 4;
constexpr int64_t kInstructions = 20000;

struct Base {
    std::vector<uint8_t> package;
    // Package offsets of the words of byte code, each unit's bytes once.
    std::vector<uint32_t> words;
    // Each unit's bytes: package offset and size.
    std::vector<std::pair<uint32_t, uint32_t>> units;
    // A handler of a caught throw may jump back: such code counts its instructions.
    bool catches = false;
    bool oldNumbering = false;  // older byte code, renumbered when loaded
};
std::vector<Base> s_bases;

void FindCode(Base& base)
{
    const std::vector<uint8_t>& package = base.package;
    std::vector<uint32_t>& words = base.words;
    fuzz::InitialisePass();
    Runner_SetPackageImage(package.data(), package.size());
    if (Runner_LoadPackage()) {
        const uint8_t* image = Runner_PackageImage();
        base.oldNumbering = !g_Package.newCodeFormat;
        for (uint32_t i = 0; i < g_Package.codeCount; ++i) {
            CCode unit(i, 0);
            if (!unit.code || !unit.code->bytes) continue;
            const uint32_t start = uint32_t(unit.code->bytes - image);
            base.units.emplace_back(start, uint32_t(unit.code->size));
            for (uint32_t at = start; at + 4 <= start + uint32_t(unit.code->size); at += 4) words.push_back(at);
        }
    }
    fuzz::FreeGameData();
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
}

uint32_t Get(const std::vector<uint8_t>& p, uint32_t at)
{
    uint32_t w;
    memcpy(&w, &p[at], 4);
    return w;
}
void Put(std::vector<uint8_t>& p, uint32_t at, uint32_t w) { memcpy(&p[at], &w, 4); }

// True when no instruction can branch backwards or in place: the code cannot
// loop and may run on the fast loop, which has no instruction budget. The
// handler is chosen by the low 5 bits of the opcode alone (after older byte
// code is renumbered), so every word whose handler branches counts.
bool LoopFree(const std::vector<uint8_t>& p, const Base& base)
{
    auto branches = [](uint32_t w) {
        switch (vm::HandlerIndex(w)) {
        case vm::HandlerIndex(uint32_t(vm::OP_B) << 24):
        case vm::HandlerIndex(uint32_t(vm::OP_BT) << 24):
        case vm::HandlerIndex(uint32_t(vm::OP_BF) << 24):
        case vm::HandlerIndex(uint32_t(vm::OP_PUSHENV) << 24):
        case vm::HandlerIndex(uint32_t(vm::OP_POPENV) << 24): return true;
        default: return false;
        }
    };
    for (const auto& [start, size] : base.units) {
        for (uint32_t at = start; at + 4 <= start + size; at += vm::InstructionSize(Get(p, at))) {
            const uint32_t w = base.oldNumbering ? RemapOldInstruction(Get(p, at)) : Get(p, at);
            if (branches(w) && vm::BranchOffset(w) <= 0) return false;
        }
    }
    return true;
}

} // namespace

// A script may ask for any size (a[30000000] = 1). To bound the work of an
// input, a block past 64 MB is refused here, and the runner reports that as
// it would a real allocator's failure. No leak check: after a run-time error
// the runner ends the process with the values of the abandoned value stack
// still held, and this target goes on to the next input instead.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    for (fuzz::SeedPackage& p : fuzz::SeedPackages("run-")) {
        Base b;
        b.package = std::move(p.bytes);
        FindCode(b);
        b.catches = p.text.find("@@try_hook@@") != std::string::npos;
        if (b.words.empty()) continue;
        if (getenv("RUNNER_FUZZ_VERBOSE"))
            fprintf(stderr, "fuzz: %s: %zu words of byte code%s\n", p.name.c_str(), b.words.size(),
                    !b.catches && LoopFree(b.package, b) ? ", loop-free" : "");
        s_bases.push_back(std::move(b));
    }
    // Per package and loop: the package as built, and one change of each kind
    // at places spread over its code.
    for (size_t i = 0; i < s_bases.size(); ++i) {
        for (uint8_t fast : {0, 0x80}) {
            const std::string name = "run-" + std::to_string(i) + (fast ? "-fast" : "");
            fuzz::WriteSeed(name, {uint8_t(fast | i)});
            std::vector<uint8_t> changes{uint8_t(fast | i)};
            uint32_t state = 2463534242u + uint32_t(i);
            for (uint32_t kind = 0; kind < 8; ++kind) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const uint32_t place = (kind << 29) | (state % uint32_t(s_bases[i].words.size()));
                const uint32_t value = kind == 2 ? 4u : state;
                for (int b = 0; b < 4; ++b) changes.push_back(uint8_t(place >> (8 * b)));
                for (int b = 0; b < 4; ++b) changes.push_back(uint8_t(value >> (8 * b)));
                fuzz::WriteSeed(name + "-" + std::to_string(kind), changes);
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || s_bases.empty() || size > 1 + 8 * 64) return 0;
    const Base& base = s_bases[(data[0] & 0x7F) % s_bases.size()];
    std::vector<uint8_t> p = base.package;
    const size_t n = base.words.size();
    for (size_t r = 1; r + 8 <= size; r += 8) {
        uint32_t place, value;
        memcpy(&place, data + r, 4);
        memcpy(&value, data + r + 4, 4);
        const size_t i = (place & 0x1FFFFFFFu) % n;
        const uint32_t at = base.words[i];
        const uint32_t w = Get(p, at);
        switch (place >> 29) {
        case 0: Put(p, at, value); break;
        case 1: Put(p, at, w ^ value); break;
        case 2: Put(p, at, (w & 0xFFFF0000u) | ((w + value) & 0xFFFFu)); break;
        case 3: Put(p, at, (w & 0xFF00FFFFu) | ((value & 0xFFu) << 16)); break;
        case 4: Put(p, at, (w & 0x00FFFFFFu) | (value << 24)); break;
        case 5: Put(p, at, w + value); break;
        case 6: Put(p, at, (w & 0xFFFF0000u) | (value & 0xFFFFu)); break;
        default: Put(p, base.words[(i + 1) % n], value); break;
        }
    }
    // The fast loop only for code that cannot loop; all else counts its instructions.
    const bool fast = (data[0] & 0x80) && !base.catches && LoopFree(p, base);
    fuzz::SetInstructionBudget(fast ? 0 : kInstructions);
    const int32_t roots = GCRootCount();
    if (fuzz::StartPass(p)) {
        fuzz::RunFrames(kFrames);
        fuzz::EndPass();
    }
    // A root left behind names a freed object to the next pass's write barrier.
    if (GCRootCount() != roots) {
        fprintf(stderr, "fuzz: the pass left %d collector roots\n", GCRootCount() - roots);
        abort();
    }
    return 0;
}
