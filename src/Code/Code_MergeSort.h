// Merge sorts that tolerate any comparator: whatever it answers, consistent
// or not, the result is a permutation of the input and no read leaves it.
// Script arrays sort through these (array_sort).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

// One pass of the bottom-up merge over [lo, hi): runs of width from `from`
// merged in pairs into `to`.
template <typename T, typename Less>
void MergePass(T* from, T* to, size_t lo, size_t hi, size_t width, Less& less)
{
    for (; lo < hi; lo += 2 * width) {
        const size_t mid = std::min(lo + width, hi);
        const size_t end = std::min(lo + 2 * width, hi);
        size_t i = lo, j = mid, k = lo;
        // The answer picks the source without a branch: the order of random
        // keys defeats prediction.
        while (i < mid && j < end) {
            const bool right = less(from[j], from[i]);
            to[k++] = from[right ? j : i];
            j += right;
            i += !right;
        }
        while (i < mid) to[k++] = from[i++];
        while (j < end) to[k++] = from[j++];
    }
}

// A merge sort: any answer of the comparator, consistent or not, leaves a
// permutation of the input and never reads outside it.
template <typename T, typename Less>
void MergeSort(std::vector<T>& items, Less less)
{
    const size_t n = items.size();
    std::vector<T> work(n);
    T* from = items.data();
    T* to = work.data();
    for (size_t width = 1; width < n; width *= 2) {
        MergePass(from, to, 0, n, width, less);
        std::swap(from, to);
    }
    if (from != items.data()) memcpy(static_cast<void*>(items.data()), from, n * sizeof(T));
}

// Elements a block of the blocked merge holds: its two halves (items and
// spare) stay in the second-level cache while all its narrow passes run.
constexpr size_t kMergeBlock = 8192;

// MergeSort's merges, the same ones with the same answers, taken block by
// block while the runs are narrower than a block: an array far larger than
// the cache then crosses memory once for those passes instead of once per
// pass. items and spare hold n values each; the sorted values end in the one
// returned. Between passes, and within one, the buffer read holds all n
// values, so a collector that marks both while the comparator runs sees
// every value (spare must hold valid values from the start). When a
// comparison throws, items holds all n values again, each once, whichever
// buffer the pass was writing: a caller whose items own the values can
// release them.
template <typename T, typename Less>
T* MergeSortBlocked(T* items, T* spare, size_t n, Less less)
{
    size_t narrowPasses = 0;
    while ((size_t(1) << narrowPasses) < std::min(n, kMergeBlock)) ++narrowPasses;
    // The pass under way: it reads from and writes to over [lo, hi).
    T* from = items;
    T* to = spare;
    size_t lo = 0, hi = n;
    try {
        for (lo = 0; lo < n; lo += kMergeBlock) {
            hi = std::min(lo + kMergeBlock, n);
            from = items;
            to = spare;
            for (size_t pass = 0; pass < narrowPasses; ++pass) {
                MergePass(from, to, lo, hi, size_t(1) << pass, less);
                std::swap(from, to);
            }
        }
        lo = 0;
        hi = n;
        from = narrowPasses % 2 ? spare : items;
        to = narrowPasses % 2 ? items : spare;
        for (size_t width = kMergeBlock; width < n; width *= 2) {
            MergePass(from, to, 0, n, width, less);
            std::swap(from, to);
        }
    } catch (...) {
        // A pass into items left part of its range overwritten (some values
        // twice, some not at all); the range it reads is whole.
        if (to == items) memcpy(static_cast<void*>(items + lo), from + lo, (hi - lo) * sizeof(T));
        throw;
    }
    return from;
}

// MergeSort over finite reals with an epsilon of at least zero, where the
// comparison is one subtraction and one test (d < -epsilon, or d > epsilon
// descending): the same passes and the same answers, each taken without a
// branch, since the order of random keys defeats prediction.
template <bool Descending>
void MergeFiniteReals(std::vector<double>& items, double epsilon)
{
    const size_t n = items.size();
    std::vector<double> work(n);
    double* from = items.data();
    double* to = work.data();
    const double below = -epsilon;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                const double right = from[j];
                const double left = from[i];
                const double d = right - left;
                const bool takeRight = Descending ? d > epsilon : d < below;
                to[k++] = takeRight ? right : left;
                j += takeRight;
                i += !takeRight;
            }
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != items.data()) memcpy(static_cast<void*>(items.data()), from, n * sizeof(double));
}
