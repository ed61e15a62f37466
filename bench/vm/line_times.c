// Times a program's phases from its own log lines, without changing it:
// preloaded (LD_PRELOAD) into the runner, it writes to the file named by
// LINE_TIMES_FILE, for every flush of stdout, the time it happens and the
// pending text, and for every thread that ends, its CPU time.
//   L wall_ms process_cpu_ms thread_cpu_ms thread_sys_ms thread_faults|text
//   T started_wall_ms ended_wall_ms thread_cpu_ms thread_sys_ms thread_faults
// Wall times are CLOCK_MONOTONIC; the faults are minor faults of the thread.
// The runner flushes after every log line, so each line is stamped as it is
// written. Used by bench/vm/compare_lua.py --runner (load part).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static int s_out = -1;
static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

static double Ms(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

static void Emit(const char* text, int length)
{
    pthread_mutex_lock(&s_lock);
    if (s_out < 0) {
        const char* path = getenv("LINE_TIMES_FILE");
        s_out = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -2;
    }
    if (s_out >= 0 && write(s_out, text, (size_t)length) != length) {
        close(s_out);
        s_out = -2;
    }
    pthread_mutex_unlock(&s_lock);
}

// The thread's own CPU, system time and faults.
static int ThreadTimes(char* out, size_t room)
{
    struct rusage u;
    getrusage(RUSAGE_THREAD, &u);
    const double sys = (double)u.ru_stime.tv_sec * 1e3 + (double)u.ru_stime.tv_usec * 1e-3;
    return snprintf(out, room, "%.3f %.3f %ld", Ms(CLOCK_THREAD_CPUTIME_ID), sys, u.ru_minflt);
}

int fflush(FILE* f)
{
    static int (*real)(FILE*);
    if (!real) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fflush");
    if (f == stdout && f->_IO_write_ptr > f->_IO_write_base) {
        char line[512];
        int n = snprintf(line, sizeof line, "L %.3f %.3f ", Ms(CLOCK_MONOTONIC), Ms(CLOCK_PROCESS_CPUTIME_ID));
        n += ThreadTimes(line + n, sizeof line - (size_t)n);
        line[n++] = '|';
        size_t pending = (size_t)(f->_IO_write_ptr - f->_IO_write_base);
        if (pending > sizeof line - (size_t)n - 1) pending = sizeof line - (size_t)n - 1;
        for (size_t i = 0; i < pending; ++i) {
            const char c = f->_IO_write_base[i];
            line[n++] = c == '\n' || c == '\r' ? ' ' : c;
        }
        line[n++] = '\n';
        Emit(line, n);
    }
    return real(f);
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    double started;
};

static void* Timed(void* p)
{
    struct Start start = *(struct Start*)p;
    free(p);
    void* result = start.routine(start.argument);
    char line[256];
    int n = snprintf(line, sizeof line, "T %.3f %.3f ", start.started, Ms(CLOCK_MONOTONIC));
    n += ThreadTimes(line + n, sizeof line - (size_t)n - 1);
    line[n++] = '\n';
    Emit(line, n);
    return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* argument)
{
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!real) real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    struct Start* start = malloc(sizeof *start);
    if (!start) return real(thread, attr, routine, argument);
    start->routine = routine;
    start->argument = argument;
    start->started = Ms(CLOCK_MONOTONIC);
    const int error = real(thread, attr, Timed, start);
    if (error != 0) free(start);
    return error;
}
