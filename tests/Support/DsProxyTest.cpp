// A structure holding collected objects keeps them alive through its proxy,
// and lets them go once cleared.
#include "Code/ValueLayerFixture.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsStack.h"

using namespace valuetest;

namespace {
// Checks that arrays stored in a list stay reachable for the collector through the container's
// proxy, and that clearing the list gives them up. Copying a stack must give the copy a separate
// proxy.
class DsProxyTest : public ObjectContainerTest {};

TEST_F(DsProxyTest, AListKeepsItsArraysAliveUntilCleared)
{
    const int32_t handle = DsListCreate();
    CDS_List* list = DsListGet(handle);
    const RValue number = Real(1);
    list->Add(&number);
    EXPECT_EQ(list->m_proxy, nullptr) << "numbers need no proxy";

    RefDynamicArrayOfRValue* a = NewArray();
    RValue held = Arr(a);
    list->Add(&held);
    // Drops the test's own reference, so from here on it is the list that has to keep the array
    // alive.
    FreeValue(&held);
    ASSERT_NE(list->m_proxy, nullptr);
    EXPECT_EQ(list->m_proxy->m_type, static_cast<int32_t>(DsType::List));
    GCCollectFull();
    EXPECT_TRUE(Alive(a));

    // Saved before the clear, which resets m_proxy to null; the detached proxy is then recognised
    // by its type of -1.
    DS_GCProxy* proxy = list->m_proxy;
    DsListClear(handle);
    EXPECT_EQ(list->m_proxy, nullptr);
    EXPECT_EQ(proxy->m_type, -1);
    GCCollectFull();
    EXPECT_FALSE(Alive(a));
    DsListDestroy(handle);
}

TEST_F(DsProxyTest, ACopyGetsItsOwnProxy)
{
    CDS_Stack source, copy;
    RValue held = Arr(NewArray());
    source.Push(&held);
    FreeValue(&held);
    copy.Assign(source);
    ASSERT_NE(copy.m_proxy, nullptr);
    EXPECT_NE(copy.m_proxy, source.m_proxy);
    source.Clear();
    copy.Clear();
}
} // namespace
