// Loading of skeletal sprites: the payload of the sprite record (texts
// unscrambled in a copy, page images from the payload) and ".json"/".atlas"
// files whose page images come from the save or bundle area through the path
// mapper, so page names in an atlas never reach outside those areas.
#include "Sprite/Skeleton_Sprite.h"

#include <cstring>
#include <vector>

#include "Code/Code_Package.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/PNG_Main.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Sprite/Skeleton_Scramble.h"

namespace {
// Holds the text of the latest failure. A load that succeeds does not clear it, so a caller has to
// look at the load's own result first.
std::string g_lastError;
int32_t s_failedLoads = 0;

// One page image of a payload. data points into the package's own bytes and owns nothing, so an
// entry is good only while the package stays in memory.
struct EmbeddedPage {
    const uint8_t* data;
    uint32_t size;
    int32_t width, height;
};

// A file of a game name from the save area, else the bundle area; empty when
// neither has it (or the mapper refuses the name).
bool ReadGameFile(const std::string& name, std::vector<uint8_t>& out)
{
    int32_t size = 0;
    // The save area is asked first, so a saved file takes the place of a bundled one of the same
    // name.
    char* data = ReadSaveFile(name.c_str(), &size);
    if (!data) data = ReadBundleFile(name.c_str(), &size);
    if (!data) return false;
    // A size of zero or less gives an empty vector, and the call still counts as a success because
    // the file was found.
    out.assign(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + (size > 0 ? size : 0));
    BR_FREE(data);
    return true;
}

// Page hook for sprites loaded from files. When the file is absent or does not decode, the page is
// left as it came, and reading the atlas goes on.
void PageFromFile(skel::AtlasPage& page, const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!ReadGameFile(path, bytes)) return;
    int32_t w = 0, h = 0;
    uint8_t* pixels = LoadPngFromMemory(bytes.data(), bytes.size(), &w, &h, false);
    if (pixels && w > 0 && h > 0) {
        page.width = w;
        page.height = h;
        // Four bytes per pixel. The factors are widened before multiplying, so the byte count is
        // not worked out in 32 bits.
        page.texture = CreateTextureFromData(w, h, pixels, static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4);
    }
    FreePngImage();
}
} // namespace

const std::string& SkeletonLastError() { return g_lastError; }

void SetSkeletonLastError(const std::string& text) { g_lastError = text.substr(0, 1023); }

void SkeletonCountFailedLoad() { ++s_failedLoads; }
int32_t SkeletonFailedLoads() { return s_failedLoads; }
void SkeletonResetFailedLoads() { s_failedLoads = 0; }

// The header holds the version at 0, the json length at 4 and the atlas length at 8. Versions 0
// and 1 follow with one image's size, width and height and start the texts at 24; version 2 has a
// page count at 12 and starts them at 16. The images come after both texts: with version 2, 100
// json bytes and 50 atlas bytes, they begin at offset + 166.
void CSkeletonSprite::LoadFromPackage(const PackageView& view, uint64_t offset)
{
    // Dropping the old content first means a refused payload leaves an empty sprite, not the
    // previous one.
    Free();
    const uint32_t version = view.U32(offset);
    if (version > 2) {
        SetSkeletonLastError("unknown skeleton payload version " + std::to_string(version));
        return;
    }
    // Kept in 64 bits so that adding two large 32-bit lengths cannot wrap and slip past the check
    // below.
    const uint64_t jsonLength = view.U32(offset + 4), atlasLength = view.U32(offset + 8);
    std::vector<EmbeddedPage> pages;
    uint64_t text = offset + (version == 2 ? 16 : 24);
    view.Check(text, jsonLength + atlasLength, "skeleton texts");
    uint64_t images = text + jsonLength + atlasLength;
    if (version < 2) {
        const uint32_t size = view.U32(offset + 12);
        view.Check(images, size, "skeleton page image");
        pages.push_back(EmbeddedPage{view.Data() + images, size, view.I32(offset + 16), view.I32(offset + 20)});
    } else {
        const uint32_t count = view.U32(offset + 12);
        // Each page takes at least its 12-byte header, so this bounds count before the loop starts
        // adding pages.
        view.CheckArray(images, count, 12, "skeleton page images");
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t w = view.I32(images), h = view.I32(images + 4);
            const uint32_t size = view.U32(images + 8);
            view.Check(images + 12, size, "skeleton page image");
            pages.push_back(EmbeddedPage{view.Data() + images + 12, size, w, h});
            // Steps over the header and the image bytes: a page of 500 bytes puts the next header
            // 512 further on.
            images += 12ull + size;
        }
    }
    // The texts are unscrambled in copies: the package stays as it was read.
    std::vector<uint8_t> json(view.Data() + text, view.Data() + text + jsonLength);
    std::vector<uint8_t> atlasText(view.Data() + text + jsonLength, view.Data() + text + jsonLength + atlasLength);
    SkeletonScramble(json.data(), json.size());
    SkeletonScramble(atlasText.data(), atlasText.size());

    size_t next = 0;
    // Gives the atlas pages their images in the order the hook is called, ignoring the page's
    // name. It captures pages and next by reference, so it must not outlive this call.
    const skel::PageHook hook = [&](skel::AtlasPage& page, const std::string&) {
        if (pages.empty()) return;
        const EmbeddedPage& e = pages[next];
        if (next + 1 < pages.size()) ++next;  // later pages reuse the last image
        // The size comes from the payload, not from the decoded image.
        page.width = e.width;
        page.height = e.height;
        page.texture = CreateTextureFromEncoded(e.data, e.size);
    };
    std::string error;
    atlas = skel::Runtime().ReadAtlas(reinterpret_cast<const char*>(atlasText.data()), atlasText.size(), "", hook, error);
    if (atlas) {
        // The skeleton is read against the atlas, so it is tried only once the atlas exists; error
        // then holds the text of whichever step failed.
        data = skel::Runtime().ReadSkeleton(reinterpret_cast<const char*>(json.data()), json.size(), *atlas, error);
    }
    if (!IsLoaded()) SetSkeletonLastError(error);
}

// Splits the name into folder and base and puts its own extensions on the base: "chars/hero.json"
// reads "chars/hero.atlas" and "chars/hero.json". A null name is treated as an empty one.
bool CSkeletonSprite::LoadFromFiles(const char* name)
{
    Free();
    const std::string full = name ? name : "";
    const size_t cut = full.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "" : full.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? full : full.substr(cut + 1);
    // The dot is searched for after the folder has been cut off, so a dot in a folder name is not
    // taken for an extension.
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);

    std::vector<uint8_t> atlasText, json;
    if (!ReadGameFile(dir + base + ".atlas", atlasText) || !ReadGameFile(dir + base + ".json", json)) {
        SetSkeletonLastError("could not read " + dir + base + ".atlas and .json");
        return false;
    }
    std::string error;
    // The folder is handed on with the hook, which reads each page image by the path it is given.
    atlas = skel::Runtime().ReadAtlas(reinterpret_cast<const char*>(atlasText.data()), atlasText.size(), dir,
                                      PageFromFile, error);
    if (!atlas) {
        SetSkeletonLastError(error);
        g_LogConsole.Output("Error: %s\n", error.c_str());
        return false;
    }
    if (!atlas->regions.empty()) {
        const skel::AtlasRegion& r = atlas->regions[0];
        g_LogConsole.Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    const skel::AtlasPage& p = atlas->pages[0];
    g_LogConsole.Output("First page name: %s, size: %d, %d\n", p.name.c_str(), p.width, p.height);
    data = skel::Runtime().ReadSkeleton(reinterpret_cast<const char*>(json.data()), json.size(), *atlas, error);
    if (!data) {
        SetSkeletonLastError(error);
        g_LogConsole.Output("Error: %s\n", error.c_str());
        // The atlas has been read by now and its pages may own textures; Free releases them, so a
        // failed load keeps nothing.
        Free();
        return false;
    }
    // A negative index means that the skeleton has no default skin.
    if (data->defaultSkin >= 0) {
        g_LogConsole.Output("Default skin name: %s\n", data->skins[static_cast<size_t>(data->defaultSkin)].name.c_str());
    }
    return true;
}

// Runs before each load and from the destructor. A second call finds no atlas and does nothing.
void CSkeletonSprite::Free()
{
    data.reset();
    if (atlas) {
        // The texture numbers live in the pages, so they have to be freed before the atlas goes.
        for (const skel::AtlasPage& page : atlas->pages) {
            if (page.texture > 0) FreeTexture(page.texture);
        }
        atlas.reset();
    }
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return atlas ? static_cast<int32_t>(atlas->pages.size()) : 0; }

// A page outside the range gives the first page's texture, and -1 is returned only when there is
// no page at all or that page itself holds -1.
int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t page) const
{
    if (!atlas || atlas->pages.empty()) return -1;
    if (page <= 0 || static_cast<size_t>(page) >= atlas->pages.size()) return atlas->pages[0].texture;
    return atlas->pages[static_cast<size_t>(page)].texture;
}
