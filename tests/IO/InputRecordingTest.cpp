// Recording the game-side input state to a file, one record per step, and
// playing it back: the record layout, damaged records, and a played-back run
// that sees what the recorded run saw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IO/IO_Input.h"

namespace {

// Checks the fixed-size input record and the recording and playback built on it. Record tests
// encode a sample state, read or patch bytes at known offsets, and decode the result. The fixture
// records a short run into a temporary file, then starts input again with that file as the source
// and steps through it. Order matters: IO_SetRecording names the files for the IO_Init that
// follows, IO_Start_Step handles one record per call, and IO_End finishes a recording before its
// bytes are read.
std::string TempFile()
{
    // mkstemp overwrites the six X characters in place, so this must be a writable array. It also
    // creates the file, which stays behind empty once the descriptor is closed.
    char name[] = "/tmp/inputrecXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers
// compare sizes or contents.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    return bytes;
}

// ASSERT_NE needs a function returning void and leaves only this function, so after a failure the
// calling test carries on.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Copies the bytes because packed fields need not be aligned: offset 5134 is not a multiple of 4,
// so a direct int32_t read there would be undefined.
int32_t I32At(const uint8_t* p, size_t offset)
{
    int32_t v;
    memcpy(&v, p + offset, 4);
    return v;
}

// Sets fields at differing indexes and mostly to differing values, so a field encoded in the wrong
// place shows up. The negative character checks that the sign survives the 32-bit form.
IO_InputState SampleState()
{
    IO_InputState s{};
    s.lastChar = 'q';
    s.text[0] = 'h';
    s.text[1] = -61;
    s.lastKey = 300;  // scripts may set any last key
    s.currentKey = 81;
    s.keyDown[81] = s.keyPressed[81] = s.keyReleased[7] = 1;
    s.lastButton[9] = 5;
    s.currentButton[0] = 2;
    s.buttonDown[3][4] = s.buttonReleased[9][0] = s.buttonPressed[0][1] = 1;
    s.wheelUp[2] = s.wheelDown[9] = 1;
    s.reserved[1] = 77;
    s.rawPointerX = -5;
    s.rawPointerY = 640;
    return s;
}

TEST(InputRecord, FieldsSitAtTheirOffsetsAndComeBackWhole)
{
    const IO_InputState s = SampleState();
    uint8_t rec[kIORecordSize];
    // The nonzero fill keeps a byte the encoder skipped from passing as a zero.
    memset(rec, 0xAB, sizeof rec);
    IO_EncodeRecord(s, rec);
    // Offsets summed from the field sizes, packed with no padding.
    EXPECT_EQ(I32At(rec, 0), 'q');
    EXPECT_EQ(I32At(rec, 4), 'h');
    EXPECT_EQ(I32At(rec, 8), -61);
    // The text takes 1024 characters and a terminator at four bytes each: 4 + 4 * 1025 = 4104.
    EXPECT_EQ(I32At(rec, 4104), 300);
    EXPECT_EQ(I32At(rec, 4108), 81);
    EXPECT_EQ(rec[4112 + 81], 1);        // key down
    EXPECT_EQ(rec[4368 + 7], 1);         // key released
    EXPECT_EQ(rec[4624 + 81], 1);        // key pressed
    EXPECT_EQ(I32At(rec, 4880 + 36), 5);  // last button, device 9
    EXPECT_EQ(I32At(rec, 4920), 2);       // current button, device 0
    // Buttons are laid out five to a device, so device 3, index 4 is byte 3 * 5 + 4 = 19 of this
    // block.
    EXPECT_EQ(rec[4960 + 3 * 5 + 4], 1);  // button down
    EXPECT_EQ(rec[5010 + 9 * 5], 1);      // button released
    EXPECT_EQ(rec[5060 + 1], 1);          // button pressed
    EXPECT_EQ(rec[5110 + 2], 1);          // wheel up
    EXPECT_EQ(rec[5120 + 9], 1);          // wheel down
    EXPECT_EQ(I32At(rec, 5134), 77);
    EXPECT_EQ(I32At(rec, 5138), -5);
    EXPECT_EQ(I32At(rec, 5142), 640);

    IO_InputState back{};
    // Null means success; a refused record returns a message instead.
    ASSERT_EQ(IO_DecodeRecord(rec, kIORecordSize, back), nullptr);
    uint8_t again[kIORecordSize];
    IO_EncodeRecord(back, again);
    // Comparing encoded bytes covers the fields not checked one by one above, without depending on
    // padding inside the struct.
    EXPECT_EQ(memcmp(rec, again, sizeof rec), 0);
}

TEST(InputRecord, DamagedRecordsAreRefusedAndChangeNothing)
{
    // An empty byte list leaves the record intact, so that the size alone is what is wrong.
    struct Case {
        const char* what;
        int64_t size;
        size_t offset;  // where the bad bytes go
        std::vector<uint8_t> bytes;
    };
    // Integers are little-endian: {0, 1, 0, 0} is 256 and four 0xFF bytes are -1. The flag cases
    // at 4112 + 255, 5060 + 49 and 5129 hit the last byte of their arrays, which a check stopping
    // one short would miss.
    const Case cases[] = {
        {"short", kIORecordSize - 1, 0, {}},
        {"long", kIORecordSize + 1, 0, {}},
        {"empty", 0, 0, {}},
        {"text without end", kIORecordSize, 4 + 4 * 1024, {'x', 0, 0, 0}},
        {"current key 256", kIORecordSize, 4108, {0, 1, 0, 0}},
        {"current key negative", kIORecordSize, 4108, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"last button 6", kIORecordSize, 4880 + 8, {6, 0, 0, 0}},
        {"last button -1", kIORecordSize, 4880 + 8, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"current button 6", kIORecordSize, 4920 + 4, {6, 0, 0, 0}},
        {"current button -1", kIORecordSize, 4920, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"key down 2", kIORecordSize, 4112 + 255, {2}},
        {"button pressed 0x80", kIORecordSize, 5060 + 49, {0x80}},
        {"wheel down 3", kIORecordSize, 5129, {3}},
    };
    // One spare byte, so the "long" case stays inside the buffer.
    std::vector<uint8_t> good(kIORecordSize + 1);
    IO_EncodeRecord(SampleState(), good.data());
    for (const Case& c : cases) {
        std::vector<uint8_t> rec = good;
        if (!c.bytes.empty()) memcpy(rec.data() + c.offset, c.bytes.data(), c.bytes.size());
        IO_InputState out{};
        // The record holds 'q' and current key 81, so either one appearing in the output would
        // show that decoding wrote to it before refusing.
        out.lastChar = 1234;
        EXPECT_NE(IO_DecodeRecord(rec.data(), c.size, out), nullptr) << c.what;
        EXPECT_EQ(out.lastChar, 1234) << c.what;
        EXPECT_EQ(out.currentKey, 0) << c.what;
    }
}

// The values at the ends of each checked range are taken as they stand.
TEST(InputRecord, ValuesAtTheEndsOfTheirRangesAreKept)
{
    const struct {
        const char* what;
        size_t offset;
        int32_t value;
    } cases[] = {
        {"current key 0", 4108, 0},
        {"current key 255", 4108, 255},
        {"last button 0", 4880 + 8, 0},
        {"last button 5", 4880 + 8, 5},
        {"current button 0", 4920 + 4, 0},
        {"current button 5", 4920 + 4, 5},
    };
    for (const auto& c : cases) {
        uint8_t rec[kIORecordSize];
        IO_EncodeRecord(SampleState(), rec);
        memcpy(rec + c.offset, &c.value, 4);
        IO_InputState out{};
        EXPECT_EQ(IO_DecodeRecord(rec, kIORecordSize, out), nullptr) << c.what;
        // Encoding again shows the value was kept as it was and not clamped on the way in.
        uint8_t again[kIORecordSize];
        IO_EncodeRecord(out, again);
        EXPECT_EQ(I32At(again, c.offset), c.value) << c.what;
    }
}

class Recording : public testing::Test {
protected:
    void TearDown() override
    {
        // Ends the run before the file is removed, then clears both file names so that the last
        // IO_Init leaves ordinary live input for later tests.
        IO_End();
        IO_SetRecording(nullptr, nullptr);
        IO_Init();
        unlink(m_file.c_str());
    }
    // Records three steps: 'A' down, 'A' held with a typed text, left click.
    void RecordRun()
    {
        IO_SetRecording(m_file.c_str(), nullptr);
        IO_Init();
        // A step takes in the input given before it, so this first one records an idle state and
        // the file ends up with four records.
        IO_Start_Step();
        KeyDownCode('A');
        IO_Start_Step();
        IO_TypeCharacter('h');
        IO_TypeCharacter('i');
        IO_MouseButtonDown(1);
        IO_Start_Step();
        IO_MouseButtonUp(1);
        IO_Start_Step();
        IO_End();
    }
    void StartPlayback()
    {
        IO_SetRecording(nullptr, m_file.c_str());
        IO_Init();
    }
    std::string m_file = TempFile();
};

TEST_F(Recording, PlaybackReplaysEveryStepAndIgnoresLiveInput)
{
    RecordRun();
    ASSERT_EQ(ReadAll(m_file).size(), 4u * kIORecordSize);

    StartPlayback();
    EXPECT_TRUE(IO_PlaybackMode());
    // Sent before the first step, where live input would otherwise be merged.
    KeyDownCode('Z');  // live input is not consulted
    IO_MouseButtonDown(2);
    IO_Start_Step();
    EXPECT_FALSE(IO_KeyHeld('A'));
    IO_Start_Step();
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyHeld('A'));
    EXPECT_EQ(IO_GetLastKey(), 'A');
    IO_Start_Step();
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyHeld('A'));
    EXPECT_STREQ(IO_GetKeyboardString(), "hi");
    EXPECT_TRUE(IO_ButtonPressed(1));
    IO_Start_Step();
    EXPECT_TRUE(IO_ButtonReleased(1));
    EXPECT_FALSE(IO_KeyHeld('Z'));
    EXPECT_FALSE(IO_ButtonHeld(2));
    // Past the end: levels stay, no new edges.
    IO_Start_Step();
    IO_Start_Step();
    EXPECT_TRUE(IO_KeyHeld('A'));
    EXPECT_FALSE(IO_ButtonReleased(1));
    EXPECT_STREQ(IO_GetKeyboardString(), "hi");
    EXPECT_FALSE(IO_KeyHeld('Z'));
}

TEST_F(Recording, ABrokenFileEndsPlaybackWithAMessageAndKeepsTheLastGoodStep)
{
    RecordRun();
    const std::vector<uint8_t> whole = ReadAll(m_file);
    std::vector<uint8_t> damaged = whole;
    // Records count from 1 in the message, so the third starts at 2 * kIORecordSize.
    damaged[2 * kIORecordSize + 4112 + 'A'] = 9;  // third record, key down
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"truncated", std::vector<uint8_t>(whole.begin(), whole.begin() + 2 * kIORecordSize + 100),
         "ends at record 3: the record is truncated\n"},
        {"damaged", damaged, "ends at record 3: a key or button state is neither 0 nor 1\n"},
    };
    for (const auto& c : cases) {
        WriteAll(m_file, c.bytes);
        StartPlayback();
        testing::internal::CaptureStdout();
        IO_Start_Step();
        IO_Start_Step();
        IO_Start_Step();
        IO_Start_Step();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Error: input playback \"" + m_file + "\" " + c.message), std::string::npos)
            << c.what << ": " << out;
        // The search starts at 1 to pass over the "Error" that opens the output. The fourth step
        // must add no second message.
        EXPECT_EQ(out.find("Error", 1), std::string::npos) << c.what << ": said once\n" << out;
        // The second record had 'A' newly pressed. After the failure the key stays held, its press
        // edge is gone, and the "hi" of the third record never appears.
        EXPECT_TRUE(IO_KeyHeld('A')) << c.what;
        EXPECT_FALSE(IO_KeyPressed('A')) << c.what;
        EXPECT_STREQ(IO_GetKeyboardString(), "") << c.what;
        IO_End();
    }
}

TEST_F(Recording, AFileThatCannotBeOpenedIsReportedAndPlaybackStillSkipsLiveInput)
{
    // A path below a regular file cannot exist, so opening it fails whatever the permissions.
    const std::string missing = m_file + "/none";
    IO_SetRecording(nullptr, missing.c_str());
    testing::internal::CaptureStdout();
    IO_Init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error: cannot open the input playback file \"" + missing + "\"\n");
    KeyDownCode('A');
    IO_Start_Step();
    // Playback mode holds even without a file, so the key press above is not taken as live input.
    EXPECT_FALSE(IO_KeyHeld('A'));
}

} // namespace
