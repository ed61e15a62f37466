// Posed skeletons into the vertex batch: regions and meshes with slot and
// draw colours, clipped by clipping attachments; the sprite-level draw that
// poses a temporary (or the instance's) skeleton state first.
#pragma once
#include <cstdint>
#include <string>

#include "Sprite/Skeleton_Data.h"

class CSprite;
class CSkeletonInstance;

void DrawSkeleton(const skel::Skeleton& skeleton, uint32_t colour, float alpha);

// draw_skeleton: the instance's state when given, else a temporary one.
void DrawSkeletonSprite(const CSprite* sprite, const std::string& animation, const std::string& skin,
                        uint32_t colour, CSkeletonInstance* state, float frame, float x, float y, float xScale,
                        float yScale, float angle, float alpha);
