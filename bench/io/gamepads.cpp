// The gamepad frame update with scripted event devices: each pad delivers 64
// events a frame (stick and trigger moves, button presses), read and
// published through its mapping. 8 pads against 1: the growth per frame
// should stay at most 10 (it is 8 when each pad costs the same).
#include <benchmark/benchmark.h>

#include <linux/input.h>

#include <cstring>
#include <vector>

#include "IO/GamePad.h"
#include "IO/Gamepad_Mapping.h"
#include "IO/Linux/Gamepad_Evdev.h"

namespace {

// Stands in for the kernel's evdev nodes so that the gamepad code can run with no hardware. The
// class answers the discovery queries (open, capability bits, name, id, axis ranges) for a fixed
// number of pads and then feeds each descriptor a repeating batch of events. The benchmark
// registers a mapping for the id these pads report, lets one update connect them, and times the
// updates after that.
class ScriptedPads final : public EvdevSystem {
public:
    explicit ScriptedPads(int pads) : m_pads(pads) {}
    // The path must begin with the event prefix, since the node number is parsed right after it.
    // Node 3 becomes descriptor 103, and Read subtracts the same 100 to find that pad's counter.
    int Open(const char* path) override
    {
        const int node = atoi(path + strlen("/dev/input/event"));
        return node < m_pads ? 100 + node : -1;
    }
    void Close(int) override {}
    bool Exists(const char* path) override { return atoi(path + strlen("/dev/input/event")) < m_pads; }
    static void Set(uint8_t* bits, int bit) { bits[bit / 8] |= static_cast<uint8_t>(1 << (bit % 8)); }
    // Type 0 asks which event types exist; other types ask for the codes within one. The buffer
    // must reach the highest bit set: BTN_THUMBR is 318, so keys need 40 bytes.
    int GetBits(int, int type, void* out, int size) override
    {
        auto* bits = static_cast<uint8_t*>(out);
        memset(bits, 0, static_cast<size_t>(size));
        if (type == 0) {
            Set(bits, EV_KEY);
            Set(bits, EV_ABS);
        } else if (type == EV_KEY) {
            for (int k = BTN_SOUTH; k <= BTN_THUMBR; ++k) Set(bits, k);
        } else if (type == EV_ABS) {
            for (int a : {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y}) Set(bits, a);
        }
        return size;
    }
    int GetName(int, char* name, int size) override
    {
        snprintf(name, static_cast<size_t>(size), "Bench Pad");
        return 0;
    }
    int GetId(int, input_id* id) override
    {
        *id = input_id{3, 0x045e, 0x028e, 0x0114};
        return 0;
    }
    int GetAbs(int, int code, input_absinfo* info) override
    {
        *info = code >= ABS_HAT0X ? input_absinfo{0, -1, 1, 0, 0, 0} : input_absinfo{0, -32768, 32767, 16, 128, 0};
        return 0;
    }
    void SetNonBlocking(int) override {}
    ssize_t Read(int fd, void* buffer, size_t size) override
    {
        // 64 events, then nothing until the next frame.
        int& left = m_left[fd - 100];
        // The zero return marks the end of a frame's batch, and refilling here makes the next read
        // start the same sequence again.
        if (left <= 0) {
            left = 64;
            return 0;
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(left), size / sizeof(input_event));
        auto* e = static_cast<input_event*>(buffer);
        for (size_t i = 0; i < n; ++i) {
            // Position within the batch, kept across short reads: with 40 left, the first event
            // written is number 24.
            const int k = 64 - left + static_cast<int>(i);
            e[i] = input_event{};
            if (k % 4 == 0) {
                e[i].type = EV_KEY;
                e[i].code = static_cast<uint16_t>(BTN_SOUTH + k % 11);
                e[i].value = (k / 4) & 1;
            } else {
                e[i].type = EV_ABS;
                e[i].code = static_cast<uint16_t>(k % 3 == 0 ? ABS_RX : ABS_X);
                // k = 1 gives 977 - 32767 = -31790 and k = 63 gives 28784, so values stay inside
                // the range GetAbs reports.
                e[i].value = (k * 977) % 65535 - 32767;
            }
        }
        left -= static_cast<int>(n);
        return static_cast<ssize_t>(n * sizeof(input_event));
    }

private:
    int m_pads;
    int m_left[kEvdevNodes] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
                               64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
};

void BM_PadFrame(benchmark::State& state)
{
    // The library may call this function several times, while the mapping needs adding only once
    // per process.
    static bool mapped = false;
    if (!mapped) {
        // The leading id holds GetId's four fields as little-endian 16-bit values, each padded
        // with two zero bytes: 0x045e becomes 5e040000. The two must change together.
        const char* line = "03000000" "5e040000" "8e020000" "14010000,Bench Pad,a:b0,b:b1,x:b2,y:b3,back:b6,guide:b8,"
                           "start:b7,leftstick:b9,rightstick:b10,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,"
                           "dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4,"
                           "lefttrigger:a2,righttrigger:a5,platform:Linux,\n";
        AddMappingsFromText(line, static_cast<int64_t>(strlen(line)));
        mapped = true;
    }
    ScriptedPads system(static_cast<int>(state.range(0)));
    EvdevGamepads pads(system);
    pads.Init();
    pads.Update();  // connects them
    for (auto _ : state) pads.Update();
    pads.Shutdown();
}
BENCHMARK(BM_PadFrame)->Arg(1)->Arg(8);

} // namespace

BENCHMARK_MAIN();
