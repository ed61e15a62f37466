// Thread: the record through which every worker thread of the runner is
// started, asked to stop and joined. SleepMs is the workers' polling sleep.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

struct Thread;
using ThreadFunction = void* (*)(Thread*);

struct Thread {
    pthread_t handle{};
    int32_t error = 0;
    // Set by the owner (under its "TermMutex"); polled by the thread function.
    std::atomic<bool> stopRequested{false};
    // True from Start until the thread function returns.
    std::atomic<bool> running{false};
    void* argument = nullptr;
    ThreadFunction function = nullptr;

    // name and flag label the thread for diagnostics only.
    static bool Start(Thread* t, ThreadFunction fn, void* arg, const char* name, int flag);
    static void Join(Thread* t);
};

void SleepMs(int milliseconds);
