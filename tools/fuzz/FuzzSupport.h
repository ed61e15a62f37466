// What the fuzz targets share: the runner brought up in process on the null
// window and the recording graphics device with a scratch save area, game
// passes started and ended as the restart loop does, the toolkit's seed
// packages, and the seed files a target writes into its corpus.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {
class PackageBuilder;
}

namespace fuzz {

// Thrown where the runner would end the process: the input's run is over.
struct ProcessEnd {
    int status;
};

// Once per process: quiet stdout (unless RUNNER_FUZZ_VERBOSE is set), a
// scratch HOME, the null devices, the runner's hooks and chunk readers, and
// process ends turned into ProcessEnd.
void InstallRunner();
// What the runner does at the start of each pass (InitialiseRunner), process
// ends still turned into ProcessEnd.
void InitialisePass();
// Frees what the chunk readers and the header pass took from a package, as
// the runner's shutdown does; the next package needs InitialisePass again.
void FreeGameData();
// The quick way between packages that are only read: what the chunk readers
// and the header pass took goes, the rest of InitialisePass stays, and the
// built-ins are registered as InitialisePass leaves them.
void ForgetPackage();

// One pass of the restart loop over the package: load, prepare and start the
// game. False when the package did not start (the pass is ended already).
bool StartPass(const std::vector<uint8_t>& package);
// Runs up to frames frames of the started game; false once it ended.
bool RunFrames(int frames);
// Ends the pass: the game, then every area, as the runner does between passes.
void EndPass();
// Above 0: byte code runs on the interpreter's checked loop, and a pass
// (start, frames, end each afresh) ends after that many instructions or a
// second, as if the process had ended. 0: the fast loop without a budget.
void SetInstructionBudget(int64_t instructions);

// A full sweep of the collector on this thread, as the end of a game makes
// it (GCCollectFull does nothing in the headless game the targets run), and
// the pooled objects freed: what an input left unreachable goes, so that the
// heap does not grow from input to input and a real leak stands out.
void CollectAll();

// A package built by the toolkit from a description in tools/fuzz/seeds.
struct SeedPackage {
    std::string name;  // the description's file name
    std::string text;  // the description
    std::vector<uint8_t> bytes;
};
// The seed packages whose file names start with prefix, in name order; a
// description that does not build stops the process.
std::vector<SeedPackage> SeedPackages(const std::string& prefix);
// The art of a package for the readers of textures, sprites, backgrounds
// and fonts: a texture page with its entries, a precise two-frame sprite, a
// plain background and a tile set, a font with kerning and one of a
// fractional size, and a room of the older kind with background slots, a
// view and a tile.
void AddArt(toolkit::PackageBuilder& b);
// A room made of layer records, one of each kind (background, instances,
// assets with a tile and a sprite, tile map), the instance layer holding
// instanceIds; sequences (any) also writes the room's sequence list.
void AddLayeredRoom(toolkit::PackageBuilder& b, const std::string& name, const std::string& creationCode,
                    const std::vector<uint32_t>& instanceIds, bool sequences);
// Build, with the offsets the layer records of AddLayeredRoom hold placed;
// stops the process when the package does not build.
std::vector<uint8_t> BuildWithLayers(toolkit::PackageBuilder& b);

// Writes bytes as NAME into the corpus directory named by RUNNER_FUZZ_SEED_OUT
// (nothing when unset).
void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace fuzz
