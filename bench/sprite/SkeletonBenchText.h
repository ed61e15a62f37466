// The skeleton the skeleton benchmarks animate: a chain of bones, each with
// a region slot, and two animations turning and moving every bone.
#pragma once
#include <string>

namespace benchskel {

// Supplies a one-region atlas and matching skeleton JSON assembled by string concatenation. The
// two meet in the name "seg", which each slot and skin entry uses, so it must change in both
// together.
inline const char* kAtlas = "page.png\nsize: 16,16\nseg\n  xy: 0, 0\n  size: 16, 16\n";

inline std::string Json(int bones)
{
    std::string j = R"({"bones": [{"name": "b0"})";
    // Each bone hangs from the one before, so a parent precedes its child in the list. The root is
    // written outside the loop and appears even when bones is 0.
    for (int i = 1; i < bones; ++i) {
        j += R"(, {"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string(i - 1) +
             R"(", "x": 6, "rotation": 3, "length": 6})";
    }
    j += R"(], "slots": [)";
    for (int i = 0; i < bones; ++i) {
        j += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": "b)" +
             std::to_string(i) + R"(", "attachment": "seg"})";
    }
    j += R"(], "skins": {"default": {)";
    for (int i = 0; i < bones; ++i) {
        j += std::string(i ? ", " : "") + R"("s)" + std::to_string(i) + R"(": {"seg": {"width": 6, "height": 4}})";
    }
    j += R"(}}, "animations": {)";
    // Pass 0 writes "wave", turning to 8 at 0.5 s; pass 1 writes "swing", turning to -8. Both
    // translations end at (1, 2), not back at the start.
    for (int a = 0; a < 2; ++a) {
        j += std::string(a ? ", " : "") + (a ? R"("swing": {"bones": {)" : R"("wave": {"bones": {)");
        for (int i = 0; i < bones; ++i) {
            j += std::string(i ? ", " : "") + R"("b)" + std::to_string(i) + R"(": {"rotate": [{"time": 0, "angle": 0}, )" +
                 R"({"time": 0.5, "angle": )" + std::to_string(a ? -8 : 8) + R"(}, {"time": 1, "angle": 0}], )" +
                 R"("translate": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 1, "y": 2}]})";
        }
        j += "}}";
    }
    j += "}}";
    return j;
}

} // namespace benchskel
