// The priority queue's heap index answers exactly as the scan in storage order.
#include <gtest/gtest.h>

#include <random>

#include "Code/Code_Conversion.h"
#include "Support/Support_DsPriority.h"

namespace {
// The rule: first entry in storage order, moving only on a strict comparison.
int32_t ScanReference(const CDS_Priority& p, int32_t sign)
{
    int32_t candidate = 0;
    for (int32_t i = 1; i < p.m_count; ++i)
        if (CompareValues(&p.m_priorities[i], &p.m_priorities[candidate], DsPrecision()) * sign < 0) candidate = i;
    return candidate;
}

RValue Number(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

TEST(DsPriorityIndex, MinimumAndMaximumMatchTheScanThroughRandomEdits)
{
    // Priorities from a small set with near ties (within the precision) and
    // exact duplicates, so both the index and its fallback are exercised.
    const double choices[] = {1.0, 1.000000001, 1.000000002, 2.0, 2.0, 3.5, -1.0, 0.0, -0.0, 1e300};
    std::mt19937 rng(7);
    for (double precision : {1e-8, 0.0, 0.6}) {
        DsSetPrecision(precision);
        CDS_Priority p;
        for (int step = 0; step < 4000; ++step) {
            const int op = static_cast<int>(rng() % 10);
            const RValue prio = Number(choices[rng() % 10]);
            const RValue value = Number(static_cast<double>(step));
            if (op < 5 || p.Size() == 0) {
                p.Add(&value, &prio);
            } else if (op == 5) {
                p.ChangePriority(static_cast<int32_t>(rng() % static_cast<uint32_t>(p.Size())), &prio);
            } else if (op == 6) {
                p.Remove(static_cast<int32_t>(rng() % static_cast<uint32_t>(p.Size())), nullptr);
            } else {
                const bool lowest = op < 9;
                const int32_t expected = ScanReference(p, lowest ? 1 : -1);
                const int32_t got = lowest ? p.FindMin() : p.FindMax();
                ASSERT_EQ(got, expected) << "step " << step << " precision " << precision;
                p.Remove(got, nullptr);
            }
        }
    }
    DsSetPrecision(1e-8);
}

TEST(DsPriorityIndex, AStringPriorityHandsTheQuestionBackToTheScan)
{
    CDS_Priority p;
    const RValue three = Number(3), one = Number(1);
    RValue two;
    InitValueString(&two, "2");
    p.Add(&three, &three);
    p.Add(&one, &one);
    EXPECT_EQ(p.FindMin(), 1);
    p.Add(&two, &two);
    p.Remove(1, nullptr);  // "2" moves into entry 1
    EXPECT_EQ(p.FindMin(), 1);
    p.Remove(1, nullptr);
    EXPECT_EQ(p.FindMin(), 0);
    FreeValue(&two);
}
} // namespace
