// The threads of a run, shared between its jobs and the blocks the
// encoders cut large inputs into. A thread runs a block that waits before
// it starts another job, and a job's thread that waits for its blocks runs
// blocks meanwhile, its own first: so no thread idles while any block
// waits, and a large file started early is not left to the threads it
// found free when it started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "codec/velpack.h"

namespace velkit {

class Pool {
public:
    // A pool for `jobs` jobs, numbered from 0 in the order they start.
    explicit Pool(size_t jobs) : jobs_(jobs) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The runner to give the encoders of this pool's jobs.
    velpack::TaskRunner runner() { return velpack::TaskRunner{run, this}; }

    // Runs waiting blocks and the jobs not yet started (`job(n)` runs job
    // n) on the calling thread; returns once every job has ended.
    void serve(const std::function<void(size_t)>& job);

private:
    struct Batch {
        void (*task)(void*, size_t);
        void* work;
        size_t count;
        size_t next = 0; // the first task not yet begun
        size_t done = 0;
    };

    static void run(void* host, size_t count, void (*task)(void*, size_t), void* work);
    // Begins one task of `batch` and ends it, the lock held before and after.
    void run_one(Batch& batch, std::unique_lock<std::mutex>& held);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Batch*> waiting_; // batches with tasks not yet begun, oldest first
    size_t jobs_;
    size_t started_ = 0, running_ = 0;
};

} // namespace velkit
