// Work shared among threads inside the library: an index handed out in
// order, and the one failure a worker may meet carried back to the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <vector>

#include "codec/velpack.h"

namespace velpack {

// What may share one input: a count of threads, started here or, with a
// host's runner, the host's own.
struct Workers {
    Workers(unsigned count = 1, TaskRunner host = {}) : threads(count), runner(host) {}
    unsigned threads;
    TaskRunner runner;
};

// The threads a caller's count asks for: 0 is one per core.
inline unsigned threads_for(unsigned asked)
{
    if (asked != 0)
        return asked;
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// Runs task(i) for i in [0, count) on up to `threads` threads, the
// caller's among them.
template <typename Task>
void run_on_threads(size_t count, unsigned threads, Task& task)
{
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < count;)
            task(i);
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads && t < count; ++t)
            pool.emplace_back(worker);
    } catch (...) {
        // No thread, or no memory to start one (the threads already
        // started must still be joined): fewer threads only make it slower.
    }
    worker();
    for (std::thread& t : pool)
        t.join();
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads, the
// caller's among them, or on the host's runner. An exception in any task
// (out of memory) stops the tasks not yet begun and reaches the caller as
// std::bad_alloc; none leaves a task, so none reaches a host's thread.
template <typename Work>
void share(size_t count, const Workers& workers, Work work)
{
    std::atomic<bool> failed{false};
    auto task = [&](size_t i) {
        if (failed)
            return;
        try {
            work(i);
        } catch (...) {
            failed = true;
        }
    };
    const TaskRunner& host = workers.runner;
    if (host.run != nullptr && workers.threads > 1 && count > 1) {
        using Task = decltype(task);
        host.run(host.host, count, [](void* t, size_t i) { (*static_cast<Task*>(t))(i); }, &task);
    } else {
        run_on_threads(count, workers.threads, task);
    }
    if (failed)
        throw std::bad_alloc();
}

} // namespace velpack
