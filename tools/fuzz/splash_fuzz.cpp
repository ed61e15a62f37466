// libFuzzer target: any bytes as the game's "splash.png" in the bundle area,
// decoded as the start-up splash decodes it; an image that decodes is then
// shown as the frame loop shows it (read, made a texture, drawn over the
// window on the recording device) and freed. A file that does not decode
// ends the process by design, so only the decoder sees those. Seeds: the
// public PNG test images beside the checkout, read in place, and a few
// images written here.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Graphics/Graphics_Splash.h"
#include "Platform/MemoryManager.h"
#include "fuzz/FuzzSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Relative to the working directory, as the bundle area is.
const char* const kSplashFile = "assets/splash.png";

void RemoveSplash() { std::filesystem::remove(kSplashFile); }

void SeedFromCorpora()
{
    const std::filesystem::path src = RUNNER_SOURCE_DIR;
    for (const auto& base : {src / "../shared/corpora", src / "../../shared/corpora"}) {
        std::error_code error;
        if (!std::filesystem::is_directory(base / "pngsuite", error)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(base / "pngsuite", error)) {
            if (entry.path().extension() != ".png") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fuzz::WriteSeed("pngsuite-" + entry.path().filename().string(), bytes);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    std::filesystem::create_directories("assets");
    atexit(RemoveSplash);
    if (getenv("RUNNER_FUZZ_SEED_OUT")) SeedFromCorpora();
    std::vector<uint8_t> rgba(5 * 3 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 17);
    fuzz::WriteSeed("splash-5x3.png", toolkit::EncodePng(5, 3, rgba));
    fuzz::WriteSeed("splash-1x1.png", toolkit::EncodePng(1, 1, {0, 0, 0, 255}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!DecodePngRGBA(data, static_cast<int64_t>(size), &pixels, &w, &h)) return 0;
    MemoryManager::Free(pixels);
    if (w <= 0 || h <= 0) abort();
    {
        std::ofstream out(kSplashFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Two frames of the splash, then the image freed, as the frame loop does.
    ShowSplash(1);
    ShowSplash(1);
    ShowSplash(-1);
    return 0;
}
