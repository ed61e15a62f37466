// Pad records and the pad table.
#include "IO/GamePad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Function/DataStructure_Native.h"
#include "IO/Gamepad_Mapping.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"

namespace {
// Keeps the pads in slots and turns their raw values into button and axis readings. UpdateValues
// moves the current buttons, axes and hats into the previous set before taking new ones, and the
// pressed and released readers compare the two sets. Codes with kPadCodeOther cross over, so a
// button reader can read half an axis and the axis reader a button. Changes of connection go out
// as events carrying the slot number, so a pad belongs in the table before it is connected.
constexpr int32_t kSystemEventSubtype = 75;
// The index is the slot number; an empty slot holds null. Pointers from GamePad_Get end with the
// record, so GamePad_Put or a shrinking GamePad_SetCount can invalidate them.
std::vector<std::unique_ptr<GamePad>> s_pads;

// A linear search by address; -1 when the pad is not in the table, which then becomes the event's
// pad_index.
int32_t SlotOf(const GamePad* pad)
{
    for (size_t i = 0; i < s_pads.size(); ++i)
        if (s_pads[i].get() == pad) return static_cast<int32_t>(i);
    return -1;
}

void PostConnection(bool discovered, int32_t slot)
{
    const int32_t map = DsMapCreate();
    DsMapAddString(map, "event_type", discovered ? "gamepad discovered" : "gamepad lost");
    DsMapAddInt(map, "pad_index", slot);
    CreateAsyncEventWithDSMap(map, kSystemEventSubtype);
}

// Database entries are shared between pads, so only a pad's own parsed mapping is deleted; the
// pointer is cleared either way.
void DropMapping(ControllerMapping*& mapping)
{
    if (mapping && !mapping->fromDatabase) delete mapping;
    mapping = nullptr;
}
} // namespace

GamePad::GamePad(int32_t buttonCount_, int32_t axisCount_)
{
    Resize(std::max(0, buttonCount_), std::max(0, axisCount_), 0);
}

GamePad::~GamePad() { DropMapping(mapping); }

// Clears the previous values along with the current ones, so no press or release edge is left over
// from before the reset.
void GamePad::ResetValues()
{
    std::fill(previousButtons.begin(), previousButtons.end(), 0.0f);
    std::fill(buttons.begin(), buttons.end(), 0.0f);
    std::fill(axes.begin(), axes.end(), 0.0f);
    std::fill(previousAxes.begin(), previousAxes.end(), 0.0f);
    std::fill(hats.begin(), hats.end(), 0);
    std::fill(previousHats.begin(), previousHats.end(), 0);
}

// A negative count leaves that kind alone. Each current and previous pair is resized together
// because the readers check one count and index both; added elements start at zero.
void GamePad::Resize(int32_t b, int32_t a, int32_t h)
{
    if (b >= 0 && b != buttonCount) {
        buttonCount = b;
        buttons.resize(static_cast<size_t>(b), 0.0f);
        previousButtons.resize(static_cast<size_t>(b), 0.0f);
    }
    if (a >= 0 && a != axisCount) {
        axisCount = a;
        axes.resize(static_cast<size_t>(a), 0.0f);
        previousAxes.resize(static_cast<size_t>(a), 0.0f);
    }
    if (h >= 0 && h != hatCount) {
        hatCount = h;
        hats.resize(static_cast<size_t>(h), 0);
        previousHats.resize(static_cast<size_t>(h), 0);
    }
}

void GamePad::UpdateValues(const float* newButtons, const float* newAxes, const int32_t* newHats)
{
    // The copy is made even when newButtons is null, so an edge lasts for one update only: without
    // new values the two sets become equal.
    previousButtons = buttons;
    if (axisCount > 0) previousAxes = axes;
    if (newButtons) std::copy(newButtons, newButtons + buttonCount, buttons.begin());
    if (newAxes && axisCount > 0) std::copy(newAxes, newAxes + axisCount, axes.begin());
    previousHats = hats;
    if (newHats && hatCount > 0) std::copy(newHats, newHats + hatCount, hats.begin());
}

void GamePad::SetConnected(bool flag)
{
    const bool old = connected;
    connected = flag;
    // Posted only on a real change, so repeating the same state sends no second event.
    if (flag != old) PostConnection(flag, SlotOf(this));
    if (!connected) ResetValues();
}

void GamePad::SetDescription(const char* text)
{
    if (!text) return;
    // Keeps at most 511 bytes; strnlen also stops the scan there.
    const std::string cut(text, strnlen(text, kPadDescriptionSize - 1));
    if (cut != description) description = cut;
}

void GamePad::SetGuid(const uint8_t guid[16])
{
    DropMapping(mapping);
    // Sixteen bytes give 32 lowercase hex digits plus the terminator.
    char text[33];
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", guid[i]);
    guidText = text;
    mapping = FindMappingByGuid(guid);
}

void GamePad::RemoveMapping() { DropMapping(mapping); }

void GamePad::TestMapping(const char* text)
{
    DropMapping(mapping);
    mapping = text ? ParseMappingLine(text) : nullptr;
}

std::string GamePad::MappingText() const { return mapping ? MappingToString(*mapping) : std::string(); }

float GamePad::HalfValue(const std::vector<float>& from, int32_t code) const
{
    // The flags are stripped to get the axis number: 0x3002 is the negative half of axis 2.
    const int32_t index = code & ~(kPadCodeOther | kPadCodeHalf | kPadCodeNegative);
    if (index < 0 || index >= axisCount) return 0;
    const float v = from[static_cast<size_t>(index)];
    // The half yields a magnitude, not rescaled: with a dead zone of 0.2, -0.8 reads as 0.8, while
    // -0.2 or any positive value reads as 0.
    if (code & kPadCodeNegative) return v < -axisDeadZone ? std::fabs(v) : 0.0f;
    return v > axisDeadZone ? v : 0.0f;
}

bool GamePad::ButtonDown(int32_t code) const
{
    if (code < 0) return false;
    if (code & kPadCodeOther) return HalfValue(axes, code) >= buttonThreshold;
    return code < buttonCount && buttons[static_cast<size_t>(code)] >= buttonThreshold;
}

bool GamePad::ButtonPressed(int32_t code) const
{
    if (code < 0) return false;
    // The edge needs both updates: with a threshold of 0.5, a half going from 0.3 to 0.5 counts as
    // pressed, and staying at 0.5 does not. The same dead zone applies to both samples.
    if (code & kPadCodeOther) return HalfValue(axes, code) >= buttonThreshold && HalfValue(previousAxes, code) < buttonThreshold;
    return code < buttonCount && buttons[static_cast<size_t>(code)] >= buttonThreshold &&
           previousButtons[static_cast<size_t>(code)] < buttonThreshold;
}

bool GamePad::ButtonReleased(int32_t code) const
{
    if (code < 0) return false;
    if (code & kPadCodeOther) return HalfValue(axes, code) < buttonThreshold && HalfValue(previousAxes, code) >= buttonThreshold;
    return code < buttonCount && buttons[static_cast<size_t>(code)] < buttonThreshold &&
           previousButtons[static_cast<size_t>(code)] >= buttonThreshold;
}

float GamePad::ButtonValue(int32_t code) const
{
    if (code < 0) return 0;
    if (code & kPadCodeOther) return HalfValue(axes, code);
    return code < buttonCount ? buttons[static_cast<size_t>(code)] : 0.0f;
}

float GamePad::AxisValue(int32_t code) const
{
    if (code < 0) return 0;
    if (code & kPadCodeOther) {
        const int32_t index = code & ~kPadCodeOther;
        return index < buttonCount ? buttons[static_cast<size_t>(index)] : 0.0f;
    }
    // Only the invert bit is removed from the index below, so any other flag left in the code
    // makes the index large and normally fails the range check.
    const bool invert = (code & 0xFFFF & kPadCodeInvert) != 0;
    const int32_t index = code & ~kPadCodeInvert;
    if (index >= axisCount) return 0;
    const float v = axes[static_cast<size_t>(index)];
    const float dz = axisDeadZone;
    float value = v;
    if (dz > 0) {
        if (std::fabs(v) < dz) {
            value = 0;
        } else {
            const float s = v >= 0 ? 1.0f : -1.0f;
            // Rescales what lies beyond the dead zone to start at 0 and still reach 1: with 0.2,
            // -0.6 becomes -(0.6 - 0.2) / 0.8 = -0.5. A dead zone of 1 or more gives the bare
            // sign, avoiding a division by zero.
            value = dz >= 1 ? s : s * (std::fabs(v) - dz) / (1 - dz);
        }
    }
    return invert ? -value : value;
}

int32_t GamePad::HatValue(int32_t index) const
{
    return index >= 0 && index < hatCount ? hats[static_cast<size_t>(index)] : 0;
}

void GamePad::SetVibration(float left, float right)
{
    vibrationLeft = std::clamp(left, 0.0f, 1.0f);
    vibrationRight = std::clamp(right, 0.0f, 1.0f);
}

void GamePad_SetCount(int32_t count)
{
    g_LogConsole.Output("Attempting to set gamepadcount to %d\n", count);
    if (count < 0 || count == static_cast<int32_t>(s_pads.size())) return;
    // New slots start empty; records cut off are destroyed without a "gamepad lost" event.
    s_pads.resize(static_cast<size_t>(count));
}

int32_t GamePad_Count() { return static_cast<int32_t>(s_pads.size()); }

GamePad* GamePad_Get(int32_t slot)
{
    return slot >= 0 && slot < static_cast<int32_t>(s_pads.size()) ? s_pads[static_cast<size_t>(slot)].get() : nullptr;
}

void GamePad_Put(int32_t slot, GamePad* pad)
{
    // Ownership passes in either case: a record for a slot outside the table is deleted at once,
    // so the caller must not use it afterwards.
    if (slot >= 0 && slot < static_cast<int32_t>(s_pads.size())) s_pads[static_cast<size_t>(slot)].reset(pad);
    else delete pad;
}

void GamePad_AnnounceConnected()
{
    for (size_t i = 0; i < s_pads.size(); ++i)
        if (s_pads[i] && s_pads[i]->connected) PostConnection(true, static_cast<int32_t>(i));
}
