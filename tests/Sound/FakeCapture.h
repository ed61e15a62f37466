// A scripted capture back-end for the recording tests: named devices, the
// samples each will deliver (pushed by the test, taken by the recording
// thread) and devices that refuse to open.
#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Sound/ALC_Devices.h"

namespace soundtest {

// Queues of 16-bit samples, one per device name, stand in for microphones: a test fills them
// through Push, and a stream from Open drains them through Available and Read. The queues belong
// to the back-end, not the stream, so samples may be pushed before a device is opened and outlast
// its closing. One mutex guards the queues and each stream's running flag, since test and
// recording thread both touch them. Streams keep a plain pointer to the back-end, which must
// outlive them.
class FakeCapture final : public CaptureBackEnd {
public:
    explicit FakeCapture(std::vector<std::string> names) : names(std::move(names)) {}

    const char* DeviceNames() override
    {
        if (names.empty()) return nullptr;
        m_list.clear();
        // Each name ends in a zero byte and one more ends the list: {"mic"} gives "mic\0\0". The
        // pointer returned is into m_list, so the next call invalidates it.
        for (const std::string& n : names) m_list += n + '\0';
        m_list += '\0';
        return m_list.data();
    }
    CaptureStream* Open(const char* name, int32_t frequency) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!name || refused.count(name) || frequency != 16000) return nullptr;
        ++opened;
        return new Stream(this, name);
    }

    // Samples the named device captures from now on (once it is started).
    void Push(const std::string& device, const std::vector<int16_t>& samples)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pending[device].insert(m_pending[device].end(), samples.begin(), samples.end());
    }
    // Counts samples even while the stream is stopped, unlike Available; zero means that all were
    // taken.
    size_t Pending(const std::string& device)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pending[device].size();
    }

    std::vector<std::string> names;
    std::set<std::string> refused;
    int opened = 0;
    int started = 0;

private:
    class Stream final : public CaptureStream {
    public:
        Stream(FakeCapture* owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}
        void Start() override
        {
            std::lock_guard<std::mutex> hold(m_owner->m_lock);
            m_running = true;
            ++m_owner->started;
        }
        void Stop() override
        {
            std::lock_guard<std::mutex> hold(m_owner->m_lock);
            m_running = false;
        }
        int32_t Available() override
        {
            std::lock_guard<std::mutex> hold(m_owner->m_lock);
            return m_running ? static_cast<int32_t>(m_owner->m_pending[m_name].size()) : 0;
        }
        void Read(int16_t* out, int32_t count) override
        {
            std::lock_guard<std::mutex> hold(m_owner->m_lock);
            std::deque<int16_t>& q = m_owner->m_pending[m_name];
            // With fewer than count samples queued, the rest of out is left untouched.
            for (int32_t i = 0; i < count && !q.empty(); ++i) {
                out[i] = q.front();
                q.pop_front();
            }
        }

    private:
        FakeCapture* m_owner;
        std::string m_name;
        bool m_running = false;
    };

    std::string m_list;
    std::mutex m_lock;
    std::map<std::string, std::deque<int16_t>> m_pending;
};

} // namespace soundtest
