// The evdev gamepad back-end and the kernel calls behind it.
#include "IO/Linux/Gamepad_Evdev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IO/GamePad.h"
#include "IO/Gamepad_Mapping.h"
#include "Platform/Console.h"

namespace {
// The key bitmap in Probe is 96 bytes, and 96 * 8 = 768, so a code below this limit has a bit to
// test and a slot in keyMap.
constexpr int kKeyCodes = 768;
constexpr int kAbsCodes = 63;
// Eight absolute codes form four hats of two axes each, x on the even code and y on the odd one.
constexpr int kHatFirst = 0x10, kHatLast = 0x17;
constexpr int kMaxHats = 4;
// Button numbers are 8 bits wide; a device with more keeps its first 255.
constexpr int kMaxButtons = 255;
// Marks a code without a number. With at most 255 buttons the highest number is 254, so 0xFF fails
// the "less than count" tests that guard the state arrays.
constexpr uint8_t kNoNumber = 0xFF;

class KernelEvdev final : public EvdevSystem {
public:
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    int Open(const char* path) override { return open(path, O_RDONLY | O_CLOEXEC); }
    void Close(int fd) override { close(fd); }
    bool Exists(const char* path) override
    {
        struct stat st;
        return stat(path, &st) == 0;
    }
    int GetBits(int fd, int type, void* bits, int size) override { return ioctl(fd, EVIOCGBIT(type, size), bits); }
    int GetName(int fd, char* name, int size) override { return ioctl(fd, EVIOCGNAME(size), name); }
    int GetId(int fd, input_id* id) override { return ioctl(fd, EVIOCGID, id); }
    int GetAbs(int fd, int code, input_absinfo* info) override { return ioctl(fd, EVIOCGABS(code), info); }
    // Reads the current flags first so that adding O_NONBLOCK leaves the others set.
    void SetNonBlocking(int fd) override { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
    ssize_t Read(int fd, void* buffer, size_t size) override { return read(fd, buffer, size); }
};

// Bits are counted from the lowest bit of byte 0: code 0x130 (304) is bit 0 of byte 38. The caller
// keeps the bit within its buffer.
bool TestBit(const uint8_t* bits, int bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

} // namespace

// Scaling of one axis to the 16-bit range: coef[0] and coef[1] are the dead zone's edges in
// doubled units, coef[2] is the fixed-point slope. While used is false, Correct only clamps the
// value.
struct EvdevCorrection {
    bool used = false;
    int32_t coef[3] = {0, 0, 0};
};

namespace {
using Correction = EvdevCorrection;

// Works on twice the value so that the centre, (maximum + minimum) / 2, needs no rounding.
// Strictly between the two edges the result is 0; outside them the distance to the nearer edge is
// multiplied by the slope. The 64-bit intermediates keep the doubling and the product from
// overflowing.
int32_t Correct(const Correction& c, int32_t v)
{
    int64_t r = v;
    if (c.used) {
        const int64_t w = 2 * static_cast<int64_t>(v);
        if (w > c.coef[0] && w < c.coef[1]) r = 0;
        else r = ((w - (w > c.coef[0] ? c.coef[1] : c.coef[0])) * c.coef[2]) >> 13;
    }
    // The slope can overshoot at the ends of an axis, so the result is clamped before callers
    // narrow it to int16_t.
    return static_cast<int32_t>(std::clamp<int64_t>(r, -32768, 32767));
}

// Hat masks by (y direction, x direction), 0 negative, 1 centred, 2 positive.
constexpr int32_t kHatMasks[3][3] = {{9, 1, 3}, {8, 0, 2}, {12, 4, 6}};

struct Denied {
    uint16_t vendor, product;
};
// Both halves of a pair must match. The order of rows has no effect on the result.
constexpr Denied kDenied[] = {
    {0x045e, 0x009d}, {0x045e, 0x00b0}, {0x045e, 0x00b4}, {0x045e, 0x0730}, {0x045e, 0x0745}, {0x045e, 0x0748},
    {0x045e, 0x0750}, {0x045e, 0x0768}, {0x045e, 0x0773}, {0x045e, 0x07a5}, {0x045e, 0x07b2}, {0x045e, 0x0800},
    {0x056a, 0x0010}, {0x056a, 0x0011}, {0x056a, 0x0012}, {0x056a, 0x0013}, {0x056a, 0x0014}, {0x056a, 0x0015},
    {0x056a, 0x0016}, {0x056a, 0x0017}, {0x056a, 0x0018}, {0x056a, 0x0019}, {0x056a, 0x00d1},
    {0x09da, 0x054f}, {0x09da, 0x3043}, {0x09da, 0x31b5}, {0x09da, 0x3997}, {0x09da, 0x3f8b}, {0x09da, 0x51f4},
    {0x09da, 0x5589}, {0x09da, 0x7b22}, {0x09da, 0x7f2d}, {0x09da, 0x8090}, {0x09da, 0x9066}, {0x09da, 0x9090},
    {0x09da, 0x90c0}, {0x09da, 0xf012}, {0x09da, 0xf32a}, {0x09da, 0xf613}, {0x09da, 0xf624},
    {0x1d57, 0xad03}, {0x1e7d, 0x2e4a}, {0x20a0, 0x422d}, {0x2516, 0x001f}, {0x2516, 0x0028},
};
} // namespace

// State of one event node. Its index in m_devices is both the node number and the pad slot, so the
// record stays in place while the device comes and goes.
struct EvdevGamepads::Device {
    int fd = -1;
    bool rejected = false;  // not a gamepad: left closed until its node goes away
    std::string path;
    std::string name;
    ControllerMapping* mapping = nullptr;
    uint8_t guid[16] = {};
    bool initialAxesRead = false;
    int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
    // Last direction of each hat as {x, y}, coded 0 negative, 1 centred, 2 positive. Probe sets
    // both to 1, since the zero given here would mean negative.
    int32_t hatPairs[kMaxHats][2] = {};
    // Translates a kernel key code into the button number used by buttonStates and by mapping
    // bindings; absMap does the same for axes. Probe fills both before ReadEvents uses them.
    uint8_t keyMap[kKeyCodes];
    uint8_t absMap[kAbsCodes];
    EvdevCorrection correction[kAbsCodes];
    std::vector<uint8_t> buttonStates;
    std::vector<int16_t> axisStates;
    std::vector<int32_t> hatStates;
};

EvdevSystem& RealEvdevSystem()
{
    static KernelEvdev system;
    return system;
}

bool EvdevDenied(uint16_t vendor, uint16_t product)
{
    for (const Denied& d : kDenied)
        if (d.vendor == vendor && d.product == product) return true;
    return false;
}

// Writes bus, vendor, product and version as little-endian words at bytes 0, 4, 8 and 12, with
// zeros between. Bus 3, vendor 0x045e, product 0x028e and version 0x0114 give
// 030000005e0400008e02000014010000.
void EvdevGuid(const input_id& id, const char* name, uint8_t guid[16])
{
    memset(guid, 0, 16);
    const auto le16 = [guid](int at, uint16_t v) {
        guid[at] = static_cast<uint8_t>(v);
        guid[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    le16(0, id.bustype);
    if (id.vendor && id.product) {
        le16(4, id.vendor);
        le16(8, id.product);
        le16(12, id.version);
    } else {
        // Without both a vendor and a product, up to 12 bytes of the name fill the rest of the
        // GUID; a shorter name leaves zeros behind it.
        memcpy(guid + 4, name, strnlen(name, 12));
    }
}

EvdevGamepads::EvdevGamepads(EvdevSystem& system) : m_system(system), m_devices(new Device[kEvdevNodes]) {}

// Shutdown walks m_devices and calls m_system, so it must run before the array is freed, and the
// system object must outlive this one.
EvdevGamepads::~EvdevGamepads()
{
    Shutdown();
    delete[] m_devices;
}

int32_t EvdevGamepads::Count() { return GamePad_Count(); }

// May be called again: Shutdown closes the open descriptors before the records holding them are
// overwritten. Absent nodes get a pad slot too, so a device plugged in later already has its
// place.
void EvdevGamepads::Init()
{
    Shutdown();
    g_LogConsole.Output("GAMEPAD: Initialising Ubuntu support\n");
    GamePad_SetCount(kEvdevNodes);
    for (int32_t k = 0; k < kEvdevNodes; ++k) {
        GamePad_Put(k, new GamePad(16, 4));
        Device& d = m_devices[k];
        d = Device{};
        d.path = "/dev/input/event" + std::to_string(k);
        d.fd = m_system.Open(d.path.c_str());
        if (d.fd >= 0) Probe(k);
    }
}

void EvdevGamepads::Shutdown()
{
    for (int32_t k = 0; k < kEvdevNodes; ++k) {
        Device& d = m_devices[k];
        if (d.fd >= 0) m_system.Close(d.fd);
        d.fd = -1;
    }
    if (GamePad_Count() != 0) GamePad_SetCount(0);
}

// Expects an open descriptor. The first half decides whether the node is a gamepad; the second
// numbers its controls and sizes the pad. A refused node is closed, an accepted one stays
// unconnected until Update picks it up.
void EvdevGamepads::Probe(int32_t k)
{
    Device& d = m_devices[k];
    GamePad* pad = GamePad_Get(k);
    g_LogConsole.Output("GAMEPAD: Enumerating %d\n", d.fd);
    uint8_t evBits[8] = {}, keyBits[96] = {}, absBits[8] = {};
    bool joystick = true;
    // Type 0 asks which event types the device supports; the next two calls ask for the codes
    // within the key and absolute-axis types.
    const int nEv = m_system.GetBits(d.fd, 0, evBits, sizeof evBits);
    const int nKey = m_system.GetBits(d.fd, EV_KEY, keyBits, sizeof keyBits);
    const int nAbs = m_system.GetBits(d.fd, EV_ABS, absBits, sizeof absBits);
    char name[129] = {};
    input_id id{};
    if (nEv < 0 || nKey < 0 || nAbs < 0) {
        g_LogConsole.Output("Something not big enough 1 : nEVBIT=%d, nKEYBIT=%d, nABSBIT=%d\n", nEv, nKey, nAbs);
        joystick = false;
    } else if (!TestBit(evBits, EV_KEY) || !TestBit(evBits, EV_ABS) || !TestBit(absBits, ABS_X) || !TestBit(absBits, ABS_Y)) {
        g_LogConsole.Output("Something not big enough 2\n");
        joystick = false;
    } else if (m_system.GetName(d.fd, name, 128) < 0) {
        g_LogConsole.Output("Nae name\n");
        joystick = false;
    } else if (m_system.GetId(d.fd, &id) < 0) {
        g_LogConsole.Output("no EBIOCGID\n");
        joystick = false;
    } else if (EvdevDenied(id.vendor, id.product)) {
        joystick = false;
    } else {
        // A touchpad has keys and X and Y too; a pad has a joystick or gamepad button.
        bool padButton = false;
        for (int code = BTN_JOYSTICK; code < BTN_DIGI && !padButton; ++code) padButton = TestBit(keyBits, code);
        joystick = padButton;
    }
    if (joystick) {
        g_LogConsole.Output("Joystick: %s, bustype = %d, vendor = 0x%.4x, product = 0x%.4x, version = %d\n", name,
                            id.bustype, id.vendor, id.product, id.version);
        EvdevGuid(id, name, d.guid);
        std::string hex;
        char byte[3];
        for (uint8_t b : d.guid) {
            snprintf(byte, sizeof byte, "%02x", b);
            hex += byte;
        }
        g_LogConsole.Output("looks like a joystick with guid : %s\n", hex.c_str());
    } else {
        g_LogConsole.Output("!!!!!Hmmmm we don't think this is a joystick!!!!!\n");
        m_system.Close(d.fd);
        d.fd = -1;
        // Keeps Update from opening and probing the same keyboard or mouse again on each of its
        // turns.
        d.rejected = true;
        return;
    }
    d.name = name;
    d.mapping = FindMappingByGuid(d.guid);
    if (!d.mapping) g_LogConsole.Output("Unable to find mapping for device \"%s\"\n", name);
    // ReadEvents reads until nothing is left; on a blocking descriptor that last read would stall
    // the frame.
    m_system.SetNonBlocking(d.fd);

    d.buttonCount = d.axisCount = d.hatCount = 0;
    memset(d.keyMap, kNoNumber, sizeof d.keyMap);
    memset(d.absMap, kNoNumber, sizeof d.absMap);
    uint8_t relBits[8] = {};
    if (m_system.GetBits(d.fd, EV_KEY, keyBits, sizeof keyBits) >= 0 &&
        m_system.GetBits(d.fd, EV_ABS, absBits, sizeof absBits) >= 0 &&
        m_system.GetBits(d.fd, EV_REL, relBits, sizeof relBits) >= 0) {
        const auto number = [&](int code) {
            // The cap is tested before the number is given, so the counter never reaches a value
            // that would wrap or equal kNoNumber.
            if (!TestBit(keyBits, code) || d.buttonCount >= kMaxButtons) return;
            d.keyMap[code] = static_cast<uint8_t>(d.buttonCount++);
            g_LogConsole.Output("Joystick has button: 0x%x\n", code);
        };
        // Codes from BTN_JOYSTICK up are numbered first, then the lower ones: a device with keys
        // 0x0a, 0x130 and 0x131 gets 2, 0 and 1. Mapping lines refer to these numbers, and
        // ButtonNumber for the built-in pads counts in the same order, so both must change
        // together.
        for (int code = BTN_JOYSTICK; code < kKeyCodes - 1; ++code) number(code);
        for (int code = 0; code < BTN_JOYSTICK; ++code) number(code);
        for (int code = 0; code < kAbsCodes; ++code) {
            // Hat axes are published as hats; numbering them here would shift the axes with higher
            // codes.
            if (code >= kHatFirst && code <= kHatLast) continue;
            input_absinfo info{};
            if (!TestBit(absBits, code) || m_system.GetAbs(d.fd, code, &info) < 0) continue;
            g_LogConsole.Output("Joystick has absolute axis: 0x%.2x\n", code);
            g_LogConsole.Output("Values = { %d, %d, %d, %d, %d }\n", info.value, info.minimum, info.maximum, info.fuzz, info.flat);
            d.absMap[code] = static_cast<uint8_t>(d.axisCount++);
            Correction& c = d.correction[code];
            c = Correction{};
            if (info.maximum != info.minimum) {
                c.used = true;
                // Example: range 0 to 255 with flat 15 gives edges 225 and 285, so values 113 to
                // 142 read as 0. Here t is 255 - 60 = 195 and the slope 2^28 / 195 = 1376592;
                // value 255 becomes (510 - 285) * 1376592 >> 13 = 37809, clamped to 32767.
                c.coef[0] = info.maximum + info.minimum - 2 * info.flat;
                c.coef[1] = info.maximum + info.minimum + 2 * info.flat;
                const int64_t t = (static_cast<int64_t>(info.maximum) - info.minimum) - 4 * static_cast<int64_t>(info.flat);
                // The 2^28 here and the shift by 13 in Correct leave a factor of 2^15, the size of
                // half the output range. A flat of exactly a quarter of the range makes t zero,
                // and the slope is then 0 instead of a division by zero.
                c.coef[2] = t != 0 ? static_cast<int32_t>((int64_t{1} << 28) / t) : 0;
            }
        }
        for (int h = 0; h < kMaxHats; ++h) {
            input_absinfo info{};
            if ((TestBit(absBits, kHatFirst + 2 * h) || TestBit(absBits, kHatFirst + 1 + 2 * h)) &&
                m_system.GetAbs(d.fd, kHatFirst + 2 * h, &info) >= 0) {
                g_LogConsole.Output("Joystick has hat %d\n", h);
                g_LogConsole.Output("Values = { %d, %d, %d, %d, %d }\n", info.value, info.minimum, info.maximum, info.fuzz, info.flat);
                ++d.hatCount;
            }
        }
        for (auto& pair : d.hatPairs) pair[0] = pair[1] = 1;
        d.buttonStates.assign(static_cast<size_t>(d.buttonCount), 0);
        d.axisStates.assign(static_cast<size_t>(d.axisCount), 0);
        d.hatStates.assign(static_cast<size_t>(d.hatCount), 0);
    }
    pad->Resize(d.buttonCount, d.axisCount);
    pad->SetDescription(d.mapping ? d.mapping->name.c_str() : d.name.c_str());
    // Left unconnected so that the next Update hands over the GUID and takes the pad's mapping
    // before it marks the pad connected.
    pad->SetConnected(false);
}

// Events report changes only, so this asks the kernel for the present position of each axis that
// has a correction. An axis whose query fails keeps its last value.
void EvdevGamepads::ReReadAxes(Device& d)
{
    for (int code = 0; code < kAbsCodes; ++code) {
        if ((code >= kHatFirst && code <= kHatLast) || !d.correction[code].used) continue;
        input_absinfo info{};
        if (m_system.GetAbs(d.fd, code, &info) < 0) continue;
        const int32_t v = Correct(d.correction[code], info.value);
        const int32_t a = d.absMap[code];
        g_LogConsole.Output("Joystick : Re-read Axis %d (%d) val= %d\n", a, code, v);
        if (a < d.axisCount) d.axisStates[static_cast<size_t>(a)] = static_cast<int16_t>(v);
    }
}

void EvdevGamepads::ReadEvents(Device& d)
{
    if (!d.initialAxesRead) {
        ReReadAxes(d);
        d.initialAxesRead = true;
    }
    input_event events[32];
    for (;;) {
        const ssize_t n = m_system.Read(d.fd, events, sizeof events);
        if (n <= 0) break;
        // One read may return up to 32 events; the outer loop goes on until the queue is empty.
        const size_t count = static_cast<size_t>(n) / sizeof(input_event);
        for (size_t i = 0; i < count; ++i) {
            const input_event& e = events[i];
            if (e.type == EV_KEY && e.code < kKeyCodes) {
                const int32_t b = d.keyMap[e.code];
                if (b < d.buttonCount) d.buttonStates[static_cast<size_t>(b)] = static_cast<uint8_t>(e.value);
            } else if (e.type == EV_ABS && e.code >= kHatFirst && e.code <= kHatLast) {
                // Code 0x13 is 3 past the first hat code, so it is hat 1, component 1 (y).
                const int32_t h = (e.code - kHatFirst) / 2;
                const int component = (e.code - kHatFirst) % 2;  // 0 x, 1 y
                const int32_t direction = e.value < 0 ? 0 : e.value == 0 ? 1 : 2;
                if (d.hatPairs[h][component] != direction) {
                    d.hatPairs[h][component] = direction;
                    // The table is indexed y first: up and right is [0][2] = 3, the up bit 1 plus
                    // the right bit 2.
                    if (h < d.hatCount) d.hatStates[static_cast<size_t>(h)] = kHatMasks[d.hatPairs[h][1]][d.hatPairs[h][0]];
                }
            } else if (e.type == EV_ABS && e.code < kAbsCodes) {
                const int32_t v = Correct(d.correction[e.code], e.value);
                const int32_t a = d.absMap[e.code];
                if (a < d.axisCount) d.axisStates[static_cast<size_t>(a)] = static_cast<int16_t>(v);
            } else if (e.type == EV_SYN && e.code == SYN_DROPPED) {
                g_LogConsole.Output("Event SYN_DROPPED detected\n");
                ReReadAxes(d);
            }
        }
    }
}

// Rebuilds the pad's values from the stored states. Without a mapping, controls keep the device's
// own numbering; with one, 17 standard buttons and 4 stick axes come first at fixed positions, and
// the controls not marked as used follow.
void EvdevGamepads::Publish(int32_t k)
{
    Device& d = m_devices[k];
    GamePad* pad = GamePad_Get(k);
    const ControllerMapping* m = pad->mapping;
    std::vector<float> buttons, axes;
    if (!m) {
        for (uint8_t s : d.buttonStates) buttons.push_back(s ? 1.0f : 0.0f);
        // Raw axes are published from 0 to 1 with the centre at 0.5, unlike the mapped sticks
        // below, which run from -1 to 1.
        for (int16_t v : d.axisStates) axes.push_back((v / 32768.0f + 1) / 2);
    } else {
        std::vector<bool> buttonUsed(d.buttonStates.size()), axisUsed(d.axisStates.size());
        const auto hatOn = [&d](const MappingBinding& b) {
            // Tests one direction bit, so a diagonal presses two buttons: state 3 (up and right)
            // matches both mask 1 and mask 2.
            return b.index >= 0 && b.index < d.hatCount && (d.hatStates[static_cast<size_t>(b.index)] & b.hatMask) != 0;
        };
        const auto rawButton = [&d](int32_t i) {
            // A mapping may name a control this device lacks; such an index reads as released, and
            // in rawAxis as centred.
            return i >= 0 && i < d.buttonCount ? d.buttonStates[static_cast<size_t>(i)] : 0;
        };
        const auto rawAxis = [&d](int32_t i) -> float {
            return i >= 0 && i < d.axisCount ? d.axisStates[static_cast<size_t>(i)] / 32768.0f : 0.0f;
        };
        // The position in this list is the published button number, from 0 for kMapA to 16 for
        // kMapBack, so reordering it renumbers the buttons.
        const int32_t buttonElements[17] = {kMapA, kMapB, kMapX, kMapY, kMapLeftShoulder, kMapRightShoulder,
                                            kMapLeftTrigger, kMapRightTrigger, kMapGuide, kMapStart, kMapLeftStick,
                                            kMapRightStick, kMapDpUp, kMapDpDown, kMapDpLeft, kMapDpRight, kMapBack};
        for (int32_t e : buttonElements) {
            const MappingBinding& b = m->bindings[e];
            // An element with no binding still pushes this 0, which keeps the elements after it at
            // their fixed positions.
            float v = 0;
            if (b.kind == kBindHat) {
                v = hatOn(b) ? 1.0f : 0.0f;
            } else if (b.kind == kBindButton) {
                v = rawButton(b.index) ? 1.0f : 0.0f;
                if (b.index >= 0 && b.index < d.buttonCount) buttonUsed[static_cast<size_t>(b.index)] = true;
            } else if (b.kind == kBindAxis) {
                // Turns -1..1 into 0..1: a trigger resting at -1 reads 0 and one pulled halfway
                // reads 0.5.
                v = (rawAxis(b.index) + 1) / 2;
            }
            buttons.push_back(v);
        }
        for (int32_t e : {kMapLeftX, kMapLeftY, kMapRightX, kMapRightY}) {
            const MappingBinding& b = m->bindings[e];
            float v = 0;
            if (b.kind == kBindHat) {
                v = hatOn(b) ? 1.0f : 0.0f;
            } else if (b.kind == kBindButton) {
                v = rawButton(b.index);
            } else if (b.kind == kBindAxis) {
                v = rawAxis(b.index);
                if (b.index >= 0 && b.index < d.axisCount) axisUsed[static_cast<size_t>(b.index)] = true;
            }
            axes.push_back(v);
        }
        for (size_t i = 0; i < buttonUsed.size(); ++i)
            if (!buttonUsed[i]) buttons.push_back(d.buttonStates[i]);
        for (size_t i = 0; i < axisUsed.size(); ++i)
            if (!axisUsed[i]) axes.push_back(d.axisStates[i] / 32768.0f);
    }
    // The unused controls make the counts depend on the mapping, so the pad is resized to these
    // arrays before it is given their data.
    pad->Resize(static_cast<int32_t>(buttons.size()), static_cast<int32_t>(axes.size()), d.hatCount);
    pad->UpdateValues(buttons.data(), axes.data(), d.hatStates.data());
}

// Each frame a slot is either dropped because its node vanished, read and published, or, while
// closed, given its turn to be opened.
void EvdevGamepads::Update()
{
    const uint64_t n = ++m_frame;
    for (int32_t k = 0; k < kEvdevNodes && k < GamePad_Count(); ++k) {
        Device& d = m_devices[k];
        GamePad* pad = GamePad_Get(k);
        if (!pad) continue;
        if (d.fd >= 0 && !m_system.Exists(d.path.c_str())) {
            m_system.Close(d.fd);
            d.fd = -1;
            pad->SetConnected(false);
            continue;
        }
        if (d.fd >= 0) {
            if (!pad->connected) {
                pad->SetGuid(d.guid);
                d.mapping = pad->mapping;
                if (pad->mapping) pad->SetDescription(pad->mapping->name.c_str());
                pad->SetConnected(true);
            }
            ReadEvents(d);
            // Runs even when no event arrived, from the states kept since earlier frames.
            Publish(k);
        } else if (static_cast<uint64_t>(k) == n % kEvdevNodes) {
            // A node refused as no gamepad is tried again once it has gone away.
            if (d.rejected) {
                // Clearing the flag does not open the node yet; that waits for the slot's next
                // turn, 32 frames later.
                if (!m_system.Exists(d.path.c_str())) d.rejected = false;
                continue;
            }
            d.fd = m_system.Open(d.path.c_str());
            if (d.fd >= 0) Probe(k);
        }
    }
}
