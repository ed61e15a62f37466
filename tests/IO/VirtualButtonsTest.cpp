// On-screen virtual buttons: the records read from the options file, and the
// keys and mouse buttons they drive while they are hit.
#include <gtest/gtest.h>

#include <strings.h>

#include <memory>
#include <string>

#include "IO/IO_Input.h"
#include "IO/IniFile.h"

namespace {

// Serves as the constant lookup handed to VirtualButtons_Load. Names match without regard to case,
// and an unknown name returns false with *value left alone; the loader then has to fall back to 0,
// as VK_NONESUCH shows.
bool FakeConstant(const char* name, double* value)
{
    if (strcasecmp(name, "vk_space") == 0) *value = 32;
    else if (strcasecmp(name, "mb_left") == 0) *value = 1;
    else if (strcasecmp(name, "vk_big") == 0) *value = 0x141;  // low 8 bits: 'A'
    else return false;
    return true;
}

class VirtualButtons : public testing::Test {
protected:
    void SetUp() override
    {
        IO_Init();
        IO_Start_Step();
    }
    void TearDown() override
    {
        // The input state outlives the fixture object, so it is ended and set up afresh here
        // rather than left with keys still down.
        IO_End();
        IO_Init();
    }
    static void Load(const std::string& text)
    {
        const std::unique_ptr<IniFile> ini(IniFile::OpenFromText(text.c_str()));
        VirtualButtons_Load(*ini, FakeConstant);
    }
    // One step with the given GUI positions hitting the buttons.
    static void StepWithHit(int32_t x, int32_t y, bool hit)
    {
        // The touch has to be added before the step starts, because IO_Start_Step turns it into
        // key and button states. A touch counts for one step only: a step without one releases
        // what was down.
        if (hit) VirtualButtons_AddTouch(x, y);
        IO_Start_Step();
    }
};

TEST_F(VirtualButtons, OptionsGiveKeysAndMouseButtonsByNameOrFirstCharacter)
{
    Load("[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=7\nTEXTURE=pad.png\n"
         "[IO_BUTTON_0]\nX=10\nY=20\nW=30\nH=40\nU=5\nV=6\nKEY=VK_SPACE\n"
         "[IO_BUTTON_1]\nKEY=MB_LEFT\nBUTTON=MB_LEFT\n"
         "[IO_BUTTON_2]\nKEY=abc\n"
         "[IO_BUTTON_3]\nKEY=vk_space\n"  // the prefix test is case-sensitive: 'v'
         "[IO_BUTTON_4]\nKEY=VK_NONESUCH\nBUTTON=left\n"
         "[IO_BUTTON_5]\nKEY=\" x\"\n"
         "[IO_BUTTON_6]\nKEY=VK_BIG\n");
    const VirtualButton* b = VirtualButtons_Records();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0].flags, kVirtualButtonActive);
    EXPECT_EQ(b[0].slot, 0);
    EXPECT_EQ(b[0].left, 10);
    EXPECT_EQ(b[0].top, 20);
    // The record holds edges, not sizes: right is X + W = 10 + 30 and bottom is Y + H = 20 + 40.
    EXPECT_EQ(b[0].right, 40);
    EXPECT_EQ(b[0].bottom, 60);
    EXPECT_EQ(b[0].u, 5);
    EXPECT_EQ(b[0].v, 6);
    // Row i belongs to IO_BUTTON_i. Button 1 gets no key from KEY=MB_LEFT, not even an 'M', and
    // "left" without the MB_ prefix gives no mouse button.
    const struct {
        int32_t key, button;
    } expected[] = {{32, 0}, {0, 1}, {'a', 0}, {'v', 0}, {0, 0}, {0, 0}, {'A', 0}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(b[i].key, expected[i].key) << i;
        EXPECT_EQ(b[i].button, expected[i].button) << i;
    }
    EXPECT_EQ(b[7].flags, 0);
    EXPECT_EQ(VirtualButtons_FirstFree(), 7);
}

TEST_F(VirtualButtons, MoreButtonsThanRecordsStopAtTheLastFreeOne)
{
    // A count far above the capacity must end when the table is full; -1 then means that no record
    // is free.
    Load("[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=2000000000\n");
    EXPECT_EQ(VirtualButtons_FirstFree(), -1);
    VirtualButtons_Delete(5);
    // Indexes just below and just past the table must change nothing, so 5 stays the only free
    // record.
    VirtualButtons_Delete(-1);
    VirtualButtons_Delete(kVirtualButtonCapacity);
    EXPECT_EQ(VirtualButtons_FirstFree(), 5);
    VirtualButtons_ClearAll();
    EXPECT_EQ(VirtualButtons_FirstFree(), 0);
}

TEST_F(VirtualButtons, AHitPressesThenHoldsThenReleases)
{
    Load("[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=2\n"
         "[IO_BUTTON_0]\nX=0\nY=0\nW=10\nH=10\nKEY=VK_SPACE\n"
         "[IO_BUTTON_1]\nX=20\nY=0\nW=10\nH=10\nBUTTON=MB_LEFT\n");
    StepWithHit(5, 5, true);
    EXPECT_TRUE(IO_KeyPressed(32));
    EXPECT_FALSE(IO_KeyHeld(32));  // held only from the second step
    StepWithHit(9, 9, true);
    EXPECT_FALSE(IO_KeyPressed(32));
    EXPECT_TRUE(IO_KeyHeld(32));
    StepWithHit(10, 5, true);  // right edge is outside
    EXPECT_TRUE(IO_KeyReleased(32));
    StepWithHit(25, 5, true);
    EXPECT_TRUE(IO_ButtonPressed(1));
    StepWithHit(0, 0, false);
    EXPECT_TRUE(IO_ButtonReleased(1));
    // A release shows for one step: the key was let go two steps earlier.
    EXPECT_FALSE(IO_KeyReleased(32));
}

TEST_F(VirtualButtons, Only32ButtonsCanFire)
{
    std::string text = "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=33\n";
    for (int i = 0; i < 33; ++i)
        text += "[IO_BUTTON_" + std::to_string(i) + "]\nX=" + std::to_string(i * 10) +
                "\nY=0\nW=10\nH=10\nKEY=" + std::string(1, static_cast<char>('A' + (i < 26 ? i : 0))) + "\n";
    // The 33rd drives '1'.
    text += "[IO_BUTTON_32]\nX=320\nY=0\nW=10\nH=10\nKEY=1\n";
    Load(text);
    StepWithHit(315, 5, true);
    EXPECT_FALSE(IO_KeyPressed('1'));
    StepWithHit(325, 5, true);
    EXPECT_FALSE(IO_KeyPressed('1'));
    // Button 31 also drives 'A' and was hit at x = 315. The step at 325 lets that key go, so this
    // hit is a new press and not a hold.
    StepWithHit(5, 5, true);
    EXPECT_TRUE(IO_KeyPressed('A'));
}

} // namespace
