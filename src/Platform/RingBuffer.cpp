// A byte ring between one writer and one reader thread, under a mutex.
#include "Platform/RingBuffer.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Passes bytes from one thread to another through a fixed block: Write copies in at writePos, Read
// copies out at readPos, and each moves only its own index, modulo size. Init comes before all
// other calls and Free after the last, as neither takes the mutex. Write and Read get their count
// from Space and Available, which release the mutex before the copy locks it again; in that gap
// the other side can only raise the count, so it still holds.
void RingBuffer::Init(RingBuffer* rb, uint64_t size)
{
    rb->storage = static_cast<uint8_t*>(MemoryManager::Alloc(size, "RingBuffer.cpp", 10, true));
    rb->size = rb->storage ? size : 0;
    rb->readPos = 0;
    rb->writePos = 0;
    rb->mutex = new Mutex("BRRingBufferMutex");
}

void RingBuffer::Free(RingBuffer* rb)
{
    MemoryManager::Free(rb->storage);
    rb->storage = nullptr;
    rb->size = 0;
    if (rb->mutex) {
        rb->mutex->Destroy();
        delete rb->mutex;
        rb->mutex = nullptr;
    }
}

uint64_t RingBuffer::Available()
{
    MutexHold hold(mutex);
    if (size == 0) return 0;
    // Adding size undoes the unsigned wrap: with size 8, readPos 6 and writePos 2, the sum is 4.
    return (static_cast<uint64_t>(writePos) - readPos + size) % size;
}

uint64_t RingBuffer::Space()
{
    MutexHold hold(mutex);
    if (size == 0) return 0;
    return (static_cast<uint64_t>(readPos) - writePos - 1 + size) % size;
}

int RingBuffer::Write(const void* src, uint64_t length)
{
    const uint64_t space = Space();
    MutexHold hold(mutex);
    const uint64_t n = space < length ? space : length;
    if (n == 0) return 0;
    const uint64_t run = size - writePos;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (n > run) {
        memcpy(storage + writePos, s, run);
        memcpy(storage, s + run, n - run);
    } else {
        memcpy(storage + writePos, s, n);
    }
    writePos = static_cast<int32_t>((writePos + n) % size);
    return static_cast<int>(n);
}

int RingBuffer::Read(void* dst, uint64_t length)
{
    const uint64_t avail = Available();
    MutexHold hold(mutex);
    const uint64_t n = avail < length ? avail : length;
    if (n == 0) return 0;
    const uint64_t run = size - readPos;
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (n > run) {
        memcpy(d, storage + readPos, run);
        memcpy(d + run, storage, n - run);
    } else {
        memcpy(d, storage + readPos, n);
    }
    readPos = static_cast<int32_t>((readPos + n) % size);
    return static_cast<int>(n);
}
