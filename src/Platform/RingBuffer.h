// RingBuffer: a mutex-guarded byte ring between one writer and one reader
// thread. It holds at most size - 1 bytes so that full and empty differ.
#pragma once
#include <cstdint>

class Mutex;

struct RingBuffer {
    Mutex* mutex = nullptr;
    uint8_t* storage = nullptr;
    uint64_t size = 0;
    int32_t readPos = 0;
    int32_t writePos = 0;

    static void Init(RingBuffer* rb, uint64_t size);
    static void Free(RingBuffer* rb);
    uint64_t Available();
    uint64_t Space();
    int Write(const void* src, uint64_t length);
    int Read(void* dst, uint64_t length);
};
