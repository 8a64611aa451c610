// The library's work sharing when memory runs out while it starts its
// threads: the caller gets std::bad_alloc or every task done, and the
// process lives on. Its own executable, as it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "codec/threads.h"

namespace {
// Allocations left on this thread before one fails; 0 never fails.
thread_local int allocations_left = 0;
} // namespace

// Out of line, or g++ takes the malloc() and free() it sees once they are
// inlined for a mismatch with the new-expression.
__attribute__((noinline)) void* operator new(size_t size)
{
    if (allocations_left > 0 && --allocations_left == 0)
        throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// The caller's first, second, ... allocation fails: among them the list of
// threads growing and each thread's start, with others already running.
TEST(ShareOutOfMemory, FailingToStartAThreadNeitherAbortsNorLosesTasks)
{
    for (int failing = 1; failing <= 12; ++failing) {
        std::vector<std::atomic<int>> seen(8);
        bool threw = false;
        allocations_left = failing;
        try {
            velpack::share(seen.size(), velpack::Workers(4), [&](size_t i) { ++seen[i]; });
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocations_left = 0;
        if (threw)
            continue;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].load(), 1) << "task " << i << ", allocation " << failing << " failing";
    }
}

} // namespace
