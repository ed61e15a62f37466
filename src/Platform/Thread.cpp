// Starting, stopping and joining the runner's worker threads, and their
// polling sleep.
#include "Platform/Thread.h"

#include <ctime>

#include "Platform/MemoryManager.h"

namespace {
void* Trampoline(void* p)
{
    Thread* t = static_cast<Thread*>(p);
    void* result = t->function(t);
    // Its cached blocks go back before the owner can see it finished.
    MemoryManager::ReturnThreadCache();
    t->running.store(false, std::memory_order_release);
    return result;
}
} // namespace

bool Thread::Start(Thread* t, ThreadFunction fn, void* arg, const char* /*name*/, int /*flag*/)
{
    t->argument = arg;
    t->function = fn;
    t->running.store(true, std::memory_order_release);
    t->error = pthread_create(&t->handle, nullptr, Trampoline, t);
    if (t->error != 0) {
        t->running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void Thread::Join(Thread* t)
{
    pthread_join(t->handle, nullptr);
}

void SleepMs(int milliseconds)
{
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}
