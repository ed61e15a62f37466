// Shared fixture of the sequence tests: a fresh collector and runtime before
// each test; afterwards the tables are emptied and a collection without
// roots must free every sequence object the test made.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Animation/AnimCurve.h"
#include "Animation/Sequence_Manager.h"
#include "Animation/Sequence_Services.h"
#include "Code/ValueLayerFixture.h"
#include "Runner/Runner_Load.h"
#include "support/GameRuntime.h"

namespace seqtest {

class SequenceTest : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        runtest::ResetGameRuntime();
        Sequence_InstallServices();
        Sequence_FreeAll();
    }
    void TearDown() override
    {
        Sequence_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }
};

// A curve channel of the type over the points (posx, value).
inline CAnimCurveChannel* NewChannel(int32_t type, const std::vector<std::pair<float, float>>& points,
                                     int32_t iterations = 16)
{
    auto* ch = new CAnimCurveChannel();
    ch->type = type;
    ch->iterations = iterations;
    std::vector<CCurvePoint*> ps;
    for (const auto& [x, y] : points) {
        auto* p = new CCurvePoint();
        p->posx = x;
        p->value = y;
        ps.push_back(p);
    }
    ch->SetPoints(ps);
    return ch;
}

} // namespace seqtest
