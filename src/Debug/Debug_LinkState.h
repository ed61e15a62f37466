// The link's state that the connection, the command reader and the replies
// share: pause and wait flags, the messages and output queued for the next
// status reply, the frame-rate samples, and the objects named in replies.
// Only the debug area reads it; the rest of the runner goes through
// Debug_NetworkInterface.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class BRObjectBase;

namespace dbglink {

struct Message {
    uint32_t category;
    std::string text;
};

struct LinkState {
    bool paused = false;
    bool waitingForDebugger = false;
    bool breakpointsReceived = false;
    bool restartPending = false;
    bool quitRequested = false;
    bool connected = false;
    bool frameLimiting = true;
    std::vector<Message> messages;
    bool messagesOverflowed = false;
    std::string output;
    std::string pendingError;
    bool hasPendingError = false;
    std::vector<float> samples;
    double sampleSum = 0;
    int32_t sampleCount = 0;
    // Objects named in replies since the game last ran: handle = index + 1.
    std::vector<BRObjectBase*> handles;
};
extern LinkState g_link;

// The interpreter takes its debug loop only while something can stop it.
void UpdateInterpreterMode();
void ClearStepState();

} // namespace dbglink
