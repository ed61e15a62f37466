// An object's instance list: removal takes the first node of an instance
// out wherever it stands, also when the instance is in the list twice.
#include <gtest/gtest.h>

#include <vector>

#include "Object/Object_Main.h"

namespace {

std::vector<CInstance*> Nodes(const InstanceList& l)
{
    std::vector<CInstance*> out;
    for (const InstanceNode* n = l.head; n; n = n->next) {
        if (n->next) {
            EXPECT_EQ(n->next->prev, n);
        }
        out.push_back(n->inst);
    }
    EXPECT_EQ(static_cast<int32_t>(out.size()), l.count);
    EXPECT_EQ(l.tail ? l.tail->inst : nullptr, out.empty() ? nullptr : out.back());
    return out;
}

TEST(InstanceList, RemovesTheFirstNodeOfAnInstanceFromAnyPlace)
{
    // Never dereferenced: the list only keeps the pointers.
    CInstance* a = reinterpret_cast<CInstance*>(0x1000);
    CInstance* b = reinterpret_cast<CInstance*>(0x2000);
    CInstance* c = reinterpret_cast<CInstance*>(0x3000);
    InstanceList l;
    for (CInstance* i : {a, b, a, c}) l.Append(i);
    EXPECT_TRUE(l.Remove(a));
    EXPECT_EQ(Nodes(l), (std::vector<CInstance*>{b, a, c}));
    EXPECT_TRUE(l.Remove(c));
    EXPECT_EQ(Nodes(l), (std::vector<CInstance*>{b, a}));
    EXPECT_TRUE(l.Remove(a));
    EXPECT_FALSE(l.Remove(a));
    EXPECT_EQ(Nodes(l), (std::vector<CInstance*>{b}));
    l.Append(a);
    l.Clear();
    EXPECT_FALSE(l.Remove(b));
    EXPECT_EQ(Nodes(l), (std::vector<CInstance*>{}));
}

} // namespace
