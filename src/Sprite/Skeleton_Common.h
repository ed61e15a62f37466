// What the skeleton readers, the pose and the timelines share: the degree
// to radian factor of every angle, and the cap on items a text may ask for.
#pragma once

#include <cstddef>

namespace skel {

constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
// Keeps a hostile text from asking for huge arrays: no skeleton has more.
constexpr size_t kMaxItems = 1u << 20;

} // namespace skel
