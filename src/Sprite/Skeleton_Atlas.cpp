// The atlas text reader: its pages and the regions cut from them, with the
// region count capped so a hostile text cannot ask for huge arrays.
#include "Sprite/Skeleton_Data.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "Sprite/Skeleton_Common.h"

namespace skel {

namespace {

// Reads atlas text line by line into pages and regions, then turns each region's pixel rectangle
// into texture coordinates. A blank line ends the current region and makes the next filled line
// name a page. Within a page, a line without a colon starts a region, and a line with one sets a
// field of that region, or of the page while no region is open. The hook runs once the whole text
// is read and may settle page sizes, so the bounds check and coordinates come last. The first
// error stops the reading with a message, and out may then hold part of an atlas.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Comma-separated integers of a field value; false unless exactly n are there.
bool ReadInts(std::string_view value, int32_t* out, int n)
{
    for (int i = 0; i < n; ++i) {
        value = Trim(value);
        const char* end = value.data() + value.size();
        // from_chars takes a minus sign but no plus sign, and a number too large for int32_t fails
        // like any other bad text.
        auto r = std::from_chars(value.data(), end, out[i]);
        if (r.ec != std::errc()) return false;
        value = Trim(std::string_view(r.ptr, static_cast<size_t>(end - r.ptr)));
        if (i + 1 < n) {
            if (value.empty() || value.front() != ',') return false;
            value.remove_prefix(1);
        }
    }
    // After the last number, blank text or a comma may follow: for n = 2, "4, 8, 3" passes with 4
    // and 8, while "4, 8 x" fails.
    return Trim(value).empty() || Trim(value).front() == ',';
}
} // namespace

const AtlasRegion* Atlas::Find(const std::string& name) const
{
    // With duplicate names the first region wins. The pointer leads into the vector, so it is good
    // only while regions is unchanged.
    for (const AtlasRegion& r : regions) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

bool ReadAtlas(const char* text, size_t length, const std::string& directory, const PageHook& hook, Atlas& out,
               std::string& error)
{
    out = Atlas{};
    // A null text reads as an empty one and ends in the "no page" error.
    std::string_view all(text ? text : "", text ? length : 0);
    bool newPage = true;
    // Points into out.regions. finishRegion sets it to null before another region is added,
    // because growing the vector can move its elements.
    AtlasRegion* region = nullptr;
    bool regionPlaced = false, regionSized = false;
    int line = 0;
    auto finishRegion = [&]() -> bool {
        if (!region) return true;
        if (!regionPlaced || !regionSized) {
            error = "atlas region \"" + region->name + "\" lacks its " + (regionPlaced ? "size" : "position");
            return false;
        }
        // Without an original size the region counts as untrimmed, and its packed size stands in.
        if (region->originalWidth == 0 && region->originalHeight == 0) {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
        region = nullptr;
        return true;
    };
    while (!all.empty()) {
        const size_t nl = all.find('\n');
        std::string_view raw = all.substr(0, nl);
        // A last line without a newline is taken whole and leaves nothing to read, which ends the
        // loop.
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        ++line;
        const std::string_view s = Trim(raw);
        if (s.empty()) {
            if (!finishRegion()) return false;
            newPage = true;
            continue;
        }
        const size_t colon = s.find(':');
        if (newPage) {
            // Once a page exists, a later page name may itself contain a colon.
            if (colon != std::string_view::npos && out.pages.empty()) {
                // Header fields of newer atlases before the first page.
                continue;
            }
            AtlasPage page;
            page.name = std::string(s);
            out.pages.push_back(page);
            newPage = false;
            continue;
        }
        if (colon == std::string_view::npos) {
            if (!finishRegion()) return false;
            if (out.regions.size() >= kMaxItems) {
                error = "atlas has too many regions";
                return false;
            }
            out.regions.push_back(AtlasRegion{});
            region = &out.regions.back();
            region->name = std::string(s);
            // An index instead of a pointer, because pages can still grow and move.
            region->page = static_cast<int32_t>(out.pages.size()) - 1;
            regionPlaced = regionSized = false;
            continue;
        }
        const std::string_view key = Trim(s.substr(0, colon));
        const std::string_view value = Trim(s.substr(colon + 1));
        int32_t v[4];
        auto bad = [&]() {
            error = "atlas line " + std::to_string(line) + ": bad field \"" + std::string(key) + "\"";
            return false;
        };
        if (!region) {
            if (key == "size") {
                if (!ReadInts(value, v, 2) || v[0] < 0 || v[1] < 0) return bad();
                // A page is certain to exist here, since newPage is cleared only after one has
                // been added.
                out.pages.back().width = v[0];
                out.pages.back().height = v[1];
            }
            continue;  // format, filter, repeat, pma: nothing to keep
        }
        if (key == "xy") {
            // Negative positions pass at this point and are turned down by the bounds check at the
            // end.
            if (!ReadInts(value, v, 2)) return bad();
            region->x = v[0], region->y = v[1], regionPlaced = true;
        } else if (key == "size") {
            if (!ReadInts(value, v, 2) || v[0] < 0 || v[1] < 0) return bad();
            region->width = v[0], region->height = v[1], regionSized = true;
        } else if (key == "bounds") {
            if (!ReadInts(value, v, 4) || v[2] < 0 || v[3] < 0) return bad();
            region->x = v[0], region->y = v[1], region->width = v[2], region->height = v[3];
            // "bounds" carries position and size at once, so it alone satisfies finishRegion.
            regionPlaced = regionSized = true;
        } else if (key == "orig") {
            if (!ReadInts(value, v, 2)) return bad();
            region->originalWidth = v[0], region->originalHeight = v[1];
        } else if (key == "offset") {
            if (!ReadInts(value, v, 2)) return bad();
            region->offsetX = v[0], region->offsetY = v[1];
        } else if (key == "offsets") {
            if (!ReadInts(value, v, 4)) return bad();
            region->offsetX = v[0], region->offsetY = v[1];
            region->originalWidth = v[2], region->originalHeight = v[3];
        } else if (key == "rotate") {
            region->rotated = value == "true" || value == "90";
        }
    }
    // The text may end without a blank line, so the last region is completed here.
    if (!finishRegion()) return false;
    if (out.pages.empty()) {
        error = "atlas has no page";
        return false;
    }
    if (hook) {
        for (AtlasPage& page : out.pages) hook(page, directory + page.name);
    }
    // Coordinates follow the page size the hook settled, and the packed
    // rectangle must lie inside it (a page of unknown size bounds nothing).
    for (AtlasRegion& r : out.regions) {
        const AtlasPage& page = out.pages[static_cast<size_t>(r.page)];
        // A rotated region lies on its side in the page: width 20 and height 50 take up 50 by 20.
        // The 64-bit type keeps x + w from overflowing for large values in the text.
        const int64_t w = r.rotated ? r.height : r.width;
        const int64_t h = r.rotated ? r.width : r.height;
        if (r.x < 0 || r.y < 0 || (page.width > 0 && r.x + w > page.width) ||
            (page.height > 0 && r.y + h > page.height)) {
            error = "atlas region \"" + r.name + "\" lies outside its page (" + std::to_string(r.x) + "," +
                    std::to_string(r.y) + " " + std::to_string(w) + "x" + std::to_string(h) + " on " +
                    std::to_string(page.width) + "x" + std::to_string(page.height) + ")";
            return false;
        }
        // With a page size of 256, x 32 and width 64 give u 0.125 and u2 0.375. An unknown size
        // divides by 1, which leaves the coordinates in pixels.
        const float pw = page.width > 0 ? static_cast<float>(page.width) : 1.0f;
        const float ph = page.height > 0 ? static_cast<float>(page.height) : 1.0f;
        r.u = static_cast<float>(r.x) / pw;
        r.v = static_cast<float>(r.y) / ph;
        r.u2 = static_cast<float>(r.x + w) / pw;
        r.v2 = static_cast<float>(r.y + h) / ph;
    }
    return true;
}

} // namespace skel
