// Gamepads read from the kernel's event devices "/dev/input/event0" to
// "event31": probed at start-up, the absent ones retried one per frame, and
// each frame's events published into the paired pad slot, raw or through the
// pad's controller mapping. Only joysticks and gamepads stay open: keyboards,
// mice and touchpads are closed again, their events are not ours to read.
#pragma once
#include <linux/input.h>
#include <sys/types.h>

#include <cstdint>

#include "IO/Gamepad_Device.h"

// The kernel calls the back-end makes, so that tests can replay devices.
class EvdevSystem {
public:
    virtual ~EvdevSystem() = default;
    virtual int Open(const char* path) = 0;  // read-only; -1 when it fails
    virtual void Close(int fd) = 0;
    virtual bool Exists(const char* path) = 0;
    // EVIOCGBIT(type, size): the bytes written, -1 on failure.
    virtual int GetBits(int fd, int type, void* bits, int size) = 0;
    virtual int GetName(int fd, char* name, int size) = 0;
    virtual int GetId(int fd, input_id* id) = 0;
    virtual int GetAbs(int fd, int code, input_absinfo* info) = 0;
    virtual void SetNonBlocking(int fd) = 0;
    // 0 or less: nothing more to read now.
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
};

EvdevSystem& RealEvdevSystem();

constexpr int32_t kEvdevNodes = 32;

class EvdevGamepads final : public GamepadDevice {
public:
    explicit EvdevGamepads(EvdevSystem& system);
    ~EvdevGamepads() override;
    void Init() override;
    int32_t Count() override;
    void Update() override;
    void Shutdown() override;

    struct Device;

private:
    void Probe(int32_t k);
    void ReadEvents(Device& d);
    void ReReadAxes(Device& d);
    void Publish(int32_t k);

    EvdevSystem& m_system;
    Device* m_devices;
    uint64_t m_frame = 0;
};

// True: a device with this vendor and product is never a gamepad.
bool EvdevDenied(uint16_t vendor, uint16_t product);
// The 16-byte GUID the mapping database knows a device by.
void EvdevGuid(const input_id& id, const char* name, uint8_t guid[16]);
