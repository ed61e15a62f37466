// The runner's only lock type: a recursive POSIX mutex. Its name labels the
// call site only and is not stored.
#pragma once
#include <pthread.h>

class Mutex {
public:
    explicit Mutex(const char* name);
    ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Constructs in storage the owner provides (the memory manager cannot use
    // operator new for its own lock).
    static Mutex* Init(void* storage, const char* name);

    bool Lock();
    bool TryLock();
    void Unlock();
    void Destroy();

private:
    pthread_mutex_t m_mutex;
};

// Scoped hold that also releases when an exception passes through.
class MutexHold {
public:
    explicit MutexHold(Mutex* m) : m_mutex(m) { if (m_mutex) m_mutex->Lock(); }
    ~MutexHold() { if (m_mutex) m_mutex->Unlock(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
private:
    Mutex* m_mutex;
};
