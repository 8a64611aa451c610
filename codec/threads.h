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

// Runs `work(i)` for i in [0, count) on up to `threads` threads, the
// caller's among them, or on the host's runner. An exception in any task
// (out of memory) stops the tasks not yet begun and reaches the caller as
// std::bad_alloc.
template <typename Work>
void share(size_t count, const Workers& workers, Work work)
{
    if (workers.runner.run != nullptr && workers.threads > 1 && count > 1) {
        struct Shared {
            Work* work;
            std::atomic<bool> failed;
        } shared{&work, {false}};
        auto task = [](void* context, size_t i) {
            Shared& s = *static_cast<Shared*>(context);
            if (s.failed)
                return;
            try {
                (*s.work)(i);
            } catch (...) {
                s.failed = true;
            }
        };
        workers.runner.run(workers.runner.host, count, task, &shared);
        if (shared.failed)
            throw std::bad_alloc();
        return;
    }
    const unsigned threads = workers.threads;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        try {
            for (size_t i; !failed && (i = next++) < count;)
                work(i);
        } catch (...) {
            failed = true;
        }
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
    if (failed)
        throw std::bad_alloc();
}

} // namespace velpack
