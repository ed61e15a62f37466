// The runner's lock type over a recursive POSIX mutex.
#include "Platform/Mutex.h"

#include <new>

Mutex::Mutex(const char* /*name*/)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The holder may lock again without deadlock; each Lock needs its own Unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex* Mutex::Init(void* storage, const char* name)
{
    // Placement new allocates nothing: storage must be large enough and aligned for a Mutex.
    return ::new (storage) Mutex(name);
}

bool Mutex::Lock() { return pthread_mutex_lock(&m_mutex) == 0; }
bool Mutex::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
void Mutex::Unlock() { pthread_mutex_unlock(&m_mutex); }
// The defaulted destructor does not do this.
void Mutex::Destroy() { pthread_mutex_destroy(&m_mutex); }
