// One hold and release of the structures' lock, as every map built-in takes
// it: by the thread bound as primary with no other thread counted, and by a
// thread that takes the lock word, against the lock word alone (what the
// structures' lock was before a primary could be bound) and an uncontended
// pthread mutex.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "Support/Support_DsLock.h"

namespace {

void BM_DsLockPrimary(benchmark::State& state)
{
    DsLock lock;
    if (!lock.BindPrimary()) state.SkipWithError("no process-wide barrier here: nothing bound");
    for (auto _ : state) {
        DsLockHold hold(&lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DsLockPrimary);

void BM_DsLockOtherThread(benchmark::State& state)
{
    DsLock lock;  // bound to no thread: every hold counts itself and takes the word
    for (auto _ : state) {
        DsLockHold hold(&lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DsLockOtherThread);

void BM_LockWordAlone(benchmark::State& state)
{
    BasicRecursiveLock<SleepingWait> lock;
    for (auto _ : state) {
        lock.Lock();
        benchmark::ClobberMemory();
        lock.Unlock();
    }
}
BENCHMARK(BM_LockWordAlone);

void BM_PthreadMutex(benchmark::State& state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_PthreadMutex);

} // namespace

BENCHMARK_MAIN();
