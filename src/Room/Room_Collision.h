// The instance tree of the current room and its bookkeeping: which instances
// are filed in it, the moved-instance and collision-check lists that defer
// re-filing to one flush, and the collision pass that raises collision events.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Room/RTree.h"

class CInstance;
class CObject;

// Null until first needed; always describes the current room.
extern InstanceTree* g_InstanceTree;
// Set by the first query over all instances; cleared by room clearing.
extern bool g_AllInstancesInTree;
extern int32_t g_CollisionPassNumber;

void MarkInstanceMoved(CInstance* inst);
void AddToCollisionList(CInstance* inst);
// A new or placed instance of the current room.
void AddInstanceToTree(CInstance* inst);
void UpdateInstanceInTree(CInstance* inst, const int32_t oldBox[4]);
// Out of the tree and both lists: before an instance leaves the room or is freed.
void RemoveInstanceFromTree(CInstance* inst);
// Room end and game end: a fresh empty tree, both lists empty.
void ResetInstanceTree();
// Before removing many instances at once: no tree until the rebuild below.
void DropInstanceTree();
// Removing more than this many destroyed instances at once rebuilds the tree.
constexpr size_t kTreeRebuildRemovals = 250;
// Refiles every live instance of the current room; keepBoxes files up-to-date
// boxes as they are (a loaded game) instead of recomputing them.
void RebuildInstanceTree(bool clearQueryMarks, bool keepBoxes = false);

// How a query over a target must run.
enum class TreeQuery : int32_t { NoMatch = -1, Tree = 1, Direct = 2 };
TreeQuery PrepareTreeForTarget(int32_t target, CObject** object);
void FlushMovedInstances();
// The collision phase of a step that ran no physics world.
void CollisionEventPass();

// The box of an instance's posed skeleton (x1, y1, x2, y2), asked for when its
// sprite is skeletal and it has a skeleton state. Installed by the sprites
// (the skeleton's bounding-box attachments); without one, or before, there is
// no box and the sprite's own box is used. Never null.
struct SkeletonBoundsHooks {
    bool (*boundingBox)(CInstance* inst, int32_t box[4]) = [](CInstance*, int32_t*) { return false; };
};
extern SkeletonBoundsHooks g_SkeletonBoundsHooks;

// Installs the instance hooks above into the objects' bookkeeping.
void Collision_Install();
