// The storefront's share of every step when the layer is off and nothing is
// queued (the pump, the push events and the queued script calls), against
// its floor: one uncontended hold of a pthread mutex, which the queued-call
// check takes. Expect a small multiple of the floor.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "Steam/Steam_Layer.h"
#include "Steam/Steam_Services.h"

namespace {

void BM_StorefrontStepIdle(benchmark::State& state)
{
    for (auto _ : state) {
        Steam_Update();
        ProcessPushEvents();
        RunQueuedScriptCallbacks();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StorefrontStepIdle);

void BM_PthreadMutexFloor(benchmark::State& state)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_destroy(&m);
}
BENCHMARK(BM_PthreadMutexFloor);

} // namespace

BENCHMARK_MAIN();
