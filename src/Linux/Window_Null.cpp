// The null window: a stand-in that needs no display. It keeps the size it was
// made with; no event ever arrives, swaps do nothing and there is no GL
// context, so it pairs with a graphics device that needs none.
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"

namespace {

class NullWindow final : public WindowDevice {
public:
    bool Create(int32_t width, int32_t height, const char*) override
    {
        m_exists = true;
        m_width = width;
        m_height = height;
        return true;
    }
    void Destroy() override { m_exists = false; }
    bool Exists() const override { return m_exists; }
    // As the usual X11 visual, so the frame loop takes its swapping path.
    bool IsDoubleBuffered() const override { return true; }
    void SwapBuffers() override {}
    int32_t Width() const override { return m_width; }
    int32_t Height() const override { return m_height; }
    bool HasFocus() const override { return false; }
    void PumpEvents(const WindowEventSink&) override {}
    void PumpModalEvents(const WindowEventSink&) override {}
    void RequestFullscreen(bool) override {}
    void* NativeDisplay() const override { return nullptr; }
    unsigned long NativeHandle() const override { return 0; }

private:
    bool m_exists = false;
    int32_t m_width = 0, m_height = 0;
};

} // namespace

WindowDevice* Window_NullDevice()
{
    static NullWindow s_window;
    return &s_window;
}
