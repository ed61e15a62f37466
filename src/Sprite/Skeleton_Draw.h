// Posed skeletons into the vertex batch: regions and meshes with slot and
// draw colours, slot blend modes and the tint-black uniform, clipped by
// clipping attachments; the sprite-level draws that pose a temporary (or the
// instance's) skeleton state first, the bounds as lines and the slot search.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Sprite/Skeleton_Data.h"

class CSprite;
class CSkeletonInstance;
class CInstance;

void DrawSkeleton(const skel::Skeleton& skeleton, uint32_t colour, float alpha);

// draw_skeleton: the instance's state when given, else a temporary one.
void DrawSkeletonSprite(const CSprite* sprite, const std::string& animation, const std::string& skin,
                        uint32_t colour, CSkeletonInstance* state, float frame, float x, float y, float xScale,
                        float yScale, float angle, float alpha);

// The sprite draw of a skeletal sprite: the instance's own state (its events
// run) when it has one, else a temporary state with the first animation.
void DrawSkeletonForInstance(const CSprite* sprite, CInstance* inst, uint32_t colour, float frame, float x, float y,
                             float xScale, float yScale, float angle, float alpha);
// draw_skeleton_time: a temporary state at time seconds into the animation.
void DrawSkeletonTime(const CSprite* sprite, const std::string& animation, const std::string& skin, uint32_t colour,
                      float time, float x, float y, float xScale, float yScale, float angle, float alpha);
// draw_skeleton_instance: a copy of source with the animation, skin and frame.
void DrawSkeletonInstance(const CSkeletonInstance& source, const std::string& animation, const std::string& skin,
                          float frame, float x, float y, float xScale, float yScale, float angle, uint32_t colour,
                          float alpha);
// draw_skeleton_collision: the bounding polygons of a temporary state.
void DrawSkeletonCollision(const CSprite* sprite, const std::string& animation, uint32_t colour, float frame, float x,
                           float y, float xScale, float yScale, float angle);
// The axis-aligned box and each polygon as lines.
void DrawSkeletonBounds(const skel::Bounds& bounds, uint32_t colour);
// Names of the slots whose region, mesh or bounding box holds the point, the
// topmost first; inst's own state is posed (its events run) when it has one.
std::vector<std::string> FindSlotsAtPoint(const CSprite* sprite, CInstance* inst, float frame, float x, float y,
                                          float xScale, float yScale, float angle, float px, float py);
// The sprite draws' skeletal path: inst (or the current skeleton instance)
// poses its own state when it shows this sprite; the frame wraps into its
// animation's frames.
void DrawSkeletalSprite(const CSprite* sprite, CInstance* inst, uint32_t colour, float frame, float x, float y,
                        float xScale, float yScale, float angle, float alpha);
