// The pad table: one record per pad slot with the buttons, axes and hats of
// the last two updates, the button threshold and axis dead zone, the GUID,
// description and controller mapping. The back-end writes the values once per
// frame; the gamepad built-ins read them through the operations below. A
// change of connection reaches the game as an asynchronous system event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ControllerMapping;

// Element codes the readers take: a plain index, or these flags.
constexpr int32_t kPadCodeOther = 0x1000;     // button: an axis half; axis: a button
constexpr int32_t kPadCodeNegative = 0x2000;  // axis half: the negative one
constexpr int32_t kPadCodeHalf = 0x4000;
constexpr int32_t kPadCodeInvert = 0x8000;    // axis: negated

constexpr int32_t kPadDescriptionSize = 512;

struct GamePad {
    bool connected = false;
    int32_t buttonCount = 0;
    int32_t axisCount = 0;
    int32_t hatCount = 0;
    std::vector<float> previousButtons, buttons;
    std::vector<float> axes, previousAxes;
    std::vector<int32_t> hats, previousHats;
    ControllerMapping* mapping = nullptr;
    std::string guidText;  // empty: none
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0.0f;
    float vibrationLeft = 0, vibrationRight = 0;
    std::string description;

    GamePad(int32_t buttons, int32_t axes);
    ~GamePad();
    GamePad(const GamePad&) = delete;
    GamePad& operator=(const GamePad&) = delete;

    void ResetValues();
    // hatCount < 0 leaves the hats as they are.
    void Resize(int32_t buttons, int32_t axes, int32_t hats = -1);
    // Each array holds exactly the current count; null leaves that kind.
    void UpdateValues(const float* newButtons, const float* newAxes, const int32_t* newHats);
    void SetConnected(bool flag);
    void SetDescription(const char* text);
    // Drops the mapping and takes the database's entry for the GUID.
    void SetGuid(const uint8_t guid[16]);
    void RemoveMapping();
    // A mapping of the pad's own, parsed from text (none when it does not parse).
    void TestMapping(const char* text);
    // Empty without a mapping.
    std::string MappingText() const;

    int32_t ButtonCount() const { return connected ? buttonCount : 0; }
    int32_t AxisCount() const { return connected ? axisCount : 0; }
    int32_t HatCount() const { return connected ? hatCount : 0; }
    bool ButtonDown(int32_t code) const;
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    float ButtonValue(int32_t code) const;
    float AxisValue(int32_t code) const;
    int32_t HatValue(int32_t index) const;
    void SetVibration(float left, float right);

private:
    float HalfValue(const std::vector<float>& from, int32_t code) const;
};

// The table owns its records: shrinking it destroys those beyond the count.
void GamePad_SetCount(int32_t count);
int32_t GamePad_Count();
// The record in a slot; null for an empty slot or one outside the table.
GamePad* GamePad_Get(int32_t slot);
// Takes the record (null empties the slot), destroying the slot's old one.
void GamePad_Put(int32_t slot, GamePad* pad);
// Each connected pad's "gamepad discovered" again, for a restarted game.
void GamePad_AnnounceConnected();
