// Asking for a cache line ahead of its use.
#pragma once

// p may point anywhere: a prefetch never faults. g++ 12 drops
// __builtin_prefetch from small functions it inlines late: a function of
// loads and a prefetch counts as pure to its analysis, so a call whose
// result goes unused is dead code. On x86-64 the instruction is written out.
inline void PrefetchLine(const void* p)
{
#if defined(__x86_64__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}
