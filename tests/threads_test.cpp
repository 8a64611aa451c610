// Work shared out by the encoders: every task once, on the library's
// threads or a host's runner, and a task's failure back to the caller
// without reaching the host's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "codec/threads.h"

namespace {

using velpack::share;
using velpack::TaskRunner;
using velpack::Workers;

// A runner on two threads of its own that records whether anything
// escaped from a task.
struct HostThreads {
    bool escaped = false;
    size_t calls = 0;

    static void run(void* host, size_t count, void (*task)(void*, size_t), void* work)
    {
        auto* self = static_cast<HostThreads*>(host);
        ++self->calls;
        std::atomic<size_t> next{0};
        std::atomic<bool> escaped{false};
        auto worker = [&] {
            for (size_t i; (i = next++) < count;) {
                try {
                    task(work, i);
                } catch (...) {
                    escaped = true;
                }
            }
        };
        std::thread other(worker);
        worker();
        other.join();
        self->escaped = self->escaped || escaped;
    }
};

TEST(Share, RunsEveryTaskOnceOnEitherThreads)
{
    HostThreads host;
    TaskRunner runner{HostThreads::run, &host};
    for (const Workers& workers : {Workers(1), Workers(4), Workers(4, runner)}) {
        std::vector<std::atomic<int>> seen(1000);
        share(seen.size(), workers, [&](size_t i) { ++seen[i]; });
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i].load(), 1) << i << ", " << workers.threads << " threads";
    }
    EXPECT_EQ(host.calls, 1u);
    // One thread asked for, or one task: the runner is not called.
    share(10, Workers(1, runner), [](size_t) {});
    share(1, Workers(4, runner), [](size_t) {});
    EXPECT_EQ(host.calls, 1u);
}

TEST(Share, AFailingTaskReachesTheCallerNotTheHost)
{
    HostThreads host;
    TaskRunner runner{HostThreads::run, &host};
    for (const Workers& workers : {Workers(1), Workers(4), Workers(4, runner)}) {
        EXPECT_THROW(share(1000, workers,
                           [&](size_t i) {
                               if (i % 100 == 10)
                                   throw std::bad_alloc();
                           }),
                     std::bad_alloc)
            << workers.threads << " threads";
    }
    EXPECT_FALSE(host.escaped);
}

} // namespace
