// Pads, controller mappings and the event-device back-end, with the kernel
// replaced by scripted devices: their capabilities, axis ranges and event
// streams, disconnects included; the compiled-in mappings for known pads,
// and as a game on the real runner lists them.
#include <gtest/gtest.h>

#include <linux/input.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "Support/Support_DsMap.h"
#include "IO/GamePad.h"
#include "IO/Gamepad_Device.h"
#include "IO/Gamepad_Mapping.h"
#include "IO/Linux/Gamepad_Evdev.h"
#include "IO/LoadSaveFOpen.h"
#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

// One scripted event device.
struct FakeDevice {
    std::string name = "Test Pad";
    input_id id{3, 0x1234, 0x5678, 0x0111};
    std::vector<int> keys;  // key codes present
    std::map<int, input_absinfo> abs;
    std::vector<input_event> pending;
    bool present = true;
};

class FakeEvdev final : public EvdevSystem {
public:
    std::map<int, FakeDevice> nodes;  // node number -> device
    std::map<int, int> open;          // fd -> node
    int nextFd = 100;
    int opens = 0;

    int Node(const char* path) const { return atoi(path + strlen("/dev/input/event")); }
    int Open(const char* path) override
    {
        ++opens;
        auto it = nodes.find(Node(path));
        if (it == nodes.end() || !it->second.present) return -1;
        open[nextFd] = it->first;
        return nextFd++;
    }
    void Close(int fd) override { open.erase(fd); }
    bool Exists(const char* path) override
    {
        auto it = nodes.find(Node(path));
        return it != nodes.end() && it->second.present;
    }
    FakeDevice& Dev(int fd) { return nodes.at(open.at(fd)); }
    static void Set(uint8_t* bits, int bit) { bits[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8)); }
    int GetBits(int fd, int type, void* out, int size) override
    {
        auto* bits = static_cast<uint8_t*>(out);
        memset(bits, 0, static_cast<size_t>(size));
        FakeDevice& d = Dev(fd);
        if (type == 0) {
            if (!d.keys.empty()) Set(bits, EV_KEY);
            if (!d.abs.empty()) Set(bits, EV_ABS);
        } else if (type == EV_KEY) {
            for (int k : d.keys) Set(bits, k);
        } else if (type == EV_ABS) {
            for (auto& [code, info] : d.abs) Set(bits, code);
        }
        return size;
    }
    int GetName(int fd, char* name, int size) override
    {
        snprintf(name, static_cast<size_t>(size), "%s", Dev(fd).name.c_str());
        return 0;
    }
    int GetId(int fd, input_id* id) override
    {
        *id = Dev(fd).id;
        return 0;
    }
    int GetAbs(int fd, int code, input_absinfo* info) override
    {
        FakeDevice& d = Dev(fd);
        auto it = d.abs.find(code);
        if (it == d.abs.end()) return -1;
        *info = it->second;
        return 0;
    }
    void SetNonBlocking(int) override {}
    ssize_t Read(int fd, void* buffer, size_t size) override
    {
        FakeDevice& d = Dev(fd);
        const size_t n = std::min(d.pending.size(), size / sizeof(input_event));
        if (n == 0) return 0;
        memcpy(buffer, d.pending.data(), n * sizeof(input_event));
        d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(n));
        return static_cast<ssize_t>(n * sizeof(input_event));
    }
};

input_event Ev(int type, int code, int value)
{
    input_event e{};
    e.type = static_cast<uint16_t>(type);
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    return e;
}

// A pad of 11 buttons, 6 axes (-32768..32767, the triggers 0..255) and a hat.
FakeDevice ElevenButtonPad()
{
    FakeDevice d;
    d.keys = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};
    for (int code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) d.abs[code] = input_absinfo{0, -32768, 32767, 0, 0, 0};
    for (int code : {ABS_Z, ABS_RZ}) d.abs[code] = input_absinfo{0, 0, 255, 0, 0, 0};
    d.abs[ABS_HAT0X] = input_absinfo{0, -1, 1, 0, 0, 0};
    d.abs[ABS_HAT0Y] = input_absinfo{0, -1, 1, 0, 0, 0};
    return d;
}

std::string GuidText(const FakeDevice& d)
{
    uint8_t guid[16];
    EvdevGuid(d.id, d.name.c_str(), guid);
    std::string s;
    char b[3];
    for (uint8_t x : guid) {
        snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

class Gamepads : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        DropAsyncRequests();
        m_log = std::make_unique<LogCapture>();
    }
    void TearDown() override
    {
        if (m_pads) m_pads->Shutdown();
        Gamepad_SetDevice(nullptr);
        DropAsyncRequests();
        ValueLayerTest::TearDown();
    }
    EvdevGamepads& Start()
    {
        m_pads = std::make_unique<EvdevGamepads>(m_kernel);
        Gamepad_SetDevice(m_pads.get());
        m_pads->Init();
        return *m_pads;
    }
    // The async events queued so far, as "event_type pad_index" lines.
    std::string Events()
    {
        std::string out;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) {
            int32_t map = -1;
            if (c->onComplete(c, c->userData, &map) != 75) continue;
            out += std::string(DsListOrMapText(map)) + "\n";
        }
        DropAsyncRequests();
        return out;
    }
    static std::string DsListOrMapText(int32_t map);

    FakeEvdev m_kernel;
    std::unique_ptr<EvdevGamepads> m_pads;
    std::unique_ptr<LogCapture> m_log;
};

TEST(GamePadRecord, ThresholdDeadZoneInversionAndEdges)
{
    GamePad p(2, 1);
    p.connected = true;
    const float down[2] = {0.5f, 0.4999f};
    const float axis[1] = {0.6f};
    p.UpdateValues(down, axis, nullptr);
    EXPECT_TRUE(p.ButtonDown(0));
    EXPECT_FALSE(p.ButtonDown(1));
    EXPECT_TRUE(p.ButtonPressed(0));
    EXPECT_TRUE(p.ButtonPressed(0));  // holds for the whole frame
    p.axisDeadZone = 0.2f;
    const struct {
        float v;
        int32_t code;
        float expect;
    } axes[] = {{0.1f, 0, 0}, {0.2f, 0, 0}, {0.6f, 0, 0.5f}, {-1, 0, -1}, {-1, kPadCodeInvert, 1}};
    for (const auto& c : axes) {
        const float v[1] = {c.v};
        p.UpdateValues(nullptr, v, nullptr);
        EXPECT_NEAR(p.AxisValue(c.code), c.expect, 1e-6) << c.v;
    }
    p.axisDeadZone = 1;
    for (const auto& [v, expect] : {std::pair{1.0f, 1.0f}, std::pair{0.99f, 0.0f}}) {
        const float a[1] = {v};
        p.UpdateValues(nullptr, a, nullptr);
        EXPECT_EQ(p.AxisValue(0), expect);
    }
    // An axis half read as a button, and codes outside the arrays.
    p.axisDeadZone = 0;
    const float neg[1] = {-0.8f};
    p.UpdateValues(nullptr, neg, nullptr);
    EXPECT_TRUE(p.ButtonDown(kPadCodeOther | kPadCodeNegative | 0));
    EXPECT_FALSE(p.ButtonDown(kPadCodeOther | 0));
    EXPECT_EQ(p.ButtonValue(7), 0);
    EXPECT_EQ(p.AxisValue(kPadCodeOther | 9), 0);
    EXPECT_FALSE(p.ButtonDown(-1));
    p.SetDescription(std::string(600, 'd').c_str());
    EXPECT_EQ(p.description.size(), 511u);
}

TEST(GamepadMapping, GrammarAndWriter)
{
    const struct {
        const char* line;
        const char* written;  // null: does not parse
    } cases[] = {
        {"abc,Name", nullptr},
        {"abc,Name,", "abc,Name,platform:linux,"},
        {"030000005e0400008e02000014010000,Pad,a:b0,leftx:a0~,dpup:h0.1,platform:Windows",
         "030000005e0400008e02000014010000,Pad,platform:Windows,a:b0,dpup:h0.1,leftx:a0,"},
        {"guid,Pad,a:b0,start", "guid,Pad,platform:linux,a:b0,"},
        {"guid,Pad,a:b12,lefttrigger:a12~", "guid,Pad,platform:linux,a:b12,lefttrigger:a12,"},
        {"guid,Pad,dpdown:h0.0,dpdown:h0.4,guide:,x:b1,PLATFORM:Mac OS X", "guid,Pad,platform:Mac OS X,x:b1,dpdown:h0.4,"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ControllerMapping> m(ParseMappingLine(c.line));
        if (!c.written) {
            EXPECT_EQ(m, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.line;
        EXPECT_EQ(MappingToString(*m), c.written);
    }
    std::unique_ptr<ControllerMapping> flagged(ParseMappingLine("guid,Pad,lefttrigger:a2~,righttrigger:-a5"));
    EXPECT_EQ(flagged->bindings[kMapLeftTrigger].flags, 4);
    EXPECT_EQ(flagged->bindings[kMapRightTrigger].flags, 2);
    LogCapture log;
    std::unique_ptr<ControllerMapping> bad(ParseMappingLine("guid,Pad,a:z3"));
    EXPECT_EQ(bad->bindings[kMapA].kind, kBindNone);
    EXPECT_EQ(log.Text(), "Unable to parse gamepad mapping value - z3");
}

TEST(GamepadMapping, DatabaseIsNewestFirstAndPlatformBound)
{
    LogCapture log;
    const std::string text = "\n# comment\nffff0000000000000000000000000001,Old,a:b1,platform:Linux,\r\n"
                             "ffff0000000000000000000000000001,New,a:b2,platform:Linux,\n"
                             "ffff0000000000000000000000000002,Win,a:b2,platform:Windows,\n";
    EXPECT_EQ(AddMappingsFromText(text.c_str(), static_cast<int64_t>(text.size())), 3);
    EXPECT_EQ(log.Text(), "Unable to parse mapping string - \n");
    uint8_t guid[16] = {0xff, 0xff};
    guid[15] = 1;
    ASSERT_NE(FindMappingByGuid(guid), nullptr);
    EXPECT_EQ(FindMappingByGuid(guid)->name, "New");
    guid[15] = 2;
    EXPECT_EQ(FindMappingByGuid(guid), nullptr);
    const std::string all = MappingDatabaseText();
    EXPECT_LT(all.find(",Win,"), all.find(",New,"));
    EXPECT_LT(all.find(",New,"), all.find(",Old,"));
}

// The compiled-in line that begins with guid; empty when none does.
std::string BuiltinLine(const std::string& guid)
{
    const std::string text = BuiltinMappingText();
    const size_t at = text.find("\n" + guid + ",");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Three stored lines each name a pad whose driver reports the same controls
// as a pad written from the kernel's facts (its GUID worked out by hand):
// the lines written agree with them binding for binding.
TEST(GamepadMapping, LinesWrittenFromTheKernelsReportsAgreeWithTheStoredOnes)
{
    const struct {
        const char* stored;
        const char* written;
    } pairs[] = {
        // xpad, 045e:028e at firmware 0x0114 and 0x0110
        {"030000005e0400008e02000014010000", "030000005e0400008e02000010010000"},
        // a 12-button direct-input joystick, 046d:c216 at 0x0111 and 0x0110
        {"030000006d04000016c2000011010000", "030000006d04000016c2000010010000"},
        // triangle-first adapters: 0e8f:0003 and 0810:0001 at 0x0106
        {"030000008f0e00000300000010010000", "03000000100800000100000006010000"},
    };
    for (const auto& p : pairs) {
        const std::string stored = BuiltinLine(p.stored), written = BuiltinLine(p.written);
        ASSERT_FALSE(stored.empty()) << p.stored;
        ASSERT_FALSE(written.empty()) << p.written;
        std::unique_ptr<ControllerMapping> a(ParseMappingLine(stored.c_str())), b(ParseMappingLine(written.c_str()));
        for (int e = 0; e < kMapElementCount; ++e) {
            EXPECT_EQ(a->bindings[e].kind, b->bindings[e].kind) << written << " " << e;
            EXPECT_EQ(a->bindings[e].index, b->bindings[e].index) << written << " " << e;
            if (a->bindings[e].kind == kBindHat) EXPECT_EQ(a->bindings[e].hatMask, b->bindings[e].hatMask) << written << " " << e;
        }
        EXPECT_EQ(a->platform, 6);
        EXPECT_EQ(b->platform, 6);
    }
}

std::string Gamepads::DsListOrMapText(int32_t map)
{
    RValue k = valuetest::Str("event_type");
    CDS_MapEntry* type = GetDsMap(map)->Find(&k);
    FreeValue(&k);
    k = valuetest::Str("pad_index");
    CDS_MapEntry* index = GetDsMap(map)->Find(&k);
    FreeValue(&k);
    std::string out = type ? type->value.pRefString->text : "?";
    out += " " + std::to_string(index ? static_cast<int>(index->value.val) : -99);
    return out;
}

TEST_F(Gamepads, MappedPadPublishesSeventeenButtonsAndUnmarkedAxes)
{
    FakeDevice d = ElevenButtonPad();
    m_kernel.nodes[3] = d;
    const std::string line = GuidText(d) + ",Eleven,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,"
                             "start:b7,guide:b8,leftstick:b9,rightstick:b10,leftx:a0,lefty:a1,rightx:a3,righty:a4,"
                             "lefttrigger:a2,righttrigger:a5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,platform:Linux,";
    AddMappingsFromText(line.c_str(), static_cast<int64_t>(line.size()));
    Start();
    GamePad* pad = GamePad_Get(3);
    ASSERT_NE(pad, nullptr);
    EXPECT_FALSE(pad->connected);
    EXPECT_EQ(pad->description, "Eleven");
    m_kernel.nodes[3].pending = {Ev(EV_KEY, BTN_SOUTH, 1), Ev(EV_ABS, ABS_X, 32767), Ev(EV_ABS, ABS_Z, 255),
                                 Ev(EV_ABS, ABS_HAT0X, 1), Ev(EV_ABS, ABS_HAT0Y, -1)};
    GamepadUpdate();
    EXPECT_EQ(Events(), "gamepad discovered 3\n");
    ASSERT_TRUE(pad->connected);
    EXPECT_EQ(pad->ButtonCount(), 17);
    EXPECT_EQ(pad->AxisCount(), 6);
    EXPECT_EQ(pad->HatCount(), 1);
    EXPECT_EQ(pad->ButtonValue(kMapA), 1);
    EXPECT_NEAR(pad->AxisValue(0), 1, 1e-3);
    EXPECT_NEAR(pad->ButtonValue(kMapLeftTrigger), 1, 1e-3);  // the trigger as a button, 0..1
    EXPECT_EQ(pad->HatValue(0), 3);                           // up-right
    EXPECT_EQ(pad->ButtonValue(kMapDpUp), 1);
    EXPECT_EQ(pad->ButtonValue(kMapDpRight), 1);
    m_kernel.nodes[3].pending = {Ev(EV_ABS, ABS_HAT0X, 0)};
    GamepadUpdate();
    EXPECT_EQ(pad->HatValue(0), 1);
    EXPECT_EQ(pad->guidText, GuidText(d));
    // Unplugged: lost in the next frame, values cleared; the node is retried.
    m_kernel.nodes[3].present = false;
    GamepadUpdate();
    EXPECT_EQ(Events(), "gamepad lost 3\n");
    EXPECT_EQ(pad->ButtonCount(), 0);
    EXPECT_EQ(pad->AxisValue(0), 0);
    m_kernel.nodes[3].present = true;
    for (int frame = 0; frame < 33 && !pad->connected; ++frame) GamepadUpdate();
    EXPECT_TRUE(pad->connected);
    EXPECT_EQ(Events(), "gamepad discovered 3\n");
}

// A stick of the full 16-bit range reaches both of its ends, -32768 and
// 32767, and a value past either end is held at it (it must not wrap).
TEST_F(Gamepads, AnAxisReachesBothEndsAndIsHeldThere)
{
    FakeDevice d = ElevenButtonPad();
    m_kernel.nodes[1] = d;
    const std::string line = GuidText(d) + ",Eleven,a:b0,leftx:a0,platform:Linux,";
    AddMappingsFromText(line.c_str(), static_cast<int64_t>(line.size()));
    Start();
    GamePad* pad = GamePad_Get(1);
    ASSERT_NE(pad, nullptr);
    const struct {
        int value;
        float axis;
    } cases[] = {{32767, 0.999969482421875f}, {32768, 0.999969482421875f}, {-32768, -1.0f}, {-32769, -1.0f}, {0, 0.0f}};
    for (const auto& c : cases) {
        m_kernel.nodes[1].pending = {Ev(EV_ABS, ABS_X, c.value)};
        GamepadUpdate();
        ASSERT_TRUE(pad->connected);
        EXPECT_EQ(pad->AxisValue(0), c.axis) << c.value;
    }
}

TEST_F(Gamepads, UnmappedPadIsRawWithSticksCentredAtAHalf)
{
    FakeDevice d = ElevenButtonPad();
    d.id.vendor = 0;  // GUID from the name
    d.name = "NoVendorPad";
    m_kernel.nodes[0] = d;
    Start();
    EXPECT_NE(m_log->Text().find("Unable to find mapping for device \"NoVendorPad\""), std::string::npos);
    EXPECT_EQ(GuidText(d).substr(8, 22), "4e6f56656e646f72506164");  // "NoVendorPad"
    GamepadUpdate();
    GamePad* pad = GamePad_Get(0);
    EXPECT_EQ(pad->ButtonCount(), 11);
    EXPECT_EQ(pad->AxisCount(), 6);
    EXPECT_NEAR(pad->AxisValue(0), 0.5, 1e-3);
}

TEST_F(Gamepads, KeyboardsMiceAndDeniedDevicesStayClosed)
{
    FakeDevice keyboard;
    keyboard.name = "Keyboard";
    keyboard.keys = {KEY_A, KEY_B};
    FakeDevice touchpad;
    touchpad.keys = {BTN_TOUCH, BTN_TOOL_FINGER};
    touchpad.abs[ABS_X] = input_absinfo{0, 0, 1000, 0, 0, 0};
    touchpad.abs[ABS_Y] = input_absinfo{0, 0, 1000, 0, 0, 0};
    FakeDevice denied = ElevenButtonPad();
    denied.id.vendor = 0x045e;
    denied.id.product = 0x0800;
    m_kernel.nodes[0] = keyboard;
    m_kernel.nodes[1] = touchpad;
    m_kernel.nodes[2] = denied;
    Start();
    EXPECT_TRUE(m_kernel.open.empty());
    const std::string log = m_log->Text();
    size_t n = 0;
    for (size_t at = log.find("we don't think this is a joystick"); at != std::string::npos;
         at = log.find("we don't think this is a joystick", at + 1))
        ++n;
    EXPECT_EQ(n, 3u);
    // Refused nodes are not opened again while they are there.
    const int opens = m_kernel.opens;
    for (int frame = 0; frame < 64; ++frame) GamepadUpdate();
    EXPECT_EQ(m_kernel.opens - opens, 64 - 2 * 3);  // the 29 absent nodes, each once per 32 frames
    EXPECT_EQ(Events(), "");
}

TEST_F(Gamepads, ZeroWidthRangesAndEventsBeyondTheTables)
{
    FakeDevice d = ElevenButtonPad();
    d.id.product = 0x9999;  // no mapping
    d.abs[ABS_X] = input_absinfo{5, 7, 7, 0, 0, 0};  // no range at all
    d.abs[ABS_Y] = input_absinfo{0, -8, 8, 0, 0, 4};  // flat eats it all
    m_kernel.nodes[1] = d;
    Start();
    m_kernel.nodes[1].pending = {Ev(EV_ABS, ABS_X, 7), Ev(EV_ABS, ABS_Y, 8), Ev(EV_KEY, KEY_A, 1),
                                 Ev(EV_ABS, ABS_HAT3Y, 1), Ev(EV_KEY, 700, 1), Ev(EV_SYN, SYN_DROPPED, 0)};
    GamepadUpdate();
    GamePad* pad = GamePad_Get(1);
    EXPECT_TRUE(pad->connected);
    EXPECT_EQ(pad->ButtonCount(), 11);
    EXPECT_NEAR(pad->AxisValue(1), 0.5, 1e-6);  // corrected to 0 without dividing by the zero width
    EXPECT_NE(m_log->Text().find("Event SYN_DROPPED detected"), std::string::npos);
}

// Known pads as their drivers report them (the key and axis codes written
// here again from the kernel's drivers): each control reaches the game as
// the standard control its label means, through the compiled-in mappings.
TEST_F(Gamepads, KnownPadsReachTheStandardLayoutThroughTheCompiledInMappings)
{
    const char* text = BuiltinMappingText();
    EXPECT_EQ(AddMappingsFromText(text, static_cast<int64_t>(strlen(text))), 138);
    constexpr int kBack = 16;  // the "back" element's pad button
    struct Press {
        int code;
        int button;  // the standard pad button it must light, alone
    };
    struct Case {
        input_id id;
        const char* name;
        std::vector<int> keys, axes;
        std::vector<int> triggers;  // axes at rest at their minimum, 0..255
        bool hat;
        std::vector<Press> presses;
        int rightX;  // the right stick's horizontal axis code (ABS_X: the pad has none)
    };
    const std::vector<int> xpad = {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                                   BTN_THUMBL, BTN_THUMBR};
    const std::vector<int> sony = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2,
                                   BTN_TR2, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};
    const std::vector<int> six = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};
    const std::vector<int> pedals = {ABS_X, ABS_Y, ABS_Z, ABS_RZ, ABS_GAS, ABS_BRAKE};
    std::vector<int> hidGamepad15, hidJoystick12, hidGamepad14;
    for (int n = 0; n < 15; ++n) hidGamepad15.push_back(BTN_GAMEPAD + n);
    for (int n = 0; n < 14; ++n) hidGamepad14.push_back(BTN_GAMEPAD + n);
    for (int n = 0; n < 12; ++n) hidJoystick12.push_back(BTN_JOYSTICK + n);
    auto plus = [](std::vector<int> a, std::initializer_list<int> b) {
        a.insert(a.end(), b);
        return a;
    };
    const std::vector<Case> cases = {
        // hid-playstation: cross, circle, square, triangle by position
        {{BUS_USB, 0x054c, 0x0ce6, 0x8111}, "Sony Interactive Entertainment DualSense Wireless Controller", sony, six,
         {ABS_Z, ABS_RZ}, true, {{BTN_SOUTH, 0}, {BTN_EAST, 1}, {BTN_WEST, 2}, {BTN_NORTH, 3}, {BTN_TL, 4}, {BTN_MODE, 8},
                {BTN_START, 9}, {BTN_THUMBR, 11}, {BTN_SELECT, kBack}}, ABS_RX},
        // hid-sony's third-console pad: the d-pad as buttons
        {{BUS_USB, 0x054c, 0x0268, 0x8111}, "Sony PLAYSTATION(R)3 Controller",
         plus(sony, {BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT}), six, {ABS_Z, ABS_RZ}, false,
         {{BTN_DPAD_UP, 12}, {BTN_DPAD_DOWN, 13}, {BTN_DPAD_LEFT, 14}, {BTN_DPAD_RIGHT, 15}, {BTN_NORTH, 3}}, ABS_RX},
        // the generic HID layer before: square, cross, circle, triangle, ..., share 9, PS 13
        {{BUS_USB, 0x054c, 0x05c4, 0x0100}, "Sony Computer Entertainment Wireless Controller", hidGamepad14, six,
         {ABS_RX, ABS_RY}, true,
         {{BTN_GAMEPAD + 0, 2}, {BTN_GAMEPAD + 1, 0}, {BTN_GAMEPAD + 2, 1}, {BTN_GAMEPAD + 3, 3},
          {BTN_GAMEPAD + 8, kBack}, {BTN_GAMEPAD + 12, 8}}, ABS_Z},
        // hid-nintendo: the pad's A is east, its B south; capture maps to nothing
        {{BUS_USB, 0x057e, 0x2009, 0x8111}, "Nintendo Switch Pro Controller",
         {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_Z, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT, BTN_START,
          BTN_MODE, BTN_THUMBL, BTN_THUMBR},
         {ABS_X, ABS_Y, ABS_RX, ABS_RY}, {}, true,
         {{BTN_EAST, 1}, {BTN_SOUTH, 0}, {BTN_NORTH, 3}, {BTN_WEST, 2}, {BTN_TL2, 6}, {BTN_TR2, 7}, {BTN_MODE, 8},
          {BTN_SELECT, kBack}, {BTN_Z, -1}}, ABS_RX},
        // HID buttons 1, 2, 4, 5 are A, B, X, Y; 11 view, 12 menu, 13 guide
        {{BUS_BLUETOOTH, 0x045e, 0x02e0, 0x0903}, "Xbox Wireless Controller", hidGamepad15, pedals,
         {ABS_GAS, ABS_BRAKE}, true,
         {{BTN_GAMEPAD + 0, 0}, {BTN_GAMEPAD + 1, 1}, {BTN_GAMEPAD + 3, 2}, {BTN_GAMEPAD + 4, 3},
          {BTN_GAMEPAD + 6, 4}, {BTN_GAMEPAD + 10, kBack}, {BTN_GAMEPAD + 11, 9}, {BTN_GAMEPAD + 12, 8}}, ABS_Z},
        // the same descriptor with A east and B south
        {{BUS_BLUETOOTH, 0x2dc8, 0x6001, 0x0001}, "8BitDo SN30 Pro", hidGamepad15, pedals, {ABS_GAS, ABS_BRAKE}, true,
         {{BTN_GAMEPAD + 0, 1}, {BTN_GAMEPAD + 1, 0}, {BTN_GAMEPAD + 3, 3}, {BTN_GAMEPAD + 4, 2}}, ABS_Z},
        // xpad's receiver: the d-pad on four buttons (left, right, up, down)
        {{BUS_USB, 0x045e, 0x0719, 0x0100}, "Xbox 360 Wireless Receiver",
         plus(xpad, {BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY2, BTN_TRIGGER_HAPPY3, BTN_TRIGGER_HAPPY4}), six,
         {ABS_Z, ABS_RZ}, false,
         {{BTN_TRIGGER_HAPPY1, 14}, {BTN_TRIGGER_HAPPY2, 15}, {BTN_TRIGGER_HAPPY3, 12}, {BTN_TRIGGER_HAPPY4, 13},
          {BTN_X, 2}, {BTN_MODE, 8}}, ABS_RX},
        // xpad's arcade sticks: the triggers too are buttons
        {{BUS_USB, 0x0f0d, 0x0016, 0x0110}, "Hori Real Arcade Pro.EX",
         plus(plus(xpad, {BTN_TL2, BTN_TR2}), {BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY2, BTN_TRIGGER_HAPPY3,
                                                BTN_TRIGGER_HAPPY4}),
         {ABS_X, ABS_Y, ABS_RX, ABS_RY}, {}, false,
         {{BTN_TL2, 6}, {BTN_TR2, 7}, {BTN_TRIGGER_HAPPY3, 12}, {BTN_Y, 3}, {BTN_SELECT, kBack}}, ABS_RX},
        // 8 buttons and the d-pad on X and Y; a comma in the kernel's name
        {{BUS_USB, 0x0583, 0x2060, 0x0100}, "USB,2-axis 8-button gamepad  ",
         {BTN_JOYSTICK + 0, BTN_JOYSTICK + 1, BTN_JOYSTICK + 2, BTN_JOYSTICK + 3, BTN_JOYSTICK + 4, BTN_JOYSTICK + 5,
          BTN_JOYSTICK + 6, BTN_JOYSTICK + 7},
         {ABS_X, ABS_Y}, {}, false,
         {{BTN_JOYSTICK + 0, 1}, {BTN_JOYSTICK + 1, 0}, {BTN_JOYSTICK + 2, 3}, {BTN_JOYSTICK + 3, 2},
          {BTN_JOYSTICK + 6, kBack}, {BTN_JOYSTICK + 7, 9}}, ABS_X},
        // a direct-input joystick: 1 X, 2 A, 3 B, 4 Y, 7 LT, 9 back, 10 start
        {{BUS_USB, 0x046d, 0xc216, 0x0110}, "Logitech Logitech Dual Action", hidJoystick12,
         {ABS_X, ABS_Y, ABS_Z, ABS_RZ}, {}, true,
         {{BTN_JOYSTICK + 0, 2}, {BTN_JOYSTICK + 1, 0}, {BTN_JOYSTICK + 2, 1}, {BTN_JOYSTICK + 3, 3},
          {BTN_JOYSTICK + 6, 6}, {BTN_JOYSTICK + 8, kBack}, {BTN_JOYSTICK + 9, 9}}, ABS_Z},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        FakeDevice d;
        d.id = cases[n].id;
        d.name = cases[n].name;
        d.keys = cases[n].keys;
        for (int code : cases[n].axes) d.abs[code] = input_absinfo{0, -32768, 32767, 0, 0, 0};
        for (int code : cases[n].triggers) d.abs[code] = input_absinfo{0, 0, 255, 0, 0, 0};
        if (cases[n].hat) d.abs[ABS_HAT0X] = d.abs[ABS_HAT0Y] = input_absinfo{0, -1, 1, 0, 0, 0};
        m_kernel.nodes[static_cast<int>(n)] = d;
    }
    Start();
    GamepadUpdate();
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        FakeDevice& d = m_kernel.nodes[static_cast<int>(n)];
        GamePad* pad = GamePad_Get(static_cast<int32_t>(n));
        ASSERT_TRUE(pad->connected);
        std::string name = c.name;
        std::replace(name.begin(), name.end(), ',', ' ');
        EXPECT_EQ(pad->description, name);  // its mapping was found
        for (const Press& p : c.presses) {
            d.pending = {Ev(EV_KEY, p.code, 1)};
            GamepadUpdate();
            for (int b = 0; b <= kBack; ++b) EXPECT_EQ(pad->ButtonValue(b), b == p.button ? 1 : 0) << p.code << " " << b;
            d.pending = {Ev(EV_KEY, p.code, 0)};
            GamepadUpdate();
        }
        d.pending = {Ev(EV_ABS, c.rightX, 32767)};
        GamepadUpdate();
        const int standardAxis = c.rightX == ABS_X ? 0 : 2;  // a pad without a right stick: its left
        for (int a = 0; a < 4; ++a) EXPECT_NEAR(pad->AxisValue(a), a == standardAxis ? 1 : 0, 1e-3) << a;
    }
    Events();
}

// A game lists the database: the compiled-in text's 138 lines, all for this
// platform, among them the line written from the kernel's report of the
// fifth console's pad on USB (bus 3, vendor 054c, product 0ce6, version
// 8111; hid-playstation's buttons south, east, north, west, L1, R1, L2, R2,
// create, options, PS, L3, R3 numbered 0 to 12; L2 and R2 also on Z and RZ).
TEST(GamepadGame, TheCompiledInMappingsAreListedToTheGame)
{
    if (!runtest::HaveDisplay()) GTEST_SKIP() << "no X display";
    using runtest::Call;
    using runtest::Str;
    const std::string dualSense =
        "030000004c050000e60c000011810000,Sony Interactive Entertainment DualSense Wireless Controller,"
        "platform:linux,a:b0,b:b1,x:b3,y:b2,leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,righttrigger:a5,"
        "guide:b10,start:b9,leftstick:b11,rightstick:b12,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
        "leftx:a0,lefty:a1,rightx:a3,righty:a4,back:b8,";
    std::string code = runtest::Set("m", Call("gamepad_get_hardware_mappings", {}));
    for (const std::string& part : {Call("chr", {runtest::Int(10)}), Str(",platform:linux,"), Str(dualSense)})
        code += runtest::Print(Call("string_count", {part, runtest::Var("m")}));
    toolkit::PackageBuilder b;
    b.AddCode("glob", code + runtest::Say("done"));
    b.AddGlobalInit("glob");
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b, runtest::MainLoopOptions(0, 15000));
    EXPECT_EQ(r.status, 0) << r.out;
    runtest::ExpectInOrder(r.out, {"138\n138\n1\ndone\n"});
}

TEST(GamepadKernel, TheRealEventDevicesAreProbedWithoutError)
{
    LogCapture log;
    GamepadDevice& pads = *new EvdevGamepads(RealEvdevSystem());
    pads.Init();
    EXPECT_EQ(GamePad_Count(), kEvdevNodes);
    pads.Update();
    pads.Shutdown();
    EXPECT_EQ(GamePad_Count(), 0);
    delete &pads;
    EXPECT_NE(log.Text().find("GAMEPAD: Initialising Ubuntu support\n"), std::string::npos);
}

} // namespace
