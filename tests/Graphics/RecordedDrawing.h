// A fixture that installs a recording graphics device, creates it as the
// runner would and forgets the start-up calls, so each test sees only the
// calls its own drawing causes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexBatch.h"

class RecordedDrawing : public testing::Test {
protected:
    void SetUp() override
    {
        Graphics_SetDevice(&device);
        ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
        // A running game's store has grown past its first small requests,
        // which would otherwise each start a batch of their own.
        AllocVerts(4, nullptr, 16, 1024);
        ResetBatch();
        device.calls.clear();
    }
    void TearDown() override
    {
        GraphicsShutdown();
        Graphics_SetDevice(nullptr);
    }
    std::vector<const RecordedCall*> Draws() const { return device.CallsOf(RecordedCall::Kind::DrawBatch); }
    template <typename Vertex>
    static std::vector<Vertex> VerticesOf(const RecordedCall& draw)
    {
        std::vector<Vertex> v(draw.vertices.size() / sizeof(Vertex));
        memcpy(v.data(), draw.vertices.data(), v.size() * sizeof(Vertex));
        return v;
    }
    RecordingGraphicsDevice device;
};
