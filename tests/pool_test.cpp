// velkit's pool: every job once, every block once, whatever mixes of jobs
// with and without blocks, and no thread left waiting at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "programs/velkit/pool.h"

namespace {

struct Counts {
    std::vector<std::atomic<int>> jobs;
    std::vector<std::vector<std::atomic<int>>> blocks;
    Counts(size_t n) : jobs(n), blocks(n)
    {
        for (size_t j = 0; j < n; ++j)
            blocks[j] = std::vector<std::atomic<int>>(j % 3 == 0 ? 0 : 1 + j * 7 % 40);
    }
};

struct BlockWork {
    Counts* counts;
    size_t job;
};

void block(void* work, size_t i)
{
    auto* w = static_cast<BlockWork*>(work);
    ++w->counts->blocks[w->job][i];
    std::this_thread::yield();
}

// The pool served by `threads` threads, this one among them, until every
// job has ended.
void serve_on(velkit::Pool& pool, unsigned threads, const std::function<void(size_t)>& job)
{
    std::vector<std::thread> others;
    for (unsigned t = 1; t < threads; ++t)
        others.emplace_back([&] { pool.serve(job); });
    pool.serve(job);
    for (std::thread& t : others)
        t.join();
}

TEST(Pool, RunsEveryJobAndBlockOnce)
{
    for (unsigned threads : {1u, 2u, 7u}) {
        const size_t jobs = 40;
        Counts counts(jobs);
        velkit::Pool pool(jobs);
        velpack::TaskRunner runner = pool.runner();
        auto job = [&](size_t n) {
            ++counts.jobs[n];
            BlockWork work{&counts, n};
            // A job may hand out blocks more than once, as the encoders do.
            for (int round = 0; round < 2 && !counts.blocks[n].empty(); ++round) {
                runner.run(runner.host, counts.blocks[n].size(), block, &work);
                for (const std::atomic<int>& seen : counts.blocks[n])
                    ASSERT_EQ(seen.load(), round + 1) << "job " << n << " went on before its blocks";
            }
        };
        serve_on(pool, threads, job);
        for (size_t n = 0; n < jobs; ++n) {
            EXPECT_EQ(counts.jobs[n].load(), 1) << n;
            for (const std::atomic<int>& seen : counts.blocks[n])
                EXPECT_EQ(seen.load(), 2) << "job " << n << ", " << threads << " threads";
        }
    }
}

// A batch of no tasks, as the runner's contract allows, or of one: the
// job goes on at once, and nothing of the batch is left for other threads
// to run once its owner has returned.
void counted(void* work, size_t)
{
    ++*static_cast<std::atomic<int>*>(work);
}

TEST(Pool, BatchesOfNoTaskOrOneLeaveNothingBehind)
{
    for (unsigned threads : {1u, 3u}) {
        const size_t jobs = 12;
        std::vector<std::atomic<int>> calls(jobs);
        velkit::Pool pool(jobs);
        velpack::TaskRunner runner = pool.runner();
        auto job = [&](size_t n) { runner.run(runner.host, n % 3, counted, &calls[n]); };
        serve_on(pool, threads, job);
        for (size_t n = 0; n < jobs; ++n)
            EXPECT_EQ(calls[n].load(), int(n % 3)) << "job " << n << ", " << threads << " threads";
    }
}

} // namespace
