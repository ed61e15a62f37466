// A grid holding collected objects keeps them alive through its proxy, also
// after its cells moved (resize, sort, shuffle), and lets them go when it is
// destroyed.
#include "Code/ValueLayerFixture.h"
#include "Support/Random.h"
#include "Support/Support_DsGrid.h"

using namespace valuetest;

namespace {
class DsGridProxyTest : public ObjectContainerTest {};

TEST_F(DsGridProxyTest, MovedCellsStayAliveUntilTheGridIsDestroyed)
{
    const int32_t handle = CreateDsGrid(2, 3);
    CDS_Grid* grid = g_DsGridPool.Find(handle);
    RefDynamicArrayOfRValue* a = NewArray();
    RValue held = Arr(a);
    grid->SetCell(1, 2, &held);
    FreeValue(&held);
    ASSERT_NE(grid->Proxy(), nullptr);
    EXPECT_EQ(grid->Proxy()->m_type, static_cast<int32_t>(DsType::Grid));

    grid->Sort(1, true);
    grid->Resize(3, 4);
    grid->Shuffle();
    SeedRandom(0);  // the generator as the process starts it, for later tests
    GCCollectFull();
    EXPECT_TRUE(Alive(a));

    DS_GCProxy* proxy = grid->Proxy();
    DestroyDsGrid(handle);
    EXPECT_EQ(proxy->m_type, -1);
    GCCollectFull();
    EXPECT_FALSE(Alive(a));
}
} // namespace
