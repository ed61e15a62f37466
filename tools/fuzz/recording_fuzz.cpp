// libFuzzer target: any bytes as an input recording played back by the input
// step, record by record, with the game-side state read after each step as
// the built-ins read it. Every record the reader accepts must write back as
// the very same bytes: a state it lets in is one the runner can record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "IO/IO_Input.h"

namespace {
std::string s_file;

std::vector<uint8_t> Record(const IO_InputState& state)
{
    std::vector<uint8_t> bytes(kIORecordSize);
    IO_EncodeRecord(state, bytes.data());
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    char name[] = "/tmp/fuzz-recording-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    s_file = name;
    // Seeds: a quiet step, then one with keys, buttons, text and the pointer.
    IO_InputState state{};
    std::vector<uint8_t> seed = Record(state);
    state.lastChar = 'a';
    state.text[0] = 'a', state.text[1] = 0x263A;
    state.lastKey = state.currentKey = 'A';
    state.keyDown['A'] = state.keyPressed['A'] = 1;
    state.lastButton[0] = state.currentButton[0] = 1;
    state.buttonDown[0][1] = state.buttonPressed[0][1] = 1;
    state.wheelUp[0] = 1;
    state.rawPointerX = 40, state.rawPointerY = -3;
    const std::vector<uint8_t> busy = Record(state);
    seed.insert(seed.end(), busy.begin(), busy.end());
    fuzz::WriteSeed("two-steps.rec", seed);
    seed.resize(seed.size() - 100);
    fuzz::WriteSeed("cut.rec", seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t at = 0; at + kIORecordSize <= size; at += kIORecordSize) {
        IO_InputState state;
        if (IO_DecodeRecord(data + at, kIORecordSize, state)) break;
        if (memcmp(Record(state).data(), data + at, kIORecordSize) != 0) {
            fprintf(stderr, "fuzz: record at %zu does not write back as read\n", at);
            abort();
        }
    }
    FILE* f = fopen(s_file.c_str(), "wb");
    if (!f) return 0;
    const bool written = fwrite(data, 1, size, f) == size;
    fclose(f);
    if (!written) return 0;
    IO_SetRecording(nullptr, s_file.c_str());
    IO_Init();
    for (size_t step = 0; step <= size / kIORecordSize + 1; ++step) {
        IO_Start_Step();
        (void)IO_GetKeyboardString();
        (void)IO_GetLastChar();
        for (int32_t d = 0; d < kIODeviceCount; ++d) {
            (void)IO_GetCurrentButton(d);
            (void)IO_Wheel_Up(d);
        }
        (void)IO_KeyHeld(IO_GetCurrentKey());
    }
    IO_End();
    IO_SetRecording(nullptr, nullptr);
    return 0;
}
