// What a skeletal sprite keeps: its atlas (pages with the runner's textures)
// and skeleton data, read from the sprite record's payload or from a
// ".json"/".atlas" pair of files, the last error of skeletal loading and
// the sprite-level lists the built-ins ask for.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Sprite/Skeleton_Data.h"

class PackageView;

class CSkeletonSprite {
public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite() { Free(); }
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // The payload at offset (version 0/1 or 2). Lengths that leave the
    // package are load errors naming the chunk (thrown by the view); texts
    // the runtime refuses leave the sprite unloaded with the last error set.
    void LoadFromPackage(const PackageView& view, uint64_t offset);
    // name ends ".json": reads the ".atlas" and ".json" of that name from the
    // save area, else the bundle area. True when the skeleton data was read.
    bool LoadFromFiles(const char* name);
    bool IsLoaded() const { return atlas && data; }
    void Free();

    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t page) const;
    bool IsPremultiplied() const { return premultiplied; }

    std::unique_ptr<skel::Atlas> atlas;
    std::shared_ptr<skel::SkeletonData> data;
    bool premultiplied = false;
};

// The last error text of skeletal loading (at most 1,023 characters).
const std::string& SkeletonLastError();
void SetSkeletonLastError(const std::string& text);
// Skeletal payloads of the package that did not load, counted as the
// sprites are read; the start-up reports them once the game has started.
void SkeletonCountFailedLoad();
int32_t SkeletonFailedLoads();
void SkeletonResetFailedLoads();
